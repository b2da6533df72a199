#pragma once

// Level meters: what the audio thread measures per block (LevelTap) and how a
// meter shows it (MeterBallistics). Plain C++, no framework.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>

// Peak and power of one point of the audio path since the meter last read
// them. The audio thread only adds (measure), the message thread only takes;
// each value is an atomic updated with compare-and-swap, so neither thread
// waits and a block measured while the meter takes is counted either in this
// reading or in the next, never lost twice or counted twice.
struct LevelTap
{
    struct Reading
    {
        float peak = 0.0f;         // largest magnitude, linear
        double sumSquares = 0.0;   // sum over samples of the channels' mean square
        int samples = 0;
    };

    // Audio thread: `numChannels` channels of `n` samples.
    void measure (const float* const* channels, int numChannels, int n) noexcept
    {
        if (numChannels < 1 || n < 1)
            return;

        float blockPeak = 0.0f;
        double blockSum = 0.0;

        for (int c = 0; c < numChannels; ++c)
        {
            const float* x = channels[c];
            double s = 0.0;

            for (int i = 0; i < n; ++i)
            {
                const float a = std::abs (x[i]);
                blockPeak = std::max (blockPeak, a);
                s += (double) x[i] * (double) x[i];
            }

            blockSum += s;
        }

        blockSum /= numChannels;

        float p = peak.load (std::memory_order_relaxed);
        while (blockPeak > p && ! peak.compare_exchange_weak (p, blockPeak, std::memory_order_relaxed)) {}

        double q = sumSquares.load (std::memory_order_relaxed);
        while (! sumSquares.compare_exchange_weak (q, q + blockSum, std::memory_order_relaxed)) {}

        samples.fetch_add (n, std::memory_order_relaxed);
    }

    // Message thread: what was measured since the last call.
    Reading take() noexcept
    {
        Reading r;
        r.peak = peak.exchange (0.0f, std::memory_order_relaxed);
        r.sumSquares = sumSquares.exchange (0.0, std::memory_order_relaxed);
        r.samples = samples.exchange (0, std::memory_order_relaxed);
        return r;
    }

    std::atomic<float> peak { 0.0f };
    std::atomic<double> sumSquares { 0.0 };
    std::atomic<int> samples { 0 };
};

// How a meter reads its tap: the peak held for holdSeconds, then falling
// at fallDbPerSecond; the RMS level over the last rmsWindowSeconds; clipping
// (a sample at or above full scale) shown for clipHoldSeconds. Levels in dBFS,
// floorDb for silence.
class MeterBallistics
{
public:
    static constexpr double holdSeconds = 1.5, fallDbPerSecond = 20.0, rmsWindowSeconds = 0.3,
                            clipHoldSeconds = 2.0;
    static constexpr float floorDb = -90.0f;

    static float toDb (double linear) noexcept
    {
        return linear > 0.0 ? std::max (floorDb, (float) (20.0 * std::log10 (linear))) : floorDb;
    }

    // A reading taken `elapsedSeconds` after the previous one, at `sampleRate`.
    void add (const LevelTap::Reading& r, double elapsedSeconds, double sampleRate)
    {
        now += elapsedSeconds;

        if (r.samples > 0)
        {
            window.push_back ({ now, r.sumSquares, r.samples });
            const double newestPeakDb = toDb (r.peak);

            if (newestPeakDb >= heldPeakDb)
            {
                heldPeakDb = newestPeakDb;
                heldSince = now;
            }

            if (r.peak >= 1.0f)
                clippedAt = now;
        }

        // Keep the readings that cover the last window (by the samples' time).
        double covered = 0.0;
        size_t keep = 0;

        for (auto it = window.rbegin(); it != window.rend(); ++it)
        {
            ++keep;
            covered += sampleRate > 0.0 ? it->samples / sampleRate : 0.0;

            if (covered >= rmsWindowSeconds)
                break;
        }

        while (window.size() > keep)
            window.pop_front();

        if (now - heldSince > holdSeconds)
            heldPeakDb = std::max (floorDb, heldPeakDb - (float) (fallDbPerSecond * elapsedSeconds));
    }

    float peakDb() const noexcept { return heldPeakDb; }

    float rmsDb() const noexcept
    {
        double sum = 0.0;
        long long count = 0;

        for (const auto& w : window)
        {
            sum += w.sumSquares;
            count += w.samples;
        }

        return count > 0 ? toDb (std::sqrt (sum / (double) count)) : floorDb;
    }

    bool clipping() const noexcept { return clippedAt >= 0.0 && now - clippedAt <= clipHoldSeconds; }
    void resetClip() noexcept { clippedAt = -1.0; }

private:
    struct Entry
    {
        double time, sumSquares;
        int samples;
    };

    std::deque<Entry> window;
    double now = 0.0, heldSince = 0.0, clippedAt = -1.0;
    float heldPeakDb = floorDb;
};
