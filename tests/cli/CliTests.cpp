#include "CliApp.h"
#include "CliOptions.h"
#include "DemoPair.h"
#include "IRFitterDetail.h"
#include "MatchPlot.h"
#include "MatchReport.h"
#include "StagedOutputs.h"
#include "ThirdOctaves.h"
#include "ToneMatchTestUtils.h"
#include "ui/LookAndFeel.h"
#include "ui/SpectrumDisplay.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <complex>
#include <csignal>
#include <functional>
#include <regex>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tonematch;
namespace cli = Cli;

namespace
{
struct Outcome
{
    int code = -1;
    std::string out, err;
};

// The tool in-process, on this (the message) thread.
Outcome runCli (const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    Outcome o;
    o.code = cli::run (args, { out, err, false });
    o.out = out.str();
    o.err = err.str();
    return o;
}

std::string path (const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

// The file names in `dir`, sorted.
std::vector<std::string> listing (const juce::File& dir)
{
    std::vector<std::string> names;
    for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.push_back (f.getFileName().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

struct WavInfo
{
    bool ok = false;
    int channels = 0, bits = 0;
    bool isFloat = false;
    juce::int64 length = 0;
    double rate = 0.0;
};

WavInfo wavInfo (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (file.createInputStream().release(), true));
    if (r == nullptr)
        return {};
    return { true, (int) r->numChannels, (int) r->bitsPerSample, r->usesFloatingPointData, r->lengthInSamples, r->sampleRate };
}

// Whether a pixel within two of (x, y) passes `is`: lines and markers are
// antialiased, so their centre may fall between pixels.
bool nearPixel (const juce::Image& image, float x, float y, const std::function<bool (juce::Colour)>& is)
{
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (is (image.getPixelAt ((int) x + dx, (int) y + dy)))
                return true;
    return false;
}

// The palette's colours as they come out drawn over the view's background.
bool isCoral (juce::Colour c) { return c.getRed() > 110 && c.getGreen() < 90 && c.getRed() > c.getGreen() + 50; }

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}
} // namespace

// Every rejected command line: the exit code, the message on stderr, nothing on
// stdout. Parsing happens before any file is touched, so the paths need not exist.
TEST (CliOptions, BadCommandLinesAreRejectedWithAMessage)
{
    const std::vector<std::string> base { "match", "--pickup", "p.wav", "--mic", "m.wav", "--out", "ir.wav" };
    const auto with = [&base] (std::vector<std::string> extra) {
        auto a = base;
        a.insert (a.end(), extra.begin(), extra.end());
        return a;
    };

    const struct Case
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { {}, "no command given" },
        { { "--version", "match" }, "--version takes no arguments" },
        { { "fit" }, "unknown command 'fit'" },
        { { "--verbose" }, "unknown command '--verbose'" },
        { { "demo" }, "missing the output folder" },
        { { "demo", "a", "b" }, "unexpected argument 'b'" },
        { { "demo", "--force" }, "unknown option '--force'" },
        { { "match" }, "--pickup is required" },
        { { "match", "--pickup", "p.wav", "--mic", "m.wav" }, "--out is required" },
        { { "match", "--mic", "m.wav", "--out", "o.wav" }, "--pickup is required" },
        { { "match", "--pickup", "p.wav", "--out", "o.wav" }, "--mic is required" },
        { with ({ "--length" }), "--length needs a value" },
        { with ({ "--length=" }), "--length needs a value" },
        { with ({ "--length", "4000" }), "--length must be 1024, 2048, 4096 or 8192 (not '4000')" },
        { with ({ "--length", "4096.0" }), "--length must be" },
        { with ({ "--length", "-4096" }), "--length must be" },
        { with ({ "--length", "99999999999999999999" }), "--length must be" },
        { with ({ "--rate", "22050" }), "--rate must be 44100, 48000 or 96000 (not '22050')" },
        { with ({ "--rate", "48k" }), "--rate must be" },
        { with ({ "--character", "warm" }), "--character must be direct, natural, roomy or all (not 'warm')" },
        { with ({ "--character", "Natural" }), "--character must be" },
        { with ({ "--json=yes" }), "--json takes no value" },
        { with ({ "--noise-correction", "maybe" }), "--noise-correction must be on or off (not 'maybe')" },
        { with ({ "--noise-correction" }), "--noise-correction needs a value" },
        { with ({ "--gain", "3" }), "unknown option '--gain'" },
        { with ({ "-o", "x.wav" }), "unexpected argument '-o'" },
        { with ({ "extra.wav" }), "unexpected argument 'extra.wav'" },
        { with ({ "--rate", "48000", "--rate", "44100" }), "--rate given twice" },
        { with ({ "--out", "other.wav" }), "--out given twice" },
        { { "match", "--pickup", "p.wav", "--mic", "m.wav", "--out", "p.wav" }, "would overwrite an input file" },
        { with ({ "--render", "m.wav" }), "would overwrite an input file" },
        { with ({ "--render", "ir.wav" }), "two outputs are the same file" },
        { with ({ "--plot" }), "--plot needs a value" },
        { with ({ "--plot", "m.wav" }), "would overwrite an input file" },
        { with ({ "--render", "r.wav", "--plot", "r.wav" }), "two outputs are the same file" },
        { { "match", "--pickup", "p.wav", "--mic", "m.wav", "--out", "ir.wav", "--character", "all", "--render", "ir-roomy.wav" },
          "two outputs are the same file" },
        { { "match", "--pickup", "ir-direct.wav", "--mic", "m.wav", "--out", "ir.wav", "--character", "all" },
          "would overwrite an input file" },
    };

    for (const auto& c : cases)
    {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE (line);

        const auto o = runCli (c.args);
        EXPECT_EQ (o.code, cli::exitUsage);
        EXPECT_NE (o.err.find ("velorin: "), std::string::npos) << o.err;
        EXPECT_NE (o.err.find (c.message), std::string::npos) << o.err;
        EXPECT_TRUE (o.out.empty());
    }
}

