// Recordings as musicians make them: a microphone on a recorder of its own,
// started apart from the pickup's. Every pair is made from the recorded guitar
// pair, goes through the three doors (the judge behind file training, the
// window's Train and the command-line tool) and must give the same verdict in
// the same words there, and the match the aligned original gives.

#include "CliApp.h"
#include "EditorTestUtils.h"
#include "FileTraining.h"
#include "PluginEditor.h"
#include "ProcessorTestUtils.h"
#include "ToneMatchTestUtils.h"
#include "TruthScore.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tonematch;

namespace
{
juce::File fixture (const char* dir, const char* name)
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile (dir).getChildFile (name);
}

struct ToolRun
{
    int code;
    std::string out, err;
};

ToolRun runTool (const std::vector<std::string>& args)
{
    std::ostringstream o, e;
    const int code = Cli::run (args, { o, e, false });
    return { code, o.str(), e.str() };
}

// The tool's Direct response of a pair, with its report.
ToolRun directResponse (const juce::File& pickup, const juce::File& mic, const juce::File& out)
{
    return runTool ({ "match", "--pickup", pickup.getFullPathName().toStdString(), "--mic", mic.getFullPathName().toStdString(),
                      "--out", out.getFullPathName().toStdString(), "--character", "direct" });
}

// The microphone of a recorder started `d` samples before the pickup's (the
// performance later in its file, by d) or, for d < 0, after it (the first -d
// samples of the performance missed).
std::vector<float> startedApart (const std::vector<float>& mic, int d)
{
    if (d >= 0)
    {
        std::vector<float> y ((size_t) d, 0.0f);
        y.insert (y.end(), mic.begin(), mic.end());
        return y;
    }

    return { mic.begin() + (std::ptrdiff_t) -d, mic.end() };
}
} // namespace

