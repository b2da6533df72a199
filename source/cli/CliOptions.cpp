#include "CliOptions.h"

#include <cstdlib>

namespace velorin::cli
{
namespace
{
ParseResult usageError (const std::string& message)
{
    ParseResult r;
    r.ok = false;
    r.exitCode = exitUsage;
    r.message = message;
    return r;
}

bool isHelp (const std::string& a)
{
    return a == "--help" || a == "-h";
}

// A whole decimal number in the set of allowed values; nothing else.
bool parseChoice (const std::string& text, std::initializer_list<int> allowed, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;

    const int v = std::atoi (text.c_str());

    for (int a : allowed)
        if (a == v)
        {
            value = v;
            return true;
        }

    return false;
}
} // namespace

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
    if (! all)
        return out;

    const auto extension = out.getFileExtension().isEmpty() ? juce::String (".wav") : out.getFileExtension();
    return out.getSiblingFile (out.getFileNameWithoutExtension() + "-" + characterName (level) + extension);
}

ParseResult parse (const std::vector<std::string>& args, const juce::File& cwd)
{
    ParseResult result;
    result.ok = true;

    if (args.empty())
        return usageError ("no command given (try 'velorin --help')");

    const auto& name = args[0];

    if (isHelp (name))
        return result;  // Kind::help, the program's help

    if (name != "match" && name != "demo")
        return usageError ("unknown command '" + name + "' (try 'velorin --help')");

    for (size_t i = 1; i < args.size(); ++i)
        if (isHelp (args[i]))
        {
            result.command.helpTopic = name;
            return result;
        }

    const auto path = [&cwd] (const std::string& p) { return cwd.getChildFile (juce::String (p)); };

    if (name == "demo")
    {
        if (args.size() < 2)
            return usageError ("demo: missing the output folder (velorin demo DIR)");

        if (args.size() > 2)
            return usageError ("demo: unexpected argument '" + args[2] + "'");

        if (args[1].empty() || args[1][0] == '-')
            return usageError ("demo: unknown option '" + args[1] + "'");

        result.command.kind = Command::Kind::demo;
        result.command.demoDir = path (args[1]);
        return result;
    }

    auto& m = result.command.match;
    result.command.kind = Command::Kind::match;
    std::vector<std::string> seen;

    for (size_t i = 1; i < args.size(); ++i)
    {
        std::string option = args[i], value;
        bool hasValue = false;

        if (option.rfind ("--", 0) != 0)
            return usageError ("match: unexpected argument '" + option + "'");

        if (const auto eq = option.find ('='); eq != std::string::npos)
        {
            value = option.substr (eq + 1);
            option = option.substr (0, eq);
            hasValue = true;
        }

        for (const auto& s : seen)
            if (s == option)
                return usageError ("match: " + option + " given twice");

        seen.push_back (option);

        if (option == "--json")
        {
            if (hasValue)
                return usageError ("match: --json takes no value");

            m.json = true;
            continue;
        }

        const bool known = option == "--pickup" || option == "--mic" || option == "--out" || option == "--render"
                           || option == "--character" || option == "--length" || option == "--rate"
                           || option == "--noise-correction";

        if (! known)
            return usageError ("match: unknown option '" + option + "'");

        if (! hasValue)
        {
            if (i + 1 >= args.size())
                return usageError ("match: " + option + " needs a value");

            value = args[++i];
        }

        if (value.empty())
            return usageError ("match: " + option + " needs a value");

        if (option == "--pickup")
            m.pickup = path (value);
        else if (option == "--mic")
            m.mic = path (value);
        else if (option == "--out")
            m.out = path (value);
        else if (option == "--render")
            m.render = path (value);
        else if (option == "--character")
        {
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
        else if (option == "--rate")
        {
            int rate = 0;
            if (! parseChoice (value, { 44100, 48000, 96000 }, rate))
                return usageError ("match: --rate must be 44100, 48000 or 96000 (not '" + value + "')");
            m.rate = rate;
        }
    }

    for (const auto& [file, option] : { std::pair { &m.pickup, "--pickup" }, std::pair { &m.mic, "--mic" }, std::pair { &m.out, "--out" } })
        if (*file == juce::File())
            return usageError (std::string ("match: ") + option + " is required");

    // Every output must be a file of its own: never one of the recordings,
    // never another output.
    std::vector<juce::File> outputs;
    const bool all = m.character == characterAll;

    for (int level = 0; level < 3; ++level)
        if (all || level == m.character)
            outputs.push_back (irFileFor (m.out, level, all));

    if (m.render != juce::File())
        outputs.push_back (m.render);

    for (size_t a = 0; a < outputs.size(); ++a)
    {
        if (outputs[a] == m.pickup || outputs[a] == m.mic)
            return usageError ("match: the output " + outputs[a].getFullPathName().toStdString() + " would overwrite an input file");

        for (size_t b = a + 1; b < outputs.size(); ++b)
            if (outputs[a] == outputs[b])
                return usageError ("match: two outputs are the same file " + outputs[a].getFullPathName().toStdString());
    }

    return result;
}

std::string helpText (const std::string& topic)
{
    if (topic == "match")
        return "Usage: velorin match --pickup DI --mic MIC --out IR.wav [options]\n"
               "\n"
               "Learns the tone of the microphone recording MIC from the pickup recording DI\n"
               "(the same performance, recorded at the same time), fits the matching impulse\n"
               "response and writes it as a mono 32-bit float WAV. Prints a report of the\n"
               "match: the lag between the recordings, the frames used, the fit time and, per\n"
               "third-octave band, the matched pickup's level minus the microphone's (with\n"
               "its estimated noise removed unless --noise-correction is off; '*' marks bands\n"
               "where the microphone was within 6 dB of its noise floor).\n"
               "\n"
               "Options:\n"
               "  --pickup FILE      pickup (DI) recording (WAV, AIFF, FLAC or Ogg)\n"
               "  --mic FILE         microphone recording of the same performance\n"
               "  --out FILE         impulse response to write\n"
               "  --character C      direct, natural (default), roomy, or all: writes\n"
               "                     NAME-direct.wav, NAME-natural.wav and NAME-roomy.wav\n"
               "  --length N         IR length in samples: 1024, 2048, 4096 (default) or 8192\n"
               "  --rate R           IR sample rate: 44100, 48000 or 96000 (default: the\n"
               "                     recordings' rate when it is one of these, else 48000)\n"
               "  --render FILE      also write the pickup as it sounds with the match\n"
               "                     (natural for 'all'), at the recordings' rate, 32-bit float\n"
               "  --noise-correction on|off\n"
               "                     on (default): match the microphone with its estimated\n"
               "                     noise floor removed, so that its hiss is not copied onto\n"
               "                     the pickup; off: match its plain power\n"
               "  --json             print the report as one JSON object on stdout\n"
               "  -h, --help         show this help\n"
               "\n"
               "Progress goes to stderr. Exit status: 0 success, 1 the match failed,\n"
               "2 bad command line. Nothing is written unless everything succeeds.\n";

    if (topic == "demo")
        return "Usage: velorin demo DIR\n"
               "\n"
               "Writes DIR/pickup.wav and DIR/mic.wav: 30 s of synthetic plucked strings at\n"
               "48 kHz as a pickup would record them, and as a microphone would (body and\n"
               "room colouring, a little later). Always the same files; DIR is created when\n"
               "needed. Try: velorin match --pickup DIR/pickup.wav --mic DIR/mic.wav --out ir.wav\n";

    return "Usage: velorin COMMAND [options]\n"
           "\n"
           "Matches a pickup recording to a microphone recording without a host.\n"
           "\n"
           "Commands:\n"
           "  match      fit the impulse response that makes the pickup sound like the microphone\n"
           "  demo DIR   write a synthetic pickup/microphone pair to try it on\n"
           "\n"
           "Run 'velorin COMMAND --help' for the options of a command.\n";
}
} // namespace velorin::cli
