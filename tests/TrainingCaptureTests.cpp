/*
 * Feeds synthetic noise through a whole processor, block by block, and checks what its training
 * capture counts, keeps and throws away. The fixture writes the main bus and a delayed copy on the
 * side-chain, and processBlock carries both to the analyzer, whose counters and rings the tests
 * read directly. Layout and prepareToPlay come before startTraining, and counting begins after 32
 * frames have gone into the delay estimate. The last test sets the control calls against a
 * separate audio thread.
 */
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace testutil;

namespace
{
// A stereo processor with a stereo side-chain, fed with noise on the main bus
// and the same noise, 100 samples later, on the side-chain.
struct LiveTraining : ::testing::Test
{
    VelorinProcessor p;
    juce::MidiBuffer midi;
    std::mt19937 rng { 42 };
    // The 100 leading zeros make the delayed read valid from the first sample: after the first
    // push the size is 101, so index 0 is read. The samples persist between feed() calls, which
    // keeps the delay unbroken across them.
    std::vector<float> history = std::vector<float> (100, 0.0f);

    void SetUp() override
    {
        setMainChannels (p, 2, 2);
        p.prepareToPlay (48000.0, 4096);
    }

    void feed (int blocks, int blockSize = 4096, bool withSideChain = true, float level = 0.5f)
    {
        std::uniform_real_distribution<float> d (-level, level);
        for (int b = 0; b < blocks; ++b)
        {
            auto buffer = hostBuffer (p, blockSize);
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = d (rng);
                history.push_back (x);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
                if (withSideChain)
                {
                    // The newest sample is at size() - 1, so size() - 101 is the one exactly 100
                    // earlier.
                    buffer.setSample (2, i, history[history.size() - 101]);
                    buffer.setSample (3, i, history[history.size() - 101]);
                }
            }
            p.processBlock (buffer, midi);
        }
    }
};
} // namespace

TEST_F (LiveTraining, CountsFramesAfterTheLagEstimateAndStopsAt256)
{
    p.startTraining();
    feed (33);
    EXPECT_EQ (p.trainingFrames.load(), 1) << "32 frames estimate the delay, the 33rd is counted";
    EXPECT_EQ (p.analyzer.lagSamples, 100);

    // 333 blocks less the 32 of the delay estimate would give 301 frames, so the count must stop
    // at its limit of 256.
    feed (300);
    EXPECT_EQ (p.trainingFrames.load(), 256);
    EXPECT_FALSE (p.trainingActive.load());
    EXPECT_EQ (p.analyzer.frameCount.load(), 256);
    EXPECT_EQ (p.analyzer.fineFrameCount.load(), 128);
    EXPECT_FLOAT_EQ (p.getTrainingProgress(), 1.0f);
}

TEST_F (LiveTraining, NothingCountsWithoutASideChainOrSignal)
{
    setMainChannels (p, 2, 0);
    p.prepareToPlay (48000.0, 4096);
    p.startTraining();
    feed (60, 4096, false);
    EXPECT_EQ (p.trainingFrames.load(), 0);
    EXPECT_TRUE (p.trainingActive.load()) << "never stops by itself";
    EXPECT_TRUE (p.analyzer.hopPending.load());
    feed (1, 4096, false);   // 60 hops bring the ring's index back to where its reader started
    std::vector<float> pickupPower (FFTAnalyzer::numBins), micPower (FFTAnalyzer::numBins);
    ASSERT_TRUE (p.analyzer.readDisplayFrame (pickupPower.data(), micPower.data()));
    EXPECT_GT (pickupPower[100], 0.0f) << "the display keeps running";
    EXPECT_EQ (micPower[100], 0.0f);

    setMainChannels (p, 2, 2);
    p.prepareToPlay (48000.0, 4096);
    p.startTraining();
    // The main bus is silent here, but history still ends in noise from the earlier feeds, so the
    // first 100 side-chain samples are not. Side-chain signal alone must not start the delay
    // estimate.
    feed (60, 4096, true, 0.0f);
    EXPECT_EQ (p.trainingFrames.load(), 0);
    EXPECT_EQ (p.analyzer.lagFrames, 0);
}