// A microphone up to two seconds late or early is found and aligned before
// training: the offset is told in the same words everywhere, the lag and the
// coherence are the in-line pair's, and the match is the one the original
// pair gives.
TEST (SeparateRecorders, AMicrophoneStartedApartIsAlignedTheSameEverywhere)
{
    const auto pickupFile = fixture ("guitar-pair", "pickup.wav");
    if (! pickupFile.existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << pickupFile.getFullPathName().toStdString();

    const auto truth = juce::JSON::parse (fixture ("guitar-pair", "truth.json"));
    double rate = 0.0;
    const auto M = readMono (fixture ("guitar-pair", "mic.wav"), &rate);
    ASSERT_EQ (rate, 48000.0);
    const int trueLag = (int) truth["delay_samples"] + (int) truth["mic_ir_peak_index"];   // 153

    TempDir dir;
    const auto reference = dir.file ("reference.wav");
    const auto original = directResponse (pickupFile, fixture ("guitar-pair", "mic.wav"), reference);
    ASSERT_EQ (original.code, 0) << original.err;
    EXPECT_EQ (original.out.find ("Alignment:"), std::string::npos) << "a pair in line is not moved";
    const auto referenceBands = truthscore::responseBandsDb (readMono (reference), rate, truth);

    struct Case
    {
        const char* name;
        int samples;
    };

    for (const auto& c : { Case { "100 ms late", 4800 }, Case { "1.5 s late", 72000 }, Case { "0.5 s early", -24000 } })
    {
        SCOPED_TRACE (c.name);
        const auto mic = dir.file (juce::String ("mic-") + c.name + ".wav");
        ASSERT_TRUE (writeWav (mic, rate, startedApart (M, c.samples), 24));

        // The judge: the offset is the recorders' and the microphone's own
        // lag together; what the coarse search leaves, the lag search finds.
        VelorinProcessor judged;
        judged.prepareToPlay (rate, 512);
        const auto status = FileTraining::loadRecordings (judged, pickupFile, mic, FileTraining::Keep::nothing);
        const auto& verdict = status.verdict;
        ASSERT_FALSE (status.isError) << status.message;
        EXPECT_EQ (verdict.kind, PairJudge::Kind::good) << verdict.message;
        EXPECT_EQ (verdict.offsetSamples + verdict.lagSamples, c.samples + trueLag);
        EXPECT_LE (std::abs (verdict.lagSamples), 8) << "the coarse search is within a decimated sample";
        EXPECT_GT (verdict.coherence, 0.95);
        const auto words = juce::String::formatted (c.samples > 0 ? "Microphone %d ms late: aligned" : "Microphone %d ms early: aligned",
                                                    juce::roundToInt (std::abs (verdict.offsetMs())));
        EXPECT_EQ (juce::String (verdict.alignment()), words);
        EXPECT_EQ (status.message, juce::String (verdict.summary()) + ".");
        EXPECT_TRUE (status.message.startsWith (words + ". Lag ")) << status.message;

        // The window's Train: the same words.
        {
            auto p = testutil::makeProcessor (true);
            p->prepareToPlay (rate, 512);
            VelorinEditor editor (*p);
            editor.timerCallback();
            auto& w = editor.wizardPanel;
            w.fileChosen (true, pickupFile);
            w.fileChosen (false, mic);
            w.trainFilesButton.onClick();
            EXPECT_EQ (w.statusMessage, status.message);
            EXPECT_EQ (p->trainingVerdict.summary(), verdict.summary());
            // Played in line: the pickup's and the microphone's playback
            // copies are of the aligned recordings.
            const auto off = (juce::int64) verdict.offsetSamples, n = (juce::int64) M.size();
            EXPECT_EQ (p->playback.lengthSamples, std::min (n - std::max<juce::int64> (-off, 0), n + c.samples - std::max<juce::int64> (off, 0)));
        }

        // The tool: the same words in its report, and the same match.
        const auto out = dir.file (juce::String ("ir-") + c.name + ".wav");
        const auto tool = directResponse (pickupFile, mic, out);
        ASSERT_EQ (tool.code, 0) << tool.err;
        EXPECT_NE (tool.out.find ("Alignment:   " + verdict.alignment() + "\n"), std::string::npos) << tool.out;
        EXPECT_EQ (tool.err.find ("warning"), std::string::npos) << tool.err;

        const double rms = truthscore::rmsDb (truthscore::responseBandsDb (readMono (out), rate, truth), referenceBands);
        EXPECT_LT (rms, 0.05) << "Direct response against the in-line pair's, third octaves 80 Hz - 10 kHz, dB RMS";
        std::printf ("[ measured ] %s: offset %lld + lag %d samples, coherence %.3f, Direct %.3f dB RMS from the in-line pair's\n",
                     c.name, verdict.offsetSamples, verdict.lagSamples, verdict.coherence, rms);
    }
}

// Live training keeps its small lag search (a host delivers its inputs in
// line), and its refusal says so; recorded files are aligned over seconds,
// and theirs says that.
TEST (SeparateRecorders, EachRefusalSaysHowFarItAligns)
{
    std::vector<double> pp (4097, 1.0), mm (4097, 1.0), re (4097, 0.0), im (4097, 0.0);
    const auto window = FFTAnalyzer::blackmanWindow (FFTAnalyzer::frameSize);
    PairJudge::Sums live { pp, mm, re, im, window, FFTAnalyzer::frameSize, 0, FFTAnalyzer::maxLag };
    auto files = live;
    files.alignmentReach = 96000;

    const auto liveVerdict = PairJudge::judge (live, 300, 48000.0);
    ASSERT_TRUE (liveVerdict.refused());
    EXPECT_NE (liveVerdict.message.find ("line up within 43 ms: live training aligns them no further."), std::string::npos) << liveVerdict.message;

    const auto fileVerdict = PairJudge::judge (files, 300, 48000.0);
    ASSERT_TRUE (fileVerdict.refused());
    EXPECT_NE (fileVerdict.message.find ("start within 2 s of each other."), std::string::npos) << fileVerdict.message;
}

namespace
{
// x through a one-pole low-pass with its corner near `hz`: a second
// microphone of another colour, and another phase, than the first.
std::vector<float> darker (const std::vector<float>& x, double hz, double rate)
{
    const double a = std::exp (-2.0 * 3.141592653589793 * hz / rate);
    std::vector<float> y (x.size());
    double state = 0.0;

    for (size_t i = 0; i < x.size(); ++i)
        y[i] = (float) (state = (1.0 - a) * x[i] + a * state);

    return y;
}

std::vector<float> inverted (std::vector<float> x)
{
    for (auto& v : x)
        v = -v;
    return x;
}

double powerAverageDb (double a, double b)
{
    return 10.0 * std::log10 ((std::pow (10.0, a / 10.0) + std::pow (10.0, b / 10.0)) / 2.0);
}
} // namespace

// Stereo recordings and a microphone in opposite polarity, each through the
// judge, the window and the tool: a stereo microphone is matched to its
// channels' power average, a stereo pickup to its channels' mean, and an
// inverted microphone gives the same match with a warning.
TEST (Stereo, StereoRecordingsAreUsedWholeAndPolarityIsToldOf)
{
    const auto pickupFile = fixture ("guitar-pair", "pickup.wav");
    if (! pickupFile.existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << pickupFile.getFullPathName().toStdString();

    const auto truth = juce::JSON::parse (fixture ("guitar-pair", "truth.json"));
    double rate = 0.0;
    const auto P = readMono (pickupFile, &rate);
    const auto M = readMono (fixture ("guitar-pair", "mic.wav"));
    const auto dark = darker (M, 2000.0, rate);

    TempDir dir;
    const auto bandsOf = [&] (const juce::File& pickup, const juce::File& mic, const char* name) {
        const auto out = dir.file (juce::String ("ir-") + name + ".wav");
        const auto run = directResponse (pickup, mic, out);
        EXPECT_EQ (run.code, 0) << run.err;
        return truthscore::responseBandsDb (readMono (out), rate, truth);
    };

    const auto write = [&] (const char* name, const std::vector<std::vector<float>>& channels) {
        const auto f = dir.file (juce::String (name) + ".wav");
        EXPECT_TRUE (writeAudio (f, Format::wav, rate, 24, channels));
        return f;
    };

    const auto monoMic = fixture ("guitar-pair", "mic.wav");
    const auto darkMic = write ("dark", { dark });
    const auto original = bandsOf (pickupFile, monoMic, "original");
    const auto darkBands = bandsOf (pickupFile, darkMic, "dark");
    std::vector<double> average;
    for (size_t b = 0; b < original.size(); ++b)
        average.push_back (powerAverageDb (original[b], darkBands[b]));

    struct Case
    {
        const char* name;
        juce::File pickup, mic;
        std::vector<double> expected;
        PairJudge::Kind kind;
    };

    const Case cases[] = {
        { "stereo microphone", pickupFile, write ("stereo-mic", { M, dark }), average, PairJudge::Kind::good },
        { "stereo pickup", write ("stereo-pickup", { P, P }), monoMic, original, PairJudge::Kind::good },
        { "inverted microphone", pickupFile, write ("inverted", { inverted (M) }), original, PairJudge::Kind::warning },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelorinProcessor judged;
        judged.prepareToPlay (rate, 512);
        const auto status = FileTraining::loadRecordings (judged, c.pickup, c.mic, FileTraining::Keep::nothing);
        const auto& verdict = status.verdict;
        EXPECT_EQ (verdict.kind, c.kind) << verdict.message;
        EXPECT_GT (verdict.coherence, 0.95) << "each channel's coherence counts whole";
        EXPECT_EQ (verdict.inverted, c.kind == PairJudge::Kind::warning);

        if (c.kind == PairJudge::Kind::warning)
            EXPECT_EQ (verdict.message.rfind ("The microphone is in opposite polarity to the pickup", 0), 0u) << verdict.message;

        {
            auto p = testutil::makeProcessor (true);
            p->prepareToPlay (rate, 512);
            VelorinEditor editor (*p);
            editor.timerCallback();
            auto& w = editor.wizardPanel;
            w.fileChosen (true, c.pickup);
            w.fileChosen (false, c.mic);
            w.trainFilesButton.onClick();
            EXPECT_EQ (w.statusMessage, status.message);
        }

        const auto out = dir.file (juce::String ("ir-case-") + c.name + ".wav");
        const auto tool = directResponse (c.pickup, c.mic, out);
        ASSERT_EQ (tool.code, 0) << tool.err;
        EXPECT_EQ (tool.err.find ("warning") != std::string::npos, c.kind == PairJudge::Kind::warning) << tool.err;

        if (c.kind == PairJudge::Kind::warning)
            EXPECT_NE (tool.err.find ("velorin: warning: " + verdict.message + "\n"), std::string::npos) << tool.err;

        const double rms = truthscore::rmsDb (truthscore::responseBandsDb (readMono (out), rate, truth), c.expected);
        EXPECT_LT (rms, 0.05) << "Direct response against the expected one, third octaves 80 Hz - 10 kHz, dB RMS";
        std::printf ("[ measured ] %s: coherence %.3f, Direct %.3f dB RMS from the expected response\n", c.name, verdict.coherence, rms);
    }
}

// The application keeps a match through a refused pair: the file page opens
// over it with the match's recordings chosen, a refused pair leaves the
// match, its recordings, its file choices and its verdict as they were, the
// page goes back to the main view, and the verdict comes back with a
// restored state.
TEST (NothingLost, ARefusedPairLeavesTheMatchItsRecordingsAndItsVerdict)
{
    const auto pickupFile = fixture ("guitar-pair", "pickup.wav"), micFile = fixture ("guitar-pair", "mic.wav");
    if (! pickupFile.existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << pickupFile.getFullPathName().toStdString();

    double rate = 0.0;
    const auto P = readMono (pickupFile, &rate);
    TempDir dir;
    const auto silentMic = dir.file ("silent.wav");
    ASSERT_TRUE (writeWav (silentMic, rate, std::vector<float> (P.size(), 0.0f)));

    auto p = testutil::makeProcessor (true);
    p->prepareToPlay (rate, 512);
    VelorinEditor editor (*p);
    editor.timerCallback();
    auto& w = editor.wizardPanel;
    w.fileChosen (true, pickupFile);
    w.fileChosen (false, micFile);
    w.trainFilesButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return p->toneMatchActive.load() && p->fitsRunning.load() == 0; }, 240000));
    editor.timerCallback();
    ASSERT_EQ (w.step, WizardPanel::matchReady);
    const auto irs = p->fittedIRs.irs;
    const auto verdict = p->trainingVerdict.summary();
    const auto played = p->playback.lengthSamples;
    ASSERT_GT (played, 0);

    // "Recordings..." opens the file page over the match, the match's
    // recordings chosen, with the way back.
    editor.playbackPanel.restartButton.onClick();
    editor.timerCallback();
    ASSERT_EQ (w.step, WizardPanel::chooseFiles);
    EXPECT_EQ (w.pickupPath, pickupFile.getFullPathName());
    EXPECT_EQ (w.micPath, micFile.getFullPathName());
    EXPECT_TRUE (w.backButton.isVisible());
    EXPECT_TRUE (p->toneMatchActive.load());

    // A refused pair: said, and nothing else changes.
    w.fileChosen (false, silentMic);
    w.trainFilesButton.onClick();
    editor.timerCallback();
    EXPECT_TRUE (w.statusIsError);
    EXPECT_TRUE (w.statusMessage.startsWith ("The microphone recording is silent")) << w.statusMessage;
    EXPECT_EQ (w.step, WizardPanel::chooseFiles);
    EXPECT_EQ (w.pickupPath, pickupFile.getFullPathName());
    EXPECT_EQ (w.micPath, silentMic.getFullPathName());
    EXPECT_TRUE (p->toneMatchActive.load());
    EXPECT_EQ (p->fittedIRs.irs, irs);
    EXPECT_EQ (p->playback.lengthSamples, played);
    EXPECT_EQ (p->getRememberedRecording (false), micFile);
    EXPECT_EQ (p->trainingVerdict.summary(), verdict);

    // Back to the main view, as it was.
    w.backButton.onClick();
    editor.timerCallback();
    EXPECT_EQ (w.step, WizardPanel::matchReady);

    // The verdict is saved with the match and comes back with it; a block
    // saved without one (an older version's) restores the match alone.
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto restored = testutil::makeProcessor (true);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_TRUE (restored->toneMatchActive.load());
    EXPECT_EQ (restored->trainingVerdict.summary(), verdict);
    EXPECT_EQ (restored->trainingVerdict.kind, PairJudge::Kind::good);

    p->trainingVerdict = {};
    p->saveVerdict();
    juce::MemoryBlock withoutVerdict;
    p->getStateInformation (withoutVerdict);
    restored->setStateInformation (withoutVerdict.getData(), (int) withoutVerdict.getSize());
    EXPECT_TRUE (restored->toneMatchActive.load());
    EXPECT_EQ (restored->trainingVerdict.frames, 0) << "no verdict, rather than the one of the match it replaced";
}

