// Scores the match a host saved against the recorded guitar pair's truth and,
// when given, against the command-line tool's match of the same pair.
//
//   velorin_host_match_score <saved state> <guitar-pair folder> <limit in dB> [band 1 gain in dB]
//                            [--tool PREFIX LIMIT]
//
// The saved state is what a host wrote to disk: an Ardour session file (the
// VST3 build's chunk, standard base64 in <chunk>), or an LV2 state file (the
// block in the framework's base64 form after "StateString"). The match is read
// from the block, its Direct response scored per third octave against
// truth.json as the pair's README says; prints the bands and the RMS, and
// fails when the RMS is above the limit or there is no match in the state.
// With a gain given, the state must also have band 1 switched on at that gain.
// With --tool, PREFIX-direct.wav, -natural.wav and -roomy.wav are what
// `velorin match --character all --out PREFIX.wav` wrote: each of the host's
// three responses is compared with the tool's of the same character, and the
// host's Direct must be within LIMIT dB RMS of the tool's.
#include "LearnedMatch.h"
#include "TruthScore.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace
{
// The plug-in's block as the host stored it, or an empty block.
juce::MemoryBlock readSavedBlock (const juce::String& text)
{
    juce::MemoryBlock block;

    if (const int chunk = text.indexOf ("<chunk>"); chunk >= 0)
    {
        const auto encoded = text.substring (chunk + 7, text.indexOf (chunk, "</chunk>")).removeCharacters (" \t\r\n");
        juce::MemoryOutputStream out (block, false);
        juce::Base64::convertFromBase64 (out, encoded);
    }
    else if (const int key = text.indexOf ("StateString"); key >= 0)
    {
        const int open = text.indexOfChar (key, '"');
        const int close = text.indexOfChar (open + 1, '"');
        if (open >= 0 && close > open)
            block.fromBase64Encoding (text.substring (open + 1, close));
    }

    return block;
}

// The block's XML (the saved parameters and the training's verdict): from
// its declaration to the zero that ends it.
juce::String savedXml (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto* end = bytes + block.getSize();
    const auto* start = std::search (bytes, end, "<?xml", "<?xml" + 5);
    return juce::String::fromUTF8 (start, (int) (std::find (start, end, '\0') - start));
}

// The number after `key` (which ends with the opening quote) in the XML, or NaN.
double savedNumber (const juce::MemoryBlock& block, const juce::String& key)
{
    const auto text = savedXml (block);
    const int at = text.indexOf (key);
    return at < 0 ? std::nan ("") : text.substring (at + key.length()).upToFirstOccurrenceOf ("\"", false, false).getDoubleValue();
}

// A parameter's value in the saved parameters, or NaN.
double savedParameter (const juce::MemoryBlock& block, const juce::String& id)
{
    return savedNumber (block, "id=\"" + id + "\" value=\"");
}

// The first channel of an impulse-response file, or nothing.
std::vector<float> readResponse (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > 1 << 20)
        return {};
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    rate = reader->sampleRate;
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
}

void printBands (const char* title, const std::vector<double>& a, const std::vector<double>& b)
{
    std::printf ("%s per third octave (dB):", title);
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        std::printf ("%s %6.0f %+5.2f", i % 6 == 0 ? "\n" : "",
                     1000.0 * std::pow (2.0, (truthscore::firstBand + (int) i) / 3.0), a[i] - b[i]);
    std::printf ("\n");
}

