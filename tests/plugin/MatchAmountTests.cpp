// How much of the match is heard (the "Match amount"), the compare level, and
// the meters: on the recorded guitar pair, trained once for the whole suite.

#include "FileTraining.h"
#include "IRFitterDetail.h"
#include "MatchAmount.h"
#include "MatchRecipe.h"
#include "ProcessorTestUtils.h"
#include "ThirdOctaves.h"
#include "ToneMatchTestUtils.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tonematch;
using namespace testutil;

namespace
{
constexpr double rate = 48000.0;
constexpr int firstBand = -11, lastBand = 10;   // third octaves from 80 Hz to 10 kHz

juce::File guitarPair()
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile ("guitar-pair");
}

// Third-octave levels of a response (80 Hz - 10 kHz), relative to a unit
// impulse's (0 dB for a flat response).
std::vector<double> bandsOf (const std::vector<float>& ir)
{
    const auto levels = [] (const std::vector<float>& x) {
        const auto p = ThirdOctaves::powerResponse (x, 32768);
        return ThirdOctaves::bandLevelsDb (std::vector<double> (p.begin(), p.end()), rate, firstBand, lastBand);
    };
    auto bands = levels (ir);
    const auto flat = levels ({ 1.0f });
    for (size_t b = 0; b < bands.size(); ++b)
        bands[b] -= flat[b];
    return bands;
}

// A response's excess phase, 80 Hz - 10 kHz: its spectrum over the
// minimum-phase spectrum of the same magnitude, per bin, as unit phasors. It
// is the response's all-pass part, which the amount leaves alone.
std::vector<std::complex<double>> excessPhase (const std::vector<float>& ir)
{
    constexpr int n = 32768;
    IRFitterDetail::RealFFT fft (n);
    const std::vector<double> x (ir.begin(), ir.end());
    std::vector<std::complex<double>> spectrum (n / 2 + 1);
    fft.forward (x.data(), (int) x.size(), spectrum.data());
    double peak = 0.0;
    for (const auto& z : spectrum)
        peak = std::max (peak, std::abs (z));
    std::vector<double> logMagnitude (spectrum.size());
    for (size_t k = 0; k < spectrum.size(); ++k)
        logMagnitude[k] = std::log (std::max (std::abs (spectrum[k]), peak * 1.0e-5));
    const auto minimum = IRFitterDetail::minimumPhaseSpectrum (logMagnitude, fft);
    std::vector<std::complex<double>> e;
    for (int k = (int) (80.0 * n / rate); k <= (int) (10000.0 * n / rate); ++k)
    {
        const auto z = spectrum[(size_t) k] / minimum[(size_t) k];
        e.push_back (z / std::abs (z));
    }
    return e;
}

double meanSquaredDistance (const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b)
{
    double sum = 0.0;
    for (size_t k = 0; k < a.size(); ++k)
        sum += std::norm (a[k] - b[k]);
    return sum / (double) a.size();
}

// Share of a response's energy after its first 10 ms.
double lateShare (const std::vector<float>& ir)
{
    double all = 0.0, late = 0.0;
    for (size_t i = 0; i < ir.size(); ++i)
    {
        all += (double) ir[i] * ir[i];
        if (i >= (size_t) (0.010 * rate))
            late += (double) ir[i] * ir[i];
    }
    return late / all;
}

// Integrated loudness (LUFS) of a mono signal, by libebur128.
double loudness (const std::vector<float>& x)
{
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (ebur128_init (1, (unsigned long) rate, EBUR128_MODE_I),
                                                                 [] (ebur128_state* s) { ebur128_destroy (&s); });
    ebur128_add_frames_float (st.get(), x.data(), x.size());
    double lufs = 0.0;
    ebur128_loudness_global (st.get(), &lufs);
    return lufs;
}

void setAmount (VelorinProcessor& p, float percent)
{
    setParam (p, VelorinProcessor::matchAmountID, percent);
    p.followSettings();   // what the processor's timer does on the message thread
}

// The guitar pair trained through the file path, once for all the tests here.
class MatchAmountOnGuitar : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (! guitarPair().getChildFile ("pickup.wav").existsAsFile())
            return;

        processor = new VelorinProcessor();
        setMainChannels (*processor, 1);
        processor->prepareToPlay (rate, 512);
        const auto status = FileTraining::trainFromFiles (*processor, guitarPair().getChildFile ("pickup.wav"),
                                                          guitarPair().getChildFile ("mic.wav"));
        ASSERT_FALSE (status.isError) << status.message;
        ASSERT_TRUE (pumpUntil ([] { return processor->toneMatchActive.load(); }, 240000));
        pickup = readMono (guitarPair().getChildFile ("pickup.wav"));
    }

    static void TearDownTestSuite()
    {
        delete processor;
        processor = nullptr;
    }

    void SetUp() override
    {
        if (processor == nullptr)
            GTEST_SKIP() << "the recorded fixtures are not there: " << guitarPair().getFullPathName().toStdString();

        setAmount (*processor, 100.0f);
        processor->setComparing (false);
    }

    static VelorinProcessor* processor;
    static std::vector<float> pickup;
};