// Several takes: the fixture's two halves train as the whole does; a take
// that is refused is left out with its reason, the others count, in the
// judge, the window ("Add another take") and the tool (--pickup and --mic
// again), and each take's verdict is reported.
TEST (SeveralTakes, TheHalvesTrainAsTheWholeAndARefusedTakeIsLeftOut)
{
    const auto pickupFile = fixture ("guitar-pair", "pickup.wav"), micFile = fixture ("guitar-pair", "mic.wav");
    if (! pickupFile.existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << pickupFile.getFullPathName().toStdString();

    const auto truth = juce::JSON::parse (fixture ("guitar-pair", "truth.json"));
    double rate = 0.0;
    const auto P = readMono (pickupFile, &rate);
    const auto M = readMono (micFile);
    const auto half = (std::ptrdiff_t) P.size() / 2;

    TempDir dir;
    const auto write = [&] (const char* name, std::vector<float> x) {
        const auto f = dir.file (juce::String (name) + ".wav");
        EXPECT_TRUE (writeWav (f, rate, x, 24));
        return f;
    };

    const auto p1 = write ("p1", { P.begin(), P.begin() + half }), m1 = write ("m1", { M.begin(), M.begin() + half });
    const auto p2 = write ("p2", { P.begin() + half, P.end() }), m2 = write ("m2", { M.begin() + half, M.end() });
    const auto silent = write ("silent", std::vector<float> ((size_t) half, 0.0f));
    const std::vector<FileTraining::Take> takes { { p1, m1 }, { p2, m2 }, { p1, silent } };

    // The judge: two takes count, the third is left out and says why.
    VelorinProcessor judged;
    judged.prepareToPlay (rate, 512);
    const auto status = FileTraining::loadTakes (judged, takes, FileTraining::Keep::nothing);
    ASSERT_FALSE (status.isError) << status.message;
    ASSERT_EQ (status.takes.size(), 3u);
    EXPECT_FALSE (status.takes[0].status.isError);
    EXPECT_FALSE (status.takes[1].status.isError);
    EXPECT_TRUE (status.takes[2].status.isError);
    EXPECT_EQ (status.verdict.takes, 2);
    EXPECT_EQ (status.verdict.frames, status.takes[0].status.verdict.frames + status.takes[1].status.verdict.frames);
    EXPECT_GT (status.verdict.coherence, 0.95);
    EXPECT_EQ (status.message, juce::String (status.verdict.summary()) + ". Take 3 left out: " + status.takes[2].status.message);
    EXPECT_TRUE (status.takes[2].status.message.startsWith ("The microphone recording is silent")) << status.takes[2].status.message;

    // The tool: --pickup and --mic once per take; each take on its line.
    const auto out = dir.file ("takes.wav"), whole = dir.file ("whole.wav");
    std::vector<std::string> args { "match", "--out", out.getFullPathName().toStdString(), "--character", "direct" };
    for (const auto& t : takes)
        for (const auto& a : { std::string ("--pickup"), t.pickup.getFullPathName().toStdString(), std::string ("--mic"), t.mic.getFullPathName().toStdString() })
            args.push_back (a);
    const auto tool = runTool (args);
    ASSERT_EQ (tool.code, 0) << tool.err;
    EXPECT_NE (tool.out.find ("Take 1:      p1.wav / m1.wav: " + status.takes[0].status.verdict.summary()), std::string::npos) << tool.out;
    EXPECT_NE (tool.out.find ("Take 3:      p1.wav / silent.wav: left out: " + status.takes[2].status.message.toStdString()), std::string::npos) << tool.out;
    EXPECT_EQ (runTool ({ "match", "--pickup", p1.getFullPathName().toStdString(), "--mic", m1.getFullPathName().toStdString(),
                          "--pickup", p2.getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString() }).code,
               2) << "one --mic for each --pickup";

    ASSERT_EQ (directResponse (pickupFile, micFile, whole).code, 0);
    const double rms = truthscore::rmsDb (truthscore::responseBandsDb (readMono (out), rate, truth),
                                          truthscore::responseBandsDb (readMono (whole), rate, truth));
    EXPECT_LT (rms, 0.05) << "two halves against the whole, third octaves 80 Hz - 10 kHz, dB RMS";
    std::printf ("[ measured ] two halves: %d frames, coherence %.3f, Direct %.3f dB RMS from the whole's\n",
                 status.verdict.frames, status.verdict.coherence, rms);

    // The window: a pair (a half alone is too short for one), then "Add
    // another take" with the second half.
    auto p = testutil::makeProcessor (true);
    p->prepareToPlay (rate, 512);
    VelorinEditor editor (*p);
    editor.timerCallback();
    auto& w = editor.wizardPanel;
    w.fileChosen (true, pickupFile);
    w.fileChosen (false, micFile);
    w.trainFilesButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return p->toneMatchActive.load() && p->fitsRunning.load() == 0; }, 60000));
    editor.playbackPanel.restartButton.onClick();
    editor.timerCallback();
    ASSERT_EQ (w.step, WizardPanel::chooseFiles);
    EXPECT_TRUE (w.addTakeButton.isVisible());
    w.fileChosen (true, p2);
    w.fileChosen (false, m2);
    w.addTakeButton.onClick();
    const auto together = FileTraining::loadTakes (judged, { { pickupFile, micFile }, { p2, m2 } }, FileTraining::Keep::nothing);
    EXPECT_EQ (together.verdict.takes, 2);
    EXPECT_EQ (w.statusMessage, together.message);
    ASSERT_TRUE (pumpUntil ([&] { return p->fitsRunning.load() == 0; }, 60000));
    EXPECT_EQ (p->trainingVerdict.summary(), together.verdict.summary());
    EXPECT_EQ (p->getRememberedTakes().size(), 2u);
}