// The saved match inside the block (after the parameters' XML), if any.
std::optional<LearnedMatch> findMatch (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    const size_t size = block.getSize();

    for (size_t i = 0; i + 16 <= size; ++i)
    {
        if (! LearnedMatch::startsWithMagic (bytes + i, size - i))
            continue;

        // magic, version, payload size, payload, checksum
        const std::uint32_t payload = (std::uint32_t) bytes[i + 8] | (std::uint32_t) bytes[i + 9] << 8
                                      | (std::uint32_t) bytes[i + 10] << 16 | (std::uint32_t) bytes[i + 11] << 24;
        const size_t total = 12 + (size_t) payload + 4;

        if (total <= size - i)
            if (auto m = LearnedMatch::deserialise (bytes + i, total))
                return m;
    }

    return std::nullopt;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<const char*> args;
    const char* toolPrefix = nullptr;
    double toolLimit = 0.0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--tool") == 0 && i + 2 < argc)
        {
            toolPrefix = argv[i + 1];
            toolLimit = std::atof (argv[i + 2]);
            i += 2;
        }
        else
            args.push_back (argv[i]);
    }

    if (args.size() != 3 && args.size() != 4)
    {
        std::fprintf (stderr, "usage: velorin_host_match_score <saved state> <guitar-pair folder> <limit in dB> [band 1 gain in dB]"
                              " [--tool PREFIX LIMIT]\n");
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File saved (cwd.getChildFile (args[0]));
    const auto truthFile = cwd.getChildFile (args[1]).getChildFile ("truth.json");
    const double limit = std::atof (args[2]);

    if (! truthFile.existsAsFile())
    {
        std::fprintf (stderr, "no truth.json in %s\n", args[1]);
        return 77;
    }

    const auto block = readSavedBlock (saved.loadFileAsString());
    bool bandAsExpected = true;

    if (args.size() == 4)
    {
        const double active = savedParameter (block, "band0_active"), gain = savedParameter (block, "band0_gain");
        bandAsExpected = active >= 0.5 && std::abs (gain - std::atof (args[3])) < 0.01;
        std::printf ("%sband 1 saved %s at %+.1f dB\n", bandAsExpected ? "" : "FAIL ", active >= 0.5 ? "on" : "off", gain);
    }

    const auto match = findMatch (block);

    if (! match)
    {
        std::printf ("FAIL no trained match in %s\n", saved.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto truth = juce::JSON::parse (truthFile);
    const auto truthDb = truthscore::truthBandsDb (truth);
    const auto& direct = match->fittedIRs.irs[(size_t) QuackLevel::Direct];
    const auto matchDb = truthscore::responseBandsDb (direct, match->spectra.sampleRate, truth);
    const double rms = truthscore::rmsDb (matchDb, truthDb);

    std::printf ("Direct match (%d samples at %.0f Hz, microphone %.0f samples late)", (int) direct.size(),
                 match->spectra.sampleRate, savedNumber (block, "lagSamples=\""));
    printBands (" minus truth", matchDb, truthDb);
    std::printf ("RMS %.2f dB (limit %.2f)\n", rms, limit);
    bool asTheTool = true;

    if (toolPrefix != nullptr)
    {
        const auto prefix = cwd.getChildFile (toolPrefix);
        for (auto [level, name] : { std::pair { QuackLevel::Direct, "direct" }, { QuackLevel::Natural, "natural" }, { QuackLevel::Roomy, "roomy" } })
        {
            double toolRate = 0.0;
            const auto tool = readResponse (prefix.getSiblingFile (prefix.getFileName() + "-" + name + ".wav"), toolRate);
            if (tool.empty())
            {
                std::printf ("FAIL the tool's %s response is missing\n", name);
                asTheTool = false;
                continue;
            }
            const auto hostDb = truthscore::responseBandsDb (match->fittedIRs.irs[(size_t) level], match->spectra.sampleRate, truth);
            const auto toolDb = truthscore::responseBandsDb (tool, toolRate, truth);
            double mean = 0.0;
            for (size_t b = 0; b < hostDb.size() && b < toolDb.size(); ++b)
                mean += (hostDb[b] - toolDb[b]) / (double) hostDb.size();
            const double fromTool = truthscore::rmsDb (hostDb, toolDb);
            const std::string title = std::string (name) + " minus the tool's";
            printBands (title.c_str(), hostDb, toolDb);
            const bool checked = level == QuackLevel::Direct;
            std::printf ("%s%s from the tool's: RMS %.3f dB, mean %+.3f dB%s\n", checked && fromTool > toolLimit ? "FAIL " : "",
                         name, fromTool, mean, checked ? juce::String::formatted (" (limit %.2f)", toolLimit).toRawUTF8() : "");
            if (checked && fromTool > toolLimit)
                asTheTool = false;
        }
    }

    return rms <= limit && bandAsExpected && asTheTool ? 0 : 1;
}