TEST_F (LiveTraining, BypassDoesNotPauseCapture)
{
    setParam (p, "bypass", 1.0f);
    p.startTraining();
    feed (40);
    EXPECT_EQ (p.trainingFrames.load(), 8);
}

TEST_F (LiveTraining, AHopAlreadyPendingIsTakenAtOnce)
{
    feed (3);
    ASSERT_TRUE (p.analyzer.hopPending.load());
    p.startTraining();
    // Sixteen samples are far short of a 4096-sample hop, so the one frame taken must be the hop
    // left pending before training began.
    feed (1, 16);
    EXPECT_EQ (p.analyzer.lagFrames, 1);
    EXPECT_FALSE (p.analyzer.hopPending.load());
}

TEST_F (LiveTraining, ScrubbedRecordingNeverReachesTheRings)
{
    p.replaceRecordings (monoBuffer (std::vector<float> (50000, 0.9f)), monoBuffer (std::vector<float> (50000, 0.9f)), 50000);
    p.playback.playing = true;
    p.playback.scrubbing = true;
    // The host's input is silence, so a non-zero ring sample could only come from the 0.9
    // recording. The 8192 samples here and 512 below stay inside its 50000.
    feed (2, 4096, true, 0.0f);
    for (float v : p.analyzer.pickupRing)
        ASSERT_EQ (v, 0.0f);

    p.playback.scrubbing = false;
    feed (1, 512, true, 0.0f);
    EXPECT_EQ (p.analyzer.pickupRing[100], 0.9f) << "the playing recording is what the pickup ring receives";
}

TEST_F (LiveTraining, PrepareAndClearDiscardTheCapture)
{
    p.startTraining();
    feed (40);
    ASSERT_EQ (p.trainingFrames.load(), 8);

    p.prepareToPlay (48000.0, 4096);
    EXPECT_EQ (p.analyzer.frameCount.load(), 0);
    EXPECT_EQ (p.trainingFrames.load(), 8) << "the count is left for the editor";
    EXPECT_TRUE (p.trainingActive.load());
    EXPECT_EQ (p.analyzer.ringWritePos, 0);

    p.clearTraining();
    EXPECT_FALSE (p.trainingActive.load());
    EXPECT_EQ (p.trainingFrames.load(), 0);
    EXPECT_FALSE (p.analyzer.lagLocked);
}

// Start, stop and clear hammered from one thread while another runs the audio
// path with a side-chain. Under ThreadSanitizer this shows that the training sums
// are never reset under a frame that is still being accumulated.
TEST (LiveTrainingConcurrent, StartStopClearWhileCapturing)
{
    VelorinProcessor p;
    setMainChannels (p, 2, 2);
    p.prepareToPlay (48000.0, 1024);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (4, 1024);
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);

        while (! done.load())
        {
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < 1024; ++i)
                    b.setSample (c, i, d (rng));
            p.processBlock (b, midi);
            blocks.fetch_add (1);
        }
    });

    for (int i = 0; i < 3000; ++i)
    {
        p.startTraining();
        if (i % 3 == 0)
            std::this_thread::yield();
        p.stopTraining();
        if (i % 7 == 0)
            p.clearTraining();
    }

    // The last start keeps training long enough to lock the lag and accumulate.
    p.startTraining();
    const int start = blocks.load();
    // 400 blocks of 1024 samples make 100 hops of 4096; 32 go to the delay estimate, which leaves
    // about 68 frames to count, below the limit of 256.
    while (blocks.load() < start + 400 && p.trainingActive.load())
        std::this_thread::yield();

    // The audio loop ends only on this flag, so it is set before join(); after the join the
    // counters are read with no writer running.
    done = true;
    audio.join();

    EXPECT_GT (p.trainingFrames.load(), 0);
    EXPECT_EQ (p.analyzer.frameCount.load(), p.trainingFrames.load());
}
