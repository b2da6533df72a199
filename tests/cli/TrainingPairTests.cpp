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

#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tonematch;

namespace
{
juce::File fixture (const char* dir, const char* name)
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile (dir).getChildFile (name);
}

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

ToolOutcome runTool (const juce::File& pickup, const juce::File& mic, const juce::File& out)
{
    std::ostringstream o, e;
    const int code = Cli::run ({ "match", "--pickup", pickup.getFullPathName().toStdString(), "--mic",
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
    const std::vector<float> silence (P.size(), 0.0f);
    ASSERT_EQ (rate, 48000.0);
    ASSERT_EQ (P.size(), M.size());

    using K = PairJudge::Kind;
    const PairCase cases[] = {
        { "good pair", P, M, K::good, "" },
        { "silent microphone", P, silence, K::refused, "The microphone recording is silent (no signal while the pickup plays)" },
        { "silent pickup", silence, M, K::refused, "The pickup recording is silent: there is nothing to match." },
        { "unrelated take", P, rotated (M, 20 * 48000), K::refused, "The recordings have too little in common to match: coherence 0.0" },
        { "swapped pair", M, P, K::warning, "The microphone is 3.19 ms ahead of the pickup, so the two recordings look swapped" },
        { "0.05 s out of line is aligned", P, shifted (M, 2400), K::good, "" },
        { "noisy microphone still trains", P, noisyMic, K::good, "" },
        { "the pickup chosen twice", P, P, K::warning, "The microphone recording holds the pickup's own signal" },
        { "a microphone 60 dB down", P, scaled (M, 1.0e-3f), K::warning, "The microphone recording is very quiet (-" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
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
        const auto words = c.kind == K::good ? juce::String (verdict.summary()) + "." : juce::String (verdict.message);
        EXPECT_EQ (status.message, words);

        if (c.kind != K::refused)
            EXPECT_GT (verdict.coherence, 0.3);

        // The window's Train: the same words in its status line, and after
        // a fit the same verdict beside the playback bar.
        {
            auto p = testutil::makeProcessor (true);
            p->prepareToPlay (rate, 512);
            VelorinEditor editor (*p);
            editor.timerCallback();
            auto& w = editor.wizardPanel;
            w.fileChosen (true, pickup);
            w.fileChosen (false, mic);
            ASSERT_TRUE (w.trainFilesButton.isEnabled());
            w.trainFilesButton.onClick();
            EXPECT_EQ (w.statusMessage, words);
            EXPECT_EQ (w.statusIsError, c.kind == K::refused);
            EXPECT_EQ (p->toneMatchActive.load() || p->fitsRunning.load() > 0, c.kind != K::refused);

            if (c.kind != K::refused)
            {
                EXPECT_EQ (p->trainingVerdict.kind, c.kind);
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
                EXPECT_EQ (tool.err.rfind ("velorin: " + verdict.message, 0), 0u) << tool.err;
                EXPECT_FALSE (out.exists());
                break;
            case K::warning:
                EXPECT_EQ (tool.code, 0) << tool.err;
                EXPECT_NE (tool.err.find ("velorin: warning: " + verdict.message + "\n"), std::string::npos) << tool.err;
                break;
            case K::good:
                EXPECT_EQ (tool.code, 0) << tool.err;
                EXPECT_EQ (tool.err.find ("warning"), std::string::npos) << tool.err;
                break;
        }
    }
}

namespace
{
// `file` with the length its header states replaced by `claimed` samples: the
// data chunk's size of a 16-bit mono WAV, the total in a FLAC file's stream
// information. Nothing else changes; the file stays as small as it was.
void overstateLength (const juce::File& file, juce::int64 claimed)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    auto* bytes = static_cast<juce::uint8*> (data.getData());

    if (file.hasFileExtension ("wav"))
    {
        size_t i = 12;   // the chunks after "RIFF", its size and "WAVE"

        while (i + 8 <= data.getSize() && std::memcmp (bytes + i, "data", 4) != 0)
            i += 8 + juce::ByteOrder::littleEndianInt (bytes + i + 4);
        ASSERT_LT (i + 8, data.getSize());
        const auto size = (juce::uint32) std::min<juce::int64> (claimed * 2, 0x7ffffff0);
        for (int k = 0; k < 4; ++k)
            bytes[i + 4 + (size_t) k] = (juce::uint8) ((size >> (8 * k)) & 0xff);
    }
    else
    {
        // "fLaC", the 4-byte block header, then STREAMINFO: the total sample
        // count is the low 36 bits of its bytes 10..17, big-endian.
        ASSERT_EQ (std::memcmp (bytes, "fLaC", 4), 0);
        juce::uint64 v = 0;
        for (int k = 0; k < 8; ++k)
            v = (v << 8) | bytes[8 + 10 + k];
        v = (v & ~((juce::uint64 (1) << 36) - 1)) | (juce::uint64) claimed;
        for (int k = 7; k >= 0; --k, v >>= 8)
            bytes[8 + 10 + k] = (juce::uint8) (v & 0xff);
    }

    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

struct ChildRun
{
    int code = -1;
    long peakKb = 0;
    std::string err;
};

// The built tool as its own process: its exit code, stderr and peak memory.
// The peak is measured by GNU time, a small process of its own: a process
// spawned from this one would count this test program's own peak as its own
// (the kernel carries the peak over an exec).
ChildRun runToolProcess (const std::vector<std::string>& args, const juce::File& errFile)
{
    const auto peakFile = errFile.getSiblingFile ("peak.txt");
    std::vector<std::string> all { "/usr/bin/time", "-f", "%M", "-o", peakFile.getFullPathName().toStdString(), VELORIN_CLI_BINARY };
    all.insert (all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);

    ChildRun run;
    pid_t pid = 0;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return run;
    posix_spawn_file_actions_destroy (&actions);

    int status = 0;
    waitpid (pid, &status, 0);
    run.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    // The last line (an exit status other than 0 is reported on a line before it).
    run.peakKb = (long) juce::StringArray::fromLines (peakFile.loadFileAsString().trim()).strings.getLast().getLargeIntValue();
    run.err = errFile.loadFileAsString().toStdString();
    return run;
}
} // namespace

// Small files whose headers claim about 1.5 billion samples (WAV: its data
// chunk, FLAC: its stream information): the recordings are read only as far
// as their data goes, and the tool's memory stays that of a small file.
TEST (TrainingPairs, AHeaderThatOverstatesTheLengthDecidesNoAllocation)
{
    TempDir dir;
    const auto two = tonematch::noise (96000, 0.25f, 4);   // 2 s at 48 kHz

    for (const auto* ext : { "wav", "flac" })
    {
        SCOPED_TRACE (ext);
        const auto pickup = dir.file (juce::String ("pickup.") + ext), mic = dir.file (juce::String ("mic.") + ext);
        ASSERT_TRUE (writeAudio (pickup, juce::String (ext) == "wav" ? Format::wav : Format::flac, 48000.0, 16, { two }));
        ASSERT_TRUE (writeAudio (mic, juce::String (ext) == "wav" ? Format::wav : Format::flac, 48000.0, 16, { shifted (two, 40) }));
        overstateLength (pickup, 1500000000);
        overstateLength (mic, 1500000000);
        EXPECT_LT (pickup.getSize(), 300000);

        // The loader: refused by the real length, the processor unchanged.
        VelorinProcessor p;
        p.prepareToPlay (48000.0, 512);
        const auto status = FileTraining::loadRecordings (p, pickup, mic);
        EXPECT_TRUE (status.isError);
        EXPECT_TRUE (status.message.startsWith ("Recordings must be at least 22 seconds long (yours: ")) << status.message;
        EXPECT_EQ (p.playback.lengthSamples, 0);
        EXPECT_EQ (p.trainingFrames.load(), 0);

        // The tool, as its own process: the same refusal, in little memory.
        const auto run = runToolProcess ({ "match", "--pickup", pickup.getFullPathName().toStdString(), "--mic",
                                           mic.getFullPathName().toStdString(), "--out", dir.file ("ir.wav").getFullPathName().toStdString() },
                                         dir.file ("err.txt"));
        EXPECT_EQ (run.code, 1) << run.err;
        EXPECT_EQ (run.err.rfind ("velorin: Recordings must be at least 22 seconds long", 0), 0u) << run.err;
        // About 13 MB in a Release build; the sanitizers' own bookkeeping adds
        // over 100 MB. Believing the header would take 12 GB.
#if VELORIN_SANITIZED
        constexpr long limitKb = 400 * 1024;
#else
        constexpr long limitKb = 100 * 1024;
#endif
        EXPECT_GT (run.peakKb, 0);
        EXPECT_LT (run.peakKb, limitKb) << "peak memory of the tool, KB";
        std::printf ("[ measured ] %s claiming 1.5e9 samples: tool peak %ld KB\n", ext, run.peakKb);
    }
}
