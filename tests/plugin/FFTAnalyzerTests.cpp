#include "FFTAnalyzer.h"
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using testutil::noise;

namespace
{
// Bin k of the DFT of x·w, in double precision.
std::complex<double> referenceBin (const float* x, const std::vector<float>& w, int n, int k)
{
    std::complex<double> sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * (double) w[(size_t) i] * std::polar (1.0, -2.0 * M_PI * (double) k * (double) i / (double) n);
    return sum;
}

std::uint32_t publications (const FFTAnalyzer& a) { return a.displayPublished.load() >> 2; }
int newestSlot (const FFTAnalyzer& a) { return (int) (a.displayPublished.load() & FFTAnalyzer::displaySlotMask); }

struct Analyzer : ::testing::Test
{
    std::unique_ptr<FFTAnalyzer> a = std::make_unique<FFTAnalyzer>();

    // Pushes `pickup` and `mic` in hops and takes a training frame after each.
    // Returns the number of frames accepted for accumulation.
    int train (const std::vector<float>& pickup, const std::vector<float>& mic, double rate = 48000.0)
    {
        int accepted = 0;
        for (size_t start = 0; start + FFTAnalyzer::hopSize <= pickup.size(); start += FFTAnalyzer::hopSize)
        {
            a->pushBlock (pickup.data() + start, mic.data() + start, FFTAnalyzer::hopSize);
            if (a->hopPending.load() && a->captureTrainingFrame (rate))
                ++accepted;
        }
        return accepted;
    }

    // Pickup noise and a microphone that is the pickup shifted by `delay` samples
    // (positive: the microphone lags).
    static std::pair<std::vector<float>, std::vector<float>> delayedPair (size_t n, int delay, unsigned seed = 1)
    {
        const auto src = noise (n + 4096, seed);
        std::vector<float> pickup (n), mic (n);
        for (size_t i = 0; i < n; ++i)
        {
            pickup[i] = src[i + 2048];
            mic[i] = src[(size_t) ((long) i + 2048 - delay)];
        }
        return { pickup, mic };
    }
};
} // namespace

TEST_F (Analyzer, StartsEmptyWithBlackmanWindows)
{
    EXPECT_EQ (a->frameWindow.size(), 8192u);
    EXPECT_EQ (a->fineWindow.size(), 16384u);
    EXPECT_NEAR (a->frameWindow[0], 0.0f, 1e-6f);
    EXPECT_NEAR (a->frameWindow[4096], 0.42f + 0.5f * (float) std::cos (M_PI / 8191.0) + 0.08f * (float) std::cos (2.0 * M_PI / 8191.0), 1e-5f);
    EXPECT_NEAR (a->fineWindow[16383], 0.0f, 1e-6f);
    EXPECT_EQ (a->ringWritePos, 0);
    EXPECT_EQ (a->displayPublished.load(), FFTAnalyzer::displayNothingPublished);
    EXPECT_EQ (a->displayHeldSlot.load(), -1);
    EXPECT_FALSE (a->lagLocked);
    EXPECT_FALSE (a->hopPending.load());
}

TEST_F (Analyzer, OneDisplayStepPerHopWhateverTheBlockLength)
{
    const auto x = noise (30000, 2);
    a->pushBlock (x.data(), nullptr, 10000);
    EXPECT_EQ (publications (*a), 1u) << "a long block gives one step";
    EXPECT_EQ (a->hopCounter, 0);
    EXPECT_TRUE (a->hopPending.load());
    EXPECT_EQ (a->ringWritePos, 10000);

    a->pushBlock (x.data(), nullptr, 4095);
    EXPECT_EQ (publications (*a), 1u);
    a->pushBlock (x.data(), nullptr, 1);
    EXPECT_EQ (publications (*a), 2u);

    for (int i = 0; i < 3; ++i)
        a->pushBlock (x.data(), x.data(), 4096);
    EXPECT_EQ (publications (*a), 5u);
    EXPECT_EQ (newestSlot (*a), 0) << "without a reader the slots are used in turn";

    // A block longer than the ring leaves the ring as if every sample was written.
    FFTAnalyzer reference;
    auto big = noise (50000, 3);
    a->pushBlock (big.data(), big.data(), 50000);
    for (size_t i = 0; i < big.size(); i += 7)
        reference.pushBlock (big.data() + i, big.data() + i, (int) std::min<size_t> (7, big.size() - i));
    const int shift = a->ringWritePos - reference.ringWritePos;
    for (int k = 0; k < FFTAnalyzer::ringLength; ++k)
        ASSERT_EQ (a->pickupRing[(size_t) ((k + shift + FFTAnalyzer::ringLength) % FFTAnalyzer::ringLength)], reference.pickupRing[(size_t) k]) << k;
}