namespace
{
// Live training in a host: the pickup (noise) on both main channels, the
// microphone 100 samples late on the side-chain, on its left channel, its
// right (darker) or both, for 256 frames or `blocks` blocks.
std::unique_ptr<VelorinProcessor> trainLive (bool left, bool right, bool pickupPlays = true, int blocks = 400)
{
    auto p = testutil::makeProcessor (false);
    testutil::setMainChannels (*p, 2, 2);
    p->prepareToPlay (48000.0, 4096);
    p->startTraining();

    juce::Random rng (7);
    std::vector<float> history (100, 0.0f);
    float lowpass = 0.0f;
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks && p->trainingActive.load(); ++b)
    {
        auto buffer = testutil::hostBuffer (*p, 4096);

        for (int i = 0; i < 4096; ++i)
        {
            const float x = pickupPlays ? 0.4f * (rng.nextFloat() - 0.5f) : 0.0f;
            history.push_back (x);
            const float late = history[history.size() - 101];
            lowpass += 0.3f * (late - lowpass);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
            buffer.setSample (2, i, left ? late : 0.0f);
            buffer.setSample (3, i, right ? lowpass : 0.0f);
        }

        p->processBlock (buffer, midi);
    }

    p->stopTraining();
    return p;
}
} // namespace

