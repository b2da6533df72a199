#include "FileTraining.h"
#include "ProcessorTestUtils.h"
#include "TestSignals.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace tonematch;
namespace ts = velorin::testsignals;

namespace
{
constexpr double rate = 48000.0;

// Plucked strings (Karplus-Strong): a new note every 0.3 s on one of six
// strings, fundamentals from 82 to 660 Hz, each ringing until it is plucked
// again, over a faint noise floor so that every band has some energy.
std::vector<float> guitarLike (int n)
{
    juce::Random r (42);
    std::vector<float> out ((size_t) n, 0.0f);
    const double fundamentals[] = { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6, 440.0, 659.3 };
    std::vector<std::vector<float>> strings (6);
    std::vector<size_t> positions (6, 0);
    const int noteLength = (int) (0.3 * rate);

    for (int i = 0; i < n; ++i)
    {
        if (i % noteLength == 0)
        {
            const auto s = (size_t) ((i / noteLength) % 6);
            const double f0 = fundamentals[r.nextInt (8)];
            strings[s].assign ((size_t) std::lround (rate / f0), 0.0f);
            for (auto& v : strings[s])
                v = 0.5f * (2.0f * r.nextFloat() - 1.0f);
            positions[s] = 0;
        }

        float y = 0.002f * (2.0f * r.nextFloat() - 1.0f);
        for (size_t s = 0; s < strings.size(); ++s)
        {
            auto& line = strings[s];
            if (line.empty())
                continue;
            const size_t k = positions[s], next = (k + 1) % line.size();
            const float v = line[k];
            line[k] = 0.996f * 0.5f * (v + line[next]);
            positions[s] = next;
            y += v;
        }
        out[(size_t) i] = 0.3f * y;
    }

    return out;
}

std::vector<float> filtered (const std::vector<float>& x, const std::vector<ts::Biquad>& sections)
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

// Averaged power spectrum (Hann-windowed 32768-point frames, half overlap).
std::vector<double> powerSpectrum (const std::vector<float>& x, size_t from)
{
    constexpr int order = 15, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> work (2 * size);
    std::vector<double> power (size / 2 + 1, 0.0);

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

// Level per third-octave band (centres 1 kHz * 2^(k/3) from 80 Hz to 12 kHz), in dB.
std::vector<double> thirdOctaves (const std::vector<double>& power)
{
    const double binHz = rate / (double) ((power.size() - 1) * 2);
    std::vector<double> levels;
    for (int k = -11; k <= 11; ++k)
    {
        const double centre = 1000.0 * std::pow (2.0, k / 3.0);
        double sum = 0.0;
        for (size_t b = 0; b < power.size(); ++b)
        {
            const double f = (double) b * binHz;
            if (f >= centre * std::pow (2.0, -1.0 / 6.0) && f < centre * std::pow (2.0, 1.0 / 6.0))
                sum += power[b];
        }
        levels.push_back (10.0 * std::log10 (sum + 1e-30));
    }
    return levels;
}
} // namespace

// Recorded pickup and microphone files (the microphone hears the pickup through
// a body-like curve, 37 samples late) → training from the files → the fit →
// the processor's output for the pickup has the microphone's third-octave
// spectrum within 1 dB RMS from 80 Hz to 12 kHz.
TEST (ToneMatchEndToEnd, ProcessedPickupSoundsLikeTheMicrophone)
{
    constexpr int n = (int) FileTraining::minimumLength + 48000;
    const auto pickup = guitarLike (n);
    const auto mic = shifted (filtered (pickup, ts::bodyLikeCurve (rate)), 37);

    TempDir dir;
    ASSERT_TRUE (writeWav (dir.file ("pickup.wav"), rate, pickup, 32));
    ASSERT_TRUE (writeWav (dir.file ("mic.wav"), rate, mic, 32));

    VelorinProcessor p;
    testutil::setMainChannels (p, 1);
    p.prepareToPlay (rate, 512);

    const auto status = FileTraining::trainFromFiles (p, dir.file ("pickup.wav"), dir.file ("mic.wav"));
    ASSERT_FALSE (status.isError) << status.message;
    EXPECT_TRUE (status.message.isEmpty());
    EXPECT_EQ (p.analyzer.lagSamples, 37);
    EXPECT_TRUE (p.transferFunction.valid);
    EXPECT_GE (p.fitsRunning.load(), 1);
    EXPECT_EQ (p.playback.lengthSamples, n);

    ASSERT_TRUE (pumpUntil ([&] { return p.toneMatchActive.load(); }, 180000));

    // The framework convolution builds the new response on its loader thread
    // and swaps it in during a later block, with a short crossfade: play
    // silence until the swap has happened and the crossfade is over.
    const std::vector<float> silence (512, 0.0f);
    ASSERT_TRUE (pumpUntil ([&] {
        testutil::run (p, silence, 512);
        return p.convolution.engine.getCurrentIRSize() == 4096;
    }));
    testutil::run (p, std::vector<float> (48000, 0.0f), 512);

    // Ten seconds of the pickup through the processor, against the same stretch
    // of the microphone.
    const std::vector<float> excerpt (pickup.begin(), pickup.begin() + 480000);
    const auto output = testutil::run (p, excerpt, 512);
    const std::vector<float> micExcerpt (mic.begin(), mic.begin() + 480000);

    const auto out = thirdOctaves (powerSpectrum (output, 8192));
    const auto ref = thirdOctaves (powerSpectrum (micExcerpt, 8192));
    double sum = 0.0;
    for (size_t b = 0; b < out.size(); ++b)
        sum += (out[b] - ref[b]) * (out[b] - ref[b]);
    const double rms = std::sqrt (sum / (double) out.size());

    EXPECT_LT (rms, 1.0) << "third-octave difference, dB RMS";
    std::printf ("[ measured ] third-octave difference %.3f dB RMS\n", rms);
}
