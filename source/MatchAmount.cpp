#include "MatchAmount.h"

#include "IRFitterDetail.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace MatchAmount
{
std::vector<float> scaleResponse (const std::vector<float>& ir, double amount, double sampleRate)
{
    if (amount == 1.0 || ir.empty() || ! (sampleRate > 0.0))
        return ir;

    // Four times the response's length: the added filter's own tail (it
    // decays fast, being minimum-phase and no steeper than the response) stays
    // clear of the transform's wrap-around.
    int n = 1024;
    while (n < 4 * (int) ir.size())
        n *= 2;

    IRFitterDetail::RealFFT fft (n);
    const int half = n / 2;
    std::vector<double> x (ir.begin(), ir.end());
    std::vector<std::complex<double>> spectrum ((size_t) half + 1);
    fft.forward (x.data(), (int) x.size(), spectrum.data());

    // The response is its minimum-phase part times an all-pass part (its
    // excess phase: where the characters' attacks differ). Raising the
    // minimum-phase part to the power `amount` scales the log magnitude at
    // every frequency and leaves the all-pass part alone: it is the response
    // followed by a minimum-phase filter of log magnitude (amount - 1) times
    // the response's. That scales each frequency's level exactly; a third
    // octave's level (its power averaged over the band) is then corrected
    // band by band to `amount` times its level, since a power average of
    // scaled levels is not the scaled power average where the response varies
    // within a band. Below 20 Hz and above 20 kHz (or 90 % of the Nyquist
    // frequency) the correction at the edge is held: a response that falls
    // away there would otherwise ask a small amount for a boost of tens of dB
    // at DC or at the Nyquist frequency.
    std::vector<double> logPower ((size_t) half + 1);
    double peak = 0.0;
    for (int k = 0; k <= half; ++k)
        peak = std::max (peak, std::norm (spectrum[(size_t) k]));

    if (! (peak > 0.0) || ! std::isfinite (peak))
        return ir;

    for (int k = 0; k <= half; ++k)
        logPower[(size_t) k] = std::log (std::max (std::norm (spectrum[(size_t) k]), peak * 1.0e-10));

    const double binHz = sampleRate / n;
    const double topHz = std::min (20000.0, 0.45 * sampleRate);

    // The third octaves (centres 1 kHz * 2^(b/3)) from 20 Hz up to topHz,
    // each the bins in [centre / 2^(1/6), centre * 2^(1/6)).
    struct Band { double logCentre; int lo, hi; double target; };
    std::vector<Band> bands;
    for (int b = -17; 1000.0 * std::pow (2.0, b / 3.0) <= topHz; ++b)
    {
        const double centre = 1000.0 * std::pow (2.0, b / 3.0);
        const int lo = (int) std::ceil (centre / std::pow (2.0, 1.0 / 6.0) / binHz);
        const int hi = std::min (half, (int) std::ceil (centre * std::pow (2.0, 1.0 / 6.0) / binHz) - 1);

        if (hi < lo)
            continue;

        double power = 0.0;
        for (int k = lo; k <= hi; ++k)
            power += std::exp (logPower[(size_t) k]);

        bands.push_back ({ std::log (centre), lo, hi, amount * std::log (power / (hi - lo + 1)) });
    }

    if (bands.size() < 2)
        return ir;

    const int lowest = bands.front().lo, highest = bands.back().hi;
    std::vector<double> logCorrection ((size_t) half + 1);
    for (int k = 0; k <= half; ++k)
        logCorrection[(size_t) k] = (amount - 1.0) * 0.5 * logPower[(size_t) std::clamp (k, lowest, highest)];

    // Three rounds of the band correction, each interpolated linearly in
    // log frequency between the band centres (held beyond the outer ones), so
    // that the correction stays smooth.
    std::vector<double> bandError (bands.size());
    for (int round = 0; round < 3; ++round)
    {
        for (size_t b = 0; b < bands.size(); ++b)
        {
            double power = 0.0;
            for (int k = bands[b].lo; k <= bands[b].hi; ++k)
                power += std::exp (logPower[(size_t) k] + 2.0 * logCorrection[(size_t) k]);
            bandError[b] = 0.5 * (bands[b].target - std::log (power / (bands[b].hi - bands[b].lo + 1)));
        }

        size_t b = 0;
        for (int k = 0; k <= half; ++k)
        {
            const double x = std::log (std::max (k, 1) * binHz);
            while (b + 2 < bands.size() && x > bands[b + 1].logCentre)
                ++b;
            const double t = std::clamp ((x - bands[b].logCentre) / (bands[b + 1].logCentre - bands[b].logCentre), 0.0, 1.0);
            logCorrection[(size_t) k] += bandError[b] + t * (bandError[b + 1] - bandError[b]);
        }
    }

    const auto correction = IRFitterDetail::minimumPhaseSpectrum (logCorrection, fft);
    for (int k = 0; k <= half; ++k)
        spectrum[(size_t) k] *= correction[(size_t) k];

    std::vector<double> y ((size_t) n);
    fft.inverse (spectrum.data(), y.data());

    std::vector<float> out (ir.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float) y[i];
    return out;
}
} // namespace MatchAmount

namespace Loudness
{
namespace
{
struct Biquad
{
    double b0, b1, b2, a1, a2;

    double powerAt (double w) const
    {
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
        const auto num = b0 + b1 * z1 + b2 * z2;
        const auto den = 1.0 + a1 * z1 + a2 * z2;
        return std::norm (num) / std::max (std::norm (den), 1.0e-300);
    }
};
} // namespace

double kWeightingPower (double frequencyHz, double sampleRate)
{
    constexpr double pi = 3.14159265358979323846;

    // The two stages of the recommendation, from the analogue prototypes its
    // 48 kHz coefficients were derived from, so that any rate gets the same
    // curve: a high shelf of about +4 dB above 1.7 kHz and a high-pass near 38 Hz.
    double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan (pi * f0 / sampleRate);
    const double vh = std::pow (10.0, gainDb / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    const Biquad shelf { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                         2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan (pi * f0 / sampleRate);
    a0 = 1.0 + k / q + k * k;
    const Biquad highPass { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

    const double w = 2.0 * pi * frequencyHz / sampleRate;
    return shelf.powerAt (w) * highPass.powerAt (w);
}

double equalLoudnessGain (const std::vector<float>& power, double sampleRate,
                          const std::function<double (double)>& filterPower)
{
    if (power.size() < 2 || ! (sampleRate > 0.0))
        return 1.0;

    const double binHz = sampleRate / (double) (2 * (power.size() - 1));
    double before = 0.0, after = 0.0;

    for (size_t k = 1; k < power.size(); ++k)
    {
        const double f = (double) k * binHz;
        const double weighted = std::max (0.0, (double) power[k]) * kWeightingPower (f, sampleRate);
        before += weighted;
        after += weighted * filterPower (f);
    }

    if (! (before > 0.0) || ! std::isfinite (after))
        return 1.0;

    return std::sqrt (after / before);
}
} // namespace Loudness
