#pragma once

// The editor's main view as a user meets it after a match: the real guitar
// pair's spectra in the display ring, its transfer function, EQ bands on the
// curve and one of them selected. Shared by the repaint benchmark and the
// snapshot tool.

#include "FileTraining.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cmath>

namespace editorscene
{
inline juce::File fixtureDir()
{
    return juce::File (VELORIN_FIXTURES_DIR).getChildFile ("guitar-pair");
}

// Trains the processor from the guitar pair and derives its transfer function.
// Returns false when the fixture is missing or unusable.
inline bool trainFromGuitarPair (VelorinProcessor& p)
{
    const auto dir = fixtureDir();
    const auto status = FileTraining::loadRecordings (p, dir.getChildFile ("pickup.wav"), dir.getChildFile ("mic.wav"));

    if (status.isError || p.trainingFrames.load() < 1)
        return false;

    p.generateTransferFunction();   // also starts the fit of the live responses
    return p.transferFunction.valid;
}

// Publishes one display frame from the middle of the loaded recordings (or from
// a coloured noise when there are none).
inline void publishDisplayFrame (VelorinProcessor& p)
{
    const int n = 2 * FFTAnalyzer::frameSize;

    if (p.pickupRecording.getNumSamples() >= 3 * n && p.micRecording.getNumSamples() >= 3 * n)
    {
        const int start = p.pickupRecording.getNumSamples() / 2;
        p.analyzer.pushBlock (p.pickupRecording.getReadPointer (0, start), p.micRecording.getReadPointer (0, start), n);
        return;
    }

    std::vector<float> pickup ((size_t) n), mic ((size_t) n);
    juce::Random r (3);
    float low = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        low += 0.05f * (r.nextFloat() - 0.5f - low);
        pickup[(size_t) i] = 0.3f * (r.nextFloat() - 0.5f) + low;
        mic[(size_t) i] = 0.6f * low + 0.1f * (r.nextFloat() - 0.5f);
    }
    p.analyzer.pushBlock (pickup.data(), mic.data(), n);
}

// A smooth stand-in transfer function for when the fixture is missing.
inline void syntheticTransferFunction (VelorinProcessor& p)
{
    auto& tf = p.transferFunction;
    tf.frequencyHz.resize (FFTAnalyzer::numBins);
    tf.magnitudeDb.resize (FFTAnalyzer::numBins);
    for (int k = 0; k < FFTAnalyzer::numBins; ++k)
    {
        const float f = (float) k * 48000.0f / (float) FFTAnalyzer::frameSize;
        tf.frequencyHz[(size_t) k] = f;
        tf.magnitudeDb[(size_t) k] = 6.0f * std::sin (std::log2 (f + 1.0f)) - 2.0f;
    }
    tf.valid = true;
}

// Writes `count` active bands spread over the spectrum.
inline void setBands (VelorinProcessor& p, int count)
{
    struct B { float freq, gain, q; };
    static const B preset[] = { { 90.0f, 3.0f, 0.8f }, { 250.0f, -4.5f, 1.4f }, { 2800.0f, 2.5f, 1.0f }, { 9000.0f, -3.0f, 0.7f } };

    for (int b = 0; b < count; ++b)
    {
        const B band = count <= 4 ? preset[b % 4]
                                  : B { 30.0f * std::pow (600.0f, (float) b / (float) (count - 1)), (b % 2 == 0 ? 4.0f : -5.0f), 1.5f };
        const auto set = [&] (const char* suffix, float value) {
            auto* param = p.getBandParameter (b, suffix);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        };
        set ("freq", band.freq);
        set ("gain", band.gain);
        set ("q", band.q);
        set ("muted", 0.0f);
        set ("active", 1.0f);
    }
}
} // namespace editorscene
