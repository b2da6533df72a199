#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cmath>
#include <utility>
#include <vector>

class VelorinProcessor;

// The axes shared by the spectrum display and the EQ curve editor, for a view
// `width` by `height` pixels: frequency logarithmic over three decades from
// 20 Hz at the left edge to 20 kHz at the right, level linear from +18 dB at the
// top to -36 dB at the bottom (0 dB one third down). Painting, hit-testing,
// dragging and the tests all map through here.
struct SpectrumAxes
{
    static constexpr float minFreq = 20.0f, maxFreq = 20000.0f;
    static constexpr float topDb = 18.0f, bottomDb = -36.0f;
    static constexpr float log10MinFreq = 1.30103f;   // log10 (20)

    float width = 0.0f, height = 0.0f;

    // Frequency at x, unclamped (positions outside the view map on).
    float freqAtX (float x) const noexcept { return std::pow (10.0f, x / width * 3.0f + log10MinFreq); }

    // x of a frequency, which is first clamped to 20 Hz..20 kHz.
    float xForFreq (float f) const noexcept
    {
        const float clamped = f < minFreq ? minFreq : (f > maxFreq ? maxFreq : f);
        return (std::log10 (clamped) - log10MinFreq) * width / 3.0f;
    }

    // Level at y, unclamped.
    float dbAtY (float y) const noexcept { return y / height * (bottomDb - topDb) + topDb; }

    // y of a level, unclamped.
    float yForDb (float d) const noexcept { return (d - topDb) / (bottomDb - topDb) * height; }
};

// The drawing of the spectrum view, in the coordinates of a view `axes.width`
// by `axes.height` with its origin at the top left: the editor's display paints
// through these, and so do pictures drawn off-screen (`velorin match --plot`),
// so that both always agree.
namespace SpectrumDrawing
{
// The background, the frequency and level grid with their labels, and the
// brighter 0 dB line.
void drawGrid (juce::Graphics& g, const SpectrumAxes& axes);

// Fill and line of one power spectrum of `numBins` bins (linear power per bin
// of a transform of 2 * (numBins - 1) points at `sampleRate`), on the display's
// scale: each pixel column reads the one bin under it, 10 log10 (p) - 40 dB,
// held inside the view.
void drawSpectrum (juce::Graphics& g, const SpectrumAxes& axes, const float* power, int numBins,
                   double sampleRate, juce::Colour colour);

// A level curve through the points (frequencyHz[i], levelDb[i]) that lie from
// 20 Hz to 20 kHz, joined by straight lines; levels are not clamped (the view
// clips them), and where the curve leaves the view drawClipMarks shows it. With
// `dashes` (alternating on and off lengths) the line is dashed.
void drawLevelCurve (juce::Graphics& g, const SpectrumAxes& axes, const float* frequencyHz, const float* levelDb,
                     size_t count, juce::Colour colour, float thickness, const std::vector<float>& dashes = {});

// Where a level curve leaves the view: over each stretch above +18 dB (below
// -36 dB) a bar of `colour` along the top (bottom) edge, and under (over) the
// bar's middle the level the stretch reaches. drawLevelCurve draws these for
// every curve.
constexpr float clipBarHeight = 3.0f;
void drawClipMarks (juce::Graphics& g, const SpectrumAxes& axes, const float* frequencyHz, const float* levelDb, size_t count,
                    juce::Colour colour);

// The transfer function as the display draws it: transferColor at alpha 0xcc,
// 2 pixels thick.
void drawTransferFunction (juce::Graphics& g, const SpectrumAxes& axes, const std::vector<float>& frequencyHz,
                           const std::vector<float>& magnitudeDb);
} // namespace SpectrumDrawing

// What the pickup goes through, as the main view draws it: at each frequency
// of `frequencyHz` (log-spaced over the view), the level in dB of each
// character's response at the current match amount, and of the chosen
// character's followed by the EQ. Computed from the responses and the EQ
// coefficients the audio path plays. Message thread.
struct HeardCurves
{
    std::vector<float> frequencyHz;
    std::array<std::vector<float>, 3> characterDb;
    std::vector<float> combinedDb;
    int chosen = 1;

    // The match's part (characterDb) for the processor's responses at its
    // current amount; empty without fitted responses.
    static HeardCurves ofMatch (const VelorinProcessor& p, int points = 480);

    // Fills combinedDb from characterDb[chosen] and the processor's EQ.
    void addEq (const VelorinProcessor& p);
};

// The live pickup and microphone spectra over a frequency and level grid, and
// the transfer function once a match exists. No timer and no mouse handling:
// the editor repaints it while it is shown, and each paint takes the newest
// analyzer frame.
class SpectrumDisplay : public juce::Component
{
public:
    static constexpr int numBins = 4097;

    explicit SpectrumDisplay (VelorinProcessor& p);
    ~SpectrumDisplay() override;

    void paint (juce::Graphics& g) override;

    // Fill and line of one power spectrum (linear power per analyzer bin).
    void drawSpectrum (juce::Graphics& g, const std::array<float, numBins>& spectrum, juce::Colour colour);

    VelorinProcessor& processorRef;
    std::array<float, numBins> pickupSpectrum {};   // last frame taken from the analyzer
    std::array<float, numBins> micSpectrum {};

    // Whether the last paint showed the training's averaged spectra (a match,
    // and no live signal for liveHoldSeconds) rather than the live ones.
    bool showingTrainingSpectra = false;
    static constexpr double liveHoldSeconds = 1.0;
    static constexpr const char* trainingSpectraCaption = "Pickup and microphone as averaged in training";

    // The curves the last paint drew (empty without a match).
    HeardCurves curves;

private:
    SpectrumAxes axes() const noexcept { return { (float) getWidth(), (float) getHeight() }; }

    // What `curves` were computed from: the responses, the amount and the
    // chosen character.
    const float* curvesFrom = nullptr;
    float curvesAmount = -1.0f;
    int curvesLevel = -1;

    double lastLiveSignal = -1.0e9;   // when a live frame last carried signal (seconds)

    // The training spectra smoothed, and which arrays they were made from.
    std::vector<float> smoothedPickup, smoothedMic;
    std::pair<const float*, const float*> smoothedFrom { nullptr, nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumDisplay)
};