VelorinProcessor* MatchAmountOnGuitar::processor = nullptr;
std::vector<float> MatchAmountOnGuitar::pickup;
} // namespace

// At amount a every third octave of each character lies at a times its level
// at 100 %, and each character keeps what the fit gave it beyond its
// magnitude: its excess phase is the fitted one, and Natural, fitted for the
// shortest tail, keeps the shortest tail from 50 % up.
TEST_F (MatchAmountOnGuitar, ScaledResponsesAreTheFittedOnesTimesTheAmountInDecibels)
{
    const auto& irs = processor->fittedIRs.irs;

    for (const double amount : { 0.0, 0.25, 0.5, 1.0, 1.5 })
    {
        std::array<double, 3> late {};

        for (int level = 0; level < 3; ++level)
        {
            const auto& fitted = irs[(size_t) level];
            const auto scaled = MatchAmount::scaleResponse (fitted, amount, rate);
            ASSERT_EQ (scaled.size(), fitted.size());
            const auto whole = bandsOf (fitted), bands = bandsOf (scaled);
            double worst = 0.0;
            int worstBand = 0;

            for (size_t b = 0; b < bands.size(); ++b)
                if (std::abs (bands[b] - amount * whole[b]) > worst)
                {
                    worst = std::abs (bands[b] - amount * whole[b]);
                    worstBand = firstBand + (int) b;
                }

            EXPECT_LT (worst, 0.3) << "character " << level << " at " << amount * 100.0 << " %, worst at "
                                   << ThirdOctaves::bandCentre (worstBand) << " Hz";

            // Above 100 % the exaggerated response rings a little past the
            // fitted length, where it is cut.
            const double phase = meanSquaredDistance (excessPhase (scaled), excessPhase (fitted));
            EXPECT_LT (phase, amount > 1.0 ? 0.05 : 0.001) << "character " << level << " at " << amount * 100.0 << " %";
            late[(size_t) level] = lateShare (scaled);
            std::printf ("[ measured ] character %d at %3.0f %%: worst third octave %.3f dB, excess phase %.5f, late share %.4f\n",
                         level, amount * 100.0, worst, phase, late[(size_t) level]);
        }

        if (amount >= 0.5)
            EXPECT_LT (late[1], std::min (late[0], late[2])) << amount * 100.0 << " %";
    }
}

// At 100 % the fitted response itself is played, after any detour.
TEST_F (MatchAmountOnGuitar, AtTheWholeAmountTheFittedResponseIsPlayedSampleForSample)
{
    auto& p = *processor;
    setAmount (p, 37.0f);
    EXPECT_NE (p.convolution.irSamples, p.fittedIRs.irs[(size_t) p.getQuackLevel()]);
    setAmount (p, 100.0f);
    EXPECT_EQ (p.convolution.irSamples, p.fittedIRs.irs[(size_t) p.getQuackLevel()]);

    // Choosing a character loads it at the amount set.
    setAmount (p, 50.0f);
    p.selectQuackLevel (0);
    EXPECT_EQ (p.convolution.irSamples, MatchAmount::scaleResponse (p.fittedIRs.irs[0], 0.5, rate));
    p.selectQuackLevel (1);
}

// The export holds the response as heard.
TEST_F (MatchAmountOnGuitar, ExportFollowsTheAmount)
{
    auto& p = *processor;
    setAmount (p, 50.0f);
    std::vector<float> exported;
    p.buildExportIR (4096, rate, QuackLevel::Roomy, [&] (std::vector<float> ir) { exported = std::move (ir); });
    ASSERT_TRUE (pumpUntil ([&] { return ! exported.empty(); }, 60000));
    const auto whole = bandsOf (p.fittedIRs.irs[2]), half = bandsOf (exported);

    for (size_t b = 0; b < half.size(); ++b)
        EXPECT_NEAR (half[b], 0.5 * whole[b], 0.3) << "band " << b;
}

// Compare plays the pickup as loud as the matched output (BS.1770 integrated
// loudness over the whole take), for every character and amount, and with an
// EQ band in the path.
TEST_F (MatchAmountOnGuitar, ComparedPickupIsAsLoudAsTheMatchedOutput)
{
    auto& p = *processor;
    double worst = 0.0;

    for (const bool withEq : { false, true })
    {
        setBand (p, 0, 2500.0f, withEq ? 6.0f : 0.0f, 1.0f, withEq);

        for (int level = 0; level < 3; ++level)
        {
            p.selectQuackLevel (level);

            for (const float amount : { 0.0f, 50.0f, 100.0f, 150.0f })
            {
                setAmount (p, amount);
                // Let the convolution take the new response before listening.
                pumpFor (200);
                run (p, std::vector<float> (4800, 0.0f), 480);

                p.setComparing (false);
                const double matched = loudness (run (p, pickup, 512));
                p.setComparing (true);
                const double compared = loudness (run (p, pickup, 512));
                std::printf ("[ measured ] character %d at %3.0f %%, EQ %s: compared minus matched %+.3f LU\n", level, amount,
                             withEq ? "on" : "off", compared - matched);
                p.setComparing (false);

                // The level comes from the training's average spectrum, which
                // cannot see how the loudness gate of BS.1770 treats the
                // exaggerated match's quieter passages: at 150 % the matched
                // output reads up to 0.66 LU louder gated than the average
                // predicts on this pair (ungated, within 0.1 LU).
                EXPECT_NEAR (compared, matched, amount <= 100.0f ? 0.5 : 0.75)
                    << "character " << level << ", " << amount << " %, EQ " << withEq;
                worst = std::max (worst, std::abs (compared - matched));
            }
        }
    }

    setBand (p, 0, 1000.0f, 0.0f, 1.0f, false);
    p.selectQuackLevel (1);
    std::printf ("[ measured ] compared pickup against the matched output: worst %.3f LU\n", worst);
}

