/*
 * Pushes audio blocks through a VelorinProcessor and checks the samples that come out: EQ bands,
 * mute, bypass, recorded playback with its fades, and extreme or non-finite input. The fixture
 * prepares the processor; a test then sets parameters or loads recordings, switches the transport
 * and feeds blocks to processBlock, directly or through the run helper. Transport position, fade
 * progress and filter memories carry over from one call to the next, so the order of calls inside
 * a test matters. Expected fade values rest on a 512-sample ramp, and filter tests compare impulse
 * responses with the analytic peaking curve.
 */
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

using namespace testutil;

namespace
{
// A plain processor at 48 kHz, stereo, side-chain off.
struct AudioPath : ::testing::Test
{
    // GoogleTest builds a new fixture for each TEST_F, so bands, recordings and transport state
    // never leak from one test into another.
    VelorinProcessor p;
    juce::MidiBuffer midi;

    void SetUp() override
    {
        setMainChannels (p, 2);
        p.prepareToPlay (48000.0, 512);
    }

    // Loads a pair of mono recordings directly (no file training involved).
    void loadRecordings (const std::vector<float>& pickup, const std::vector<float>& mic)
    {
        // The length comes from the pickup alone, so callers pass two recordings of equal length.
        p.replaceRecordings (monoBuffer (pickup), monoBuffer (mic), (juce::int64) pickup.size());
    }

    juce::AudioBuffer<float> block (int n, float value)
    {
        auto b = hostBuffer (p, n);
        for (int c = 0; c < b.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), value, n);
        return b;
    }
};
} // namespace

//==============================================================================
TEST_F (AudioPath, NeutralSettingsLeaveTheInputBitIdentical)
{
    const auto input = noise (4096, 1);
    EXPECT_EQ (run (p, input, 512), input);

    // An active band below the 0.01 dB threshold runs an identity filter.
    setBand (p, 4, 1000.0f, 0.005f, 1.0f);
    // Blocks of 333 put the boundaries at other samples than the 512 run did, and the output must
    // still be exactly equal, not merely close.
    EXPECT_EQ (run (p, input, 333), input);
}

TEST_F (AudioPath, DesignedBandMatchesTheAnalyticPeakingResponse)
{
    setBand (p, 0, 1000.0f, 9.0f, 1.4f);
    // The DTFT of the impulse response at f is the filter's gain there, so one run serves all the
    // frequencies below.
    const auto h = run (p, impulse (16384), 512);

    for (double f : { 1000.0, 50.0, 300.0, 700.0, 2500.0, 8000.0, 18000.0 })
    {
        const double measured = toDb (dtftMagnitude (h, f, 48000.0));
        const double expected = toDb (analyticPeakingMagnitude (f, 1000.0, 9.0, 1.4, 48000.0));
        EXPECT_NEAR (measured, expected, 0.01) << f << " Hz";
    }

    // At its centre a peaking filter's gain is the band gain itself, so this check does not depend
    // on the analytic helper.
    EXPECT_NEAR (toDb (dtftMagnitude (h, 1000.0, 48000.0)), 9.0, 0.01);
}

TEST_F (AudioPath, BandsCascadeInOrderAndInactiveBandsDoNothing)
{
    setBand (p, 0, 200.0f, -6.0f, 0.8f);
    setBand (p, 7, 4000.0f, 12.0f, 3.0f);
    // At +20 dB this band would show up plainly at the 900 Hz check if it were applied.
    setBand (p, 3, 900.0f, 20.0f, 1.0f, false);  // inactive
    const auto h = run (p, impulse (16384), 256);

    for (double f : { 100.0, 200.0, 900.0, 4000.0, 10000.0 })
    {
        // Filters in series multiply their magnitudes, so their decibel values add.
        const double expected = toDb (analyticPeakingMagnitude (f, 200.0, -6.0, 0.8, 48000.0))
                              + toDb (analyticPeakingMagnitude (f, 4000.0, 12.0, 3.0, 48000.0));
        EXPECT_NEAR (toDb (dtftMagnitude (h, f, 48000.0)), expected, 0.02) << f;
    }
}

