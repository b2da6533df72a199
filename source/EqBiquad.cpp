#include "EqBiquad.h"

#include <algorithm>
#include <cmath>

float BandBiquad::designFrequency (float freq, float sampleRate) noexcept
{
    return std::min (freq, maxDesignFraction * sampleRate);
}

void BandBiquad::setDesign (const BandParameters& params, float sampleRate) noexcept
{
    design = params;

    if (params.muted || std::abs (params.gain) < gainThresholdDb)
    {
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
        return;
    }

    constexpr float twoPi = 6.2831855f;
    const float A = std::pow (10.0f, params.gain / 40.0f);
    const float w = twoPi * designFrequency (params.freq, sampleRate) / sampleRate;
    const float cosW = std::cos (w);
    const float alpha = std::sin (w) / (2.0f * params.q);

    const float nb0 = 1.0f + alpha * A;
    const float nb1 = -2.0f * cosW;
    const float nb2 = 1.0f - alpha * A;
    const float a0  = 1.0f + alpha / A;
    const float na1 = -2.0f * cosW;
    const float na2 = 1.0f - alpha / A;

    b0 = nb0 / a0;
    b1 = nb1 / a0;
    b2 = nb2 / a0;
    a1 = na1 / a0;
    a2 = na2 / a0;
}

namespace
{
// One filter's coefficients and memories in registers for the length of a block.
// The recursion runs in double precision on the single-precision coefficients:
// a band near 20 Hz has poles so close to 1 that rounding every output to float
// bends its response by more than a tenth of a dB at 96 kHz, whereas this way
// the filter does what its coefficients say (and what the editor draws). Each
// step is latency-bound either way, so the wider type costs no time.
struct Recursion
{
    double b0, b1, b2, a1, a2, x1, x2, y1, y2;

    explicit Recursion (const BandBiquad& f) noexcept
        : b0 (f.b0), b1 (f.b1), b2 (f.b2), a1 (f.a1), a2 (f.a2), x1 (f.x1), x2 (f.x2), y1 (f.y1), y2 (f.y2) {}

    float tick (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return (float) y;
    }

    void storeInto (BandBiquad& f) const noexcept
    {
        // A huge or non-finite input could leave the recursion at infinity or NaN
        // for good and silence the band; it starts afresh instead.
        if (std::isfinite (x1) && std::isfinite (x2) && std::isfinite (y1) && std::isfinite (y2))
        {
            f.x1 = x1;
            f.x2 = x2;
            f.y1 = y1;
            f.y2 = y2;
        }
        else
        {
            f.resetMemories();
        }
    }
};
} // namespace

void BandBiquad::process (float* samples, int numSamples) noexcept
{
    Recursion r (*this);

    for (int i = 0; i < numSamples; ++i)
        samples[i] = r.tick (samples[i]);

    r.storeInto (*this);
}

void BandBiquad::processPair (BandBiquad& first, float* firstSamples,
                              BandBiquad& second, float* secondSamples, int numSamples) noexcept
{
    Recursion a (first), b (second);

    for (int i = 0; i < numSamples; ++i)
    {
        firstSamples[i] = a.tick (firstSamples[i]);
        secondSamples[i] = b.tick (secondSamples[i]);
    }

    a.storeInto (first);
    b.storeInto (second);
}
