#include "ProcessorTestUtils.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tonematch;

namespace
{
constexpr int bins = FFTAnalyzer::numBins;  // 4097

// Puts averaged powers into the analyzer as if `frames` frames had been
// accumulated, and marks the training as captured. The microphone and the
// pickup are fully coherent; a microphone bin without power where the pickup
// has some gets a trace
// (1e-12) so that the pair is one a judge accepts, far below anything a case
// looks at.
void setSums (VelorinProcessor& p, const std::vector<double>& pickup, const std::vector<double>& mic, int frames = 4)
{
    auto& a = p.analyzer;
    for (int k = 0; k < bins; ++k)
    {
        a.pickupPowerSum[(size_t) k] = pickup[(size_t) k] * frames;
        const double m = mic[(size_t) k] > 0.0 || pickup[(size_t) k] <= 0.0 ? mic[(size_t) k] : 1.0e-12;
        a.micPowerSum[(size_t) k] = m * frames;
        a.crossSumRe[(size_t) k] = std::sqrt (pickup[(size_t) k] * m) * frames;
        a.crossSumIm[(size_t) k] = 0.0;
    }
    a.frameCount = frames;
    p.trainingFrames = frames;
}
} // namespace

// Twice the pickup's power in every bin reads 10 log10 2 everywhere; the sums
// are averaged into the spectra, and without fine frames the fine spectra are empty.
TEST (TransferFunction, TwicePowerIsThreeDecibelsEverywhere)
{
    VelorinProcessor p;
    std::vector<double> pickup (bins), mic (bins);
    for (int k = 0; k < bins; ++k)
    {
        pickup[(size_t) k] = 1.0e-3 * (1.0 + 0.5 * std::sin (k * 0.01));
        mic[(size_t) k] = 2.0 * pickup[(size_t) k];
    }
    setSums (p, pickup, mic, 5);
    p.generateTransferFunction();

    const auto& tf = p.transferFunction;
    ASSERT_TRUE (tf.valid);
    ASSERT_EQ (tf.magnitudeDb.size(), (size_t) bins);
    for (int k = 0; k < bins; ++k)
        ASSERT_NEAR (tf.magnitudeDb[(size_t) k], 3.0103f, 1.0e-4f) << k;

    EXPECT_FLOAT_EQ (p.spectra.pickupPower[100], (float) pickup[100]);
    EXPECT_FLOAT_EQ (p.spectra.crossRe[100], (float) std::sqrt (pickup[100] * mic[100]));
    EXPECT_TRUE (p.spectra.finePickupPower.empty());
    EXPECT_TRUE (p.spectra.fineMicPower.empty());
    EXPECT_EQ (p.fitsRunning.load(), 1);
    EXPECT_FALSE (p.toneMatchActive.load());
}

// The smoothing window is one semitone either side, at least two bins wide:
// microphone power in a single bin reaches exactly the bins whose window holds
// it, and the window's width shows in the level at the probed bin.
TEST (TransferFunction, SemitoneWindowCoversTheRightBins)
{
    struct Case
    {
        int micBin;
        int probe, windowLow, windowHigh;  // the probed bin's window
    };

    for (const auto c : { Case { 1000, 1000, 943, 1060 }, Case { 1, 0, 0, 1 }, Case { 3866, 4096, 3866, 4096 } })
    {
        SCOPED_TRACE (c.probe);
        const int width = c.windowHigh - c.windowLow + 1;
        std::vector<double> pickup (bins, 1.0), mic (bins, 0.0);
        mic[(size_t) c.micBin] = width;  // the window's summed powers are then equal: 0 dB

        VelorinProcessor p;
        setSums (p, pickup, mic);
        p.generateTransferFunction();
        const auto& db = p.transferFunction.magnitudeDb;

        EXPECT_NEAR (db[(size_t) c.probe], 0.0f, 1.0e-4f);

        // Moving the microphone power just outside the window leaves only the floor.
        for (const int outside : { c.windowLow - 1, c.windowHigh + 1 })
        {
            if (outside < 0 || outside >= bins)
                continue;
            std::vector<double> moved (bins, 0.0);
            moved[(size_t) outside] = width;
            VelorinProcessor q;
            setSums (q, pickup, moved);
            q.generateTransferFunction();
            EXPECT_FLOAT_EQ (q.transferFunction.magnitudeDb[(size_t) c.probe], -30.0f) << outside;
        }
    }
}