// Live training hears a stereo side-chain as both microphones, their powers
// averaged, and a channel that brings nothing is no microphone.
TEST (Stereo, LiveTrainingAveragesAStereoSideChainsPowers)
{
    const auto leftOnly = trainLive (true, false), rightOnly = trainLive (false, true), both = trainLive (true, true);

    for (auto* p : { leftOnly.get(), rightOnly.get(), both.get() })
        ASSERT_EQ (p->trainingFrames.load(), VelorinProcessor::trainingFrameLimit);

    const auto& l = leftOnly->analyzer.micPowerSum;
    const auto& r = rightOnly->analyzer.micPowerSum;
    const auto& s = both->analyzer.micPowerSum;
    double worst = 0.0;

    for (size_t k = 10; k < l.size(); ++k)
        worst = std::max (worst, std::abs (s[k] / (0.5 * (l[k] + r[k])) - 1.0));

    EXPECT_LT (worst, 1.0e-4) << "the stereo microphone's power against its channels' average";
    EXPECT_EQ (both->analyzer.stereoFrames, VelorinProcessor::trainingFrameLimit);
    EXPECT_EQ (leftOnly->analyzer.stereoFrames, 0) << "a silent right channel is no microphone";

    const auto verdict = PairJudge::judge (both->analyzer, both->trainingFrames.load(), 48000.0);
    EXPECT_GT (verdict.coherence, 0.95) << "each channel's coherence counts whole";
}