// Accepted command lines and what they mean, including the defaults.
TEST (CliOptions, GoodCommandLinesGiveTheirValues)
{
    const auto cwd = juce::File ("/work/here");
    const struct Case
    {
        std::vector<std::string> extra;
        int character, length;
        double rate;
        bool json;
        std::string render;
    } cases[] = {
        { {}, 1, 4096, 0.0, false, "" },
        { { "--character", "direct", "--length", "1024", "--rate", "44100" }, 0, 1024, 44100.0, false, "" },
        { { "--character=roomy", "--length=8192", "--rate=96000", "--json" }, 2, 8192, 96000.0, true, "" },
        { { "--character", "all", "--length", "2048", "--rate", "48000", "--render", "out/r.wav" }, cli::characterAll, 2048, 48000.0, false, "/work/here/out/r.wav" },
        { { "--render", "/tmp/r.wav", "--character", "natural" }, 1, 4096, 0.0, false, "/tmp/r.wav" },
    };

    for (const auto& c : cases)
    {
        std::vector<std::string> args { "match", "--pickup", "di.wav", "--mic", "/abs/mic.flac", "--out", "ir.wav" };
        args.insert (args.end(), c.extra.begin(), c.extra.end());
        const auto r = cli::parse (args, cwd);
        ASSERT_TRUE (r.ok) << r.message;
        ASSERT_EQ (r.command.kind, cli::Command::Kind::match);
        const auto& m = r.command.match;
        EXPECT_EQ (m.pickup.getFullPathName(), "/work/here/di.wav");
        EXPECT_EQ (m.mic.getFullPathName(), "/abs/mic.flac");
        EXPECT_EQ (m.out.getFullPathName(), "/work/here/ir.wav");
        EXPECT_EQ (m.character, c.character);
        EXPECT_EQ (m.length, c.length);
        EXPECT_EQ (m.rate, c.rate);
        EXPECT_EQ (m.json, c.json);
        EXPECT_EQ (m.render == juce::File() ? std::string() : path (m.render), c.render);
    }

    // The noise correction is on unless switched off.
    for (const auto& [extra, on] : { std::pair { std::vector<std::string> {}, true },
                                     std::pair { std::vector<std::string> { "--noise-correction", "off" }, false },
                                     std::pair { std::vector<std::string> { "--noise-correction=on" }, true } })
    {
        std::vector<std::string> args { "match", "--pickup", "di.wav", "--mic", "mic.wav", "--out", "ir.wav" };
        args.insert (args.end(), extra.begin(), extra.end());
        const auto r = cli::parse (args, cwd);
        ASSERT_TRUE (r.ok) << r.message;
        EXPECT_EQ (r.command.match.noiseCorrection, on);
    }

    const auto plotted = cli::parse ({ "match", "--pickup", "di.wav", "--mic", "mic.wav", "--out", "ir.wav", "--plot", "pics/m.png" }, cwd);
    ASSERT_TRUE (plotted.ok) << plotted.message;
    EXPECT_EQ (path (plotted.command.match.plot), "/work/here/pics/m.png");
    EXPECT_EQ (cli::parse ({ "match", "--pickup", "di.wav", "--mic", "mic.wav", "--out", "ir.wav" }, cwd).command.match.plot, juce::File());

    const auto demo = cli::parse ({ "demo", "pair" }, cwd);
    ASSERT_TRUE (demo.ok);
    EXPECT_EQ (demo.command.kind, cli::Command::Kind::demo);
    EXPECT_EQ (demo.command.demoDir.getFullPathName(), "/work/here/pair");

    EXPECT_EQ (path (cli::irFileFor (juce::File ("/x/ir.wav"), 0, true)), "/x/ir-direct.wav");
    EXPECT_EQ (path (cli::irFileFor (juce::File ("/x/ir.wav"), 2, true)), "/x/ir-roomy.wav");
    EXPECT_EQ (path (cli::irFileFor (juce::File ("/x/ir"), 1, true)), "/x/ir-natural.wav");
    EXPECT_EQ (path (cli::irFileFor (juce::File ("/x/ir.wav"), 2, false)), "/x/ir.wav");
}

// Help for the program and each command: exit 0, usage on stdout, help wins
// over anything else on the line.
TEST (CliOptions, HelpIsPrintedOnStdout)
{
    const struct Case
    {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        { { "--help" }, "Usage: velorin COMMAND" },
        { { "-h" }, "Usage: velorin COMMAND" },
        { { "match", "--help" }, "Usage: velorin match --pickup DI" },
        { { "match", "--length", "5", "-h" }, "Usage: velorin match" },
        { { "demo", "--help" }, "Usage: velorin demo DIR" },
        { { "--version" }, "velorin 1." },
    };

    for (const auto& c : cases)
    {
        const auto o = runCli (c.args);
        EXPECT_EQ (o.code, cli::exitOk);
        EXPECT_EQ (o.out.rfind (c.expected, 0), 0u) << o.out;
        EXPECT_TRUE (o.err.empty());
    }

    // No arguments at all: what went wrong and the usage, on stderr, exit 2.
    const auto bare = runCli ({});
    EXPECT_EQ (bare.code, cli::exitUsage);
    EXPECT_TRUE (bare.out.empty());
    EXPECT_EQ (bare.err.rfind ("velorin: no command given\n", 0), 0u) << bare.err;
    EXPECT_NE (bare.err.find ("Usage: velorin COMMAND"), std::string::npos) << bare.err;
    EXPECT_NE (bare.err.find ("--version"), std::string::npos) << bare.err;

    // The match help says what is written, when, and what an interrupt does.
    const auto help = cli::helpText ("match");
    for (const auto* words : { "only at the end", "put back as it was", "interrupted", "removed", "coherence", "silent" })
        EXPECT_NE (help.find (words), std::string::npos) << words;
}

