// A recorded guitar pair with a known answer (shared/fixtures/guitar-pair):
// training from the two files through the real file-training path, then the
// fit; the Direct response must reproduce the true microphone/pickup transfer
// magnitude in third octaves.

#include "FileTraining.h"
#include "ProcessorTestUtils.h"
#include "ToneMatchTestUtils.h"
#include "TruthScore.h"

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
    const double rms = truthscore::rmsDb (truthscore::responseBandsDb (direct, rate, truth), truthscore::truthBandsDb (truth));
    EXPECT_LT (rms, 0.12) << "Direct response against the true transfer, third octaves 80 Hz - 12 kHz, dB RMS";
    std::printf ("[ measured ] Direct against the truth: %.3f dB RMS\n", rms);
}