// Bin frequencies follow the host rate when no recording set one; a bin with
// no power at all reads 0 dB, one with microphone power only +30 dB; fine
// sums are averaged when there are any.
TEST (TransferFunction, FrequenciesFloorsAndFineSpectra)
{
    VelorinProcessor p;
    p.prepareToPlay (48000.0, 512);
    std::vector<double> pickup (bins, 1.0), mic (bins, 1.0);
    pickup[10] = mic[10] = pickup[11] = mic[11] = pickup[9] = mic[9] = 0.0;
    pickup[3000] = pickup[2900] = 0.0;
    for (int k = 2800; k < 3200; ++k)
        pickup[(size_t) k] = 0.0;
    setSums (p, pickup, mic);
    p.analyzer.finePickupPowerSum.assign (FFTAnalyzer::numFineBins, 6.0);
    p.analyzer.fineMicPowerSum.assign (FFTAnalyzer::numFineBins, 3.0);
    p.analyzer.fineFrameCount = 3;

    p.generateTransferFunction();
    const auto& tf = p.transferFunction;
    ASSERT_TRUE (tf.valid);
    EXPECT_FLOAT_EQ (tf.frequencyHz.back(), 24000.0f);
    EXPECT_FLOAT_EQ (tf.frequencyHz[1], 48000.0f / 8192.0f);
    EXPECT_EQ (p.spectra.sampleRate, 48000.0);
    EXPECT_FLOAT_EQ (tf.magnitudeDb[10], 0.0f);
    EXPECT_FLOAT_EQ (tf.magnitudeDb[3000], 30.0f);
    ASSERT_EQ (p.spectra.finePickupPower.size(), (size_t) FFTAnalyzer::numFineBins);
    EXPECT_FLOAT_EQ (p.spectra.finePickupPower[5], 2.0f);
    EXPECT_FLOAT_EQ (p.spectra.fineMicPower[5], 1.0f);

    // A recording's rate wins over the host's.
    p.recordingSampleRate = 96000.0;
    p.generateTransferFunction();
    EXPECT_FLOAT_EQ (p.transferFunction.frequencyHz.back(), 48000.0f);
    EXPECT_EQ (p.spectra.sampleRate, 96000.0);
}

// Without training frames nothing happens; a running match stays on.
TEST (TransferFunction, NoFramesDoesNothing)
{
    VelorinProcessor p;
    p.toneMatchActive = true;
    p.generateTransferFunction();
    EXPECT_FALSE (p.transferFunction.valid);
    EXPECT_TRUE (p.toneMatchActive.load());
    EXPECT_EQ (p.fitsRunning.load(), 0);
}

// The delivered fit is stored as the live match, the current level's response
// is loaded at the spectra's rate and the match is switched on.
TEST (TransferFunction, DeliveryLoadsTheCurrentLevelAndSwitchesTheMatchOn)
{
    VelorinProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.selectQuackLevel ((int) QuackLevel::Direct);
    std::vector<double> pickup (bins), mic (bins);
    for (int k = 0; k < bins; ++k)
    {
        pickup[(size_t) k] = 1.0e-3 / (1.0 + k / 500.0);
        mic[(size_t) k] = pickup[(size_t) k] * (1.0 + 0.5 * std::exp (-std::pow ((k - 400) / 80.0, 2)));
    }
    setSums (p, pickup, mic);
    p.generateTransferFunction();

    ASSERT_TRUE (pumpUntil ([&] { return p.toneMatchActive.load(); }));
    EXPECT_EQ (p.fitsRunning.load(), 0);
    EXPECT_EQ (p.fittedIRs.irLength, 4096);
    for (const auto& ir : p.fittedIRs.irs)
        EXPECT_EQ (ir.size(), 4096u);
    EXPECT_EQ (p.convolution.irSamples, p.fittedIRs.irs[(size_t) QuackLevel::Direct]);
    EXPECT_EQ (p.convolution.irSampleRate, 48000.0);

    // A new generation switches the match off until its own fit arrives.
    p.generateTransferFunction();
    EXPECT_FALSE (p.toneMatchActive.load());
    EXPECT_EQ (p.fittedIRs.irLength, 0);
}