// An output that names an existing folder, empty or not, is a bad command
// line: refused before any work, the folder untouched.
TEST (CliOptions, OutputFoldersAreRejectedAtOnce)
{
    TempDir dir;
    ASSERT_TRUE (dir.file ("empty").createDirectory());
    ASSERT_TRUE (dir.file ("full").createDirectory());
    ASSERT_TRUE (dir.file ("full/keep.txt").replaceWithText ("keep"));
    ASSERT_TRUE (dir.file ("ir-roomy.wav").createDirectory());

    const auto match = [&] (std::vector<std::string> extra) {
        std::vector<std::string> a { "match", "--pickup", path (dir.file ("p.wav")), "--mic", path (dir.file ("m.wav")) };
        a.insert (a.end(), extra.begin(), extra.end());
        return a;
    };

    const struct Case
    {
        std::vector<std::string> args;
        juce::File folder;
    } cases[] = {
        { match ({ "--out", path (dir.file ("empty")) }), dir.file ("empty") },
        { match ({ "--out", path (dir.file ("full")) }), dir.file ("full") },
        { match ({ "--out", path (dir.file ("ir.wav")), "--render", path (dir.file ("empty")) }), dir.file ("empty") },
        { match ({ "--out", path (dir.file ("ir.wav")), "--character", "all" }), dir.file ("ir-roomy.wav") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (path (c.folder));
        const auto o = runCli (c.args);
        EXPECT_EQ (o.code, cli::exitUsage);
        EXPECT_NE (o.err.find ("velorin: match: the output " + path (c.folder) + " is a folder"), std::string::npos) << o.err;
        EXPECT_TRUE (c.folder.isDirectory());
    }

    EXPECT_EQ (dir.file ("full/keep.txt").loadFileAsString(), "keep");
    EXPECT_EQ (listing (dir.dir), (std::vector<std::string> { "empty", "full", "ir-roomy.wav" }));
}

// The demo pair is the same bytes every time, 30 s of mono at 48 kHz, and the
// microphone is really a coloured, delayed version of the pickup.
TEST (CliDemo, WritesTheSamePairEveryTime)
{
    TempDir dir;
    const auto first = dir.file ("a"), second = dir.file ("b/c");

    const auto o = runCli ({ "demo", path (first) });
    ASSERT_EQ (o.code, cli::exitOk) << o.err;
    ASSERT_EQ (DemoPair::writePair (second), juce::String());

    for (const auto* name : { "pickup.wav", "mic.wav" })
    {
        juce::MemoryBlock a, b;
        ASSERT_TRUE (first.getChildFile (name).loadFileAsData (a));
        ASSERT_TRUE (second.getChildFile (name).loadFileAsData (b));
        EXPECT_TRUE (a == b) << name;

        const auto info = wavInfo (first.getChildFile (name));
        EXPECT_EQ (info.channels, 1);
        EXPECT_EQ (info.rate, 48000.0);
        EXPECT_GE (info.length, 30 * 48000);
    }

    EXPECT_EQ (listing (first), (std::vector<std::string> { "mic.wav", "pickup.wav" }));

    const auto pair = DemoPair::makePair();
    ASSERT_EQ (pair.pickup.size(), pair.mic.size());
    EXPECT_NE (pair.pickup, pair.mic);
    EXPECT_TRUE (allFinite (pair.mic));

    // Nothing of the pickup reaches the microphone before the delay.
    const auto leading = std::max_element (pair.mic.begin(), pair.mic.begin() + DemoPair::micDelaySamples,
                                           [] (float x, float y) { return std::abs (x) < std::abs (y); });
    EXPECT_LT (std::abs (*leading), 0.001f);

    // A file where the folder should be is an error, not a crash.
    ASSERT_TRUE (dir.file ("plain").replaceWithText ("x"));
    const auto bad = runCli ({ "demo", path (dir.file ("plain")) });
    EXPECT_EQ (bad.code, cli::exitFailure);
    EXPECT_NE (bad.err.find ("Not a folder"), std::string::npos) << bad.err;
}

// The main job on the demo pair: one JSON object on stdout, a close match
// (within 1.5 dB RMS), the IR as asked for and the render at the files' rate.
TEST (CliMatch, MatchesTheDemoPairWithJsonReport)
{
    TempDir dir;
    ASSERT_EQ (DemoPair::writePair (dir.dir), juce::String());
    const auto ir = dir.file ("ir.wav"), render = dir.file ("render.wav");

    const auto o = runCli ({ "match", "--pickup", path (dir.file ("pickup.wav")), "--mic", path (dir.file ("mic.wav")),
                             "--out", path (ir), "--length", "4096", "--rate", "48000", "--render", path (render),
                             "--plot", path (dir.file ("match.png")), "--json" });
    ASSERT_EQ (o.code, cli::exitOk) << o.err;

    const auto json = juce::JSON::parse (juce::String (o.out));
    ASSERT_TRUE (json.isObject()) << o.out;
    EXPECT_EQ (juce::String (o.out).trim().indexOfChar ('\n'), -1) << "one line";

    ASSERT_EQ (json["irs"].size(), 1);
    const auto irReport = json["irs"][0];
    const double rms = irReport["rmsDb"];
    EXPECT_LT (rms, 1.5);
    EXPECT_NEAR ((int) json["lagSamples"], DemoPair::micDelaySamples, 4);
    EXPECT_NEAR ((double) json["lagMs"], (int) json["lagSamples"] / 48.0, 0.001);
    EXPECT_GT ((int) json["framesUsed"], 256);
    EXPECT_GT ((double) json["fitSeconds"], 0.0);
    EXPECT_GT ((double) json["coherence"], 0.5);
    EXPECT_LE ((double) json["coherence"], 1.0);
    EXPECT_EQ (irReport["character"].toString(), "natural");
    EXPECT_EQ (irReport["file"].toString(), juce::String (path (ir)));
    EXPECT_EQ ((int) irReport["lengthSamples"], 4096);
    EXPECT_EQ ((double) irReport["sampleRate"], 48000.0);
    ASSERT_EQ (irReport["bands"].size(), 25);
    EXPECT_EQ ((double) irReport["bands"][0]["hz"], 63.0);
    EXPECT_EQ ((double) irReport["bands"][24]["hz"], 16000.0);
    EXPECT_EQ (json["render"]["file"].toString(), juce::String (path (render)));
    EXPECT_EQ (json["render"]["character"].toString(), "natural");
    EXPECT_EQ (json["plot"].toString(), juce::String (path (dir.file ("match.png"))));
    EXPECT_EQ (json["files"].size(), 3);
    EXPECT_TRUE ((bool) json["noiseCorrection"]);
    EXPECT_TRUE (irReport["bands"][12].hasProperty ("nearNoiseFloor"));
    std::printf ("[ measured ] demo match %.3f dB RMS, coherence %.3f\n", rms, (double) json["coherence"]);

    const auto irInfo = wavInfo (ir);
    ASSERT_TRUE (irInfo.ok);
    EXPECT_EQ (irInfo.channels, 1);
    EXPECT_EQ (irInfo.bits, 32);
    EXPECT_TRUE (irInfo.isFloat);
    EXPECT_EQ (irInfo.length, 4096);
    EXPECT_EQ (irInfo.rate, 48000.0);
    const auto irSamples = readMono (ir);
    EXPECT_TRUE (allFinite (irSamples));
    EXPECT_TRUE (std::any_of (irSamples.begin(), irSamples.end(), [] (float v) { return std::abs (v) > 0.01f; }));

    const auto renderInfo = wavInfo (render);
    EXPECT_EQ (renderInfo.channels, 1);
    EXPECT_TRUE (renderInfo.isFloat);
    EXPECT_EQ (renderInfo.rate, 48000.0);
    EXPECT_EQ (renderInfo.length, DemoPair::lengthSamples);
    EXPECT_TRUE (allFinite (readMono (render)));

    // Progress lines on stderr, no temporary files left over.
    EXPECT_NE (o.err.find ("Fitting: 100%"), std::string::npos) << o.err;
    EXPECT_EQ (listing (dir.dir), (std::vector<std::string> { "ir.wav", "match.png", "mic.wav", "pickup.wav", "render.wav" }));
}

// `all` at a length and rate the live fit does not cover: three distinct IRs
// of the requested shape, and the text report names them.
TEST (CliMatch, AllWritesThreeCharacters)
{
    TempDir dir;
    ASSERT_EQ (DemoPair::writePair (dir.dir), juce::String());

    const auto o = runCli ({ "match", "--pickup", path (dir.file ("pickup.wav")), "--mic", path (dir.file ("mic.wav")),
                             "--out", path (dir.file ("ir.wav")), "--character", "all", "--length", "1024", "--rate", "44100",
                             "--plot", path (dir.file ("match.png")) });
    ASSERT_EQ (o.code, cli::exitOk) << o.err;
    EXPECT_NE (o.out.find ("Lag:"), std::string::npos) << o.out;
    EXPECT_NE (o.out.find ("RMS 80 Hz - 12.5 kHz:"), std::string::npos) << o.out;

    std::vector<std::vector<float>> irs;
    for (const auto* name : { "ir-direct.wav", "ir-natural.wav", "ir-roomy.wav" })
    {
        SCOPED_TRACE (name);
        const auto file = dir.file (name);
        EXPECT_NE (o.out.find ("Wrote " + path (file)), std::string::npos);
        const auto info = wavInfo (file);
        EXPECT_EQ (info.channels, 1);
        EXPECT_EQ (info.bits, 32);
        EXPECT_TRUE (info.isFloat);
        EXPECT_EQ (info.length, 1024);
        EXPECT_EQ (info.rate, 44100.0);
        irs.push_back (readMono (file));
        EXPECT_TRUE (allFinite (irs.back()));
    }

    // The report judges each file as written, and says which one it judges.
    for (const auto* character : { "direct", "natural", "roomy" })
        EXPECT_NE (o.out.find ("IR " + std::string (character) + ", 1024 samples at 44100 Hz:"), std::string::npos) << o.out;

    EXPECT_NE (irs[0], irs[1]);
    EXPECT_NE (irs[1], irs[2]);

    // Each file holds its own character: Natural keeps to the attack, Roomy
    // keeps some of the room (the demo microphone hears early reflections).
    const auto lateShare = [] (const std::vector<float>& ir) {
        double early = 0, late = 0;
        for (size_t i = 0; i < ir.size(); ++i)
            (i < (size_t) (0.010 * 44100) ? early : late) += (double) ir[i] * ir[i];
        return late / (early + late);
    };
    std::printf ("[ measured ] demo energy after 10 ms: direct %.4f, natural %.4f, roomy %.4f\n", lateShare (irs[0]),
                 lateShare (irs[1]), lateShare (irs[2]));
    EXPECT_LT (lateShare (irs[1]), 0.5 * lateShare (irs[2]));
    EXPECT_EQ (listing (dir.dir), (std::vector<std::string> { "ir-direct.wav", "ir-natural.wav", "ir-roomy.wav", "match.png", "mic.wav", "pickup.wav" }));

    // The picture: its size, and each file's 1 kHz difference as the report
    // prints it, drawn where the level axis puts that value.
    EXPECT_NE (o.out.find ("Wrote " + path (dir.file ("match.png"))), std::string::npos) << o.out;
    const auto picture = juce::ImageFileFormat::loadFrom (dir.file ("match.png"));
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), cli::MatchPlot::width);
    EXPECT_EQ (picture.getHeight(), cli::MatchPlot::height);
    const auto view = cli::MatchPlot::viewArea();
    const SpectrumAxes ax { (float) view.getWidth(), (float) view.getHeight() };

    for (const auto* character : { "direct", "natural", "roomy" })
    {
        SCOPED_TRACE (character);
        const auto table = o.out.substr (o.out.find ("IR " + std::string (character) + ","));
        std::smatch band;
        ASSERT_TRUE (std::regex_search (table, band, std::regex (R"(\s1k\s+([+-]\d+\.\d))")));
        const float db = std::stof (band[1].str());
        EXPECT_TRUE (nearPixel (picture, view.getX() + ax.xForFreq (1000.0f), view.getY() + ax.yForDb (db), isCoral))
            << "no difference marker at " << db << " dB";
    }
}

