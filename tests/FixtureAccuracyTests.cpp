// A recorded guitar pair with a known answer (shared/fixtures/guitar-pair):
// training from the two files through the real file-training path, then the
// fit; the Direct response must reproduce the true microphone/pickup transfer
// magnitude in third octaves.

#include "FileTraining.h"
#include "ProcessorTestUtils.h"
#include "ThirdOctaves.h"
#include "ToneMatchTestUtils.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace tonematch;

namespace
{
juce::File fixtureDir (const char* name)
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile (name);
}

// Mean power of the response over [lo, hi) Hz, from a 65536-point transform.
struct ResponsePower
{
    ResponsePower (const std::vector<float>& ir, double rate) : binHz (rate / size)
    {
        juce::dsp::FFT fft (order);
        std::vector<float> work (2 * size, 0.0f);
        std::copy (ir.begin(), ir.begin() + std::min (ir.size(), (size_t) size), work.begin());
        fft.performFrequencyOnlyForwardTransform (work.data(), true);
        power.resize (size / 2 + 1);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = (double) work[k] * work[k];
    }

    double meanOver (double lo, double hi) const
    {
        double sum = 0.0;
        int count = 0;
        for (size_t k = 0; k < power.size(); ++k)
        {
            const double f = (double) k * binHz;
            if (f >= lo && f < hi)
                sum += power[k], ++count;
        }
        return count > 0 ? sum / count : 0.0;
    }

    static constexpr int order = 16, size = 1 << order;
    double binHz;
    std::vector<double> power;
};

// RMS over the third octaves with nominal centres 80 Hz .. 10 kHz of the dB
// difference between the response and the truth (mean of 10^(dB/10) over the
// truth's grid points inside each band).
double thirdOctaveRmsDb (const std::vector<float>& ir, double rate, const juce::var& truth)
{
    const auto* freqs = truth["freq_hz"].getArray();
    const auto* mags = truth["mag_db"].getArray();
    if (freqs == nullptr || mags == nullptr || freqs->size() != mags->size())
        return 1e9;

    const ResponsePower response (ir, rate);
    double sum = 0.0;
    int bands = 0;
    for (int m = -11; m <= 10; ++m)
    {
        const double centre = velorin::thirdoctaves::bandCentre (m);
        const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);

        double truthPower = 0.0;
        int points = 0;
        for (int i = 0; i < freqs->size(); ++i)
        {
            const double f = (*freqs)[i];
            if (f >= lo && f < hi)
                truthPower += std::pow (10.0, (double) (*mags)[i] / 10.0), ++points;
        }
        if (points == 0)
            return 1e9;

        const double d = 10.0 * std::log10 (response.meanOver (lo, hi) + 1e-30) - 10.0 * std::log10 (truthPower / points);
        sum += d * d;
        ++bands;
    }
    return std::sqrt (sum / bands);
}
} // namespace

// The first test on real audio: 40 s of a sampled steel-string guitar, the
// microphone being the pickup's source through a measured cabinet response.
TEST (FixtureAccuracy, DirectResponseMatchesTheTrueTransferOfTheGuitarPair)
{
    const auto dir = fixtureDir ("guitar-pair");
    if (! dir.getChildFile ("truth.json").existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << dir.getFullPathName().toStdString()
                     << " (expected beside the source tree, in ../shared/fixtures)";

    const auto truth = juce::JSON::parse (dir.getChildFile ("truth.json"));
    ASSERT_TRUE (truth.isObject());
    const double rate = truth["rate"];
    ASSERT_EQ (rate, 48000.0);

    VelorinProcessor p;
    testutil::setMainChannels (p, 1);
    p.prepareToPlay (rate, 512);

    const auto status = FileTraining::trainFromFiles (p, dir.getChildFile ("pickup.wav"), dir.getChildFile ("mic.wav"));
    ASSERT_FALSE (status.isError) << status.message;
    // The microphone is 150 samples late and its cabinet response peaks 3
    // samples in: the alignment finds the sum.
    EXPECT_EQ (p.analyzer.lagSamples, (int) truth["delay_samples"] + (int) truth["mic_ir_peak_index"]);
    ASSERT_TRUE (pumpUntil ([&] { return p.toneMatchActive.load(); }, 240000));

    const auto& direct = p.fittedIRs.irs[(size_t) IRFitter::Direct];
    ASSERT_EQ (direct.size(), 4096u);
    const double rms = thirdOctaveRmsDb (direct, rate, truth);
    EXPECT_LT (rms, 0.24) << "Direct response against the true transfer, third octaves 80 Hz - 12 kHz, dB RMS";
    std::printf ("[ measured ] Direct against the truth: %.3f dB RMS\n", rms);
}
