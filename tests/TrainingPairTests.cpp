// One judge of a training pair: every pair gets the same verdict, in the same
// words, from the judge behind file training, from the window's Train and
// from the command-line tool; and the recordings are streamed, so that a
// file's header decides no allocation.

#include "CliApp.h"
#include "EditorTestUtils.h"
#include "FileTraining.h"
#include "PluginEditor.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

#include <sys/resource.h>

using namespace tonematch;

namespace
{
juce::File fixture (const char* dir, const char* name)
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile (dir).getChildFile (name);
}

// Moves the first samples, as many as 'by' says, to the end, so length and level stay and only the
// alignment with the other recording is lost; 'by' must not exceed the size. Works on a copy, so
// the caller's recording is left as it was.
std::vector<float> rotated (std::vector<float> x, size_t by)
{
    std::rotate (x.begin(), x.begin() + (std::ptrdiff_t) by, x.end());
    return x;
}

std::vector<float> scaled (std::vector<float> x, float gain)
{
    for (auto& v : x)
        v *= gain;
    return x;
}

struct PairCase
{
    const char* name;
    std::vector<float> pickup, mic;
    PairJudge::Kind kind;
    const char* start;   // how the message starts (empty: a good pair)
};

struct ToolOutcome
{
    int code;
    std::string err;
};

// Runs the tool in this process and returns its exit code and stderr; what it prints on stdout is
// collected and dropped.
ToolOutcome runTool (const juce::File& pickup, const juce::File& mic, const juce::File& out)
{
    std::ostringstream o, e;
    const int code = velorin::cli::run ({ "match", "--pickup", pickup.getFullPathName().toStdString(), "--mic",
                                          mic.getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString() },
                                        { o, e, false });
    return { code, e.str() };
}
} // namespace

