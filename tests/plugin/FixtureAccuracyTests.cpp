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
#include <functional>
#include <optional>
#include <vector>

using namespace tonematch;

namespace
{
juce::File fixtureDir (const char* name)
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile (name);
}

// The clean guitar pair, read for each test; a test skips without it.
class GuitarPairLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto dir = fixtureDir ("guitar-pair");
        if (! dir.getChildFile ("truth.json").existsAsFile())
            GTEST_SKIP() << "the recorded fixtures are not there: " << dir.getFullPathName().toStdString();
        truth = juce::JSON::parse (dir.getChildFile ("truth.json"));
        pickup = readMono (dir.getChildFile ("pickup.wav"));
        mic = readMono (dir.getChildFile ("mic.wav"));
    }

    juce::var truth;
    std::vector<float> pickup, mic;
};

struct LiveTrained
{
    std::vector<double> directDb;   // the Direct response's third octaves
    int lag = 0;
};

// The host's transport as a test sets it before each block.
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

// Live training as a host feeds it: stereo main and side-chain, the pickup
// and the microphone on both channels of each, 512-sample blocks, training
// started before the first block. `heard (i)` maps the host's sample i to the
// recordings' sample, or -1 where the transport is stopped (silence). With
// `position`, the host tells its play head before each block: the transport's
// sample at the block's start sample, or nothing for a block it says nothing
// of (an LV2 host tells it when it changes).
LiveTrained trainLive (const std::vector<float>& pickup, const std::vector<float>& mic, const juce::var& truth,
                       int blocks, const std::function<int (int)>& heard,
                       const std::function<std::optional<juce::int64> (int)>& position = {})
{
    const double rate = 48000.0;
    VelorinProcessor live;
    testutil::setMainChannels (live, 2, 2);
    live.prepareToPlay (rate, 512);
    TestPlayHead head;
    if (position)
        live.setPlayHead (&head);
    live.startTraining();
    juce::MidiBuffer midi;

    for (int s = 0; s < blocks * 512 && live.trainingActive.load(); s += 512)
    {
        auto b = testutil::hostBuffer (live, 512);
        head.info = {};
        if (position)
            if (const auto at = position (s))
            {
                juce::AudioPlayHead::PositionInfo info;
                info.setIsPlaying (true);
                info.setTimeInSamples (*at);
                head.info = info;
            }

        for (int i = 0; i < 512; ++i)
        {
            const int j = heard (s + i);
            const bool playing = j >= 0 && j < (int) pickup.size();

            for (int c = 0; c < 2; ++c)
            {
                b.setSample (c, i, playing ? pickup[(size_t) j] : 0.0f);
                b.setSample (2 + c, i, playing ? mic[(size_t) j] : 0.0f);
            }
        }

        live.processBlock (b, midi);
    }

    EXPECT_FALSE (live.trainingActive.load()) << "the capture did not complete";
    live.generateTransferFunction();
    EXPECT_TRUE (pumpUntil ([&] { return live.toneMatchActive.load() && live.fitsRunning.load() == 0; }, 240000));
    return { truthscore::responseBandsDb (live.fittedIRs.irs[(size_t) IRFitter::Direct], rate, truth), live.analyzer.lagSamples };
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
// on that audio), on the noisy microphone, started with the audio and after
// silence (a host's transport rolling before the take starts), which puts the
// capture's frames elsewhere in the take. Below the guitar's range the
// microphone holds nothing but its noise: a floor estimated 0.2 dB apart there
// once asked for +12 or +20 dB in one bin, and the step where the take starts
// after the silence read as an instrument at 12 Hz; the fit moved the whole
// response with them (2.6 and 1.5 dB RMS from the file-trained Direct of the
// whole pair). Inside the guitar's range the floor scattered from bin to bin
// with where the frames fell: captures started at different points of the
// take differed by up to 0.32 dB RMS (0.8 dB at 315 Hz).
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
        return trainLive (pickup, mic, truth, (silence + (int) pickup.size()) / 512, [silence] (int i) { return i - silence; });
    };

    // The capture's first frame ends at the first hop after the audio starts
    // (silence % hop samples before a hop) and it averages, once the delay is
    // estimated, the frames of its frame limit; each takes the microphone's
    // newest samples and the pickup's `lag` earlier. A file training reads
    // its frames from the start of the pickup's file.
    const auto fileDirect = [&] (int silence, int lag) {
        const auto temp = juce::File::createTempFile ("");
        EXPECT_TRUE (temp.createDirectory());
        const auto cut = [&] (const std::vector<float>& x, const char* name) {
            const auto from = (size_t) (FFTAnalyzer::lagEstimateFrames * FFTAnalyzer::hopSize - FFTAnalyzer::frameSize / 2
                                        - silence % FFTAnalyzer::hopSize - lag);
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
        EXPECT_FALSE (status.isError) << status.message;
        EXPECT_TRUE (pumpUntil ([&] { return file.toneMatchActive.load() && file.fitsRunning.load() == 0; }, 240000));
        return truthscore::responseBandsDb (file.fittedIRs.irs[(size_t) IRFitter::Direct], rate, truth);
    };

    // Started with the audio, 2.5 s before it, and at three other points of
    // the hop. The starts put the frames up to 3000 samples apart in the
    // take, which still moves the noisy microphone's estimated floor between
    // the partials: the captures differ from the one started with the audio
    // by 0.13-0.22 dB RMS.
    std::vector<double> withTheAudio;

    for (const int silence : { 0, 120000, 1024, 2048, 3000 })
    {
        const auto live = liveDirect (silence);
        const double fromFile = truthscore::rmsDb (live.directDb, fileDirect (silence, live.lag));
        if (withTheAudio.empty())
            withTheAudio = live.directDb;
        const double fromFirst = truthscore::rmsDb (live.directDb, withTheAudio);
        std::printf ("[ measured ] live Direct started %.3f s before the audio: %.3f dB RMS from the file-trained one on the same audio, "
                     "%.3f from the one started with the audio\n",
                     silence / rate, fromFile, fromFirst);
        EXPECT_LT (fromFile, 0.15) << "started " << silence << " samples before the audio";
        EXPECT_LT (fromFirst, 0.3) << "started " << silence << " samples before the audio";
    }
}