TEST_F (AudioPath, MutingRemovesTheBandAndUnmutingRestoresIt)
{
    setBand (p, 2, 1000.0f, 12.0f, 1.0f);
    const auto designed = run (p, impulse (8192), 512);

    setParam (p, "band2_muted", 1.0f);
    const auto muted = run (p, impulse (8192), 512);
    // A muted band has to leave the impulse exactly as it was; a nearly flat filter would fail
    // here.
    EXPECT_EQ (muted, impulse (8192));

    setParam (p, "band2_muted", 0.0f);
    const auto restored = run (p, impulse (8192), 512);
    EXPECT_NEAR (toDb (dtftMagnitude (restored, 1000.0, 48000.0)), 12.0, 0.01);
    // Exact equality also demands that nothing from the two earlier runs lingers in the filter
    // memories.
    EXPECT_EQ (restored, designed);
}

TEST_F (AudioPath, PrepareAtANewRateRedesignsEveryActiveBand)
{
    setBand (p, 0, 1000.0f, 10.0f, 2.0f);
    run (p, impulse (2048), 512);

    // No band is set after this call, so the new coefficients can only come from a redesign. The
    // 48 kHz coefficients run at 96 kHz would put the 1000 Hz peak at 2000 Hz.
    p.prepareToPlay (96000.0, 512);
    const auto h = run (p, impulse (32768), 512);

    for (double f : { 1000.0, 400.0, 3000.0 })
        EXPECT_NEAR (toDb (dtftMagnitude (h, f, 96000.0)), toDb (analyticPeakingMagnitude (f, 1000.0, 10.0, 2.0, 96000.0)), 0.01) << f;
}

TEST_F (AudioPath, StereoChannelsShareCoefficientsButNotMemories)
{
    setBand (p, 0, 700.0f, 8.0f, 1.0f);
    setBand (p, 1, 5000.0f, -9.0f, 4.0f);

    // Different noise on each side exposes any mixing of the two channels' filter memories, which
    // identical signals would hide.
    const auto left = noise (3000, 2), right = noise (3000, 3);
    auto b = hostBuffer (p, 3000);
    b.copyFrom (0, 0, left.data(), 3000);
    b.copyFrom (1, 0, right.data(), 3000);
    p.processBlock (b, midi);

    // Reference: each channel alone through a mono processor with the same bands.
    VelorinProcessor mono;
    setMainChannels (mono, 1);
    mono.prepareToPlay (48000.0, 512);
    setBand (mono, 0, 700.0f, 8.0f, 1.0f);
    setBand (mono, 1, 5000.0f, -9.0f, 4.0f);
    const auto refLeft = run (mono, left, 3000);
    // The right reference has to start from empty memories, as the right channel of p did;
    // otherwise the end of the left noise would ring into it.
    mono.releaseResources();
    const auto refRight = run (mono, right, 3000);

    EXPECT_EQ (std::vector<float> (b.getReadPointer (0), b.getReadPointer (0) + 3000), refLeft);
    EXPECT_EQ (std::vector<float> (b.getReadPointer (1), b.getReadPointer (1) + 3000), refRight);

    for (const auto& band : p.eqBands)
    {
        EXPECT_EQ (band.filters[0].b0, band.filters[1].b0);
        EXPECT_EQ (band.filters[0].a2, band.filters[1].a2);
    }
}

TEST_F (AudioPath, BypassPassesTheInputUntouched)
{
    setBand (p, 0, 1000.0f, 12.0f, 1.0f);
    setParam (p, "bypass", 1.0f);
    const auto input = noise (2048, 4);
    EXPECT_EQ (run (p, input, 256), input);
    EXPECT_EQ (run (p, input, 256, 1), input);
}