// The table of pairs through the three doors. The recorded guitar pair gives
// the good pair and every fault is made from it.
TEST (TrainingPairs, OneVerdictInTheSameWordsEverywhere)
{
    const auto pickupFile = fixture ("guitar-pair", "pickup.wav");
    if (! pickupFile.existsAsFile())
        GTEST_SKIP() << "the recorded fixtures are not there: " << pickupFile.getFullPathName().toStdString();

    double rate = 0.0;
    const auto P = readMono (pickupFile, &rate);
    const auto M = readMono (fixture ("guitar-pair", "mic.wav"));
    const auto noisyMic = readMono (fixture ("guitar-pair-noisy", "mic.wav"));
    // As long as the pickup, so a silent case is judged by its content and not by a length
    // mismatch.
    const std::vector<float> silence (P.size(), 0.0f);
    // The table gives its offsets in samples, 20 * 48000 for 20 s and 2400 for 0.05 s, which hold
    // only at this rate.
    ASSERT_EQ (rate, 48000.0);
    ASSERT_EQ (P.size(), M.size());

    using K = PairJudge::Kind;
    // Where a measured figure may vary, the expected text stops inside it: "coherence 0.4" accepts
    // 0.40 to 0.49. The swapped pair's 3.19 ms is 153 samples at 48 kHz.
    const PairCase cases[] = {
        { "good pair", P, M, K::good, "" },
        { "silent microphone", P, silence, K::refused, "The microphone recording is silent (no signal while the pickup plays)" },
        { "silent pickup", silence, M, K::refused, "The pickup recording is silent: there is nothing to match." },
        { "unrelated take", P, rotated (M, 20 * 48000), K::refused, "The recordings have too little in common to match: coherence 0.0" },
        { "swapped pair", M, P, K::warning, "The microphone is 3.19 ms ahead of the pickup, so the two recordings look swapped" },
        { "0.05 s out of line", P, shifted (M, 2400), K::warning, "The recordings have little in common (coherence 0.4" },
        { "noisy microphone still trains", P, noisyMic, K::good, "" },
        { "the pickup chosen twice", P, P, K::warning, "The microphone recording holds the pickup's own signal" },
        { "a microphone 60 dB down", P, scaled (M, 1.0e-3f), K::warning, "The microphone recording is very quiet (-" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new folder for each case, so the check that a refused pair leaves no ir.wav cannot see
        // an earlier case's file.
        TempDir dir;
        const auto pickup = dir.file ("pickup.wav"), mic = dir.file ("mic.wav");
        ASSERT_TRUE (writeWav (pickup, rate, c.pickup, 32));
        ASSERT_TRUE (writeWav (mic, rate, c.mic, 32));

        // The judge behind file training.
        VelorinProcessor judged;
        judged.prepareToPlay (rate, 512);
        const auto status = FileTraining::loadRecordings (judged, pickup, mic, FileTraining::Keep::nothing);
        const auto& verdict = status.verdict;
        EXPECT_EQ (verdict.kind, c.kind) << verdict.message;
        EXPECT_EQ (status.isError, c.kind == K::refused);
        EXPECT_EQ (status.isWarning, c.kind == K::warning);
        EXPECT_EQ (juce::String (verdict.message).startsWith (c.start), true) << verdict.message;
        // A good pair is reported by its summary plus a full stop, a faulty one by the message
        // unchanged. The window's status line is held to the same string below.
        const auto words = c.kind == K::good ? juce::String (verdict.summary()) + "." : juce::String (verdict.message);
        EXPECT_EQ (status.message, words);

        if (c.kind != K::refused)
            EXPECT_GT (verdict.coherence, 0.3);

        // The window's Train: the same words in its status line, and after
        // a fit the same verdict beside the playback bar.
        {
            // A second processor, so that nothing loaded for the judge above can stand in for what
            // the window does.
            auto p = testutil::makeProcessor (true);
            p->prepareToPlay (rate, 512);
            VelorinEditor editor (*p);
            editor.timerCallback();
            auto& w = editor.wizardPanel;
            w.fileChosen (true, pickup);
            w.fileChosen (false, mic);
            // onClick is called directly and would run even on a disabled button, so the button's
            // state is checked first.
            ASSERT_TRUE (w.trainFilesButton.isEnabled());
            w.trainFilesButton.onClick();
            EXPECT_EQ (w.statusMessage, words);
            EXPECT_EQ (w.statusIsError, c.kind == K::refused);
            // The fit may be finished or still under way at this point, so either sign counts as a
            // training that was started.
            EXPECT_EQ (p->toneMatchActive.load() || p->fitsRunning.load() > 0, c.kind != K::refused);

            if (c.kind != K::refused)
            {
                EXPECT_EQ (p->trainingVerdict.kind, c.kind);
                // Kept without the full stop that the status line adds to a good pair's summary.
                EXPECT_EQ (p->trainingVerdict.text(), c.kind == K::good ? verdict.summary() : verdict.message);
            }
            else
            {
                EXPECT_EQ (p->trainingFrames.load(), 0) << "nothing of a refused pair is kept";
                EXPECT_EQ (p->playback.lengthSamples, 0);
            }
        }

        // The tool: refused with the same words, or warned in them.
        const auto out = dir.file ("ir.wav");
        const auto tool = runTool (pickup, mic, out);

        switch (c.kind)
        {
            case K::refused:
                EXPECT_NE (tool.code, 0);
                // rfind with position 0 can match only at the very start, so the refusal must be
                // the first thing on stderr.
                EXPECT_EQ (tool.err.rfind ("velorin: " + verdict.message, 0), 0u) << tool.err;
                EXPECT_FALSE (out.exists());
                break;
            case K::warning:
                EXPECT_EQ (tool.code, 0) << tool.err;
                // Searched anywhere, since progress lines may come first; the newline shows that
                // nothing follows the message on its line.
                EXPECT_NE (tool.err.find ("velorin: warning: " + verdict.message + "\n"), std::string::npos) << tool.err;
                break;
            case K::good:
                EXPECT_EQ (tool.code, 0) << tool.err;
                EXPECT_EQ (tool.err.find ("warning"), std::string::npos) << tool.err;
                break;
        }
    }
}