// Runs that fail on their input: exit 1, the reason on stderr, nothing on
// stdout, and the folder exactly as before (an existing output untouched).
TEST (CliMatch, FailedRunsLeaveNoOutput)
{
    TempDir dir;
    const auto second = (size_t) 48000;
    ASSERT_TRUE (writeWav (dir.file ("p48.wav"), 48000.0, noise (second)));
    ASSERT_TRUE (writeWav (dir.file ("m44.wav"), 44100.0, noise (second)));
    ASSERT_TRUE (writeWav (dir.file ("m48.wav"), 48000.0, noise (second, 0.25f, 2)));
    ASSERT_TRUE (dir.file ("garbage.wav").replaceWithText ("not audio"));
    ASSERT_TRUE (dir.file ("ir.wav").replaceWithText ("previous"));
    ASSERT_TRUE (dir.file ("folder.wav").createDirectory());

    // Pairs long enough to train on, but nothing to match: a silent
    // microphone, one of another performance, a float pickup of broken values.
    const auto length = (size_t) 1052672;
    const auto pickup = noise (length, 0.25f, 11);
    ASSERT_TRUE (writeWav (dir.file ("long-p.wav"), 48000.0, pickup));
    ASSERT_TRUE (writeWav (dir.file ("long-silent.wav"), 48000.0, std::vector<float> (length, 0.0f)));
    ASSERT_TRUE (writeWav (dir.file ("long-other.wav"), 48000.0, noise (length, 0.25f, 12)));
    auto huge = pickup;
    huge[length / 2] = 1e30f;
    ASSERT_TRUE (writeWav (dir.file ("long-huge.wav"), 48000.0, huge, 32));
    const auto before = listing (dir.dir);

    const auto match = [&] (const std::string& pickup, const std::string& mic, const std::string& out) {
        return std::vector<std::string> { "match", "--pickup", path (dir.file (pickup)), "--mic", path (dir.file (mic)),
                                          "--out", path (dir.file (out)), "--render", path (dir.file ("render.wav")),
                                          "--plot", path (dir.file ("plot.png")) };
    };

    const struct Case
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { match ("p48.wav", "m44.wav", "ir.wav"), "Files must have the same sample rate (pickup 48 kHz, microphone 44.1 kHz)." },
        { match ("missing.wav", "m48.wav", "ir.wav"), "Pickup file not found: " + path (dir.file ("missing.wav")) },
        { match ("p48.wav", "missing.wav", "ir.wav"), "Microphone file not found" },
        { match ("garbage.wav", "m48.wav", "ir.wav"), "Could not read the pickup file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis). " + path (dir.file ("garbage.wav")) + "\n" },
        { match ("p48.wav", "garbage.wav", "ir.wav"), "Could not read the microphone file: it is not an audio file this program reads (WAV, AIFF, FLAC or Ogg Vorbis). " + path (dir.file ("garbage.wav")) + "\n" },
        { match ("folder.wav", "m48.wav", "ir.wav"), "Pickup file is a folder: " + path (dir.file ("folder.wav")) + "\n" },
        { match ("p48.wav", "folder.wav", "ir.wav"), "Microphone file is a folder: " + path (dir.file ("folder.wav")) },
        { match ("long-p.wav", "long-silent.wav", "ir.wav"), "The microphone recording is silent (" },
        { match ("long-p.wav", "long-other.wav", "ir.wav"), "The recordings have too little in common to match: coherence 0.0" },
        { match ("long-huge.wav", "long-p.wav", "ir.wav"), "Files must not contain samples louder than +60 dBFS." },
        { match ("p48.wav", "m48.wav", "ir.wav"), "Recordings must be at least" },
        { match ("p48.wav", "m48.wav", "nowhere/ir.wav"), "Output folder does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto o = runCli (c.args);
        EXPECT_EQ (o.code, cli::exitFailure);
        EXPECT_NE (o.err.find ("velorin: " + c.message), std::string::npos) << o.err;
        EXPECT_TRUE (o.out.empty());
        EXPECT_EQ (listing (dir.dir), before);
        EXPECT_EQ (dir.file ("ir.wav").loadFileAsString(), "previous");
    }

    // The same through the built program, as a user's shell sees it.
    const auto err = dir.file ("stderr.txt"), out = dir.file ("stdout.txt");
    std::string command = VELORIN_CLI_BINARY;
    for (const auto& a : match ("p48.wav", "m44.wav", "ir.wav"))
        command += " '" + a + "'";
    command += " >'" + path (out) + "' 2>'" + path (err) + "'";

    const int status = std::system (command.c_str());
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), cli::exitFailure);
    EXPECT_EQ (err.loadFileAsString(), "velorin: Files must have the same sample rate (pickup 48 kHz, microphone 44.1 kHz).\n");
    EXPECT_EQ (out.loadFileAsString(), "");
    EXPECT_FALSE (dir.file ("render.wav").exists());
    EXPECT_EQ (dir.file ("ir.wav").loadFileAsString(), "previous");
}

