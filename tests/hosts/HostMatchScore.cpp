// Scores the match a host saved against the recorded guitar pair's truth.
//
//   velorin_host_match_score <saved state> <guitar-pair folder> <limit in dB> [band 1 gain in dB]
//
// The saved state is what a host wrote to disk: an Ardour session file (the
// VST3 build's chunk, standard base64 in <chunk>), or an LV2 state file (the
// block in the framework's base64 form after "StateString"). The match is read
// from the block, its Direct response scored per third octave against
// truth.json as the pair's README says; prints the bands and the RMS, and
// fails when the RMS is above the limit or there is no match in the state.
// With a gain given, the state must also have band 1 switched on at that gain.
#include "LearnedMatch.h"
#include "TruthScore.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

// A parameter's value in the block's XML (the saved parameters), or NaN.
double savedParameter (const juce::MemoryBlock& block, const juce::String& id)
{
    // The XML runs from its declaration to the zero that ends it.
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto* end = bytes + block.getSize();
    const auto* start = std::search (bytes, end, "<?xml", "<?xml" + 5);
    const auto text = juce::String::fromUTF8 (start, (int) (std::find (start, end, '\0') - start));
    const auto key = "id=\"" + id + "\" value=\"";
    const int at = text.indexOf (key);
    return at < 0 ? std::nan ("") : text.substring (at + key.length()).upToFirstOccurrenceOf ("\"", false, false).getDoubleValue();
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
    if (argc != 4 && argc != 5)
    {
        std::fprintf (stderr, "usage: velorin_host_match_score <saved state> <guitar-pair folder> <limit in dB> [band 1 gain in dB]\n");
        return 2;
    }

    const juce::File saved (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto truthFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getChildFile ("truth.json");
    const double limit = std::atof (argv[3]);

    if (! truthFile.existsAsFile())
    {
        std::fprintf (stderr, "no truth.json in %s\n", argv[2]);
        return 77;
    }

    const auto block = readSavedBlock (saved.loadFileAsString());
    bool bandAsExpected = true;

    if (argc == 5)
    {
        const double active = savedParameter (block, "band0_active"), gain = savedParameter (block, "band0_gain");
        bandAsExpected = active >= 0.5 && std::abs (gain - std::atof (argv[4])) < 0.01;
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

    std::printf ("Direct match (%d samples at %.0f Hz) minus truth per third octave (dB):", (int) direct.size(),
                 match->spectra.sampleRate);
    for (size_t b = 0; b < matchDb.size() && b < truthDb.size(); ++b)
        std::printf ("%s %6.0f %+5.2f", b % 6 == 0 ? "\n" : "",
                     1000.0 * std::pow (2.0, (truthscore::firstBand + (int) b) / 3.0), matchDb[b] - truthDb[b]);
    std::printf ("\nRMS %.2f dB (limit %.2f)\n", rms, limit);

    return rms <= limit && bandAsExpected ? 0 : 1;
}
