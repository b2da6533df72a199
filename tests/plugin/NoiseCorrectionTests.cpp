// The noise-aware match target: a noisy microphone's hiss is not copied onto
// the pickup, and a clean microphone (even one whose path changes over time)
// keeps its plain power ratio as the target.
#include "DemoPair.h"
#include "FileTraining.h"
#include "MatchTarget.h"
#include "ProcessorTestUtils.h"
#include "TestSignals.h"
#include "ToneMatchTestUtils.h"
#include "TruthScore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace tonematch;
namespace ts = TestSignals;

namespace
{
constexpr double rate = 48000.0;

// Third-octave bands 1 kHz * 2^(m/3) for m = -11..10: nominal centres 80 Hz
// to 10 kHz, edges 1/6 octave either side.
constexpr int firstBand = -11, lastBand = 10;

struct Edges
{
    double lo, hi;
};

Edges bandEdges (int m)
{
    const double c = 1000.0 * std::pow (2.0, m / 3.0);
    return { c * std::pow (2.0, -1.0 / 6.0), c * std::pow (2.0, 1.0 / 6.0) };
}

double rmsDb (const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (sum / (double) a.size());
}

double maxAbsDb (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

// Per band, 10 log10 of sum(mic) / sum(pickup) over the coarse bins inside it:
// the level a match aims at there.
std::vector<double> targetBandsDb (const std::vector<float>& mic, const std::vector<float>& pickup, double sr)
{
    std::vector<double> db;
    const double binHz = sr / (2.0 * (double) (pickup.size() - 1));

    for (int m = firstBand; m <= lastBand; ++m)
    {
        const auto e = bandEdges (m);
        double sm = 0.0, sp = 0.0;
        for (size_t k = 0; k < pickup.size(); ++k)
            if (k * binHz >= e.lo && k * binHz < e.hi)
                sm += mic[k], sp += pickup[k];
        db.push_back (10.0 * std::log10 ((sm + 1e-30) / (sp + 1e-30)));
    }

    return db;
}

//==============================================================================
// Generated pairs: a plucked-string pickup, the microphone hearing it through
// filters (one, or several in turn) plus noise, fed frame by frame through
// the analyzer's accumulation (as file training does) into a processor.

enum class Noise { none, white, pink };

// Unit-variance noise; pink through Paul Kellett's economy filter (-3 dB per
// octave within about 0.5 dB above 10 Hz).
std::vector<float> noiseOf (Noise kind, size_t n, juce::int64 seed)
{
    juce::Random r (seed);
    std::vector<double> x (n);
    double b0 = 0, b1 = 0, b2 = 0;

    for (auto& v : x)
    {
        const double w = 2.0 * r.nextDouble() - 1.0;
        if (kind == Noise::pink)
        {
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            v = b0 + b1 + b2 + w * 0.1848;
        }
        else
            v = w;
    }

    double power = 0.0;
    for (double v : x)
        power += v * v;
    const double scale = std::sqrt ((double) n / std::max (power, 1e-30));
    return [&] { std::vector<float> y (n); for (size_t i = 0; i < n; ++i) y[i] = (float) (x[i] * scale); return y; }();
}

double meanPower (const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += (double) v * v;
    return s / (double) x.size();
}

// Feeds aligned pickup and microphone frames through the analyzer's
// accumulation, as file training does (without the fine pass), then derives
// the target in the processor. Leaves no fit running.
void analysePair (VelorinProcessor& p, const std::vector<float>& pickup, const std::vector<float>& mic, bool correction)
{
    auto& a = p.analyzer;
    a.resetAccumulators();
    a.lagLocked = true;
    int count = 0;

    for (size_t t = 0; t + FFTAnalyzer::frameSize <= pickup.size(); t += FFTAnalyzer::hopSize)
    {
        if (FFTAnalyzer::sumOfSquares (pickup.data() + t, FFTAnalyzer::frameSize) < FFTAnalyzer::energyGate)
            continue;
        a.transformFrame (pickup.data() + t, a.pickupFrameSpectrum.data(), a.frameFFT);
        a.transformFrame (mic.data() + t, a.micFrameSpectrum.data(), a.frameFFT);
        a.accumulateFrame();
        ++count;
    }

    p.trainingFrames = count;
    p.recordingSampleRate = rate;
    p.setNoiseCorrection (correction);
    p.generateTransferFunction();
    p.cancelFits();
}

// A plucked-string pickup that falls off above 3 kHz as a real instrument's
// tone does, so that the microphone's noise dominates its top octaves.
const std::vector<float>& plucked()
{
    static const auto x = ts::filtered (DemoPair::pluckedStrings ((int) FileTraining::minimumLength, rate),
                                    { ts::Biquad::lowpass (3000.0, 0.7, rate) });
    return x;
}

// The target of the noise-free microphone (the body-like curve alone), per band.
const std::vector<double>& cleanTargetDb()
{
    static const auto db = [] {
        VelorinProcessor p;
        analysePair (p, plucked(), ts::filtered (plucked(), ts::bodyLikeCurve (rate)), false);
        return targetBandsDb (p.spectra.micPower, p.spectra.pickupPower, rate);
    }();
    return db;
}

struct NoisyCase
{
    Noise noise;
    double snrDb;
    double maxRmsDb;   // the corrected target against the truth
};

class NoisyMicrophone : public ::testing::TestWithParam<NoisyCase>
{
};

// The corrected target follows the noise-free microphone's within the case's
// bound and far closer than the plain power ratio, which follows the noise.
TEST_P (NoisyMicrophone, TargetFollowsTheTrueTransferNotTheNoise)
{
    const auto c = GetParam();
    const auto curve = ts::bodyLikeCurve (rate);
    auto mic = ts::filtered (plucked(), curve);
    const auto noise = noiseOf (c.noise, mic.size(), 7);
    const float gain = (float) std::sqrt (meanPower (mic) * std::pow (10.0, -c.snrDb / 10.0));
    for (size_t i = 0; i < mic.size(); ++i)
        mic[i] += gain * noise[i];

    VelorinProcessor p;
    analysePair (p, plucked(), mic, true);
    const auto& truth = cleanTargetDb();
    const double corrected = rmsDb (targetBandsDb (p.spectra.micPower, p.spectra.pickupPower, rate), truth);
    const double plainError = rmsDb (targetBandsDb (p.plainMicPower, p.spectra.pickupPower, rate), truth);

    std::printf ("[ measured ] %s noise, %.0f dB SNR: target %.2f dB RMS from the noise-free one (plain %.2f)\n",
                 c.noise == Noise::white ? "white" : "pink", c.snrDb, corrected, plainError);
    EXPECT_LT (corrected, c.maxRmsDb);
    EXPECT_LT (corrected, 0.5 * plainError);
}

INSTANTIATE_TEST_SUITE_P (WhiteAndPink, NoisyMicrophone,
                          ::testing::Values (NoisyCase { Noise::white, 10.0, 0.2 }, NoisyCase { Noise::white, 20.0, 0.1 },
                                             NoisyCase { Noise::white, 30.0, 0.05 }, NoisyCase { Noise::pink, 10.0, 0.2 },
                                             NoisyCase { Noise::pink, 20.0, 0.1 }, NoisyCase { Noise::pink, 30.0, 0.05 }));

// Switched off, the target is the plain microphone power.
TEST (NoiseCorrection, OffKeepsThePlainPower)
{
    auto mic = ts::filtered (plucked(), ts::bodyLikeCurve (rate));
    const auto hiss = noiseOf (Noise::white, mic.size(), 11);
    for (size_t i = 0; i < mic.size(); ++i)
        mic[i] += 0.01f * hiss[i];

    VelorinProcessor p;
    analysePair (p, plucked(), mic, false);
    EXPECT_EQ (p.spectra.micPower, p.plainMicPower);
    EXPECT_FALSE (p.micNoiseFloor.empty());
}

// The floor estimate of a microphone that hears only steady noise is that
// noise's mean power: the minimum statistic's bias is undone.
TEST (NoiseCorrection, FloorOfSteadyNoiseIsItsMeanPower)
{
    for (auto kind : { Noise::white, Noise::pink })
    {
        VelorinProcessor p;
        analysePair (p, plucked(), noiseOf (kind, plucked().size(), 3), true);
        ASSERT_EQ (p.micNoiseFloor.size(), p.plainMicPower.size());

        // Third octaves from 80 Hz to 10 kHz.
        const auto floor = targetBandsDb (p.micNoiseFloor, p.spectra.pickupPower, rate);
        const auto power = targetBandsDb (p.plainMicPower, p.spectra.pickupPower, rate);
        std::printf ("[ measured ] %s noise: floor %.2f dB RMS from its power (worst %.2f)\n",
                     kind == Noise::white ? "white" : "pink", rmsDb (floor, power), maxAbsDb (floor, power));
        EXPECT_LT (maxAbsDb (floor, power), 1.0);
    }
}

// A clean microphone whose path switches between filters every few seconds
// (a player moving before the microphone): the pickup and microphone are far
// from linearly related, yet the target stays the plain power ratio.
TEST (NoiseCorrection, TimeVaryingCleanPathKeepsThePowerRatio)
{
    const std::vector<std::vector<ts::Biquad>> paths {
        ts::bodyLikeCurve (rate),
        { ts::Biquad::peaking (200.0, 6.0, 2.0, rate), ts::Biquad::peaking (1500.0, -6.0, 1.5, rate),
          ts::Biquad::shelf (true, 4000.0, 4.0, rate) },
        { ts::Biquad::peaking (400.0, -6.0, 1.0, rate), ts::Biquad::peaking (3000.0, 6.0, 3.0, rate),
          ts::Biquad::shelf (false, 150.0, -4.0, rate) }
    };

    for (int count : { 2, 3 })
    {
        std::vector<std::vector<float>> heard;
        for (int i = 0; i < count; ++i)
            heard.push_back (ts::filtered (plucked(), paths[(size_t) i]));

        // Segments of 2.5 s, switched with a 10-ms crossfade.
        const size_t segment = (size_t) (2.5 * rate), fade = 480;
        std::vector<float> mic (plucked().size());
        for (size_t i = 0; i < mic.size(); ++i)
        {
            const size_t s = i / segment, into = i % segment;
            const auto& now = heard[s % (size_t) count];
            const auto& before = heard[(s + (size_t) count - 1) % (size_t) count];
            const float x = s > 0 && into < fade ? (float) into / (float) fade : 1.0f;
            mic[i] = x * now[i] + (1.0f - x) * before[i];
        }

        VelorinProcessor p;
        analysePair (p, plucked(), mic, true);
        const auto corrected = targetBandsDb (p.spectra.micPower, p.spectra.pickupPower, rate);
        const auto plain = targetBandsDb (p.plainMicPower, p.spectra.pickupPower, rate);
        const double worst = maxAbsDb (corrected, plain);
        std::printf ("[ measured ] %d switching paths: target within %.3f dB of the power ratio\n", count, worst);
        EXPECT_LT (worst, 0.2) << count << " paths";
    }
}

//==============================================================================
// The recorded guitar pairs, scored against their known transfer.

juce::File fixtures()
{
    return juce::File (VELORIN_FIXTURES_DIR);
}

struct FixtureMatch
{
    double directRmsDb = -1.0;       // the fitted Direct response against the truth
    double targetRmsDb = -1.0;       // the target (what the fit aims at) against the truth
    double ownTargetRmsDb = -1.0;    // the pickup through the Direct response against the target
};

// Per band, the pickup's power through the response over the target's, in
// dB, on the spectra the fit used (the fine ones when there are any): how
// closely the fit met what it aimed at, weighted as the target is.
std::vector<double> throughResponseBandsDb (const std::vector<float>& ir, const IRFitter::Spectra& s)
{
    const bool fine = ! s.finePickupPower.empty() && s.fineMicPower.size() == s.finePickupPower.size();
    const auto& pickup = fine ? s.finePickupPower : s.pickupPower;
    const auto& target = fine ? s.fineMicPower : s.micPower;
    const int order = fine ? 14 : 13, size = 1 << order;

    juce::dsp::FFT fft (order);
    std::vector<float> work (2 * (size_t) size, 0.0f);
    std::copy (ir.begin(), ir.begin() + (std::ptrdiff_t) std::min<size_t> (ir.size(), (size_t) size), work.begin());
    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    std::vector<double> db;
    const double binHz = s.sampleRate / size;
    for (int m = firstBand; m <= lastBand; ++m)
    {
        const auto e = bandEdges (m);
        double through = 0.0, aimed = 0.0;
        for (size_t k = 0; k < pickup.size(); ++k)
            if (k * binHz >= e.lo && k * binHz < e.hi)
                through += (double) work[k] * work[k] * pickup[k], aimed += target[k];
        db.push_back (10.0 * std::log10 ((through + 1e-30) / (aimed + 1e-30)));
    }
    return db;
}

// Trains from the pair's files, fits, and scores the Direct response.
FixtureMatch matchFixture (const juce::File& pickup, const juce::File& mic, const juce::File& truth, bool correction)
{
    VelorinProcessor p;
    testutil::setMainChannels (p, 1);
    p.prepareToPlay (rate, 512);
    p.setNoiseCorrection (correction);

    const auto status = FileTraining::trainFromFiles (p, pickup, mic);
    EXPECT_FALSE (status.isError) << status.message;

    FixtureMatch result;
    const auto truthJson = juce::JSON::parse (truth);
    const auto truthDb = truthscore::truthBandsDb (truthJson);
    EXPECT_EQ (truthDb.size(), (size_t) (lastBand - firstBand + 1));

    if (status.isError || truthDb.empty() || ! pumpUntil ([&] { return p.toneMatchActive.load(); }, 300000))
        return result;

    const auto& direct = p.fittedIRs.irs[(size_t) QuackLevel::Direct];
    result.directRmsDb = rmsDb (truthscore::responseBandsDb (direct, rate, truthJson), truthDb);
    result.targetRmsDb = rmsDb (targetBandsDb (p.spectra.micPower, p.spectra.pickupPower, rate), truthDb);
    result.ownTargetRmsDb = rmsDb (throughResponseBandsDb (direct, p.spectra), std::vector<double> (truthDb.size(), 0.0));
    return result;
}

// The fits on the recorded pairs take seconds each; under a sanitizer they
// would take minutes and check nothing the generated pairs above do not.
#ifdef VELORIN_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

#define SKIP_WITHOUT_FIXTURES()                                                                                     \
    if (sanitized)                                                                                                  \
        GTEST_SKIP() << "the recorded-pair fits run in the Release suite only";                                     \
    if (! fixtures().getChildFile ("guitar-pair/pickup.wav").existsAsFile()                                          \
        || ! fixtures().getChildFile ("guitar-pair-noisy/mic.wav").existsAsFile())                                   \
        GTEST_SKIP() << "the recorded guitar pairs are not at " << fixtures().getFullPathName() << " (../shared/fixtures beside the source tree)"

struct RecordedPair
{
    const char* name;    // folder under the fixtures
    const char* pickup;  // folder holding its pickup.wav
    double maxDirectDb;  // the Direct response against the truth, with the correction
};

class RecordedNoisyPair : public ::testing::TestWithParam<RecordedPair>
{
};

// Microphones with pink noise at 20 dB SNR: the guitar pair's, and a darker
// cabinet with a body resonance whose transfer falls steeply below 100 Hz and
// has deep mid valleys (the microphone near its floor there). Each bound is
// the figure reached plus 0.2 dB. The Direct response also meets the target
// it was fitted to, and without the correction the match is far worse.
TEST_P (RecordedNoisyPair, DirectResponseMatchesTheTrueTransfer)
{
    SKIP_WITHOUT_FIXTURES();
    const auto c = GetParam();
    const auto dir = fixtures().getChildFile (c.name);
    if (! dir.getChildFile ("mic.wav").existsAsFile())
        GTEST_SKIP() << "no " << c.name << " at " << fixtures().getFullPathName();

    const auto pickup = fixtures().getChildFile (c.pickup).getChildFile ("pickup.wav");
    const auto on = matchFixture (pickup, dir.getChildFile ("mic.wav"), dir.getChildFile ("truth.json"), true);
    const auto off = matchFixture (pickup, dir.getChildFile ("mic.wav"), dir.getChildFile ("truth.json"), false);

    std::printf ("[ measured ] %s: Direct %.3f dB RMS from the truth (%.3f from its target; target %.2f), without the correction %.2f\n",
                 c.name, on.directRmsDb, on.ownTargetRmsDb, on.targetRmsDb, off.directRmsDb);
    EXPECT_GE (on.directRmsDb, 0.0);
    EXPECT_LT (on.directRmsDb, c.maxDirectDb);
    EXPECT_LT (on.ownTargetRmsDb, 0.1);
    EXPECT_GT (off.directRmsDb, 3.0 * on.directRmsDb);
}

INSTANTIATE_TEST_SUITE_P (PinkNoise20dB, RecordedNoisyPair,
                          ::testing::Values (RecordedPair { "guitar-pair-noisy", "guitar-pair", 0.46 },
                                             RecordedPair { "guitar-pair-body-noisy", "guitar-pair-body-noisy", 0.73 }));

// The clean pair: the correction costs (almost) nothing.
TEST (NoiseCorrectionFixture, CleanGuitarPairIsUnchanged)
{
    SKIP_WITHOUT_FIXTURES();
    const auto pair = fixtures().getChildFile ("guitar-pair");
    const auto on = matchFixture (pair.getChildFile ("pickup.wav"), pair.getChildFile ("mic.wav"), pair.getChildFile ("truth.json"), true);
    const auto off = matchFixture (pair.getChildFile ("pickup.wav"), pair.getChildFile ("mic.wav"), pair.getChildFile ("truth.json"), false);

    std::printf ("[ measured ] clean guitar pair: Direct %.3f dB RMS from the truth with the correction (%.3f from its target), %.3f without\n",
                 on.directRmsDb, on.ownTargetRmsDb, off.directRmsDb);
    EXPECT_GE (on.directRmsDb, 0.0);
    EXPECT_GE (off.directRmsDb, 0.0);
    EXPECT_LE (on.directRmsDb, off.directRmsDb + 0.05);
    EXPECT_LT (on.ownTargetRmsDb, 0.1);
}
} // namespace