// No sound after three seconds of live training: the strip says which input
// is missing and how to route it.
TEST (NoAudio, TheTrainingStripSaysWhichInputIsMissing)
{
    const juce::PluginHostType host;
    const auto silentSideChain = trainLive (false, false, true, 3);
    silentSideChain->trainingActive = true;   // still training, as a host that has just started
    EXPECT_TRUE (WizardPanel::noAudioHint (*silentSideChain, host).isEmpty()) << "not before three seconds";
    silentSideChain->trainingStartedMs -= 3100.0;
    EXPECT_EQ (WizardPanel::noAudioHint (*silentSideChain, host),
               "No microphone signal reaches the side-chain while the pickup plays. " + WizardPanel::sideChainHint (host, false));

    const auto nothing = trainLive (true, true, false, 3);
    nothing->trainingActive = true;
    nothing->trainingStartedMs -= 3100.0;
    EXPECT_TRUE (WizardPanel::noAudioHint (*nothing, host).startsWith ("No pickup signal is arriving")) << WizardPanel::noAudioHint (*nothing, host);

    const auto both = trainLive (true, true, true, 3);
    both->trainingActive = true;
    both->trainingStartedMs -= 3100.0;
    EXPECT_TRUE (WizardPanel::noAudioHint (*both, host).isEmpty());
}

