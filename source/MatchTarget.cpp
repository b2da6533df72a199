#include "MatchTarget.h"

#include <algorithm>
#include <cmath>

namespace MatchTarget
{
namespace
{
constexpr double semitone = 1.0594630943592953;    // 2^(1/12)
constexpr int floorMinimumBins = 8;

// Equivalent noise bandwidth of the analyzer's Blackman window, in bins:
// neighbouring bins of one frame are that much correlated, so a sum over B
// bins has about 2B / 1.73 degrees of freedom.
constexpr double windowBandwidthBins = 1.73;

// The blend of the power and the coherent estimate: all power once the band
// stands at least 1 / (1 - 0.2 - 0.55) = 4 (6 dB) above its floor, all
// coherent when it is within 1 / (1 - 0.2) = 1.25 (1 dB) of it. Between a
// guitar's partials the microphone stands a few dB above its floor, and the
// floor itself is known to a dB or two there: a blend that went from all
// coherent to all power within 2 dB swung such bins by several dB with where
// a capture's frames fell in the take (0.24 dB RMS on average between
// captures of the noisy guitar pair started at different points, 0.17 now).
constexpr double blendStart = 0.2, blendWidth = 0.55;

// A bin counts as detected when its debiased coherence exceeds this many
// standard deviations of the coherence of unrelated signals.
constexpr double detectionSigmas = 3.0;

// How far below the typical (median) level of the detected bins the
// undetected ones are held, as a power ratio (40 dB).
constexpr double undetectedDepth = 1.0e-4;

// The most a bin not clear of its floor may take its noise-removed power to,
// as a ratio to the semitone's gain times the pickup's power, divided by the
// blend's remaining weight on the semitone (1 - w): half at the bottom of the
// blend, the semitone's own gain halfway through it, unbounded once the bin is
// clear.
constexpr double uncertainBound = 0.5;

double degreesOfFreedom (int bins, int frames) noexcept
{
    return 2.0 * std::max (1.0, (double) bins / windowBandwidthBins) * (double) frames;
}

// The expected largest of `count` independent standard normal values.
double expectedMaxOfNormals (double count) noexcept
{
    if (count <= 1.0)
        return 0.0;

    // E[max] = integral of z * count * phi(z) * Phi(z)^(count - 1) dz.
    constexpr int steps = 1600;
    constexpr double from = -8.0, to = 8.0, dz = (to - from) / steps;
    double sum = 0.0;

    for (int i = 0; i <= steps; ++i)
    {
        const double z = from + dz * i;
        const double phi = std::exp (-0.5 * z * z) / std::sqrt (2.0 * M_PI);
        const double Phi = 0.5 * std::erfc (-z / std::sqrt (2.0));
        sum += (i == 0 || i == steps ? 0.5 : 1.0) * z * count * phi * std::pow (Phi, count - 1.0);
    }

    return sum * dz;
}

// The expected minimum of independent chi-square values with nu degrees of
// freedom divided by nu (mean 1), given the expected largest standard normal
// of that many, through the Wilson-Hilferty approximation
// chi2 / nu ~ (1 - 2 / (9 nu) + z sqrt (2 / (9 nu)))^3.
double minimumBias (double nu, double maxNormal) noexcept
{
    const double s = std::sqrt (2.0 / (9.0 * nu));
    const double base = 1.0 - 2.0 / (9.0 * nu) - s * maxNormal;
    return std::max (base * base * base, 0.02);
}

// Running sums: prefix[i] = sum of v[0..i-1].
template <typename Fn>
std::vector<double> prefixSums (int n, Fn&& value)
{
    std::vector<double> prefix ((size_t) n + 1, 0.0);

    for (int i = 0; i < n; ++i)
        prefix[(size_t) i + 1] = prefix[(size_t) i] + value (i);

    return prefix;
}

double windowSum (const std::vector<double>& prefix, BinRange r) noexcept
{
    return prefix[(size_t) r.hi + 1] - prefix[(size_t) r.lo];
}

Result plain (const IRFitter::Spectra& s)
{
    return { s.micPower, s.fineMicPower, {} };
}
} // namespace

BinRange semitoneWindow (int bin, int numBins) noexcept
{
    const int last = numBins - 1;
    const int lo = std::max (0, (int) std::floor ((double) bin / semitone));
    const int hi = std::min (last, std::max (lo + 1, (int) std::ceil ((double) bin * semitone)));
    return { lo, hi };
}

std::vector<double> semitoneSums (const std::vector<float>& power)
{
    const int n = (int) power.size();
    const auto prefix = prefixSums (n, [&power] (int k) { return (double) power[(size_t) k]; });
    std::vector<double> sums ((size_t) n);

    for (int k = 0; k < n; ++k)
        sums[(size_t) k] = windowSum (prefix, semitoneWindow (k, n));

    return sums;
}

std::vector<float> semitoneSmoothed (const std::vector<float>& power)
{
    const auto sums = semitoneSums (power);
    const int n = (int) power.size();
    std::vector<float> out ((size_t) n);

    for (int i = 0; i < n; ++i)
        out[(size_t) i] = (float) (sums[(size_t) i] / semitoneWindow (i, n).size());

    return out;
}

BinRange floorBand (int bin, int numBins) noexcept
{
    const double edge = std::pow (2.0, 1.0 / 6.0);
    int lo = (int) std::floor ((double) bin / edge);
    int hi = (int) std::ceil ((double) bin * edge);

    // Narrow bands at low frequencies are widened about the bin to eight bins.
    if (hi - lo + 1 < floorMinimumBins)
    {
        lo = bin - floorMinimumBins / 2;
        hi = lo + floorMinimumBins - 1;
    }

    if (lo < 0)
        hi -= lo, lo = 0;

    if (hi > numBins - 1)
        lo -= hi - (numBins - 1), hi = numBins - 1;

    return { std::max (lo, 0), hi };
}

Result noiseAwareMicPower (const IRFitter::Spectra& s, int frames, const FloorStatistics& floor)
{
    const int n = (int) s.pickupPower.size();
    const auto sized = [n] (const auto& v) { return (int) v.size() == n; };

    if (n < 3 || frames < 1 || floor.values < 1 || ! sized (s.micPower) || ! sized (s.crossRe) || ! sized (s.crossIm)
        || ! sized (floor.micMinimum) || ! sized (floor.pickupAtMinimum))
        return plain (s);

    const double K = (double) frames;
    const auto pick = [&s] (int k) { return std::max ((double) s.pickupPower[(size_t) k], 1e-30); };
    const auto mic = [&s] (int k) { return std::max ((double) s.micPower[(size_t) k], 0.0); };
    const auto crossPower = [&s] (int k) {
        const double re = s.crossRe[(size_t) k], im = s.crossIm[(size_t) k];
        return re * re + im * im;
    };

    // The microphone power the pickup explains coherently, with the bias of
    // |Sxy|^2 from a finite number of frames (Sxx Syy / K) removed. Per bin the
    // debiased value goes negative as often as not where the microphone is
    // mostly noise; it is clipped at zero only after summing over a window
    // (clipping each bin would keep about a third of the bias, which at the
    // top of a dark microphone's range reads several dB above the truth).
    const auto coherent = [&] (int k) { return (crossPower (k) - pick (k) * mic (k) / K) / pick (k); };
    const auto P = prefixSums (n, pick);
    const auto C = prefixSums (n, coherent);

    // The noise floor: the minimum of floorValues smoothed values, each of
    // floorSmoothingFrames frames, is biased low by the expected minimum of
    // that many chi-square values. Consecutive smoothed values share all but
    // one frame, and half-overlapping frames are themselves correlated, so
    // about one value in floorSmoothingFrames / 2 is independent.
    // What the pickup explains of the minimum is taken off first (an
    // instrument that never falls silent keeps the minimum above the noise):
    // the coherent transfer times the pickup's power in the frame of the
    // minimum. The transfer is the lower of the floor band's and the bin's own
    // semitone: where the response falls steeply or dips into a valley, the
    // band's pickup-weighted transfer is that of its loud side, explains more
    // than the bin holds, and pulled the floor down exactly where the noise
    // dominates (0.8 dB at 80 Hz on the noisy guitar pair).
    const double independent = std::max (1.0, (double) floor.values / (0.5 * floorSmoothingFrames));
    const double maxNormal = expectedMaxOfNormals (independent);
    std::vector<double> noise ((size_t) n);

    for (int k = 0; k < n; ++k)
    {
        const auto band = floorBand (k, n);
        const auto own = semitoneWindow (k, n);
        const double transfer = std::max (std::min (windowSum (C, band) / windowSum (P, band), windowSum (C, own) / windowSum (P, own)), 0.0);
        const double unexplained = floor.micMinimum[(size_t) k] - transfer * std::max (floor.pickupAtMinimum[(size_t) k], 0.0);
        const double nu = degreesOfFreedom (band.size(), floorSmoothingFrames);
        noise[(size_t) k] = std::max (unexplained, 0.0) / minimumBias (nu, maxNormal);
    }

    // Where the instrument never falls silent, what is left of the minimum
    // is a small difference of two large values, and it scatters from bin to
    // bin (zero in some, several dB off in others, moved by where the frames
    // happened to fall), while a microphone's hiss and its room are smooth
    // over a third of an octave. Each bin takes the median of its floor band.
    {
        const std::vector<double> scattered = noise;
        std::vector<double> window;

        for (int k = 0; k < n; ++k)
        {
            const auto band = floorBand (k, n);
            window.assign (scattered.begin() + band.lo, scattered.begin() + band.hi + 1);
            const auto middle = window.begin() + (std::ptrdiff_t) (window.size() / 2);
            std::nth_element (window.begin(), middle, window.end());
            noise[(size_t) k] = *middle;
        }
    }

    // Per bin: the power estimate, the coherent estimate and the debiased
    // coherence's numerator and denominator; summed per semitone below.
    const auto M = prefixSums (n, mic);
    const auto N = prefixSums (n, [&noise] (int k) { return noise[(size_t) k]; });
    const auto A = prefixSums (n, [&] (int k) { return std::max (mic (k) - noise[(size_t) k], crossPower (k) / pick (k)); });
    const auto D = prefixSums (n, [&] (int k) { return crossPower (k) - pick (k) * mic (k) / K; });
    const auto E = prefixSums (n, [&] (int k) { return pick (k) * mic (k); });

    // The semitone target as a ratio to the pickup's power.
    std::vector<double> ratio ((size_t) n, 0.0);
    std::vector<char> detected ((size_t) n, 0);
    std::vector<double> detectedRatios;

    for (int k = 0; k < n; ++k)
    {
        const auto r = semitoneWindow (k, n);
        const double p = windowSum (P, r), m = windowSum (M, r);

        if (! (m > 0.0))
            continue;

        const double w = std::clamp ((1.0 - windowSum (N, r) / m - blendStart) / blendWidth, 0.0, 1.0);
        const double target = std::clamp (w * windowSum (A, r) + (1.0 - w) * std::max (windowSum (C, r), 0.0), 0.0, m);
        ratio[(size_t) k] = target / p;

        const double e = windowSum (E, r);
        const double threshold = detectionSigmas * std::sqrt (2.0 / degreesOfFreedom (r.size(), 1)) / K;

        if (e > 0.0 && windowSum (D, r) / e > threshold && target > 0.0)
        {
            detected[(size_t) k] = 1;
            detectedRatios.push_back (ratio[(size_t) k]);
        }
    }

    // Undetected bins are held undetectedDepth below the median level of the
    // detected ones; those below the instrument's range keep the level of its
    // lowest detected bin instead. There the pickup carries next to nothing, and a drop of 40 dB
    // within a few hertz asks for a response far longer than the fitted one:
    // the fit rang beside it, several dB into the lowest octave the
    // instrument plays, and never settled. (When nothing is detected there is
    // nothing to hold them to.)
    if (! detectedRatios.empty())
    {
        const auto middle = detectedRatios.begin() + (std::ptrdiff_t) (detectedRatios.size() / 2);
        std::nth_element (detectedRatios.begin(), middle, detectedRatios.end());
        const double cap = *middle * undetectedDepth;
        // The instrument's range: from the highest detected bin down to the
        // lowest one reached without crossing an octave of undetected bins.
        // The step where a take starts after silence reads as coherent power
        // at a few hertz: taking that for the lowest detected bin held every
        // bin between it and the instrument at the depth below, a cliff at
        // 64 Hz the fit rang beside (+5 dB at 80 Hz). Bins below the range,
        // detected or not, keep the level of its lowest.
        int lowest = n;

        for (int k = n - 1; k >= 0; --k)
            if (detected[(size_t) k])
            {
                if (lowest < n && lowest >= 2 * (k + 1))
                    break;

                lowest = k;
            }

        for (int k = 0; k < n; ++k)
            if (k < lowest)
                ratio[(size_t) k] = ratio[(size_t) lowest];
            else if (! detected[(size_t) k])
                ratio[(size_t) k] = cap;
    }

    // Per bin the target is the power estimate where the bin stands clear of
    // its floor and the semitone ratio times the pickup's power where it does
    // not, blended as the semitone target is. Per bin, because a tonal
    // instrument's power sits in narrow partials: between them the microphone
    // holds little but noise, and a gain smooth over a semitone left that
    // noise in, many dB above the pickup's level there, for the fit's narrow
    // low bands to copy. Never above the plain power.
    //
    // Where the bin is not clear of its floor, the power estimate is what is
    // left of a small difference between the microphone and its estimated
    // floor, and the blend's weight moves with it: in a bin below the
    // instrument's range (the pickup next to nothing, the microphone all
    // noise) a floor estimated 0.2 dB apart asked for +12 or +20 dB against
    // -11 dB in the bins beside it, and the fit moved the whole response to
    // follow one bin. There the power estimate counts at most
    // uncertainBound / (1 - w) times the semitone's gain times the pickup's
    // power: a bound that opens as the bin clears its floor, continuously
    // (none once it is clear).
    const auto perBin = [] (double m, double p, double floorPower, double clean, double semitoneRatio) {
        if (! (m > 0.0))
            return 0.0;

        const double w = std::clamp ((1.0 - floorPower / m - blendStart) / blendWidth, 0.0, 1.0);
        const double fromRatio = semitoneRatio * p;
        const double bounded = w < 1.0 ? std::min (clean, uncertainBound * fromRatio / (1.0 - w)) : clean;
        return std::min (w * bounded + (1.0 - w) * fromRatio, m);
    };

    // The share of each bin's power the power estimate keeps.
    std::vector<double> share ((size_t) n, 1.0);

    for (int k = 0; k < n; ++k)
        if (mic (k) > 0.0)
            share[(size_t) k] = std::min (std::max (mic (k) - noise[(size_t) k], crossPower (k) / pick (k)) / mic (k), 1.0);

    Result result;
    result.micPower.resize ((size_t) n);
    result.noiseFloor.resize ((size_t) n);

    for (int k = 0; k < n; ++k)
    {
        const auto i = (size_t) k;
        result.micPower[i] = (float) perBin (mic (k), pick (k), noise[i], mic (k) * share[i], ratio[i]);
        result.noiseFloor[i] = (float) noise[i];
    }

    // The fine bins: floor, share and ratio interpolated by frequency, the
    // floor scaled to the longer frame (a frame twice as long holds twice the
    // noise power per bin).
    const int fine = (int) s.fineMicPower.size();
    result.fineMicPower = s.fineMicPower;

    if (fine >= 2 && (int) s.finePickupPower.size() == fine)
    {
        const double step = (double) (n - 1) / (double) (fine - 1);

        for (int j = 0; j < fine; ++j)
        {
            const double x = j * step;
            const int k0 = std::min ((int) x, n - 2);
            const double f = x - k0;
            const auto at = [k0, f] (const std::vector<double>& v) { return v[(size_t) k0] * (1.0 - f) + v[(size_t) k0 + 1] * f; };
            const double m = std::max ((double) s.fineMicPower[(size_t) j], 0.0);
            const double p = std::max ((double) s.finePickupPower[(size_t) j], 1e-30);
            result.fineMicPower[(size_t) j] = (float) perBin (m, p, at (noise) / step, m * at (share), at (ratio));
        }
    }

    return result;
}
} // namespace MatchTarget