// A microphone that hears the pickup under as much unrelated noise: half of
// what it records has nothing to do with the pickup. The match is made, with
// a warning that names the coherence, which the report gives too.
TEST (CliMatch, LowCoherenceIsWarnedAbout)
{
    TempDir dir;
    const auto length = (size_t) 1052672;
    const auto pickup = noise (length, 0.25f, 21), other = noise (length, 0.25f, 22);
    std::vector<float> mic (length);
    for (size_t i = 0; i < length; ++i)
        mic[i] = 0.5f * (pickup[i] + other[i]);
    ASSERT_TRUE (writeWav (dir.file ("p.wav"), 48000.0, pickup));
    ASSERT_TRUE (writeWav (dir.file ("m.wav"), 48000.0, mic));

    const auto o = runCli ({ "match", "--pickup", path (dir.file ("p.wav")), "--mic", path (dir.file ("m.wav")),
                             "--out", path (dir.file ("ir.wav")), "--json" });
    ASSERT_EQ (o.code, cli::exitOk) << o.err;
    const double coherence = juce::JSON::parse (juce::String (o.out))["coherence"];
    EXPECT_NEAR (coherence, 0.5, 0.05);
    EXPECT_NE (o.err.find ("velorin: warning: The recordings have little in common (coherence 0.5"), std::string::npos) << o.err;
    EXPECT_TRUE (dir.file ("ir.wav").existsAsFile());
}

