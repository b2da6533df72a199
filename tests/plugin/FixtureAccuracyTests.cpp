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

// Live training as a host feeds it (stereo main and side-chain, the pickup
// and the microphone on both channels, 512-sample blocks) against the file
// training of the audio its capture averaged (what the command-line tool fits
// on that audio), on the noisy microphone, started with the audio and 2.5 s
// of silence before it. Below the guitar's range the microphone holds nothing
// but its noise: a floor estimated 0.2 dB apart there once asked for +12 or
// +20 dB in one bin, and the step where the take starts after the silence
// read as an instrument at 12 Hz; the fit moved the whole response with them
// (2.6 and 1.5 dB RMS from the file-trained Direct of the whole pair; the
// capture's 256 frames see less of the low strings than the whole take, 0.5
// dB RMS of that is the audio, not the training).
TEST (FixtureAccuracy, LiveTrainingOnTheNoisyPairGivesTheFileTrainedMatch)
{
    const auto clean = fixtureDir ("guitar-pair"), noisy = fixtureDir ("guitar-pair-noisy");
    if (! noisy.getChildFile ("mic.wav").existsAsFile() || ! clean.getChildFile ("truth.json").existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << noisy.getFullPathName().toStdString();

    const auto truth = juce::JSON::parse (clean.getChildFile ("truth.json"));
    const double rate = 48000.0;
    const auto pickup = readMono (clean.getChildFile ("pickup.wav"));
    const auto mic = readMono (noisy.getChildFile ("mic.wav"));
    ASSERT_EQ (pickup.size(), mic.size());

    const auto liveDirect = [&] (int silence) {
        VelorinProcessor live;
        testutil::setMainChannels (live, 2, 2);
        live.prepareToPlay (rate, 512);
        live.startTraining();
        juce::MidiBuffer midi;
        const auto at = [silence] (const std::vector<float>& x, int i) { return i < silence ? 0.0f : x[(size_t) (i - silence)]; };

        for (int s = 0; s + 512 <= silence + (int) pickup.size() && live.trainingActive.load(); s += 512)
        {
            auto b = testutil::hostBuffer (live, 512);

            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    b.setSample (c, i, at (pickup, s + i));
                    b.setSample (2 + c, i, at (mic, s + i));
                }

            live.processBlock (b, midi);
        }

        EXPECT_FALSE (live.trainingActive.load()) << "the capture did not complete";
        live.generateTransferFunction();
        EXPECT_TRUE (pumpUntil ([&] { return live.toneMatchActive.load() && live.fitsRunning.load() == 0; }, 240000));
        return truthscore::responseBandsDb (live.fittedIRs.irs[(size_t) IRFitter::Direct], rate, truth);
    };

    // The capture averages its frames once the delay is estimated, over the
    // hops of its frame limit.
    const auto temp = juce::File::createTempFile ("");
    ASSERT_TRUE (temp.createDirectory());
    const auto cut = [&] (const std::vector<float>& x, const char* name) {
        const size_t from = (size_t) FFTAnalyzer::lagEstimateFrames * FFTAnalyzer::hopSize;
        const size_t length = (size_t) (VelorinProcessor::trainingFrameLimit - 1) * FFTAnalyzer::hopSize + FFTAnalyzer::fineSize;
        const auto file = temp.getChildFile (name);
        EXPECT_TRUE (writeWav (file, rate, std::vector<float> (x.begin() + (std::ptrdiff_t) from, x.begin() + (std::ptrdiff_t) (from + length)), 24));
        return file;
    };

    VelorinProcessor file;
    testutil::setMainChannels (file, 1);
    file.prepareToPlay (rate, 512);
    const auto status = FileTraining::trainFromFiles (file, cut (pickup, "pickup.wav"), cut (mic, "mic.wav"));
    temp.deleteRecursively();
    ASSERT_FALSE (status.isError) << status.message;
    ASSERT_TRUE (pumpUntil ([&] { return file.toneMatchActive.load(); }, 240000));
    const auto fileBands = truthscore::responseBandsDb (file.fittedIRs.irs[(size_t) IRFitter::Direct], rate, truth);

    const auto withTheAudio = liveDirect (0), afterSilence = liveDirect (120000);
    const double fromFile = truthscore::rmsDb (withTheAudio, fileBands), fromEachOther = truthscore::rmsDb (afterSilence, withTheAudio);
    std::printf ("[ measured ] live Direct %.3f dB RMS from the file-trained one on the same audio; started 2.5 s early, %.3f from it (%.3f from the file-trained)\n",
                 fromFile, fromEachOther, truthscore::rmsDb (afterSilence, fileBands));
    EXPECT_LT (fromFile, 0.15);
    // Started early, the capture's hops fall 1216 samples later in the take
    // and its first frames hold the start: 0.20 dB (+0.6 dB at 80 Hz, +0.75 at
    // 250 Hz), against 1.5 before. Not yet the 0.15 the first holds.
    EXPECT_LT (fromEachOther, 0.3);
}
