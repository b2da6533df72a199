#pragma once

// Synthetic spectra and filters for the fitter's tests and benchmarks.

#include "IRFitter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace TestSignals
{

constexpr double pi = 3.14159265358979323846;

// A second-order section in direct form (a0 = 1), with the usual cookbook
// designs. All designs below are stable and minimum phase for the gains used.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    std::complex<double> response (double f, double sr) const
    {
        const auto z1 = std::polar (1.0, -2.0 * pi * f / sr);
        const auto z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }

    static Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    static Biquad peaking (double f, double gainDb, double q, double sr)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * pi * f / sr;
        const double alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
        return normalised (1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
    }

    static Biquad lowpass (double f, double q, double sr)
    {
        const double w0 = 2.0 * pi * f / sr, alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
        return normalised ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }

    static Biquad shelf (bool high, double f, double gainDb, double sr)
    {
        const double A = std::pow (10.0, gainDb / 40.0), w0 = 2.0 * pi * f / sr;
        const double c = std::cos (w0), alpha = std::sin (w0) / 2.0 * std::sqrt (2.0);
        const double sq = 2.0 * std::sqrt (A) * alpha;
        if (high)
            return normalised (A * ((A + 1) + (A - 1) * c + sq), -2 * A * ((A - 1) + (A + 1) * c),
                               A * ((A + 1) + (A - 1) * c - sq), (A + 1) - (A - 1) * c + sq,
                               2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - sq);
        return normalised (A * ((A + 1) - (A - 1) * c + sq), 2 * A * ((A - 1) - (A + 1) * c),
                           A * ((A + 1) - (A - 1) * c - sq), (A + 1) + (A - 1) * c + sq,
                           -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - sq);
    }
};

inline std::complex<double> cascadeResponse (const std::vector<Biquad>& sections, double f, double sr)
{
    std::complex<double> h (1.0, 0.0);
    for (const auto& s : sections)
        h *= s.response (f, sr);
    return h;
}

// x through the cascade `sections`, as long as x (double-precision recursion).
inline std::vector<float> filtered (const std::vector<float>& x, const std::vector<Biquad>& sections)
{
    std::vector<double> y (x.begin(), x.end());
    for (const auto& s : sections)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : y)
        {
            const double o = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = o, v = o;
        }
    }
    return { y.begin(), y.end() };
}

// The first n samples of the impulse response of a cascade.
inline std::vector<double> cascadeImpulse (const std::vector<Biquad>& sections, int n)
{
    std::vector<double> x ((size_t) n, 0.0);
    x[0] = 1.0;
    for (const auto& s : sections)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : x)
        {
            const double y = s.b0 * v + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    return x;
}

// A minimum-phase "pickup to microphone" curve: a low shelf, a high shelf,
// two peaking sections and one narrow body resonance.
inline std::vector<Biquad> bodyLikeCurve (double sr)
{
    return { Biquad::shelf (false, 150.0, 4.0, sr),
             Biquad::shelf (true, 5000.0, -6.0, sr),
             Biquad::peaking (600.0, -5.0, 1.2, sr),
             Biquad::peaking (2500.0, 4.0, 2.0, sr),
             Biquad::peaking (105.0, 8.0, 6.0, sr) };
}

// Broadband pickup power: gently falling with a bright piezo bump and a
// deterministic ripple, never zero.
inline double pickupPowerAt (double f)
{
    const double x = std::max (f, 20.0);
    const double tilt = 1.0 / (1.0 + std::pow (x / 800.0, 1.2));
    const double bump = 1.0 + 3.0 * std::exp (-std::pow (std::log2 (x / 3500.0), 2) * 4.0);
    const double ripple = 1.0 + 0.3 * std::sin (std::log2 (x) * 7.0);
    return 1e-3 * tilt * bump * ripple;
}

// Spectra as the analyzer would average them for a microphone that hears the
// pickup through H, delayed by `delay` samples, plus uncorrelated power
// noiseFraction * |H|^2 * P (which lowers the coherence to 1 / (1 + noiseFraction)
// where the noise function is 1).
struct SpectraRecipe
{
    double sampleRate = 48000.0;
    int coarseBins = 4097;
    bool fine = true;
    double delay = 0.0;
    std::function<std::complex<double> (double)> transfer = [] (double) { return std::complex<double> (1.0, 0.0); };
    std::function<double (double)> pickup = pickupPowerAt;
    std::function<double (double)> noiseFraction = [] (double) { return 0.0; };
};

inline IRFitter::Spectra makeSpectra (const SpectraRecipe& r)
{
    IRFitter::Spectra s;
    s.sampleRate = r.sampleRate;
    const int n = r.coarseBins;
    const double nc = 2.0 * n - 2.0;
    for (int k = 0; k < n; ++k)
    {
        const double f = k * r.sampleRate / nc;
        const double p = r.pickup (f);
        const auto h = r.transfer (f);
        const double m = p * std::norm (h) * (1.0 + r.noiseFraction (f));
        const auto cross = p * h * std::polar (1.0, -2.0 * pi * k * r.delay / nc);
        s.pickupPower.push_back ((float) p);
        s.micPower.push_back ((float) m);
        s.crossRe.push_back ((float) cross.real());
        s.crossIm.push_back ((float) cross.imag());
    }
    if (r.fine)
    {
        const int fn = 2 * n - 1;
        const double nf = 2.0 * fn - 2.0;
        for (int k = 0; k < fn; ++k)
        {
            const double f = k * r.sampleRate / nf;
            const double p = r.pickup (f);
            s.finePickupPower.push_back ((float) p);
            s.fineMicPower.push_back ((float) (p * std::norm (r.transfer (f)) * (1.0 + r.noiseFraction (f))));
        }
    }
    return s;
}

// Guitar-like spectra for timing the live fit: the body-like curve, a 37-sample
// microphone delay and a coherence that falls off at the extremes (room and
// noise at the microphone).
inline IRFitter::Spectra guitarLikeSpectra (double sr = 48000.0)
{
    SpectraRecipe r;
    r.sampleRate = sr;
    r.delay = 37.0;
    const auto curve = bodyLikeCurve (sr);
    r.transfer = [curve, sr] (double f) { return cascadeResponse (curve, f, sr); };
    r.noiseFraction = [] (double f) {
        const double x = std::max (f, 20.0);
        return 0.15 + 2.0 * std::exp (-x / 90.0) + std::pow (x / 9000.0, 2.0);
    };
    return makeSpectra (r);
}

} // namespace TestSignals
