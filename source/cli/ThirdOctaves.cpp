/*
 * Measures a signal's power in third-octave bands: powerSpectrum sums squared FFT magnitudes over
 * windowed blocks, and bandLevelsDb adds up the bins that fall inside a band and turns the sum
 * into decibels.
 */
#include "ThirdOctaves.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace velorin::thirdoctaves
{
std::vector<double> powerSpectrum (const std::vector<float>& x, size_t from)
{
    constexpr int order = 15, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> work (2 * size);
    std::vector<double> power (size / 2 + 1, 0.0);

    // Blocks overlap by half. A tail shorter than 32768 samples is left out, and an input without
    // one full block gives a spectrum of zeros.
    for (size_t start = from; start + size <= x.size(); start += size / 2)
    {
        for (int i = 0; i < size; ++i)
            work[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / size));
        std::fill (work.begin() + size, work.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (work.data(), true);
        for (int k = 0; k <= size / 2; ++k)
            power[(size_t) k] += (double) work[(size_t) k] * work[(size_t) k];
    }

    return power;
}

double bandCentre (int k)
{
    return 1000.0 * std::pow (2.0, k / 3.0);
}

std::vector<double> bandLevelsDb (const std::vector<double>& power, double sampleRate, int firstBand, int lastBand)
{
    std::vector<double> levels;

    if (power.size() < 2)
        return std::vector<double> ((size_t) std::max (lastBand - firstBand + 1, 0), -300.0);

    // The FFT length follows from the bin count: 16385 bins mean 32768 points, about 1.46 Hz a bin
    // at 48 kHz.
    const double binHz = sampleRate / (double) ((power.size() - 1) * 2);

    for (int k = firstBand; k <= lastBand; ++k)
    {
        const double centre = bandCentre (k);
        const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
        double sum = 0.0;

        for (size_t b = 0; b < power.size(); ++b)
        {
            const double f = (double) b * binHz;
            if (f >= lo && f < hi)
                sum += power[b];
        }

        // The small addend puts a band without power at -300 dB instead of minus infinity.
        levels.push_back (10.0 * std::log10 (sum + 1e-30));
    }

    return levels;
}
} // namespace velorin::thirdoctaves