// A recording of a restored match that has moved: the message names it in
// the singular, and "Locate..." (locateRecording) plays the pair again and
// remembers where it is now.
TEST (NothingLost, AMovedRecordingIsLocated)
{
    const auto pickupFixture = fixture ("guitar-pair", "pickup.wav"), micFixture = fixture ("guitar-pair", "mic.wav");
    if (! pickupFixture.existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << pickupFixture.getFullPathName().toStdString();

    TempDir dir;
    const auto pickup = dir.file ("pickup.wav"), mic = dir.file ("mic.wav"), moved = dir.file ("moved.wav");
    ASSERT_TRUE (pickupFixture.copyFileTo (pickup));
    ASSERT_TRUE (micFixture.copyFileTo (mic));

    auto p = testutil::makeProcessor (true);
    p->prepareToPlay (48000.0, 512);
    ASSERT_FALSE (FileTraining::trainFromFiles (*p, pickup, mic).isError);
    ASSERT_TRUE (pumpUntil ([&] { return p->toneMatchActive.load() && p->fitsRunning.load() == 0; }, 60000));
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    ASSERT_TRUE (mic.moveFileTo (moved));

    auto restored = testutil::makeProcessor (true);
    restored->prepareToPlay (48000.0, 512);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return restored->recordingsProblem.isNotEmpty(); }, 10000));
    EXPECT_EQ (restored->recordingsProblem,
               "Recording not found: " + mic.getFullPathName() + ". The match still works; locate it to play the recordings.");
    ASSERT_EQ (restored->missingRecordings, std::vector<juce::File> { mic });
    EXPECT_EQ (restored->playback.lengthSamples, 0);

    restored->locateRecording (mic, moved);
    EXPECT_TRUE (restored->recordingsProblem.isEmpty()) << restored->recordingsProblem;
    EXPECT_GT (restored->playback.lengthSamples, 0);
    EXPECT_EQ (restored->getRememberedRecording (false), moved);
    EXPECT_TRUE (restored->toneMatchActive.load());
}

namespace
{
// x as a recorder whose clock runs `ppm` parts per million fast would have
// recorded it (the framework's windowed-sinc interpolator: nothing of this
// program's own resampling).
std::vector<float> drifted (const std::vector<float>& x, double ppm)
{
    const double speed = 1.0 / (1.0 + ppm * 1.0e-6);   // input samples per output sample
    std::vector<float> padded (x);
    padded.resize (x.size() + 1024, 0.0f);
    std::vector<float> y ((size_t) ((double) x.size() / speed));
    juce::WindowedSincInterpolator interpolator;
    interpolator.process (speed, padded.data(), y.data(), (int) y.size(), (int) padded.size(), 0);
    return y;
}

std::vector<float> looped (const std::vector<float>& x, size_t n)
{
    std::vector<float> y (n);
    for (size_t i = 0; i < n; ++i)
        y[i] = x[i % x.size()];
    return y;
}
} // namespace

