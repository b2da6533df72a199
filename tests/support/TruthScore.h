#pragma once

// Scoring a response against a recorded pair's known transfer (truth.json in
// shared/fixtures): third octaves with centres 1 kHz * 2^(m/3), m = -11..10
// (nominal 80 Hz to 10 kHz), edges 1/6 octave either side. The truth holds,
// at grid points f = 1000 * 2^(k/48) Hz, the mean |G|^2 over
// [f 2^(-1/96), f 2^(1/96)) in dB; a band's level is the mean of those powers
// over the grid points inside it. The response is measured the same way, on
// the same grid, so that both are averaged over log-spaced points: a plain
// mean over the linear bins inside a band weights its top (where the bins are
// densest per octave) and, where the transfer slopes across a band, reads
// tenths of a dB away from the truth's level for a response that matches it.

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace truthscore
{
constexpr int firstBand = -11, lastBand = 10;

// The truth's grid, or empty vectors when the file is malformed.
struct Grid
{
    std::vector<double> freqHz, power;
};

inline Grid readGrid (const juce::var& truth)
{
    const auto* freqs = truth["freq_hz"].getArray();
    const auto* mags = truth["mag_db"].getArray();
    Grid g;
    if (freqs == nullptr || mags == nullptr || freqs->size() != mags->size())
        return g;
    for (int i = 0; i < freqs->size(); ++i)
    {
        g.freqHz.push_back ((double) (*freqs)[i]);
        g.power.push_back (std::pow (10.0, (double) (*mags)[i] / 10.0));
    }
    return g;
}

// Per band, 10 log10 of the mean of `power` over the grid points inside it;
// empty when a band holds no point.
inline std::vector<double> bandsDb (const std::vector<double>& freqHz, const std::vector<double>& power)
{
    std::vector<double> db;
    for (int m = firstBand; m <= lastBand; ++m)
    {
        const double centre = 1000.0 * std::pow (2.0, m / 3.0);
        const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
        double sum = 0.0;
        int count = 0;
        for (size_t i = 0; i < freqHz.size(); ++i)
            if (freqHz[i] >= lo && freqHz[i] < hi)
                sum += power[i], ++count;
        if (count == 0)
            return {};
        db.push_back (10.0 * std::log10 (sum / count + 1e-30));
    }
    return db;
}

inline std::vector<double> truthBandsDb (const juce::var& truth)
{
    const auto g = readGrid (truth);
    return bandsDb (g.freqHz, g.power);
}

// The response's bands, measured as the truth was (a 2^21-point transform).
inline std::vector<double> responseBandsDb (const std::vector<float>& ir, double rate, const juce::var& truth)
{
    constexpr int order = 21, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> work (2 * (size_t) size, 0.0f);
    std::copy (ir.begin(), ir.begin() + (std::ptrdiff_t) std::min<size_t> (ir.size(), (size_t) size), work.begin());
    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    auto g = readGrid (truth);
    const double binHz = rate / size;
    for (size_t i = 0; i < g.freqHz.size(); ++i)
    {
        const double lo = g.freqHz[i] * std::pow (2.0, -1.0 / 96.0), hi = g.freqHz[i] * std::pow (2.0, 1.0 / 96.0);
        double sum = 0.0;
        int count = 0;
        for (auto k = (size_t) std::ceil (lo / binHz); k <= (size_t) size / 2 && (double) k * binHz < hi; ++k)
            sum += (double) work[k] * work[k], ++count;
        g.power[i] = count > 0 ? sum / count : 0.0;
    }
    return bandsDb (g.freqHz, g.power);
}

// RMS of the differences, or a huge value when the sizes differ or are zero.
inline double rmsDb (const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.empty() || a.size() != b.size())
        return 1e9;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt (sum / (double) a.size());
}
} // namespace truthscore
