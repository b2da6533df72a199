#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <thread>

using namespace testutil;

// One thread plays the recordings through processBlock while another replaces
// them again and again. Under ThreadSanitizer this shows the hand-over is
// race-free; in every build it checks that a block only ever sees one whole pair.
TEST (RecordingsHandover, ConcurrentReplacementWhilePlaying)
{
    VelorinProcessor p;
    p.prepareToPlay (48000.0, 256);

    // Pair k holds the constant value k + 1 in both recordings, with a length
    // that differs from pair to pair.
    const auto makePair = [&p] (int k) {
        const int length = 3000 + 97 * (k % 50);
        juce::AudioBuffer<float> pickup (1, length), mic (1, length);
        juce::FloatVectorOperations::fill (pickup.getWritePointer (0), (float) (k + 1), length);
        juce::FloatVectorOperations::fill (mic.getWritePointer (0), (float) (k + 1), length);
        p.replaceRecordings (std::move (pickup), std::move (mic), length);
        p.playback.playing = true;
    };
    makePair (0);
    setParam (p, "bypass", 1.0f);  // the recording as it is, without fades

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    bool mixedBlock = false;

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, 256);

        while (! done.load())
        {
            b.clear();
            p.processBlock (b, midi);

            // Within a block every non-zero sample comes from the same pair.
            float seen = 0.0f;
            for (int i = 0; i < 256; ++i)
            {
                const float v = b.getSample (0, i);
                if (v != 0.0f && seen != 0.0f && v != seen)
                    mixedBlock = true;
                if (v != 0.0f)
                    seen = v;
            }

            if (! p.playback.playing.load())
                p.playback.playing = true;
            blocks.fetch_add (1);
        }
    });

    for (int k = 1; k < 400; ++k)
    {
        makePair (k);
        if (k % 8 == 0)
            p.clearTraining();
        std::this_thread::yield();
    }

    // Let the audio thread run on the final pair for a while.
    const int before = blocks.load();
    while (blocks.load() < before + 50)
        std::this_thread::yield();

    done = true;
    audio.join();

    EXPECT_FALSE (mixedBlock);
    EXPECT_GT (blocks.load(), 50);
    EXPECT_EQ (p.pickupRecording.getSample (0, 0), 400.0f);
}
