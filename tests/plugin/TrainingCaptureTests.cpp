#include "ProcessorTestUtils.h"
#include "TrainOnLoad.h"
#include "cli/MessagePump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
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
                    buffer.setSample (2, i, history[history.size() - 101]);
                    buffer.setSample (3, i, history[history.size() - 101]);
                }
            }
            p.processBlock (buffer, midi);
        }
    }
};
} // namespace

// What the host tests' build of the plug-in does for a host's headless session
// tool: the capture starts on the message thread and the match is generated
// once the capture is complete. The installed plug-in trains only when asked.
TEST_F (LiveTraining, TrainsAndGeneratesOnLoadForTheHostTests)
{
    TrainOnLoad::start (p);
    ASSERT_TRUE (MessagePump::pumpUntil ([&] { return p.trainingActive.load(); }, 5000));
    feed (300);
    EXPECT_EQ (p.trainingFrames.load(), 256);
    ASSERT_TRUE (MessagePump::pumpUntil ([&] { return p.toneMatchActive.load(); }, 120000));
    EXPECT_EQ (p.trainingVerdict.lagSamples, 100);

    VelorinProcessor plain;
    MessagePump::pumpUntil ([] { return false; }, 300);
    EXPECT_FALSE (plain.trainingActive.load());
}

TEST_F (LiveTraining, CountsFramesAfterTheLagEstimateAndStopsAt256)
{
    p.startTraining();
    feed (33);
    EXPECT_EQ (p.trainingFrames.load(), 1) << "32 frames estimate the delay, the 33rd is counted";
    EXPECT_EQ (p.analyzer.lagSamples, 100);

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
    std::vector<float> pickupPower (FFTAnalyzer::numBins), micPower (FFTAnalyzer::numBins);
    ASSERT_TRUE (p.analyzer.readDisplayFrame (pickupPower.data(), micPower.data()));
    EXPECT_GT (pickupPower[100], 0.0f) << "the display keeps running";
    EXPECT_EQ (micPower[100], 0.0f);

    setMainChannels (p, 2, 2);
    p.prepareToPlay (48000.0, 4096);
    p.startTraining();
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

// The capture reads the main input before the match and the EQ change it: a
// processor with a loaded match and a +12 dB band at 1 kHz accumulates exactly
// the sums of one without (a host that shows the window with a band switched on
// trains the same match).
TEST (LiveTrainingPath, MatchAndEqDoNotReachTheCapture)
{
    VelorinProcessor plain, processing;
    for (auto* q : { &plain, &processing })
    {
        setMainChannels (*q, 2, 2);
        q->prepareToPlay (48000.0, 1024);
    }
    setBand (processing, 0, 1000.0f, 12.0f, 1.0f);
    std::vector<float> ir (512, 0.0f);
    ir[0] = 0.5f;
    ir[200] = 0.25f;
    processing.convolution.loadIR (ir, 48000.0);
    processing.toneMatchActive = true;

    const auto x = noise (48 * 4096 + 100, 3);
    plain.startTraining();
    processing.startTraining();
    juce::MidiBuffer midi;

    for (size_t start = 100; start + 1024 <= x.size(); start += 1024)
        for (auto* q : { &plain, &processing })
        {
            auto b = hostBuffer (*q, 1024);
            for (int i = 0; i < 1024; ++i)
            {
                b.setSample (0, i, x[start + (size_t) i]);
                b.setSample (1, i, x[start + (size_t) i]);
                b.setSample (2, i, x[start + (size_t) i - 100]);
                b.setSample (3, i, x[start + (size_t) i - 100]);
            }
            q->processBlock (b, midi);
        }

    ASSERT_GT (plain.trainingFrames.load(), 0);
    EXPECT_EQ (processing.trainingFrames.load(), plain.trainingFrames.load());
    EXPECT_EQ (processing.analyzer.pickupPowerSum, plain.analyzer.pickupPowerSum);
    EXPECT_EQ (processing.analyzer.crossSumRe, plain.analyzer.crossSumRe);
    EXPECT_EQ (processing.analyzer.micPowerSum, plain.analyzer.micPowerSum);
}

TEST_F (LiveTraining, AHopAlreadyPendingIsTakenAtOnce)
{
    feed (3);
    ASSERT_TRUE (p.analyzer.hopPending.load());
    p.startTraining();
    feed (1, 16);
    EXPECT_EQ (p.analyzer.lagFrames, 1);
    EXPECT_FALSE (p.analyzer.hopPending.load());
}

TEST_F (LiveTraining, ScrubbedRecordingNeverReachesTheRings)
{
    p.replaceRecordings (monoBuffer (std::vector<float> (50000, 0.9f)), monoBuffer (std::vector<float> (50000, 0.9f)), 50000);
    p.playback.playing = true;
    p.playback.scrubbing = true;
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

namespace
{
bool allFinite (const std::vector<double>& v)
{
    return std::all_of (v.begin(), v.end(), [] (double x) { return std::isfinite (x); });
}
} // namespace

// A host may deliver a NaN or an infinity on either bus. Such samples are silenced
// before capture, so they cannot enter the training sums and spoil the match.
TEST_F (LiveTraining, NonFiniteBlocksDoNotPoisonTheSums)
{
    p.startTraining();
    feed (40);
    ASSERT_EQ (p.trainingFrames.load(), 8);

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Bad { int channel, sample; float value; };
    for (auto bad : { Bad { 0, 17, nan }, Bad { 2, 1000, nan }, Bad { 0, 4000, inf }, Bad { 3, 0, -inf }, Bad { 2, 5, inf } })
    {
        auto buffer = hostBuffer (p, 4096);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);
        for (int i = 0; i < 4096; ++i)
            for (int c = 0; c < 4; ++c)
                buffer.setSample (c, i, d (rng));
        buffer.setSample (bad.channel, bad.sample, bad.value);
        p.processBlock (buffer, midi);
    }
    feed (20);

    EXPECT_GT (p.trainingFrames.load(), 20);
    const auto& a = p.analyzer;
    for (const auto* sums : { &a.pickupPowerSum, &a.micPowerSum, &a.crossSumRe, &a.crossSumIm,
                              &a.finePickupPowerSum, &a.fineMicPowerSum })
        EXPECT_TRUE (allFinite (*sums));

    // The match made from them is usable.
    p.stopTraining();
    p.generateTransferFunction();
    p.cancelFits();
    ASSERT_TRUE (p.transferFunction.valid);
    EXPECT_TRUE (std::all_of (p.transferFunction.magnitudeDb.begin(), p.transferFunction.magnitudeDb.end(),
                              [] (float v) { return std::isfinite (v); }));
    for (const auto* v : { &p.spectra.pickupPower, &p.spectra.micPower, &p.spectra.crossRe })
        EXPECT_TRUE (std::all_of (v->begin(), v->end(), [] (float x) { return std::isfinite (x); }));
}

// The energy gate itself refuses a frame whose energy is not finite, whatever
// reaches the rings.
TEST_F (LiveTraining, GateRejectsFramesOfNonFiniteEnergy)
{
    p.startTraining();
    feed (40);
    ASSERT_EQ (p.trainingFrames.load(), 8);
    const int frames = p.analyzer.frameCount.load();

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        std::vector<float> x (4096, 0.1f), m (4096, 0.1f);
        x[100] = bad;
        p.analyzer.pushBlock (x.data(), m.data(), 4096);
        ASSERT_TRUE (p.analyzer.hopPending.load());
        EXPECT_FALSE (p.analyzer.captureTrainingFrame (48000.0)) << bad;

        // Two clean pickup blocks (the delayed pickup frame no longer reaches the
        // bad sample) and a bad sample on the microphone.
        x[100] = 0.1f;
        m[100] = bad;
        p.analyzer.pushBlock (x.data(), m.data(), 4096);
        m[100] = 0.1f;
        p.analyzer.pushBlock (x.data(), m.data(), 4096);
        ASSERT_TRUE (p.analyzer.hopPending.load());
        EXPECT_FALSE (p.analyzer.captureTrainingFrame (48000.0)) << bad << " on the microphone";
        p.analyzer.pushBlock (x.data(), x.data(), 4096);
        p.analyzer.pushBlock (x.data(), x.data(), 4096);
    }

    EXPECT_EQ (p.analyzer.frameCount.load(), frames);
    EXPECT_TRUE (allFinite (p.analyzer.pickupPowerSum));
    EXPECT_TRUE (allFinite (p.analyzer.micPowerSum));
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
    while (blocks.load() < start + 400 && p.trainingActive.load())
        std::this_thread::yield();

    done = true;
    audio.join();

    EXPECT_GT (p.trainingFrames.load(), 0);
    EXPECT_EQ (p.analyzer.frameCount.load(), p.trainingFrames.load());
}

