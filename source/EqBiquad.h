#pragma once

#include <array>
#include <cmath>
#include <vector>

// One EQ band as a second-order peaking section. This is the only place the
// peaking filter is designed and run: the audio path and the exported response
// both go through it, and the editor's curve evaluates the same coefficients.

struct BandParameters
{
    float freq = 1000.0f;  // centre frequency, Hz
    float gain = 0.0f;     // dB
    float q = 1.0f;
    bool muted = false;
    int index = -1;        // band number 0..15
};

struct BandBiquad
{
    // Below this gain (dB) a band is treated as flat and runs an identity filter.
    static constexpr float gainThresholdDb = 0.01f;

    // Bands reach 20 kHz, above the Nyquist frequency of rates below 40 kHz, where
    // the cookbook design turns unstable (its poles leave the unit circle). Such a
    // band is designed at this fraction of the sample rate instead: just below
    // Nyquist, where it is still a stable peak of the asked-for gain and Q.
    static constexpr float maxDesignFraction = 0.49f;

    // The centre frequency a band of `freq` is designed at for `sampleRate`.
    static float designFrequency (float freq, float sampleRate) noexcept;

    BandParameters design { 1000.0f, 0.0f, 1.0f, false, -1 };

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    // The recursion's memories, in double precision like the recursion itself
    // (see process), so that splitting a signal into blocks changes nothing.
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    // Stores `params` as the design and computes the coefficients at `sampleRate`:
    // an identity when muted or flat, otherwise the cookbook peaking filter
    // evaluated in single precision. The memories are left untouched.
    void setDesign (const BandParameters& params, float sampleRate) noexcept;

    // Direct form I, in place.
    void process (float* samples, int numSamples) noexcept;

    // Runs a cascade of `numBands` stereo bands over two channels, in place:
    // firsts[k] filters `firstSamples` and seconds[k] filters `secondSamples`,
    // band 0 first. Each channel gets bit for bit what calling process() band
    // after band would give it (the samples are rounded to float between bands
    // just as process() stores them). The two channels run in the two lanes of
    // one SSE2 register, and two bands run sample by sample together, so that
    // their recursions, each bound by the latency of its own previous output,
    // overlap instead of running one after another.
    // On a processor with AVX, four bands at a time run in 256-bit registers
    // (same operations, same results); `allowAvx` false keeps to SSE2, so that
    // tests can compare both on one machine.
    static void processPairCascade (BandBiquad* const* firsts, BandBiquad* const* seconds, int numBands,
                                    float* firstSamples, float* secondSamples, int numSamples,
                                    bool allowAvx = true) noexcept;

    void resetMemories() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    // Linear magnitude of the designed filter at the angular frequency w
    // (radians per sample), given as sin w, cos w, sin 2w and cos 2w so that a
    // caller evaluating many bands at one frequency computes them once. It reads
    // the coefficients setDesign produced, so a drawn response cannot differ from
    // the filter the audio path runs. The sums run in double precision: at low
    // frequencies the terms nearly cancel, and single precision would be off by
    // tenths of a dB there. The denominator's power only guards against a
    // division by zero: for a band near 20 Hz at 96 kHz it is about 1e-12 at
    // the band's own frequency, so any larger floor would bend the curve there.
    double magnitudeAt (double sinW, double cosW, double sin2W, double cos2W) const noexcept
    {
        const double nr = (double) b0 + (double) b1 * cosW + (double) b2 * cos2W;
        const double ni = (double) b1 * sinW + (double) b2 * sin2W;
        const double dr = 1.0 + (double) a1 * cosW + (double) a2 * cos2W;
        const double di = (double) a1 * sinW + (double) a2 * sin2W;
        const double den = dr * dr + di * di;
        return std::sqrt ((nr * nr + ni * ni) / (den > 1.0e-300 ? den : 1.0e-300));
    }
};

// Combined magnitude response of a set of EQ bands, evaluated from the very
// coefficients the audio path's filters get (BandBiquad::setDesign), so the
// drawn curve is what processBlock does. Designs at most 16 bands on the stack;
// allocates nothing.
class EqResponse
{
public:
    static constexpr int maxBands = 16;

    EqResponse (const std::vector<BandParameters>& bands, float sampleRate) noexcept;

    // The product of the band magnitudes at frequency f (linear). Muted and
    // flat bands contribute exactly 1.
    double magnitude (double f) const noexcept;

    // Level in dB at frequency f: 20 log10 of magnitude (f); lowestDb (the
    // bottom of the spectrum view) when that is not positive or not a number.
    static constexpr float lowestDb = -36.0f;
    float levelDb (float f) const noexcept;

private:
    std::array<BandBiquad, maxBands> filters;
    int numFilters = 0;
    float sampleRate;
};