namespace
{
// x convolved with h, as long as x: FFT overlap-add, independent of the tool's
// own frequency-domain measurement.
std::vector<float> convolve (const std::vector<float>& x, const std::vector<float>& h)
{
    constexpr int order = 14, size = 1 << order;
    const int block = size - (int) h.size();
    juce::dsp::FFT fft (order);
    std::vector<float> H (2 * size, 0.0f), work (2 * size);
    std::copy (h.begin(), h.end(), H.begin());
    fft.performRealOnlyForwardTransform (H.data());
    std::vector<float> y (x.size() + (size_t) size, 0.0f);

    for (size_t start = 0; start < x.size(); start += (size_t) block)
    {
        std::fill (work.begin(), work.end(), 0.0f);
        std::copy (x.begin() + (std::ptrdiff_t) start, x.begin() + (std::ptrdiff_t) std::min (x.size(), start + (size_t) block), work.begin());
        fft.performRealOnlyForwardTransform (work.data());

        for (int k = 0; k <= size / 2; ++k)
        {
            const std::complex<float> a (work[(size_t) (2 * k)], work[(size_t) (2 * k + 1)]), b (H[(size_t) (2 * k)], H[(size_t) (2 * k + 1)]);
            const auto c = a * b;
            work[(size_t) (2 * k)] = c.real();
            work[(size_t) (2 * k + 1)] = c.imag();
        }

        fft.performRealOnlyInverseTransform (work.data());

        for (int i = 0; i < size; ++i)
            y[start + (size_t) i] += work[(size_t) i];
    }

    y.resize (x.size());
    return y;
}
} // namespace

// The report is about the file written, not the live match: with a length and
// character other than the live 4096-sample Natural, its figures are those of
// the pickup convolved with the written file, band by band.
TEST (CliMatch, ReportJudgesTheFileWritten)
{
    TempDir dir;
    ASSERT_EQ (DemoPair::writePair (dir.dir), juce::String());
    const auto ir = dir.file ("ir.wav");

    const auto o = runCli ({ "match", "--pickup", path (dir.file ("pickup.wav")), "--mic", path (dir.file ("mic.wav")),
                             "--out", path (ir), "--character", "roomy", "--length", "1024", "--rate", "48000",
                             "--render", path (dir.file ("render.wav")), "--json" });
    ASSERT_EQ (o.code, cli::exitOk) << o.err;
    const auto json = juce::JSON::parse (juce::String (o.out));
    ASSERT_EQ (json["irs"].size(), 1) << o.out;
    const auto irReport = json["irs"][0];
    EXPECT_EQ (irReport["character"].toString(), "roomy");
    EXPECT_EQ ((int) irReport["lengthSamples"], 1024);
    EXPECT_EQ (json["render"]["character"].toString(), "roomy");
    EXPECT_EQ ((int) json["render"]["irLength"], 4096);

    namespace to = ThirdOctaves;
    const auto pickup = readMono (dir.file ("pickup.wav")), mic = readMono (dir.file ("mic.wav"));
    const auto through = to::bandLevelsDb (to::powerSpectrum (convolve (pickup, readMono (ir))), 48000.0, -12, 12);
    const auto reference = to::bandLevelsDb (to::powerSpectrum (mic), 48000.0, -12, 12);
    ASSERT_EQ (irReport["bands"].size(), 25);
    double worst = 0.0;

    for (int i = 0; i < 25; ++i)
    {
        SCOPED_TRACE (i);
        const double reported = irReport["bands"][i]["db"];
        worst = std::max (worst, std::abs (reported - (through[(size_t) i] - reference[(size_t) i])));
    }

    std::printf ("[ measured ] report against convolution: worst band %.3f dB\n", worst);
    EXPECT_LT (worst, 0.2);
}

// The same recordings give the same responses, to the bit, whether the fit
// ran on the AVX2 kernels or on the portable ones: the program run twice, the
// second time told to keep the portable kernels. The body-noisy guitar pair,
// whose first stage runs the longest (a last-bit difference there used to
// move the result by a few hundredths of a dB).
TEST (CliMatch, SameResponsesOnEveryProcessor)
{
#ifdef VELORIN_SANITIZED
    GTEST_SKIP() << "the recorded-pair fits run in the Release suite only";
#endif
    if (! IRFitterDetail::RealFFT::avx2Supported())
        GTEST_SKIP() << "this processor has no AVX2; only the portable kernels run here";
    const auto pair = juce::File (VELORIN_FIXTURES_DIR).getChildFile ("guitar-pair-body-noisy");
    if (! pair.getChildFile ("mic.wav").existsAsFile())
        GTEST_SKIP() << "no recorded pair at " << path (pair);

    TempDir dir;
    const auto run = [&] (const char* environment, const char* name) {
        std::string command = std::string (environment) + " '" + VELORIN_CLI_BINARY + "' match --character all --pickup '"
                              + path (pair.getChildFile ("pickup.wav")) + "' --mic '" + path (pair.getChildFile ("mic.wav"))
                              + "' --out '" + path (dir.file (name)) + ".wav' >/dev/null 2>&1";
        return std::system (command.c_str());
    };
    ASSERT_EQ (run ("env -u VELORIN_NO_AVX2", "vector"), 0);
    ASSERT_EQ (run ("env VELORIN_NO_AVX2=1", "portable"), 0);

    for (const char* character : { "direct", "natural", "roomy" })
    {
        SCOPED_TRACE (character);
        juce::MemoryBlock a, b;
        ASSERT_TRUE (dir.file (std::string ("vector-") + character + ".wav").loadFileAsData (a));
        ASSERT_TRUE (dir.file (std::string ("portable-") + character + ".wav").loadFileAsData (b));
        EXPECT_GT (a.getSize(), 4096u * 4u);
        EXPECT_TRUE (a == b);
    }
}

