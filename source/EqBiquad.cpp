#include "EqBiquad.h"

#include <cmath>
#include <complex>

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
    const float w = twoPi * params.freq / sampleRate;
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

void BandBiquad::process (float* samples, int numSamples) noexcept
{
    float lx1 = x1, lx2 = x2, ly1 = y1, ly2 = y2;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float y = b0 * x + b1 * lx1 + b2 * lx2 - a1 * ly1 - a2 * ly2;
        lx2 = lx1;
        lx1 = x;
        ly2 = ly1;
        ly1 = y;
        samples[i] = y;
    }

    // A non-finite sample from the host would otherwise stay in the recursion
    // forever and silence the band for good; start it afresh instead.
    if (! std::isfinite (ly1) || ! std::isfinite (ly2) || ! std::isfinite (lx1) || ! std::isfinite (lx2))
        lx1 = lx2 = ly1 = ly2 = 0.0f;

    x1 = lx1;
    x2 = lx2;
    y1 = ly1;
    y2 = ly2;
}

double BandBiquad::magnitudeAt (double freq, double sampleRate) const noexcept
{
    const double w = 2.0 * 3.141592653589793 * freq / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const auto num = (double) b0 + (double) b1 * z1 + (double) b2 * z2;
    const auto den = 1.0 + (double) a1 * z1 + (double) a2 * z2;
    return std::abs (num / den);
}