//==============================================================================
TEST_F (AudioPath, PlaybackFadesInFromExactSilence)
{
    // A constant 1 turns the output into the fade gain itself, and the opposite sign of the
    // microphone recording tells which of the two is playing.
    loadRecordings (std::vector<float> (4096, 1.0f), std::vector<float> (4096, -1.0f));
    p.playback.playing = true;

    const auto out = run (p, std::vector<float> (1024, 0.25f), 256, 1);
    // The gain at sample i is i / 512, so the ramp starts at exactly 0 and reaches 1 at sample
    // 512. It spans two blocks of 256 and must continue across their boundary.
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_FLOAT_EQ (out[1], 1.0f / 512.0f);
    EXPECT_FLOAT_EQ (out[511], 511.0f / 512.0f);
    EXPECT_FLOAT_EQ (out[512], 1.0f);
    EXPECT_FLOAT_EQ (out[1023], 1.0f);
    EXPECT_EQ (p.playback.position.load(), 1024);
}

TEST_F (AudioPath, StoppingFadesOutThenReturnsToLiveInput)
{
    loadRecordings (std::vector<float> (100000, 1.0f), std::vector<float> (100000, 0.0f));
    p.playback.playing = true;
    // Plays 1024 samples, past the 512-sample fade-in, so that the fade-out below starts from full
    // gain.
    run (p, std::vector<float> (1024, 0.0f), 512);

    p.playback.playing = false;
    const auto out = run (p, std::vector<float> (1024, 0.25f), 400);
    EXPECT_FLOAT_EQ (out[0], 1.0f);
    EXPECT_FLOAT_EQ (out[1], 511.0f / 512.0f);
    // Sample i of the fade-out has gain (512 - i) / 512, here (512 - 399) / 512. The fade then
    // goes on into the second block of 400.
    EXPECT_FLOAT_EQ (out[399], 113.0f / 512.0f);
    EXPECT_FLOAT_EQ (out[511], 1.0f / 512.0f);
    for (int i = 512; i < 800; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << "rest of the last fade-out block is silent, " << i;
    EXPECT_FLOAT_EQ (out[800], 0.25f) << "the next block is live input";
    // Both fade-out blocks count in full, including the silent samples 512 to 799; the live block
    // after them does not move the position.
    EXPECT_EQ (p.playback.position.load(), 1024 + 800);
}

TEST_F (AudioPath, EndOfRecordingStopsTheTransport)
{
    // The recording is shorter than both the block and the fade-in, so it ends at gain 99 / 512.
    loadRecordings (std::vector<float> (100, 1.0f), std::vector<float> (100, 1.0f));
    p.playback.playing = true;
    p.playback.position = 0;

    auto b = block (256, 0.5f);
    p.processBlock (b, midi);
    EXPECT_EQ (b.getSample (0, 99), 99.0f / 512.0f);
    EXPECT_EQ (b.getSample (0, 100), 0.0f) << "the rest of the block is zero";
    // Reaching the end does not clear the flag in the same block; that is left to the next call.
    EXPECT_TRUE (p.playback.playing.load());

    b = block (256, 0.5f);
    p.processBlock (b, midi);
    EXPECT_FALSE (p.playback.playing.load()) << "the next block stops the transport";
    // The stopping block is silent too: the 0.5 live input must not come through yet.
    EXPECT_EQ (b.getMagnitude (0, 256), 0.0f);
}

TEST_F (AudioPath, MonoRecordingPlaysOnBothChannels)
{
    loadRecordings (noise (2048, 5), noise (2048, 6));
    p.playback.playing = true;
    auto b = block (1024, 0.0f);
    p.processBlock (b, midi);
    // Without this, two silent channels would pass the equality check below.
    EXPECT_GT (b.getMagnitude (0, 0, 1024), 0.1f);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (b.getSample (0, i), b.getSample (1, i));
}

TEST_F (AudioPath, MicrophoneRecordingAndUnprocessedPickupSkipConvolutionAndEq)
{
    const auto pickup = noise (8192, 7), mic = noise (8192, 8);
    loadRecordings (pickup, mic);
    setBand (p, 0, 1000.0f, 12.0f, 1.0f);
    // This response delays by one sample and halves the level, so processed audio cannot be
    // mistaken for the raw recording.
    p.convolution.loadIR ({ 0.0f, 0.5f }, 48000.0);
    p.toneMatchActive = true;
    p.playback.playing = true;
    run (p, std::vector<float> (1024, 0.0f), 512);  // past the fade-in

    p.playback.playPickup = false;
    // Left on to show that the flag has no effect while the microphone recording is the source.
    p.playback.processPickup = true;
    auto out = run (p, std::vector<float> (2048, 0.0f), 512);
    // Playback stands at 1024 when the source changes. The first 512 samples are skipped because
    // the switch fades in; the remaining 1536 must equal the recording exactly. The checks below
    // work the same way from 3072 and 5120.
    EXPECT_EQ (std::vector<float> (out.begin() + 512, out.end()), std::vector<float> (mic.begin() + 1024 + 512, mic.begin() + 3072));

    p.playback.playPickup = true;
    p.playback.processPickup = false;
    out = run (p, std::vector<float> (2048, 0.0f), 512);
    EXPECT_EQ (std::vector<float> (out.begin() + 512, out.end()), std::vector<float> (pickup.begin() + 3072 + 512, pickup.begin() + 5120));

    p.playback.processPickup = true;
    out = run (p, std::vector<float> (2048, 0.0f), 512);
    EXPECT_NE (std::vector<float> (out.begin() + 512, out.end()), std::vector<float> (pickup.begin() + 5120 + 512, pickup.begin() + 7168));
}

TEST_F (AudioPath, ScrubbingIsSilentAndKeepsAdvancing)
{
    loadRecordings (std::vector<float> (10000, 1.0f), std::vector<float> (10000, 1.0f));
    p.playback.playing = true;
    run (p, std::vector<float> (1024, 0.0f), 512);

    p.playback.scrubbing = true;
    auto out = run (p, std::vector<float> (1024, 0.7f), 512);
    for (auto v : out)
        ASSERT_EQ (v, 0.0f);
    // Two blocks of 512 passed while scrubbing, added to the 1024 played before it.
    EXPECT_EQ (p.playback.position.load(), 2048);

    // Releasing the mouse restarts the fade-in.
    p.playback.scrubbing = false;
    out = run (p, std::vector<float> (512, 0.0f), 512);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_FLOAT_EQ (out[256], 256.0f / 512.0f);
}

TEST_F (AudioPath, BypassDuringAPendingFadeInDefersTheFade)
{
    loadRecordings (std::vector<float> (10000, 1.0f), std::vector<float> (10000, 1.0f));
    setParam (p, "bypass", 1.0f);
    p.playback.playing = true;

    auto out = run (p, std::vector<float> (256, 0.0f), 256);
    EXPECT_EQ (out[0], 1.0f) << "the recording is heard without the fade";
    // Bypassed blocks do not use up the ramp: after 256 samples all 512 are still to come.
    EXPECT_EQ (p.playback.fadeInRemaining, 512);

    setParam (p, "bypass", 0.0f);
    out = run (p, std::vector<float> (256, 0.0f), 256);
    EXPECT_EQ (out[0], 0.0f) << "the fade resumes";
    EXPECT_FLOAT_EQ (out[100], 100.0f / 512.0f);
}

//==============================================================================
TEST_F (AudioPath, HostileBlocksNeitherCrashNorPoisonLaterBlocks)
{
    setBand (p, 0, 1000.0f, 24.0f, 0.5f);
    setBand (p, 1, 3000.0f, 24.0f, 0.5f);
    p.convolution.loadIR (std::vector<float> (512, 0.01f), 48000.0);
    p.toneMatchActive = true;
    loadRecordings (std::vector<float> (3000, 0.5f), std::vector<float> (3000, 0.5f));
    p.playback.playing = true;

    // An empty block changes nothing: the transport keeps playing from where it
    // was, and the blocks after it still play the recording through to its end.
    juce::int64 expectedPosition = 0;
    // The expected positions are 0, 1, 1, 512, 1024, 1537 and finally 3000, as the last block runs
    // past the end of the recording and the position stops there.
    for (int n : { 0, 1, 0, 511, 512, 513, 4000 })
    {
        auto b = block (n, 0.1f);
        p.processBlock (b, midi);
        expectedPosition = std::min<juce::int64> (3000, expectedPosition + n);
        EXPECT_TRUE (p.playback.playing.load()) << "after a block of " << n;
        EXPECT_EQ (p.playback.position.load(), expectedPosition) << "after a block of " << n;
    }

    p.playback.playing = false;

    const auto allFinite = [] (const juce::AudioBuffer<float>& b) {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int s = 0; s < b.getNumSamples(); ++s)
                if (! std::isfinite (b.getSample (c, s)))
                    return false;
        return true;
    };

    // Huge but finite samples stay finite through the whole chain.
    for (float v : { 1e30f, -1e30f })
    {
        auto b = block (700, v);
        p.processBlock (b, midi);
        EXPECT_TRUE (allFinite (b)) << v;
    }

    // Non-finite samples are silenced before they reach the convolution and
    // the filters, whose recursions would otherwise keep them.
    for (float v : { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        auto bad = block (700, v);
        // One finite sample in front means that looking at the first sample alone would not reveal
        // the bad ones behind it.
        bad.setSample (0, 0, 0.3f);
        p.processBlock (bad, midi);
        EXPECT_TRUE (allFinite (bad)) << v;

        auto b = block (512, 0.1f);
        p.processBlock (b, midi);
        EXPECT_TRUE (allFinite (b)) << v;
        // An output stuck at zero would also be finite, so the ordinary block must be audible
        // again after the bad one.
        EXPECT_GT (b.getMagnitude (0, 512), 0.0f) << v;
    }
}

//==============================================================================
// The frequency range reaches 20 kHz, above the Nyquist frequency of rates below
// 40 kHz: such a band is designed just below Nyquist and stays stable.
TEST (AudioPathLowRates, BandAboveNyquistStaysBoundedAndFinite)
{
    // The Nyquist frequencies are 16000 and 11025 Hz, both below the 20 kHz band.
    for (double rate : { 32000.0, 22050.0 })
        for (float gain : { 24.0f, -24.0f })
            for (float q : { 0.1f, 1.0f, 10.0f })
            {
                VelorinProcessor p;
                setMainChannels (p, 2);
                p.prepareToPlay (rate, 512);
                setBand (p, 0, 20000.0f, gain, q);

                const auto input = noise ((size_t) rate, 3);
                const auto out = run (p, input, 512);

                float peak = 0.0f;
                bool finite = true;
                for (float v : out)
                {
                    // The flag is needed besides the peak: std::max keeps the old peak when v is
                    // NaN, because the comparison is false.
                    finite = finite && std::isfinite (v);
                    peak = std::max (peak, std::abs (v));
                }
                const auto label = juce::String (rate) + " Hz, " + juce::String (gain) + " dB, Q " + juce::String (q);
                EXPECT_TRUE (finite) << label;
                // +24 dB is a gain of 15.85; white noise of level 0.5 through it
                // stays well below 0.5 * 16 * 2.
                EXPECT_LT (peak, 16.0f) << label;
                // Rules out a silent output. A cut of 24 dB is a gain of about 0.063, which still
                // leaves noise of level 0.5 near 0.03.
                EXPECT_GT (peak, 0.01f) << label;
            }
}
