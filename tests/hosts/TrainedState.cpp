// Makes what the host tests restore: a state saved by a processor trained on
// the recorded guitar pair (file training and the live fit, as the standalone
// application does it), and the output of that match for a stretch of the
// pickup, from a new processor restored from the state.
//
//   velorin_trained_state <guitar-pair folder> <output folder>
//
// Writes state.bin (the block), state.base64 (the same in the framework's
// base64 form, as the LV2 wrapper stores it), pickup.f32 and reference.f32
// (mono float samples). Exits with 77 when the recordings are missing.
#include "FileTraining.h"
#include "PluginProcessor.h"
#include "cli/MessagePump.h"

#include <cstdio>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int inputLength = 2 * 48000;

bool writeFloats (const juce::File& file, const std::vector<float>& x)
{
    return file.replaceWithData (x.data(), x.size() * sizeof (float));
}

// Blocks of `input` (on both channels) through p; channel 0 of the output.
std::vector<float> run (VelorinProcessor& p, const std::vector<float>& input)
{
    std::vector<float> out;
    juce::MidiBuffer midi;

    for (size_t start = 0; start < input.size(); start += block)
    {
        const int n = (int) std::min<size_t> (block, input.size() - start);
        juce::AudioBuffer<float> b (2, n);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, input.data() + start, n);
        p.processBlock (b, midi);
        out.insert (out.end(), b.getReadPointer (0), b.getReadPointer (0) + n);
    }

    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: velorin_trained_state <guitar-pair folder> <output folder>\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File pair (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const auto pickupFile = pair.getChildFile ("pickup.wav"), micFile = pair.getChildFile ("mic.wav");

    if (! pickupFile.existsAsFile() || ! micFile.existsAsFile())
    {
        std::fprintf (stderr, "no recorded pair in %s: nothing made\n", pair.getFullPathName().toRawUTF8());
        return 77;
    }

    out.createDirectory();
    std::vector<float> pickup;

    {
        VelorinProcessor trained;
        trained.prepareToPlay (rate, block);
        const auto status = FileTraining::trainFromFiles (trained, pickupFile, micFile);

        if (status.isError || ! MessagePump::pumpUntil ([&] { return trained.toneMatchActive.load(); }, 120000))
        {
            std::fprintf (stderr, "training failed: %s\n", status.message.toRawUTF8());
            return 1;
        }

        // The tests' input: the first seconds of the pickup recording.
        pickup.assign (trained.pickupRecording.getReadPointer (0), trained.pickupRecording.getReadPointer (0) + inputLength);

        juce::MemoryBlock state;
        trained.getStateInformation (state);

        if (! out.getChildFile ("state.bin").replaceWithData (state.getData(), state.getSize())
            || ! out.getChildFile ("state.base64").replaceWithText (state.toBase64Encoding()))
            return 1;
    }

    // The reference: a new processor restored from the state, settled as the
    // host tests settle theirs (the framework's convolution takes a loaded
    // response on its own thread and swaps it in on a later block).
    juce::MemoryBlock state;
    out.getChildFile ("state.bin").loadFileAsData (state);
    VelorinProcessor restored;
    restored.prepareToPlay (rate, block);
    restored.setStateInformation (state.getData(), (int) state.getSize());

    if (! restored.toneMatchActive.load())
        return 1;

    const std::vector<float> silence ((size_t) rate, 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        juce::Thread::sleep (300);
        run (restored, silence);
    }

    const auto reference = run (restored, pickup);

    if (! writeFloats (out.getChildFile ("pickup.f32"), pickup) || ! writeFloats (out.getChildFile ("reference.f32"), reference))
        return 1;

    std::printf ("wrote %s (state of %d bytes)\n", out.getFullPathName().toRawUTF8(), (int) state.getSize());
    return 0;
}
