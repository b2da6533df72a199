#pragma once

// The command line of `velorin`: parsing and the help texts.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace Cli
{
// Exit codes: success (also for --help), a run that failed (unreadable or
// unsuitable files, a failed fit or write), and a command line that makes no
// sense (unknown command or option, bad or missing value).
constexpr int exitOk = 0;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

constexpr int characterAll = -1;   // `--character all`; otherwise a QuackLevel

struct MatchOptions
{
    juce::File pickup, mic, out;
    // Further takes: --pickup and --mic given again, paired in order.
    std::vector<juce::File> morePickups, moreMics;
    juce::File render;              // no render when it is juce::File()
    juce::File plot;                // PNG picture of the match; none when juce::File()
    int character = 1;              // QuackLevel::Natural, or characterAll
    int length = 4096;
    double rate = 0.0;              // 0: the files' rate when allowed, else 48000
    bool json = false;
    bool noiseCorrection = true;    // --noise-correction on|off
    double amountPercent = 100.0;   // --amount PERCENT, 0 to 150
};

struct Command
{
    enum class Kind { help, version, match, demo };
    Kind kind = Kind::help;
    std::string helpTopic;          // "", "match" or "demo" for Kind::help
    MatchOptions match;
    juce::File demoDir;
};

struct ParseResult
{
    bool ok = false;
    Command command;
    int exitCode = exitOk;          // exitUsage when !ok
    std::string message;            // why !ok, one line
    bool showUsage = false;         // print the program's usage after the message
};

// args excludes the program name. Relative paths are resolved against `cwd`.
ParseResult parse (const std::vector<std::string>& args, const juce::File& cwd);

// Help for "" (the program), "match" or "demo".
std::string helpText (const std::string& topic);

// "velorin " and the version number, for --version.
std::string versionText();

// "direct", "natural" or "roomy" for a QuackLevel.
const char* characterName (int level);

// The IR file of `level` for --out `out`: `out` itself for one character,
// NAME-direct.wav etc. beside it for `all`.
juce::File irFileFor (const juce::File& out, int level, bool all);
} // namespace Cli
