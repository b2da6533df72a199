// libFuzzer target for the saved-state reader: whatever bytes a hostile host or a
// damaged project file hands to setStateInformation, nothing may crash, every
// parameter must stay within its range, the attack character within 0..2, the
// audio path must stay finite, and a block the reader ignores must leave the
// previous state exactly as it was.
//
//   velorin_state_fuzzer -velorin_write_seeds=DIR   writes real saved states as seeds
//   velorin_state_fuzzer [libFuzzer options] DIR     fuzzes, starting from DIR
#include "PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
VelorinProcessor* processor = nullptr;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzzer: %s\n", what);
    std::abort();
}

juce::MemoryBlock saveState()
{
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block;
}

// Real states as the program saves them: fresh, with an attack character, with
// some bands and with every band set.
void writeSeeds (const juce::File& dir)
{
    dir.createDirectory();
    int index = 0;
    const auto write = [&] {
        const auto block = saveState();
        dir.getChildFile ("state-" + juce::String (index++) + ".bin").replaceWithData (block.getData(), block.getSize());
    };

    write();  // the processor is still fresh here

    const auto set = [] (const juce::String& id, float value) {
        auto* param = processor->parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    };

    processor->selectQuackLevel (2);
    set (VelorinProcessor::bandParamID (0, "active"), 1.0f);
    set (VelorinProcessor::bandParamID (0, "freq"), 120.0f);
    set (VelorinProcessor::bandParamID (0, "gain"), -6.5f);
    set (VelorinProcessor::bandParamID (0, "q"), 0.7f);
    write();

    processor->selectQuackLevel (0);
    set ("bypass", 1.0f);
    for (int b = 0; b < VelorinProcessor::numBands; ++b)
    {
        set (VelorinProcessor::bandParamID (b, "active"), 1.0f);
        set (VelorinProcessor::bandParamID (b, "muted"), b % 3 == 0 ? 1.0f : 0.0f);
        set (VelorinProcessor::bandParamID (b, "freq"), 20.0f * std::pow (1000.0f, (float) b / 15.0f));
        set (VelorinProcessor::bandParamID (b, "gain"), -24.0f + 3.2f * (float) b);
        set (VelorinProcessor::bandParamID (b, "q"), 0.1f + 0.6f * (float) b);
    }
    processor->setNoiseCorrection (false);
    processor->setExportSettings (2048, 96000);
    processor->rememberRecordings (juce::File ("/tmp/pickup.wav"), juce::File ("/tmp/mic & \"mic\".wav"));
    write();

    // With a learned match after the XML: one of the live length with fine
    // spectra, and a short one without (a smaller input for the fuzzer).
    for (const auto [length, fine] : { std::pair<int, bool> { 4096, true }, { 64, false } })
    {
        LearnedMatch m;
        const auto bins = (size_t) LearnedMatch::numBins, fineBins = (size_t) LearnedMatch::numFineBins;
        for (size_t k = 0; k < bins; ++k)
        {
            const float p = 1.0e-3f / (1.0f + (float) k / 200.0f);
            m.spectra.pickupPower.push_back (p);
            m.spectra.micPower.push_back (p * (1.0f + 0.5f * std::sin ((float) k * 0.01f)));
            m.spectra.crossRe.push_back (p);
            m.spectra.crossIm.push_back (0.0f);
        }
        if (fine)
        {
            m.spectra.finePickupPower.assign (fineBins, 1.0e-3f);
            m.spectra.fineMicPower.assign (fineBins, 2.0e-3f);
        }
        m.fittedIRs.irLength = length;
        for (int level = 0; level < 3; ++level)
            for (int n = 0; n < length; ++n)
                m.fittedIRs.irs[(size_t) level].push_back (std::exp (-(float) n / (10.0f * (float) (level + 1))) * (n % 2 == 0 ? 1.0f : -0.5f));
        processor->installMatch (std::move (m));
        write();
    }
}

// The blocks that the reader must ignore without looking at the text.
bool isIgnoredHeader (const uint8_t* data, size_t size)
{
    if (size < 9)
        return true;

    uint32_t magic = 0, length = 0;
    std::memcpy (&magic, data, 4);
    std::memcpy (&length, data + 4, 4);
    magic = juce::ByteOrder::swapIfBigEndian (magic);
    length = juce::ByteOrder::swapIfBigEndian (length);
    return magic != 0x21324356 || (int32_t) length < 1;
}

void checkInvariants()
{
    for (auto* p : processor->getParameters())
    {
        const float v = p->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            fail ("a parameter's normalised value is outside 0..1");

        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto& range = ranged->getNormalisableRange();
            const float raw = processor->parameters.getRawParameterValue (ranged->getParameterID())->load();
            if (! std::isfinite (raw) || raw < range.start || raw > range.end)
                fail ("a parameter's value is outside its range");
        }
    }

    const int level = processor->getQuackLevel();
    if (level < 0 || level > 2)
        fail ("the attack character is outside 0..2");

    // A match in effect is always a whole one, with every response usable.
    if (processor->toneMatchActive.load() && ! processor->match.hasResponses())
        fail ("a match in effect has missing or unusable responses");

    for (float x : processor->convolution.irSamples)
        if (! std::isfinite (x))
            fail ("the loaded response holds a non-finite sample");

    // The audio thread reads the restored values on its next block.
    juce::AudioBuffer<float> buffer (2, 64);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (c, i, 0.5f * std::sin (0.3f * (float) i + (float) c));
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                fail ("the audio path produced a non-finite sample");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    // Never destroyed: the framework's shutdown at exit would otherwise run after
    // some of its own statics are gone. Both stay reachable, so no leak is reported.
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceInit);
    processor = new VelorinProcessor();
    processor->prepareToPlay (48000.0, 64);

    const juce::String seedFlag ("-velorin_write_seeds=");
    for (int i = 1; i < *argc; ++i)
    {
        const juce::String arg ((*argv)[i]);
        if (arg.startsWith (seedFlag))
        {
            writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile (arg.fromFirstOccurrenceOf ("=", false, false)));
            std::_Exit (0);
        }
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto before = saveState();

    processor->setStateInformation (data, (int) std::min<size_t> (size, (size_t) std::numeric_limits<int>::max()));
    checkInvariants();

    const auto after = saveState();
    if (isIgnoredHeader (data, size) && after != before)
        fail ("an ignored block changed the state");

    return 0;
}
