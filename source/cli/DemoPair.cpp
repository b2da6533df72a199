/*
 * Synthesises a pickup recording, derives a microphone recording from it and writes both as mono
 * 24-bit WAV files. writePair runs the whole job: makePair gets the strings from pluckedStrings,
 * colours a copy with filters, adds delayed reflections and hiss, and levels both signals. The
 * files then go through StagedOutputs, which has to be committed after both writers are closed.
 */
#include "DemoPair.h"
#include "StagedOutputs.h"

#include "EqBiquad.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace DemoPair
{
// Each string is a loop of noise that is smoothed a little on every pass, the Karplus-Strong
// method. A note starts every 0.3 s on the next of six strings, so at 48 kHz one rings for up to 6
// x 14400 samples before it is replaced. The rate must give a noteLength of at least 1, as i is
// taken modulo it. All random numbers come from one generator, so changing the order of the draws
// changes the whole signal.
std::vector<float> pluckedStrings (int numSamples, double rate, juce::int64 seed)
{
    juce::Random r (seed);
    std::vector<float> out ((size_t) std::max (numSamples, 0), 0.0f);
    const double fundamentals[] = { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6, 440.0, 659.3 };
    std::vector<std::vector<float>> strings (6);
    std::vector<size_t> positions (6, 0);
    const int noteLength = (int) (0.3 * rate);

    for (int i = 0; i < numSamples; ++i)
    {
        if (i % noteLength == 0)
        {
            const auto s = (size_t) ((i / noteLength) % 6);
            const double f0 = fundamentals[r.nextInt (8)];
            // The loop's length sets the pitch: 110 Hz at 48 kHz gives 436 samples.
            strings[s].assign ((size_t) std::lround (rate / f0), 0.0f);
            for (auto& v : strings[s])
                v = 0.5f * (2.0f * r.nextFloat() - 1.0f);
            positions[s] = 0;
        }

        float y = 0.002f * (2.0f * r.nextFloat() - 1.0f);
        for (size_t s = 0; s < strings.size(); ++s)
        {
            auto& line = strings[s];
            if (line.empty())
                continue;
            const size_t k = positions[s], next = (k + 1) % line.size();
            const float v = line[k];
            // Averaging with the next sample dulls high partials faster than low ones, and 0.996
            // makes the whole note die away.
            line[k] = 0.996f * 0.5f * (v + line[next]);
            positions[s] = next;
            y += v;
        }
        out[(size_t) i] = 0.3f * y;
    }

    return out;
}

namespace
{
// A silent signal is left alone, as there is no peak to divide by.
void normalise (std::vector<float>& x, float peak)
{
    float m = 0.0f;
    for (auto v : x)
        m = std::max (m, std::abs (v));
    if (m > 0.0f)
        for (auto& v : x)
            v *= peak / m;
}

bool write24BitWav (const juce::File& file, const std::vector<float>& x)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;

    // The writer owns the stream from here on. Released any earlier, the stream would leak when no
    // writer could be made.
    stream.release();
    const float* channels[] = { x.data() };
    const bool written = writer->writeFromFloatArrays (channels, 1, (int) x.size());
    // Destroying the writer completes the WAV header and closes the file, which must happen before
    // the file is moved.
    writer.reset();
    return written;
}
} // namespace

Pair makePair (int numSamples)
{
    Pair pair;
    pair.pickup = pluckedStrings (numSamples, sampleRate);

    // The body through the same peaking section the EQ runs.
    std::vector<float> body = pair.pickup;
    const BandParameters curve[] = {
        { 105.0f, 8.0f, 5.0f },    // air resonance
        { 220.0f, 3.0f, 2.0f },    // top plate
        { 600.0f, -5.0f, 1.2f },   // boxy region, quieter at the microphone
        { 2500.0f, 4.0f, 2.0f },   // presence
        { 9000.0f, -8.0f, 0.7f },  // the piezo's sheen, which the air does not carry
    };

    // The bands run in series, each working in place on the output of the one before, with cleared
    // memories of its own.
    for (const auto& band : curve)
    {
        BandBiquad filter;
        filter.setDesign (band, (float) sampleRate);
        filter.resetMemories();
        filter.process (body.data(), (int) body.size());
    }

    // Direct sound plus early reflections (floor, walls), all well inside the
    // length of a fitted response; then the microphone's own hiss.
    struct Tap { double ms; float gain; };
    const Tap taps[] = { { 0.0, 1.0f }, { 3.1, 0.30f }, { 5.7, -0.18f }, { 9.4, 0.14f }, { 14.2, 0.09f }, { 22.5, 0.06f } };
    const auto n = (int) body.size();
    pair.mic.assign ((size_t) n, 0.0f);
    juce::Random hiss (7);

    for (int i = 0; i < n; ++i)
    {
        float y = 0.0f;
        for (const auto& t : taps)
        {
            // Looks back by the common delay plus the tap's own: 3.1 ms at 48 kHz is 149 samples.
            // Negative positions lie before the recording and add nothing, so the microphone
            // starts with hiss alone.
            const int j = i - micDelaySamples - (int) std::lround (t.ms * sampleRate / 1000.0);
            if (j >= 0)
                y += t.gain * body[(size_t) j];
        }
        pair.mic[(size_t) i] = y + 0.0005f * (2.0f * hiss.nextFloat() - 1.0f);
    }

    // Each signal is scaled by its own peak, so the level difference between them is not kept.
    normalise (pair.pickup, 0.5f);
    normalise (pair.mic, 0.5f);
    return pair;
}

// Returns an empty string on success, otherwise the message to show.
juce::String writePair (const juce::File& dir)
{
    if (dir.existsAsFile())
        return "Not a folder: " + dir.getFullPathName();

    if (! dir.isDirectory() && dir.createDirectory().failed())
        return "Could not create folder " + dir.getFullPathName();

    const auto pair = makePair();
    const auto pickupFile = dir.getChildFile ("pickup.wav"), micFile = dir.getChildFile ("mic.wav");

    // Both are written under temporary names beside their targets and moved
    // into place only when both succeeded, so a failure or an interrupt
    // leaves the folder as it was.
    Cli::StagedOutputs outputs;
    const auto pickupTemp = outputs.stage (pickupFile), micTemp = outputs.stage (micFile);

    // The order matters: each step runs only if those before it succeeded, so commit is reached
    // only with both files fully written. An empty File means failure from stage but success from
    // commit.
    if (pickupTemp == juce::File() || micTemp == juce::File() || ! write24BitWav (pickupTemp, pair.pickup)
        || ! write24BitWav (micTemp, pair.mic) || outputs.commit() != juce::File())
        return "Could not write the demo files in " + dir.getFullPathName();

    return {};
}
} // namespace DemoPair