TEST_F (Analyzer, PublishedSlotIsThePowerSpectrumOfTheNewestFrame)
{
    const auto pickup = noise (12000, 4), mic = noise (12000, 5, 0.1f);
    a->pushBlock (pickup.data(), mic.data(), 3000);
    a->pushBlock (pickup.data() + 3000, mic.data() + 3000, 9000);
    ASSERT_EQ (publications (*a), 1u);
    ASSERT_EQ (newestSlot (*a), 0);
    const auto& slot = a->displaySlots[0];

    for (int k = 0; k < FFTAnalyzer::numBins; k += 127)
    {
        const double p = std::norm (referenceBin (pickup.data() + 12000 - 8192, a->frameWindow, 8192, k));
        const double m = std::norm (referenceBin (mic.data() + 12000 - 8192, a->frameWindow, 8192, k));
        EXPECT_NEAR (slot.pickupPower[k], p, 1e-3 * p + 1e-3) << k;
        EXPECT_NEAR (slot.micPower[k], m, 1e-3 * m + 1e-3) << k;
    }

    // Without a microphone the ring receives zeros.
    a->pushBlock (pickup.data(), nullptr, 8192);
    for (int k = 0; k < FFTAnalyzer::numBins; ++k)
        ASSERT_EQ (a->displaySlots[1].micPower[k], 0.0f);

    // When the microphone comes back, a frame that is still half zeros is
    // transformed (the ring has wrapped around by now).
    a->pushBlock (pickup.data(), mic.data(), 4096);
    ASSERT_EQ (publications (*a), 3u);
    ASSERT_EQ (newestSlot (*a), 2);
    std::vector<float> frame (8192, 0.0f);
    std::copy (mic.begin(), mic.begin() + 4096, frame.begin() + 4096);

    for (int k = 0; k < FFTAnalyzer::numBins; k += 127)
    {
        const double m = std::norm (referenceBin (frame.data(), a->frameWindow, 8192, k));
        EXPECT_NEAR (a->displaySlots[2].micPower[k], m, 1e-3 * m + 1e-3) << k;
    }
}

TEST_F (Analyzer, WriterSkipsTheSlotTheReaderHolds)
{
    const auto x = noise (4096, 6);
    std::vector<float> pickupPower ((size_t) FFTAnalyzer::numBins), micPower (pickupPower.size());
    const auto publish = [&] { a->pushBlock (x.data(), x.data(), 4096); };
    const auto mark = [&] (int slot) { a->displaySlots[(size_t) slot].pickupPower[7] = -1.0f; };
    const auto untouched = [&] (int slot) { return a->displaySlots[(size_t) slot].pickupPower[7] == -1.0f; };

    publish();   // slot 0
    a->displayHeldSlot.store (1);   // as if the reader were copying slot 1
    mark (1);
    publish();
    EXPECT_EQ (newestSlot (*a), 2) << "the slot after the newest is held: the one after that";
    EXPECT_TRUE (untouched (1));

    a->displayHeldSlot.store (2);   // the reader holds the newest slot
    mark (2);
    publish();
    EXPECT_EQ (newestSlot (*a), 3);
    EXPECT_TRUE (untouched (2));

    // The reader clears its hold when done, takes each publication once, and
    // a ring lapped any number of times still counts as new.
    a->displayHeldSlot.store (-1);
    ASSERT_TRUE (a->readDisplayFrame (pickupPower.data(), micPower.data()));
    EXPECT_EQ (a->displayHeldSlot.load(), -1);
    EXPECT_EQ (pickupPower[7], a->displaySlots[3].pickupPower[7]);
    EXPECT_FALSE (a->readDisplayFrame (pickupPower.data(), micPower.data()));
    for (int i = 0; i < 4; ++i)
        publish();
    EXPECT_EQ (newestSlot (*a), 3);
    EXPECT_TRUE (a->readDisplayFrame (pickupPower.data(), micPower.data()));
    EXPECT_EQ (a->displayHeldSlot.load(), -1);
}

TEST_F (Analyzer, LagEstimate)
{
    struct { const char* name; int delay; int expected; } cases[] = {
        { "microphone 100 samples late", 100, 100 },
        { "microphone 100 samples early", -100, 0 },
        { "aligned", 0, 0 },
        { "largest lag", 2047, 2047 },
    };

    for (const auto& c : cases)
    {
        a->resetAccumulators();
        const auto [pickup, mic] = delayedPair (4096 * 40, c.delay);
        train (pickup, mic);
        EXPECT_TRUE (a->lagLocked) << c.name;
        EXPECT_EQ (a->lagSamples, c.expected) << c.name;
    }

    // A silent microphone gives a flat (zero) correlation.
    a->resetAccumulators();
    const auto pickup = noise (4096 * 40, 6);
    train (pickup, std::vector<float> (pickup.size(), 0.0f));
    EXPECT_TRUE (a->lagLocked);
    EXPECT_EQ (a->lagSamples, 0);
}