// Two recorders on clocks 50 ppm apart: the drift is measured, the
// microphone is resampled to the pickup's clock, and the pair trains as the
// same pair without drift, over 40 s and over a looped 5-minute pair, with
// the same words everywhere.
TEST (SeparateRecorders, ClockDriftIsMeasuredAndCorrected)
{
    const auto pickupFile = fixture ("guitar-pair", "pickup.wav");
    if (! pickupFile.existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << pickupFile.getFullPathName().toStdString();

    const auto truth = juce::JSON::parse (fixture ("guitar-pair", "truth.json"));
    double rate = 0.0;
    const auto P = readMono (pickupFile, &rate);
    const auto M = readMono (fixture ("guitar-pair", "mic.wav"));
    TempDir dir;

    struct Case
    {
        const char* name;
        size_t length;
        double ppm;
    };

    for (const auto& c : { Case { "40 s, 50 ppm fast", P.size(), 50.0 }, Case { "5 minutes, 50 ppm slow", (size_t) (300 * rate), -50.0 } })
    {
        SCOPED_TRACE (c.name);
        const auto pickup = dir.file (juce::String ("p-") + c.name + ".wav"), plain = dir.file (juce::String ("m-") + c.name + ".wav"),
                   drift = dir.file (juce::String ("d-") + c.name + ".wav");
        const auto mic = looped (M, c.length);
        ASSERT_TRUE (writeWav (pickup, rate, looped (P, c.length), 24));
        ASSERT_TRUE (writeWav (plain, rate, mic, 24));
        ASSERT_TRUE (writeWav (drift, rate, drifted (mic, c.ppm), 24));

        VelorinProcessor judged;
        judged.prepareToPlay (rate, 512);
        const auto status = FileTraining::loadRecordings (judged, pickup, drift, FileTraining::Keep::nothing);
        const auto& verdict = status.verdict;
        ASSERT_FALSE (status.isError) << status.message;
        EXPECT_EQ (verdict.kind, PairJudge::Kind::good) << verdict.message;
        EXPECT_NEAR (verdict.driftPpm, c.ppm, 0.5);
        EXPECT_GT (verdict.coherence, 0.95);
        EXPECT_NE (verdict.alignment().find (c.ppm > 0 ? " ppm fast: aligned" : " ppm slow: aligned"), std::string::npos) << verdict.alignment();
        EXPECT_TRUE (status.message.startsWith (juce::String (verdict.alignment()) + ". Lag ")) << status.message;

        {
            auto p = testutil::makeProcessor (true);
            p->prepareToPlay (rate, 512);
            VelorinEditor editor (*p);
            editor.timerCallback();
            auto& w = editor.wizardPanel;
            w.fileChosen (true, pickup);
            w.fileChosen (false, drift);
            w.trainFilesButton.onClick();
            EXPECT_EQ (w.statusMessage, status.message);
        }

        const auto plainOut = dir.file (juce::String ("ir-plain-") + c.name + ".wav"), driftOut = dir.file (juce::String ("ir-drift-") + c.name + ".wav");
        const auto reference = directResponse (pickup, plain, plainOut);
        ASSERT_EQ (reference.code, 0) << reference.err;
        EXPECT_EQ (reference.out.find ("Alignment:"), std::string::npos) << "one clock: nothing to align";
        const auto tool = directResponse (pickup, drift, driftOut);
        ASSERT_EQ (tool.code, 0) << tool.err;
        EXPECT_NE (tool.out.find ("Alignment:   " + verdict.alignment() + "\n"), std::string::npos) << tool.out;

        const double rms = truthscore::rmsDb (truthscore::responseBandsDb (readMono (driftOut), rate, truth),
                                              truthscore::responseBandsDb (readMono (plainOut), rate, truth));
        EXPECT_LT (rms, 0.1) << "Direct response against the drift-free pair's, third octaves 80 Hz - 10 kHz, dB RMS";
        std::printf ("[ measured ] %s: drift %.2f ppm, lag %d, coherence %.3f, Direct %.3f dB RMS from the drift-free pair's\n",
                     c.name, verdict.driftPpm, verdict.lagSamples, verdict.coherence, rms);
    }
}