// Turning the amount while the guitar plays: the output never steps from one
// sample to the next by more than it does at a fixed amount, and the new
// amount is heard within 100 ms.
TEST_F (MatchAmountOnGuitar, AutomatedAmountIsClickFree)
{
    auto& p = *processor;
    const std::vector<float> take (pickup.begin() + (long) rate * 5, pickup.begin() + (long) rate * 9);
    const auto largestStep = [] (const std::vector<float>& y) {
        float m = 0.0f;
        for (size_t i = 1; i < y.size(); ++i)
            m = std::max (m, std::abs (y[i] - y[i - 1]));
        return m;
    };

    float steady = 0.0f;
    for (const float amount : { 0.0f, 150.0f })
    {
        setAmount (p, amount);
        pumpFor (200);
        steady = std::max (steady, largestStep (run (p, take, 256)));
    }

    // Every 256-sample block a new amount, swept down and up; every fourth
    // block (20 ms of audio) the message thread's follow-up, paced as in a
    // running host so that the convolution's loader keeps up.
    std::vector<float> swept;
    juce::MidiBuffer midi;
    for (size_t start = 0, block = 0; start + 256 <= take.size(); start += 256, ++block)
    {
        setParam (p, VelorinProcessor::matchAmountID, (float) (75.0 + 75.0 * std::cos ((double) block * 0.02)));
        if (block % 4 == 0)
        {
            p.followSettings();
            juce::Thread::sleep (20);
        }
        auto b = hostBuffer (p, 256);
        b.copyFrom (0, 0, take.data() + start, 256);
        p.processBlock (b, midi);
        swept.insert (swept.end(), b.getReadPointer (0), b.getReadPointer (0) + 256);
    }

    EXPECT_LE (largestStep (swept), 1.05f * steady);
}

// A state saved before the amount existed restores at 100 %.
TEST (MatchAmount, OlderStatesRestoreAtTheWholeAmount)
{
    VelorinProcessor p;
    setParam (p, VelorinProcessor::matchAmountID, 40.0f);
    const auto old = juce::File (VELORIN_TEST_DATA_DIR).getChildFile ("state-1.0.5.bin");
    juce::MemoryBlock block;
    ASSERT_TRUE (old.loadFileAsData (block));
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.getMatchAmount(), 100.0f);

    // And a state of now keeps its amount.
    setParam (p, VelorinProcessor::matchAmountID, 40.0f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    VelorinProcessor q;
    q.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (q.getMatchAmount(), 40.0f, 1.0e-4f);
    EXPECT_EQ (q.getParameters().size(), 82);
    EXPECT_EQ (q.getParameters()[81]->getName (64), "Match amount");
}

// The meters against known signals: a full-scale sine reads 0 dBFS peak and
// -3.0 dB RMS; a clipping signal shows clipping; silence reads the floor.
TEST (LevelMeters, ReadKnownSignals)
{
    VelorinProcessor p;
    setMainChannels (p, 2);
    p.prepareToPlay (rate, 480);
    std::vector<float> sine ((size_t) rate);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) std::sin (2.0 * 3.14159265358979 * 1000.0 * (double) i / rate);

    MeterBallistics input, output;
    for (size_t start = 0; start < sine.size(); start += 480)
    {
        run (p, std::vector<float> (sine.begin() + (long) start, sine.begin() + (long) start + 480), 480);
        input.add (p.inputLevel.take(), 0.01, rate);
        output.add (p.outputLevel.take(), 0.01, rate);
    }

    for (const auto* m : { &input, &output })
    {
        EXPECT_NEAR (m->peakDb(), 0.0f, 0.01f);
        EXPECT_NEAR (m->rmsDb(), -3.01f, 0.02f);
        EXPECT_TRUE (m->clipping());   // a full-scale sample counts
    }

    MeterBallistics quiet;
    for (int i = 0; i < 300; ++i)
    {
        run (p, std::vector<float> (480, 0.0f), 480);
        quiet.add (p.inputLevel.take(), 0.01, rate);
    }
    EXPECT_EQ (quiet.rmsDb(), MeterBallistics::floorDb);
    EXPECT_FALSE (quiet.clipping());
}