// Where the audio starts or stops inside a frame: digital silence beside
// sound. A host's stopped transport gives zeros, or with Ardour's denormal
// protection 1e-27; a quiet recording's hiss at a 24-bit step is sound.
TEST (AnalyzerFrames, CutBySilenceFindsWhereTheAudioStartsOrStops)
{
    struct Case
    {
        const char* name;
        float level;     // of the stretch
        int from, length;
        bool cut;
    };

    constexpr int n = FFTAnalyzer::frameSize, run = FFTAnalyzer::silentRunLength;
    for (const auto& c : { Case { "sound throughout", 0.5f, 0, 0, false },
                           Case { "the audio stops", 0.0f, n / 2, n / 2, true },
                           Case { "the audio starts", 0.0f, 0, 100, true },
                           Case { "a stop as long as the run", 0.0f, 3000, run, true },
                           Case { "one sample short of it", 0.0f, 3000, run - 1, false },
                           Case { "denormal protection", 1.0e-27f, 3000, 500, true },
                           Case { "a 24-bit step", 1.2e-7f, 3000, 500, false },
                           Case { "silent throughout", 0.0f, 0, n, false } })
    {
        std::vector<float> x (n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = (i >= c.from && i < c.from + c.length) ? c.level * (i % 2 == 0 ? 1.0f : -1.0f) : 0.3f * std::sin (0.01f * (float) i) + 0.4f;
        EXPECT_EQ (FFTAnalyzer::cutBySilence (x.data(), n), c.cut) << c.name;
    }
}

TEST_F (Analyzer, SilentFramesAreGatedAndDoNotCountTowardsTheLag)
{
    const std::vector<float> silence (4096 * 10, 0.0f);
    EXPECT_EQ (train (silence, noise (silence.size(), 7)), 0);
    EXPECT_EQ (a->lagFrames, 0);
    EXPECT_FALSE (a->hopPending.load()) << "a gated frame still consumes the hop";
}

TEST_F (Analyzer, AccumulationStartsAfterTheLagFramesAndMatchesAReference)
{
    const auto [pickup, mic] = delayedPair (4096 * 37, 100, 8);

    // 32 frames estimate the lag (the first hop has a full frame only from the second on).
    int accepted = 0;
    for (int hop = 0; hop < 37; ++hop)
    {
        a->pushBlock (pickup.data() + hop * 4096, mic.data() + hop * 4096, 4096);
        ASSERT_TRUE (a->hopPending.load());
        const bool added = a->captureTrainingFrame (48000.0);
        accepted += added ? 1 : 0;
        EXPECT_EQ (added, hop >= 32) << hop;

        if (hop < 32)
        {
            EXPECT_EQ (a->frameCount.load(), 0);
            EXPECT_EQ (a->pickupPowerSum[100], 0.0);
        }
        else
        {
            EXPECT_EQ (a->frameCount.load(), accepted);
            EXPECT_EQ (a->fineFrameCount.load(), accepted / 2) << accepted;
        }
    }
    ASSERT_EQ (a->lagSamples, 100);

    // Reference: the last accepted frame's sums from scratch, in double precision.
    FFTAnalyzer one;
    one.lagSamples = a->lagSamples;
    one.lagLocked = true;
    one.pushBlock (pickup.data(), mic.data(), 4096 * 37);
    ASSERT_TRUE (one.captureTrainingFrame (48000.0));
    EXPECT_EQ (one.frameCount.load(), 1);
    EXPECT_EQ (one.fineFrameCount.load(), 0);

    const float* p = pickup.data() + 4096 * 37 - 8192 - 100;
    const float* m = mic.data() + 4096 * 37 - 8192;
    for (int k : { 0, 1, 170, 1000, 2500, 4096 })
    {
        const auto P = referenceBin (p, one.frameWindow, 8192, k), M = referenceBin (m, one.frameWindow, 8192, k);
        const auto cross = std::conj (P) * M;
        const double tol = 2e-3 * std::abs (P) * std::abs (M) + 1e-3;
        EXPECT_NEAR (one.pickupPowerSum[(size_t) k], std::norm (P), 2e-3 * std::norm (P) + 1e-3) << k;
        EXPECT_NEAR (one.micPowerSum[(size_t) k], std::norm (M), 2e-3 * std::norm (M) + 1e-3) << k;
        EXPECT_NEAR (one.crossSumRe[(size_t) k], cross.real(), tol) << k;
        EXPECT_NEAR (one.crossSumIm[(size_t) k], cross.imag(), tol) << k;
    }

    // A second frame takes the fine spectra of the newest 16384 samples.
    one.pushBlock (pickup.data(), mic.data(), 4096);
    ASSERT_TRUE (one.captureTrainingFrame (48000.0));
    EXPECT_EQ (one.fineFrameCount.load(), 1);
    std::vector<float> pickupNewest (16384), micNewest (16384);
    const auto newestPickupRing = [&] (const std::vector<float>& ring, int delay, std::vector<float>& out) {
        for (int k = 0; k < 16384; ++k)
            out[(size_t) k] = ring[(size_t) ((one.ringWritePos - 16384 - delay + k + 2 * FFTAnalyzer::ringLength) % FFTAnalyzer::ringLength)];
    };
    newestPickupRing (one.pickupRing, 100, pickupNewest);
    newestPickupRing (one.micRing, 0, micNewest);
    for (int k : { 3, 4000, 8192 })
    {
        const double fp = std::norm (referenceBin (pickupNewest.data(), one.fineWindow, 16384, k));
        const double fm = std::norm (referenceBin (micNewest.data(), one.fineWindow, 16384, k));
        EXPECT_NEAR (one.finePickupPowerSum[(size_t) k], fp, 2e-3 * fp + 1e-3) << k;
        EXPECT_NEAR (one.fineMicPowerSum[(size_t) k], fm, 2e-3 * fm + 1e-3) << k;
    }

    one.resetAccumulators();
    EXPECT_EQ (one.frameCount.load(), 0);
    EXPECT_EQ (one.fineFrameCount.load(), 0);
    EXPECT_EQ (one.pickupPowerSum[1000], 0.0);
    EXPECT_EQ (one.finePickupPowerSum[4000], 0.0);
    EXPECT_FALSE (one.lagLocked);
    EXPECT_EQ (one.lagSamples, 0);
    EXPECT_NE (one.pickupRing[100], 0.0f) << "the rings are kept";
}

//==============================================================================
// The audio thread publishes display frames as fast as it can while another
// thread reads them. Frame n is an impulse of height n + 1 in the pickup and
// 2 (n + 1) in the microphone, so its power is the same in every bin and the
// microphone's is four times the pickup's: a copy that mixes two publications
// shows as bins that differ, and the frame number read back must keep rising.
// Under ThreadSanitizer this also shows the copy ordered against every later
// write of the slot.
TEST (DisplayRingConcurrent, ReaderOnlySeesWholeFramesInPublicationOrder)
{
    auto a = std::make_unique<FFTAnalyzer>();
    constexpr int frames = 1500;   // keeps neighbouring heights > 1e-3 apart in power
    const float centre = a->frameWindow[FFTAnalyzer::frameSize / 2];
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        std::vector<float> pickup ((size_t) FFTAnalyzer::frameSize, 0.0f), mic (pickup.size(), 0.0f);
        for (int n = 0; n < frames; ++n)
        {
            pickup[FFTAnalyzer::frameSize / 2] = (float) (n + 1);
            mic[FFTAnalyzer::frameSize / 2] = 2.0f * (float) (n + 1);
            // A whole frame per block: each publication is exactly this block.
            a->pushBlock (pickup.data(), mic.data(), FFTAnalyzer::frameSize);
        }
        done.store (true);
    });

    std::vector<float> pickupPower ((size_t) FFTAnalyzer::numBins), micPower (pickupPower.size());
    int reads = 0, lastFrame = -1, torn = 0, outOfOrder = 0;
    const auto readOne = [&] {
        if (! a->readDisplayFrame (pickupPower.data(), micPower.data()))
            return;
        ++reads;
        const float p = pickupPower[0];
        bool whole = p > 0.0f;
        for (int k = 0; k < FFTAnalyzer::numBins && whole; ++k)
            whole = std::abs (pickupPower[(size_t) k] - p) <= 1.0e-4f * p
                 && std::abs (micPower[(size_t) k] - 4.0f * p) <= 4.0e-4f * p;
        if (! whole)
        {
            ++torn;
            return;
        }
        const int frame = (int) std::lround (std::sqrt (p) / centre) - 1;
        if (frame <= lastFrame)
            ++outOfOrder;
        lastFrame = frame;
    };

    while (! done.load())
        readOne();
    audio.join();
    readOne();

    EXPECT_EQ (torn, 0);
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_EQ (lastFrame, frames - 1) << "the last read gives the newest frame";
    EXPECT_GT (reads, 10) << "the reader ran alongside the writer";
}