// The last step is all or nothing: when any move into place fails, the
// previous files are back as they were, no new file is left and no
// temporary either, whichever move it was.
TEST (CliOutputs, FailingFinalMoveKeepsThePreviousFiles)
{
    for (int failingMove = 0; failingMove < 5; ++failingMove)
    {
        SCOPED_TRACE (failingMove);
        TempDir dir;
        ASSERT_TRUE (dir.file ("a.wav").replaceWithText ("previous a"));
        ASSERT_TRUE (dir.file ("c.wav").replaceWithText ("previous c"));

        // Moves in order: a aside, new a, new b (no previous), c aside, new c.
        int moves = 0;
        cli::StagedOutputs outputs ([&] (const juce::File& from, const juce::File& to) {
            if (moves++ == failingMove)
                return false;
            return from.moveFileTo (to);
        });

        for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        {
            const auto temp = outputs.stage (dir.file (name));
            ASSERT_NE (temp, juce::File());
            ASSERT_TRUE (temp.replaceWithText ("new"));
        }

        EXPECT_EQ (outputs.commit(), dir.file (failingMove < 2 ? "a.wav" : failingMove == 2 ? "b.wav" : "c.wav"));
        EXPECT_EQ (listing (dir.dir), (std::vector<std::string> { "a.wav", "c.wav" }));
        EXPECT_EQ (dir.file ("a.wav").loadFileAsString(), "previous a");
        EXPECT_EQ (dir.file ("c.wav").loadFileAsString(), "previous c");
    }

    // The same without a failure: all new, nothing else left.
    TempDir dir;
    ASSERT_TRUE (dir.file ("a.wav").replaceWithText ("previous a"));
    {
        cli::StagedOutputs outputs;
        for (const auto* name : { "a.wav", "b.wav" })
            ASSERT_TRUE (outputs.stage (dir.file (name)).replaceWithText ("new"));
        EXPECT_EQ (outputs.commit(), juce::File());
    }
    EXPECT_EQ (listing (dir.dir), (std::vector<std::string> { "a.wav", "b.wav" }));
    EXPECT_EQ (dir.file ("a.wav").loadFileAsString(), "new");

    // Given up before the commit: the temporaries go, the targets stay.
    {
        cli::StagedOutputs outputs;
        ASSERT_TRUE (outputs.stage (dir.file ("a.wav")).replaceWithText ("newer"));
    }
    EXPECT_EQ (listing (dir.dir), (std::vector<std::string> { "a.wav", "b.wav" }));
    EXPECT_EQ (dir.file ("a.wav").loadFileAsString(), "new");
}

// Ctrl-C (or a SIGTERM) while the built program fits the export, after the
// render has been written under its temporary name: the program ends by the
// signal, the temporaries are gone and the previous file is untouched.
TEST (CliOutputs, InterruptDuringTheFitLeavesNothingBehind)
{
    TempDir dir;
    ASSERT_EQ (DemoPair::writePair (dir.dir), juce::String());
    ASSERT_TRUE (dir.file ("ir.wav").replaceWithText ("previous"));
    const auto before = listing (dir.dir);
    const auto err = dir.file ("stderr.txt");

    for (const int signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal);
        const std::vector<std::string> args { VELORIN_CLI_BINARY, "match", "--pickup", path (dir.file ("pickup.wav")),
                                              "--mic", path (dir.file ("mic.wav")), "--out", path (dir.file ("ir.wav")),
                                              "--render", path (dir.file ("render.wav")), "--length", "8192" };
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = 0;
        ASSERT_EQ (posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);

        // The export fit has started (the live fit is done, the render written).
        const bool fitting = pumpUntil ([&] { return err.loadFileAsString().contains ("Fitting the 8192-sample IR"); }, 120000);
        const bool renderStaged = listing (dir.dir).size() > before.size() + 1;   // stderr.txt and the temporary render
        ::kill (child, signal);
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (fitting) << err.loadFileAsString();
        EXPECT_TRUE (renderStaged);

        EXPECT_TRUE (WIFSIGNALED (status)) << status;
        EXPECT_EQ (WIFSIGNALED (status) ? WTERMSIG (status) : 0, signal);
        EXPECT_NE (err.loadFileAsString().indexOf ("velorin: interrupted; no file was written or replaced"), -1) << err.loadFileAsString();

        auto after = listing (dir.dir);
        after.erase (std::remove (after.begin(), after.end(), "stderr.txt"), after.end());
        EXPECT_EQ (after, before);
        EXPECT_EQ (dir.file ("ir.wav").loadFileAsString(), "previous");
    }
}

// The report's noise columns: bands where the microphone was within 6 dB of
// its floor are marked, and with the correction on the microphone is compared
// with its estimated noise removed.
TEST (CliReport, MarksBandsNearTheNoiseFloor)
{
    // Coarse bins of 8192-point frames at 48 kHz: the 1 kHz band (891..1122 Hz)
    // holds bins 153..191. There the floor is 3 dB under the microphone and the
    // target removes half its power; elsewhere the floor is 20 dB down.
    const size_t bins = 4097;
    std::vector<float> plain (bins, 1.0f), floor (bins, 0.01f), target (bins, 1.0f);
    for (size_t k = 153; k <= 191; ++k)
        floor[k] = 0.5f, target[k] = 0.5f;

    cli::MatchReport r;
    r.sampleRate = 48000.0;
    cli::estimateMicNoise (r, plain, floor, target);
    ASSERT_EQ (r.nearNoiseFloor.size(), 25u);
    ASSERT_EQ (r.micNoiseRemovedDb.size(), 25u);

    for (size_t i = 0; i < 25; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (r.nearNoiseFloor[i], i == 12);
        EXPECT_NEAR (r.micNoiseRemovedDb[i], i == 12 ? -3.01 : 0.0, 0.01);
    }

    r.bandHz = cli::MatchMeter::bandCentresHz();
    r.irs.push_back ({ "direct", "ir.wav", 4096, 48000.0, std::vector<double> (25, 0.5), 0.5 });
    const auto text = cli::toText (r);
    EXPECT_NE (text.find ("Noise correction: on"), std::string::npos) << text;
    EXPECT_NE (text.find ("with its estimated noise removed"), std::string::npos) << text;
    EXPECT_NE (text.find ("+0.5*"), std::string::npos) << text;
    EXPECT_NE (text.find ("* the microphone was within 6 dB of its noise floor"), std::string::npos) << text;

    const auto json = juce::JSON::parse (juce::String (cli::toJson (r)));
    const auto bands = json["irs"][0]["bands"];
    EXPECT_TRUE ((bool) json["noiseCorrection"]);
    EXPECT_TRUE ((bool) bands[12]["nearNoiseFloor"]);
    EXPECT_FALSE ((bool) bands[11]["nearNoiseFloor"]);
    EXPECT_NEAR ((double) bands[12]["micNoiseRemovedDb"], -3.01, 0.01);

    // Off: still marked, compared with the microphone as recorded; no floor:
    // nothing is marked.
    r.noiseCorrection = false;
    cli::estimateMicNoise (r, plain, floor, target);
    EXPECT_TRUE (r.nearNoiseFloor[12]);
    EXPECT_TRUE (r.micNoiseRemovedDb.empty());
    EXPECT_EQ (cli::toText (r).find ("with its estimated noise removed"), std::string::npos);
    cli::estimateMicNoise (r, plain, {}, target);
    EXPECT_FALSE (r.nearNoiseFloor[12]);
}

