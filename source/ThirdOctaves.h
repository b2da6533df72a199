#pragma once

// Third-octave levels of a recording: how a match is judged by the tool's
// report and by the end-to-end tests.

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace ThirdOctaves
{
// Averaged power spectrum of x[from..]: Hann-windowed 32768-point frames with
// half overlap, summed (not divided by the frame count). size/2 + 1 bins; all
// zero when fewer than 32768 samples are left.
std::vector<double> powerSpectrum (const std::vector<float>& x, std::size_t from = 0);

// powerSpectrum of a signal given in pieces: the same frames, summed in the
// same order, whatever the pieces' sizes.
class PowerSpectrumSum
{
public:
    PowerSpectrumSum();
    ~PowerSpectrumSum();

    void add (const float* x, std::size_t n);
    const std::vector<double>& power() const noexcept { return sum; }

private:
    struct Transform;
    std::unique_ptr<Transform> transform;
    std::vector<float> pending, work;   // the samples of the next frame so far; the transform's buffer
    std::size_t filled = 0;
    std::vector<double> sum;
};

// The squared magnitude of the response of `ir` on the bins of an FFT of the
// smallest power of two of at least minSize points (ir zero-padded):
// size/2 + 1 values, bin k at k / size of the filter's rate.
std::vector<float> powerResponse (const std::vector<float>& ir, std::size_t minSize);

// `power` (from powerSpectrum of a signal at sampleRate) as it would be after
// the filter `ir` at irRate: each bin times the squared magnitude of the
// filter's response at the bin's frequency (nothing above irRate / 2).
std::vector<double> throughFilter (const std::vector<double>& power, double sampleRate, const std::vector<float>& ir, double irRate);

// Centre of band k: 1 kHz * 2^(k/3) (k = -12 is the 63 Hz band, 12 the 16 kHz band).
inline double bandCentre (int k) { return 1000.0 * std::pow (2.0, k / 3.0); }

// The level in dB of the bands firstBand..lastBand (see bandCentre), each the
// power of the bins in [centre / 2^(1/6), centre * 2^(1/6)). `power` comes from
// powerSpectrum of a signal at sampleRate. A band without power reads -300 dB.
std::vector<double> bandLevelsDb (const std::vector<double>& power, double sampleRate, int firstBand, int lastBand);
} // namespace ThirdOctaves
