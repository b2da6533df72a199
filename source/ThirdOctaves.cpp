/*
 * Measures spectra with FFTs and condenses them into third-octave levels. A recording is summed
 * into a power spectrum frame by frame, that spectrum can be weighted by a filter's response, and
 * the result is reduced to decibels per band. Bin frequencies are not stored: they are derived
 * from the vector's length and the rate passed in, so a spectrum must travel with its own rate.
 */
#include "ThirdOctaves.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace ThirdOctaves
{
namespace
{
constexpr int spectrumOrder = 15, spectrumSize = 1 << spectrumOrder;
} // namespace

// Defined here so that the header needs no DSP module. The destructor is defined below it because
// unique_ptr needs the complete type to delete it.
struct PowerSpectrumSum::Transform
{
    juce::dsp::FFT fft { spectrumOrder };
};

// The work buffer is twice the frame size because the in-place transform needs that much room.
PowerSpectrumSum::PowerSpectrumSum()
    : transform (std::make_unique<Transform>()), pending (spectrumSize), work (2 * spectrumSize), sum (spectrumSize / 2 + 1, 0.0)
{
}

PowerSpectrumSum::~PowerSpectrumSum() = default;

// Between calls `filled` stays below a full frame. Given 40000 samples at first, one frame is
// summed, its second half of 16384 is kept and the other 7232 follow it, leaving 23616 waiting.
void PowerSpectrumSum::add (const float* x, size_t n)
{
    constexpr size_t size = spectrumSize, half = spectrumSize / 2;

    while (n > 0)
    {
        const size_t take = std::min (n, size - filled);
        std::copy (x, x + take, pending.begin() + (std::ptrdiff_t) filled);
        filled += take;
        x += take;
        n -= take;

        if (filled < size)
            break;

        // Hann-windowed frames with half overlap.
        for (size_t i = 0; i < size; ++i)
            work[i] = pending[i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) size));
        std::fill (work.begin() + (std::ptrdiff_t) size, work.end(), 0.0f);
        transform->fft.performFrequencyOnlyForwardTransform (work.data(), true);
        for (size_t k = 0; k <= half; ++k)
            sum[k] += (double) work[k] * work[k];

        std::copy (pending.begin() + (std::ptrdiff_t) half, pending.end(), pending.begin());
        filled = half;
    }
}

std::vector<double> powerSpectrum (const std::vector<float>& x, size_t from)
{
    PowerSpectrumSum s;

    // Also keeps the unsigned subtraction from wrapping when `from` lies past the end.
    if (from < x.size())
        s.add (x.data() + from, x.size() - from);

    return s.power();
}

std::vector<float> powerResponse (const std::vector<float>& ir, std::size_t minSize)
{
    int order = 1;
    // A minSize of 5000 gives 8192 points; a longer `ir` raises the size so that it always fits.
    while (((size_t) 1 << order) < std::max (minSize, ir.size()))
        ++order;

    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> work (2 * (size_t) size, 0.0f);
    std::copy (ir.begin(), ir.end(), work.begin());
    fft.performFrequencyOnlyForwardTransform (work.data(), true);

    std::vector<float> power ((size_t) size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = work[k] * work[k];

    return power;
}

std::vector<double> throughFilter (const std::vector<double>& power, double sampleRate, const std::vector<float>& ir, double irRate)
{
    // Written as a negation so that a NaN rate is refused too.
    if (power.size() < 2 || ir.empty() || ! (irRate > 0.0))
        return std::vector<double> (power.size(), 0.0);

    // The response on a grid at least as fine as the bins of `power` (and
    // four times the filter's length), read between grid points linearly.
    const auto response = powerResponse (ir, std::max (4 * ir.size(), 2 * (power.size() - 1) * 2));
    const auto size = (int) (response.size() - 1) * 2;

    const double binHz = sampleRate / (double) ((power.size() - 1) * 2);
    std::vector<double> out (power.size(), 0.0);

    for (size_t b = 0; b < power.size(); ++b)
    {
        // Converts a bin to a position on the response's grid. With both rates at 48000, a
        // 32768-point spectrum and a 65536-point response, bin 100 lands on 200.
        const double position = (double) b * binHz * size / irRate;

        // Stopping here leaves the remaining bins at zero and keeps k + 1 inside the response.
        if (position >= size / 2)
            break;

        const auto k = (size_t) position;
        const double f = position - (double) k;
        const double g = (1.0 - f) * response[k] + f * response[k + 1];
        out[b] = power[b] * g;
    }

    return out;
}

std::vector<double> bandLevelsDb (const std::vector<double>& power, double sampleRate, int firstBand, int lastBand)
{
    std::vector<double> levels;

    if (power.size() < 2)
        return std::vector<double> ((size_t) std::max (lastBand - firstBand + 1, 0), -300.0);

    const double binHz = sampleRate / (double) ((power.size() - 1) * 2);

    for (int k = firstBand; k <= lastBand; ++k)
    {
        const double centre = bandCentre (k);
        const double lo = centre * std::pow (2.0, -1.0 / 6.0), hi = centre * std::pow (2.0, 1.0 / 6.0);
        double sum = 0.0;

        for (size_t b = 0; b < power.size(); ++b)
        {
            const double f = (double) b * binHz;
            // Half-open, so a bin on the edge between two bands is not counted in both. The 1 kHz
            // band spans about 891 to 1122 Hz.
            if (f >= lo && f < hi)
                sum += power[b];
        }

        // The small term keeps the logarithm finite: an empty band gives 10 * log10 (1e-30) =
        // -300, matching the early return.
        levels.push_back (10.0 * std::log10 (sum + 1e-30));
    }

    return levels;
}
} // namespace ThirdOctaves
