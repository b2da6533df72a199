#pragma once

// The picture of a match (`velorin match --plot`): the spectra the match was
// learned from, its transfer function, the response of every impulse response
// written and the report's per-band difference, drawn off-screen by the
// editor's own spectrum drawing on its axes and palette, with a legend.

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace Cli
{
struct MatchPlot
{
    // Size of the picture, and where the spectrum view lies in it (the
    // editor's main view is 900 by 400 as well).
    static constexpr int width = 900, height = 600;
    static juce::Rectangle<int> viewArea() { return { 0, 56, 900, 400 }; }

    struct Ir
    {
        std::string character;          // "direct", "natural" or "roomy"
        std::string fileName;
        std::vector<float> samples;     // the file as written
        double sampleRate = 0.0;
        std::vector<double> bandDb;     // pickup through it minus microphone, per MatchReport::bandHz
        double rmsDb = 0.0;
    };

    std::string pickupName, micName;
    double spectraRate = 0.0;           // of the averaged spectra
    std::vector<float> pickupPower;     // averaged over the training, per analyzer bin
    std::vector<float> micPower;        // what the match aimed at (noise removed when corrected)
    bool noiseCorrection = true;
    std::vector<float> transferHz, transferDb;
    std::vector<double> bandHz;
    std::vector<Ir> irs;
    int framesUsed = 0;
    double coherence = 0.0;

    juce::Image draw() const;
};

// The magnitude response of `ir` at `rate` in dB, smoothed per semitone like
// the transfer function, with the frequency of each point.
void smoothedResponse (const std::vector<float>& ir, double rate, std::vector<float>& frequencyHz, std::vector<float>& levelDb);

// Writes `image` as a PNG to `file` (replacing it); false on failure.
bool writePng (const juce::Image& image, const juce::File& file);
} // namespace Cli
