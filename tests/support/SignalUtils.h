#pragma once

// Test signals and measurements in plain C++, for the core's tests and the
// processor's alike.

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace testutil
{
// Uniform white noise in [-level, level], the same for the same seed.
inline std::vector<float> noise (size_t n, unsigned seed, float level = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-level, level);
    std::vector<float> x (n);
    for (auto& v : x)
        v = d (rng);
    return x;
}

inline std::vector<float> impulse (size_t length, size_t at = 0, float value = 1.0f)
{
    std::vector<float> x (length, 0.0f);
    x[at] = value;
    return x;
}

// Magnitude of a sequence's DTFT at `freq`, in double precision.
inline double dtftMagnitude (const std::vector<float>& h, double freq, double sampleRate, size_t offset = 0)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * M_PI * freq / sampleRate;

    for (size_t n = offset; n < h.size(); ++n)
        sum += (double) h[n] * std::polar (1.0, -w * (double) (n - offset));

    return std::abs (sum);
}

// The peaking response computed independently in double precision.
inline double analyticPeakingMagnitude (double f, double f0, double gainDb, double q, double fs)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * M_PI * f0 / fs;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double b0 = 1 + alpha * A, b1 = -2 * std::cos (w0), b2 = 1 - alpha * A;
    const double a0 = 1 + alpha / A, a1 = -2 * std::cos (w0), a2 = 1 - alpha / A;
    const auto z1 = std::polar (1.0, -2.0 * M_PI * f / fs);
    return std::abs ((b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1));
}

inline double toDb (double x) { return 20.0 * std::log10 (x); }
} // namespace testutil
