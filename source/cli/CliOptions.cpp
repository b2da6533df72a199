/*
 * Turns the argument list into a ParseResult and holds the fixed texts for help and version. parse
 * settles help and version first, then the command, then reads the options of match one by one
 * into MatchOptions, and last checks them against each other and against the files they name. The
 * first problem found ends the parse through usageError, so a result with ok set has passed the
 * checks for its command. The output check builds its file names with irFileFor, so a caller that
 * writes IR files must take their names from there too, or the check no longer covers them.
 */
#include "CliOptions.h"

#include <algorithm>
#include <cstdlib>

namespace Cli
{
namespace
{
// The refusal starts from a fresh ParseResult, so options read up to that point are dropped. Its
// command is left at the default kind, help, so a caller has to test ok before it looks at the
// command.
ParseResult usageError (const std::string& message)
{
    ParseResult r;
    r.ok = false;
    r.exitCode = exitUsage;
    r.message = message;
    return r;
}

// Only the exact words count. "--help=x" is not help, and after match it ends as an unknown
// option.
bool isHelp (const std::string& a)
{
    return a == "--help" || a == "-h";
}

// A whole decimal number in the set of allowed values; nothing else.
bool parseChoice (const std::string& text, std::initializer_list<int> allowed, int& value)
{
    // At most nine digits keeps the number below 1000000000, which fits an int, so atoi cannot
    // overflow. Signs, spaces and decimal points are refused here, while leading zeros pass:
    // "048000" is read as 48000.
    if (text.empty() || text.size() > 9 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;

    const int v = std::atoi (text.c_str());

    for (int a : allowed)
        if (a == v)
        {
            // Written only on a hit, so after a failure the caller's value is still what it was.
            value = v;
            return true;
        }

    return false;
}
} // namespace

// Level 1 and any number other than 0 and 2 give "natural", characterAll (-1) included. So "all"
// has to be split into the levels 0, 1 and 2 before asking for names, or every file would get the
// same one.
const char* characterName (int level)
{
    switch (level)
    {
        case 0: return "direct";
        case 2: return "roomy";
        default: return "natural";
    }
}

juce::File irFileFor (const juce::File& out, int level, bool all)
{
    // For a single character the name is used exactly as given: the level is ignored and no
    // extension is added, so "ir" stays "ir".
    if (! all)
        return out;

    // With "take.flac" and level 0 this gives "take-direct.flac"; with plain "take" and level 2 it
    // gives "take-roomy.wav". Only the last extension is split off, so "a.b.wav" becomes
    // "a.b-natural.wav" for level 1.
    const auto extension = out.getFileExtension().isEmpty() ? juce::String (".wav") : out.getFileExtension();
    return out.getSiblingFile (out.getFileNameWithoutExtension() + "-" + characterName (level) + extension);
}

// The result starts as ok with the default kind, help, so the early returns that leave the kind
// alone are requests for help. Each later step relies on the ones before it: the required files
// are known to be set by the time the outputs are compared.
ParseResult parse (const std::vector<std::string>& args, const juce::File& cwd)
{
    ParseResult result;
    result.ok = true;

    // Has to come before args[0] is read, which does not exist in an empty list. This is the one
    // refusal that also asks for the program's usage to be printed.
    if (args.empty())
    {
        auto r = usageError ("no command given");
        r.showUsage = true;
        return r;
    }

    const auto& name = args[0];

    // Whatever follows is ignored, and helpTopic stays empty: "--help match" shows the program's
    // help, not that of match.
    if (isHelp (name))
        return result;  // Kind::help, the program's help

    if (name == "--version")
    {
        if (args.size() > 1)
            return usageError ("--version takes no arguments");

        result.command.kind = Command::Kind::version;
        return result;
    }

    if (name != "match" && name != "demo")
        return usageError ("unknown command '" + name + "' (try 'velorin --help')");

    // The whole line is searched before any option is judged, so help wins over mistakes: "match
    // --bogus --help" shows the help of match. This also holds where a value is expected, as in
    // "--out -h".
    for (size_t i = 1; i < args.size(); ++i)
        if (isHelp (args[i]))
        {
            result.command.helpTopic = name;
            return result;
        }

    // An absolute path is kept as it is; cwd counts only for relative ones.
    const auto path = [&cwd] (const std::string& p) { return cwd.getChildFile (juce::String (p)); };

    if (name == "demo")
    {
        if (args.size() < 2)
            return usageError ("demo: missing the output folder (velorin demo DIR)");

        if (args.size() > 2)
            return usageError ("demo: unexpected argument '" + args[2] + "'");

        // Exactly two arguments are left at this point, so args[1] exists. An empty name would
        // otherwise resolve to cwd itself. A folder whose name begins with a dash can still be
        // given as "./-name".
        if (args[1].empty() || args[1][0] == '-')
            return usageError ("demo: unknown option '" + args[1] + "'");

        result.command.kind = Command::Kind::demo;
        result.command.demoDir = path (args[1]);
        return result;
    }

    auto& m = result.command.match;
    result.command.kind = Command::Kind::match;
    // Holds the option names without their values, so "--out=a.wav" and "--out b.wav" count as the
    // same option given twice.
    std::vector<std::string> seen;

    for (size_t i = 1; i < args.size(); ++i)
    {
        std::string option = args[i], value;
        bool hasValue = false;

        // rfind from position 0 can match only at the very start, so this is a prefix test. Short
        // forms such as "-o" are refused here as well; a bare "--" passes and is refused below as
        // unknown.
        if (option.rfind ("--", 0) != 0)
            return usageError ("match: unexpected argument '" + option + "'");

        // Splits at the first '=' only, so "--out=a=b.wav" gives the value "a=b.wav". hasValue is
        // kept apart from the text because "--out=" has a value, though an empty one.
        if (const auto eq = option.find ('='); eq != std::string::npos)
        {
            value = option.substr (eq + 1);
            option = option.substr (0, eq);
            hasValue = true;
        }

        // --pickup and --mic come once per take.
        for (const auto& s : seen)
            if (s == option && option != "--pickup" && option != "--mic")
                return usageError ("match: " + option + " given twice");

        seen.push_back (option);

        if (option == "--json")
        {
            if (hasValue)
                return usageError ("match: --json takes no value");

            m.json = true;
            continue;
        }

        // Tested before a value is fetched, so a misspelt option is reported as unknown and not as
        // lacking a value. A new option needs an entry here and a branch in the chain below:
        // without the entry it is refused, without the branch it is accepted and has no effect.
        const bool known = option == "--pickup" || option == "--mic" || option == "--out" || option == "--render"
                           || option == "--plot" || option == "--character" || option == "--length" || option == "--rate"
                           || option == "--noise-correction" || option == "--amount";

        if (! known)
            return usageError ("match: unknown option '" + option + "'");

        if (! hasValue)
        {
            // The next argument is taken as it stands, leading dashes included, so "--amount -5"
            // gets as far as the range check and is refused there.
            if (i + 1 >= args.size())
                return usageError ("match: " + option + " needs a value");

            // Moves the loop past the value, which would otherwise be read as the next option.
            value = args[++i];
        }

        // Catches both "--out=" and an empty argument, before an empty name could resolve to cwd.
        if (value.empty())
            return usageError ("match: " + option + " needs a value");

        // The first file fills the single field and later ones are appended; emplace_back runs
        // only when the field is already set. Pickups P1, P2, P3 end as pickup = P1 and
        // morePickups = { P2, P3 }. Microphones are sorted the same way, so takes pair up by
        // position among their own kind, however the two options are interleaved.
        if (option == "--pickup")
            (m.pickup == juce::File() ? m.pickup : m.morePickups.emplace_back()) = path (value);
        else if (option == "--mic")
            (m.mic == juce::File() ? m.mic : m.moreMics.emplace_back()) = path (value);
        else if (option == "--out")
            m.out = path (value);
        else if (option == "--render")
            m.render = path (value);
        else if (option == "--plot")
            m.plot = path (value);
        else if (option == "--character")
        {
            // These numbers must agree with characterName and with the levels 0 to 2 that the
            // output check below runs through.
            if (value == "direct") m.character = 0;
            else if (value == "natural") m.character = 1;
            else if (value == "roomy") m.character = 2;
            else if (value == "all") m.character = characterAll;
            else return usageError ("match: --character must be direct, natural, roomy or all (not '" + value + "')");
        }
        else if (option == "--length")
        {
            if (! parseChoice (value, { 1024, 2048, 4096, 8192 }, m.length))
                return usageError ("match: --length must be 1024, 2048, 4096 or 8192 (not '" + value + "')");
        }
        else if (option == "--noise-correction")
        {
            if (value == "on") m.noiseCorrection = true;
            else if (value == "off") m.noiseCorrection = false;
            else return usageError ("match: --noise-correction must be on or off (not '" + value + "')");
        }
        else if (option == "--amount")
        {
            // strtod stops at the first character it cannot use: end at the start means no number
            // at all, and anything left over, as in "80%", is refused. The range is written as a
            // negated "inside" test because strtod also reads "nan", for which every comparison is
            // false; "v < 0 || v > 150" would let it through.
            char* end = nullptr;
            const double v = std::strtod (value.c_str(), &end);

            if (end == value.c_str() || *end != '\0' || ! (v >= 0.0 && v <= 150.0))
                return usageError ("match: --amount must be a percentage from 0 to 150 (not '" + value + "')");

            m.amountPercent = v;
        }
        else if (option == "--rate")
        {
            // parseChoice fills an int while m.rate is a double, hence the step in between.
            // Without --rate, m.rate keeps its 0.
            int rate = 0;
            if (! parseChoice (value, { 44100, 48000, 96000 }, rate))
                return usageError ("match: --rate must be 44100, 48000 or 96000 (not '" + value + "')");
            m.rate = rate;
        }
    }

    // Pointers avoid copying the files into the list. When several are missing, the first in this
    // order is the one reported.
    for (const auto& [file, option] : { std::pair { &m.pickup, "--pickup" }, std::pair { &m.mic, "--mic" }, std::pair { &m.out, "--out" } })
        if (*file == juce::File())
            return usageError (std::string ("match: ") + option + " is required");

    // The first pair is known to be complete here, so comparing the further takes is enough. Two
    // pickups and one microphone give sizes 1 and 0 and are refused.
    if (m.morePickups.size() != m.moreMics.size())
        return usageError ("match: give one --mic for each --pickup (one pair per take)");

    // Every output must be a file of its own: never one of the recordings,
    // never another output.
    std::vector<juce::File> outputs;
    const bool all = m.character == characterAll;

    // One character adds one file, "all" adds three. With "all", the plain --out name is not in
    // the list because it only serves to build the others, so it may even be the name of a
    // recording.
    for (int level = 0; level < 3; ++level)
        if (all || level == m.character)
            outputs.push_back (irFileFor (m.out, level, all));

    for (const auto& f : { m.render, m.plot })
        if (f != juce::File())
            outputs.push_back (f);

    for (size_t a = 0; a < outputs.size(); ++a)
    {
        // Checked here, before any work: a folder would otherwise be found
        // out only when the results are moved into place.
        if (outputs[a].isDirectory())
            return usageError ("match: the output " + outputs[a].getFullPathName().toStdString() + " is a folder; give a file name");

        // Compares paths, which `path` has already made full ones, so a relative and an absolute
        // spelling of the same name are found equal.
        const auto isInput = [&m] (const juce::File& f) {
            return f == m.pickup || f == m.mic || std::find (m.morePickups.begin(), m.morePickups.end(), f) != m.morePickups.end()
                   || std::find (m.moreMics.begin(), m.moreMics.end(), f) != m.moreMics.end();
        };

        if (isInput (outputs[a]))
            return usageError ("match: the output " + outputs[a].getFullPathName().toStdString() + " would overwrite an input file");

        // Starting after a compares each pair once. Since the list holds the expanded names,
        // "--character all --out a.wav --render a-roomy.wav" is caught here.
        for (size_t b = a + 1; b < outputs.size(); ++b)
            if (outputs[a] == outputs[b])
                return usageError ("match: two outputs are the same file " + outputs[a].getFullPathName().toStdString());
    }

    return result;
}

// The limits and defaults in these texts are typed in by hand, not taken from parse or
// MatchOptions, so a change there, such as a new length or amount limit, has to be repeated here.
std::string helpText (const std::string& topic)
{
    if (topic == "match")
        return "Usage: velorin match --pickup DI --mic MIC --out IR.wav [options]\n"
               "\n"
               "Learns the tone of the microphone recording MIC from the pickup recording DI\n"
               "(the same performance, recorded at the same time), fits the matching impulse\n"
               "response and writes it as a mono 32-bit float WAV. Recordings from two\n"
               "recorders started up to 2 s apart are aligned first (the report says by how\n"
               "much); a stereo pickup is taken as its channels' mean, a stereo microphone as\n"
               "the power average of its two channels.\n"
               "\n"
               "Options:\n"
               "  --pickup FILE      pickup (DI) recording (WAV, AIFF, FLAC or Ogg)\n"
               "  --mic FILE         microphone recording of the same performance\n"
               "                     (--pickup and --mic again: one more take; every take is\n"
               "                     judged on its own, one refused is left out, the others\n"
               "                     count, each weighted by its frames)\n"
               "  --out FILE         impulse response to write (not a folder)\n"
               "  --character C      direct, natural (default), roomy, or all: writes\n"
               "                     NAME-direct.wav, NAME-natural.wav and NAME-roomy.wav\n"
               "                     beside FILE (NAME is FILE without its extension)\n"
               "  --length N         IR length in samples: 1024, 2048, 4096 (default) or 8192\n"
               "  --amount PERCENT   how much of the match the IRs and the render hold: 0 (the pickup\n"
               "                     unchanged) to 150 (exaggerated); default 100\n"
               "  --rate R           IR sample rate: 44100, 48000 or 96000 (default: the\n"
               "                     recordings' rate when it is one of these, else 48000)\n"
               "  --render FILE      also write the pickup as it sounds through the live\n"
               "                     4096-sample match (natural for 'all'), at the\n"
               "                     recordings' rate, mono 32-bit float WAV\n"
               "  --plot FILE        also draw the match as a 900 x 600 PNG: the pickup and\n"
               "                     microphone spectra, the transfer function, the response\n"
               "                     of each IR file and the report's per-band difference,\n"
               "                     on the axes and in the colours of the plug-in's window\n"
               "  --noise-correction on|off\n"
               "                     on (default): match the microphone with its estimated\n"
               "                     noise floor removed, so that its hiss is not copied onto\n"
               "                     the pickup; off: match its plain power\n"
               "  --json             print the report as one JSON object on stdout\n"
               "  -h, --help         show this help\n"
               "\n"
               "The report (stdout) gives the lag between the recordings, the frames used,\n"
               "their coherence (how much the two have in common, 0 to 1, over 100 Hz - 5 kHz),\n"
               "the fit time and, for each IR file written, the pickup through that IR minus\n"
               "the microphone per third-octave band and its RMS. With the noise correction on,\n"
               "the microphone is taken with its estimated noise removed; '*' marks bands\n"
               "where it was within 6 dB of its noise floor. Progress goes to stderr.\n"
               "\n"
               "The run fails, writing nothing, when the microphone recording is silent\n"
               "(below -90 dBFS RMS) or when the coherence is below 0.30: then the two files\n"
               "are not of the same take (or not aligned within 2047 samples), and no match\n"
               "could be trusted. Below 0.70 it warns on stderr and goes on; a pair of the\n"
               "same take, even with a noisy microphone, gives 0.9 or more.\n"
               "\n"
               "Files: only the IR file(s), the --render file and the --plot file are written,\n"
               "and only at the end, once every one of them has been written completely: each\n"
               "is first written under a hidden temporary name (.NAME.velorin-new-...) beside\n"
               "its target, then all are moved into place together, replacing files of the same\n"
               "names. If that last step fails, every file is put back as it was. On a failure,\n"
               "or when the run is interrupted (Ctrl-C, SIGINT, SIGTERM or SIGHUP), the\n"
               "temporaries are removed and no file is written or replaced.\n"
               "\n"
               "Exit status: 0 success, 1 the match failed, 2 bad command line; an\n"
               "interrupted run ends by its signal.\n";

    if (topic == "demo")
        return "Usage: velorin demo DIR\n"
               "\n"
               "Writes DIR/pickup.wav and DIR/mic.wav: 30 s of synthetic plucked strings at\n"
               "48 kHz as a pickup would record them, and as a microphone would (body and\n"
               "room colouring, a little later). Always the same files; DIR is created when\n"
               "needed. Both files replace files of the same names only once both are\n"
               "written; on a failure or an interrupt neither is written or replaced.\n"
               "Try: velorin match --pickup DIR/pickup.wav --mic DIR/mic.wav --out ir.wav\n";

    // Reached for the empty topic and also for any name not handled above.
    return "Usage: velorin COMMAND [options]\n"
           "\n"
           "Matches a pickup recording to a microphone recording without a host.\n"
           "\n"
           "Commands:\n"
           "  match      fit the impulse response that makes the pickup sound like the microphone\n"
           "  demo DIR   write a synthetic pickup/microphone pair to try it on\n"
           "\n"
           "  -h, --help   show this help\n"
           "  --version    show the version\n"
           "\n"
           "Run 'velorin COMMAND --help' for the options of a command.\n";
}

// Starting from a std::string makes each + join text; two plain literals cannot be added.
std::string versionText()
{
    return std::string ("velorin ") + VELORIN_VERSION + "\n";
}
} // namespace Cli