// A clear that lands while the audio thread is accumulating a frame: the frame
// must not be counted after the sums have been reset, so a cleared processor
// never looks "captured" with empty sums.
TEST (LiveTrainingConcurrent, ClearDuringAFrameLeavesNothingCounted)
{
    VelorinProcessor p;
    setMainChannels (p, 2, 2);
    p.prepareToPlay (48000.0, 4096);

    std::atomic<bool> done { false };

    // Every block is a hop, so the audio thread spends much of its time inside
    // a training frame.
    std::thread audio ([&] {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (4, 4096);
        std::mt19937 rng (2);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);

        while (! done.load())
        {
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < 4096; ++i)
                    b.setSample (c, i, d (rng));
            p.processBlock (b, midi);
        }
    });

    std::mt19937 rng (3);
    std::uniform_int_distribution<int> delayUs (0, 400);
    int stale = 0;

    for (int round = 0; round < 40; ++round)
    {
        p.startTraining();
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (p.trainingFrames.load() < 1 && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::yield();
        ASSERT_GE (p.trainingFrames.load(), 1);

        std::this_thread::sleep_for (std::chrono::microseconds (delayUs (rng)));
        p.clearTraining();

        const int counted = p.trainingFrames.load();
        EXPECT_FALSE (p.trainingActive.load());
        EXPECT_EQ (p.analyzer.frameCount.load(), 0);
        if (counted != 0)
            ++stale;
    }

    done = true;
    audio.join();
    EXPECT_EQ (stale, 0) << "clears after which a frame was still counted";
}