// The host's transport stopped in the middle of the capture and rolled on, as
// a musician stops to retune: hard, after a 64-sample fade (a host's
// de-click), briefly or for long. The frames where the audio stops and starts
// again related the pickup and the microphone wrongly (the microphone cut off
// while it still answered the pickup's last samples, the step splashing over
// every frequency): one stop in a capture moved the match by 0.15-0.25 dB
// RMS here (+1.3 to +1.9 dB at 80 Hz) and a 20-ms one by 3.3 dB; in Ardour
// a stop gave 0.33-0.46 dB from the command-line tool's match of the pair.
TEST_F (GuitarPairLive, ATransportStopDuringTheCaptureChangesNothing)
{
    const int blocks = (int) pickup.size() / 512;
    const auto truthDb = truthscore::truthBandsDb (truth);
    const auto unstopped = trainLive (pickup, mic, truth, blocks, [] (int i) { return i; });

    struct Stop
    {
        const char* name;
        int at, silence, fade;
    };

    for (const auto& stop : { Stop { "at 12 s for 1 s", 12 * 48000 + 100, 48000, 0 },
                              Stop { "at 8 s for 10 s, with a de-click fade", 8 * 48000 + 3000, 480000, 64 },
                              Stop { "at 15 s for 20 ms", 15 * 48000 + 1700, 960, 0 } })
    {
        // The recordings' sample heard at host sample i, faded by the
        // de-click where the audio stops and starts.
        std::vector<float> fade (pickup.size(), 1.0f);
        for (int k = 0; k < stop.fade; ++k)
            fade[(size_t) (stop.at - 1 - k)] = fade[(size_t) (stop.at + k)] = (float) k / (float) stop.fade;
        std::vector<float> fadedPickup (pickup), fadedMic (mic);
        for (size_t k = 0; k < pickup.size(); ++k)
            fadedPickup[k] *= fade[k], fadedMic[k] *= fade[k];

        const auto stopped = trainLive (fadedPickup, fadedMic, truth, blocks + stop.silence / 512 + 1, [&stop] (int i) {
            return i < stop.at ? i : i < stop.at + stop.silence ? -1 : i - stop.silence;
        });
        const double fromUnstopped = truthscore::rmsDb (stopped.directDb, unstopped.directDb);
        std::printf ("[ measured ] transport stopped %s: Direct %.3f dB RMS from the capture without a stop (%.3f from the truth, %.3f without the stop)\n",
                     stop.name, fromUnstopped, truthscore::rmsDb (stopped.directDb, truthDb), truthscore::rmsDb (unstopped.directDb, truthDb));
        EXPECT_LT (fromUnstopped, 0.05) << stop.name;
        EXPECT_LT (stopped.directDb.front() - unstopped.directDb.front(), 0.1) << stop.name << ": 80 Hz";
    }
}

// The host loops a passage while the capture runs, seamlessly: the audio
// jumps from the loop's end to its start without a stop, and the frames
// across the jump join audio that does not belong together (a 5-s loop:
// 0.92 dB RMS from the same loop heard with a moment of silence at each
// jump, 0.97 dB from the truth). The host's play head says where the
// transport is: at every block (a VST3 host) or when it changes (an LV2
// host). The loop's end falls inside a block, which the host does not split.
TEST_F (GuitarPairLive, ALoopedPassageGivesTheMatchOfThatAudio)
{
    const int from = 4 * 48000 + 777, length = 5 * 48000, blocks = 3000;
    const auto looped = [=] (int i) { return i < from ? i : from + (i - from) % length; };
    // The same audio with 200 samples of silence at each jump.
    const auto withGaps = trainLive (pickup, mic, truth, blocks, [=] (int i) {
        const int k = (i - from) % (length + 200);
        return i < from ? i : k < length ? from + k : -1;
    });

    struct Host
    {
        const char* name;
        bool everyBlock;
    };

    // A transport that plays on without a jump costs no frame.
    const auto plain = trainLive (pickup, mic, truth, blocks, [] (int i) { return i; });
    const auto followed = trainLive (pickup, mic, truth, blocks, [] (int i) { return i; },
                                     [] (int s) -> std::optional<juce::int64> { return s + 1000000; });
    EXPECT_EQ (followed.directDb, plain.directDb);

    for (const auto& host : { Host { "the position at every block", true }, Host { "the position when it changes", false } })
    {
        const auto loop = trainLive (pickup, mic, truth, blocks, looped, [&] (int s) -> std::optional<juce::int64> {
            // The transport where the block starts; a jump shows at the
            // block after it.
            const bool jumped = s >= 512 && looped (s) != looped (s - 512) + 512;
            if (host.everyBlock || s == 0 || jumped)
                return looped (s);
            return std::nullopt;
        });
        const double fromGaps = truthscore::rmsDb (loop.directDb, withGaps.directDb);
        std::printf ("[ measured ] a 5-s loop, %s: Direct %.3f dB RMS from the loop with silence at its jumps (%.3f from the truth)\n",
                     host.name, fromGaps, truthscore::rmsDb (loop.directDb, truthscore::truthBandsDb (truth)));
        EXPECT_LT (fromGaps, 0.1) << host.name;
    }
}