// The picture of a match, drawn from known curves: each lies where the
// view's axis mapping puts it, inside the view's place in the picture, in
// its colour of the palette, and nothing is drawn where no curve is.
TEST (CliPlot, CurvesLieWhereTheAxesPutThem)
{
    using LF = VelorinLookAndFeel;
    const auto power = [] (float displayedDb) { return std::vector<float> (4097, std::pow (10.0f, (displayedDb + 40.0f) / 10.0f)); };

    cli::MatchPlot plot;
    plot.pickupName = "di.wav";
    plot.micName = "mic.wav";
    plot.spectraRate = 48000.0;
    plot.pickupPower = power (-9.0f);    // drawn as the editor draws them: 10 log10 (p) - 40 dB
    plot.micPower = power (-21.0f);
    for (int k = 0; k < 4097; ++k)
    {
        plot.transferHz.push_back ((float) k * 48000.0f / 8192.0f);
        plot.transferDb.push_back (-27.0f);
    }
    plot.bandHz = cli::MatchMeter::bandCentresHz();
    std::vector<float> ir (2048, 0.0f);
    ir[0] = std::pow (10.0f, 9.0f / 20.0f);   // a flat response at +9 dB
    plot.irs.push_back ({ "natural", "ir.wav", ir, 48000.0, std::vector<double> (plot.bandHz.size(), 3.0), 0.0 });

    // The size the help (and the manual page) promise.
    const auto image = plot.draw();
    ASSERT_EQ (image.getWidth(), 900);
    ASSERT_EQ (image.getHeight(), 600);
    EXPECT_NE (cli::helpText ("match").find ("900 x 600 PNG"), std::string::npos);

    const auto view = cli::MatchPlot::viewArea();
    const SpectrumAxes ax { (float) view.getWidth(), (float) view.getHeight() };
    const auto at = [&] (float hz, float db, const std::function<bool (juce::Colour)>& is) {
        return nearPixel (image, (float) view.getX() + ax.xForFreq (hz), (float) view.getY() + ax.yForDb (db), is);
    };

    const struct Case
    {
        float db;
        const char* what;
        std::function<bool (juce::Colour)> is;
    } cases[] = {
        { -9.0f, "pickup spectrum", [] (juce::Colour c) { return c.getBlue() > 110 && c.getBlue() > c.getGreen() + 20 && c.getRed() < 90; } },
        { -21.0f, "microphone spectrum", [] (juce::Colour c) { return c.getGreen() > 105 && c.getGreen() > c.getBlue() + 10 && c.getRed() < 90; } },
        { -27.0f, "transfer function", [] (juce::Colour c) { return c.getRed() > 160 && c.getRed() > c.getGreen() + 30 && c.getBlue() < 100; } },
        { 9.0f, "response of the file", [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200; } },
        { 3.0f, "per-band difference", isCoral },
    };

    for (const auto& c : cases)
        for (const float hz : { 700.0f, 3000.0f })
            EXPECT_TRUE (at (hz, c.db, c.is)) << c.what << " at " << hz << " Hz, " << c.db << " dB";

    EXPECT_TRUE (at (1000.0f, 3.0f, [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 90; })) << "the 1 kHz band's marker, filled";
    EXPECT_EQ (image.getPixelAt ((int) ax.xForFreq (700.0f), view.getY() + (int) ax.yForDb (15.0f)), LF::bgDark) << "no curve at +15 dB";
    EXPECT_EQ (image.getPixelAt (view.getX() + (int) ax.xForFreq (1000.0f), view.getY() + (int) ax.yForDb (15.0f)), LF::gridColor)
        << "the grid: the 1k line";
    EXPECT_EQ (image.getPixelAt (300, view.getY() + (int) (ax.height / 3.0f)), LF::gridColor.brighter (0.3f)) << "the 0 dB line";
}

// The response of a written file: smoothed per semitone like the transfer
// function, on the file's own rate.
TEST (CliPlot, ResponseOfAFileIsItsSmoothedMagnitude)
{
    // A delayed tap at half amplitude reads -6 dB everywhere, its delay
    // aside. Two equal taps 5 ms apart make a comb with a notch every 200 Hz;
    // at 12 kHz a semitone either side spans seven of its periods, so the
    // smoothed level is the power sum of the two taps, +3 dB.
    std::vector<float> ir (1024, 0.0f);
    ir[100] = 0.5f;
    std::vector<float> hz, db;
    cli::smoothedResponse (ir, 48000.0, hz, db);
    ASSERT_EQ (hz.size(), db.size());
    ASSERT_EQ (hz.size(), (size_t) 8193) << "16384 points for a short response";
    EXPECT_FLOAT_EQ (hz[1], 48000.0f / 16384.0f);
    const auto levelAt = [&] (float f) { return db[(size_t) std::lround (f / hz[1])]; };
    for (const float f : { 30.0f, 1000.0f, 15000.0f })
        EXPECT_NEAR (levelAt (f), -6.02f, 0.01f) << f << " Hz";

    ir[100] = 0.0f;
    ir[0] = ir[240] = 1.0f;
    cli::smoothedResponse (ir, 48000.0, hz, db);
    EXPECT_NEAR (levelAt (12000.0f), 3.01f, 0.4f);

    cli::smoothedResponse ({}, 48000.0, hz, db);
    EXPECT_TRUE (hz.empty() && db.empty());
    cli::smoothedResponse (std::vector<float> (8192, 0.0f), 96000.0, hz, db);
    EXPECT_EQ (hz.size(), (size_t) 16385) << "four times an 8192-sample response";
    EXPECT_FLOAT_EQ (db[100], -300.0f) << "silence reads as the floor";
}
