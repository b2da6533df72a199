// The judge of a training pair, on sums made to order: each verdict, its side
// and its words, and the levels and coherence it reads.
#include "PairJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Tests the judge without audio: a TrainingRun works backwards from the wanted levels and
// coherence to sums that give them, and the tests compare the verdict with those numbers. The
// first test covers the verdicts and their wording, the second the measured values. At 48 kHz the
// 2047 samples of maxLag are 42.6 ms, which the refusal of different takes words as 43 ms.
constexpr int frameSize = 8192, maxLag = 2047;
constexpr double rate = 48000.0;

// Flat power sums over `frames` frames that read `pickupDb` and `micDb` while
// playing, with coherence `coherence` in every bin.
struct TrainingRun
{
    std::vector<float> window;
    std::vector<double> pickup, mic, re, im;
    int frames = 100;
    int lag = 150;

    // The lag leaves no trace in the sums, whose cross-spectrum has no phase; it reaches the judge
    // only as a number. With frameCount 0 every sum is zero, whatever levels are asked for.
    TrainingRun (double pickupDb, double micDb, double coherence, int lagSamples = 150, int frameCount = 100)
        : frames (frameCount), lag (lagSamples)
    {
        window.resize ((size_t) frameSize);
        double energy = 0.0;
        for (size_t n = 0; n < window.size(); ++n)
        {
            // Hann window over a full period, zero at n = 0 and 1 at n = 4096. Its energy is
            // summed from the rounded floats, so it belongs to exactly the window the judge is
            // given.
            window[n] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) n / frameSize));
            energy += (double) window[n] * window[n];
        }

        // The one-sided sum of a flat spectrum of `bins` bins counts the inner
        // bins twice.
        const size_t bins = frameSize / 2 + 1;
        // The divisor is 2 * 4097 - 2 = 8192, the same as frameSize, so perBin comes to frames *
        // energy: about 100 * 3072 = 307200 for 0 dB, and a hundredth of that for -20 dB.
        const double perBin = (double) frames * frameSize * energy / (2.0 * (double) bins - 2.0);
        const auto flat = [&] (double db) { return std::vector<double> (bins, perBin * std::pow (10.0, db / 10.0)); };
        pickup = flat (pickupDb);
        mic = flat (micDb);
        re.resize (bins);
        im.assign (bins, 0.0);
        // Coherence is |cross|² / (pickup * mic), so with im at zero this root gives back the
        // requested value in every bin.
        for (size_t k = 0; k < bins; ++k)
            re[k] = std::sqrt (coherence * pickup[k] * mic[k]);
    }

    PairJudge::Verdict judge() const
    {
        // The four spectra share one type, so a mistaken order here would still compile.
        return PairJudge::judge (PairJudge::Sums { pickup, mic, re, im, window, frameSize, lag, maxLag }, frames, rate);
    }
};
} // namespace

TEST (PairJudge, VerdictsSidesAndWords)
{
    using PairJudge::Kind;
    using PairJudge::Side;

    struct Case
    {
        const char* name;
        TrainingRun run;
        Kind kind;
        Side side;
        const char* words;
    };

    // The -24 and -12 sample cases are 0.50 and 0.25 ms, one on each side of the limit for a
    // swapped pair.
    const Case cases[] = {
        { "no frames", TrainingRun (-20.0, -30.0, 0.95, 150, 0), Kind::refused, Side::pickup, "The pickup recording is silent: there is nothing to match." },
        { "silent pickup", TrainingRun (-95.0, -30.0, 0.95), Kind::refused, Side::pickup, "The pickup recording is silent (-95.0 dBFS while playing)" },
        { "silent microphone", TrainingRun (-20.0, -92.0, 0.95), Kind::refused, Side::microphone, "The microphone recording is silent (-92.0 dBFS while the pickup plays)" },
        { "different takes", TrainingRun (-20.0, -30.0, 0.2), Kind::refused, Side::neither,
          "The recordings have too little in common to match: coherence 0.20 between 100 Hz and 5 kHz, at least 0.30 is needed. "
          "Check that the pickup and the microphone are of the same take and line up within 43 ms: live training aligns them no further." },
        { "little in common", TrainingRun (-20.0, -30.0, 0.5), Kind::warning, Side::neither, "The recordings have little in common (coherence 0.50" },
        { "swapped", TrainingRun (-20.0, -30.0, 0.95, -24), Kind::warning, Side::neither, "The microphone is 0.50 ms ahead of the pickup" },
        { "just ahead is not swapped", TrainingRun (-20.0, -30.0, 0.95, -12), Kind::good, Side::neither, "Lag -12 samples (-0.25 ms), coherence 0.95" },
        { "the same file twice", TrainingRun (-20.0, -26.0, 1.0), Kind::warning, Side::microphone, "The microphone recording holds the pickup's own signal" },
        { "quiet pickup", TrainingRun (-75.0, -30.0, 0.95), Kind::warning, Side::pickup, "The pickup recording is very quiet (-75.0 dBFS while the pickup plays)" },
        { "quiet microphone", TrainingRun (-20.0, -71.0, 0.95), Kind::warning, Side::microphone, "The microphone recording is very quiet (-71.0 dBFS" },
        { "good", TrainingRun (-20.0, -30.0, 0.95), Kind::good, Side::neither, "Lag 150 samples (3.12 ms), coherence 0.95" },
    };

    for (const auto& c : cases)
    {
        const auto v = c.run.judge();
        EXPECT_EQ (v.kind, c.kind) << c.name << ": " << v.text();
        EXPECT_EQ (v.side, c.side) << c.name;
        // Searching back from position 0 can only match at the start, so words need only be the
        // beginning of the text.
        EXPECT_EQ (v.text().rfind (c.words, 0), 0u) << c.name << ": " << v.text();
        EXPECT_EQ (v.refused(), c.kind == Kind::refused) << c.name;
    }
}

TEST (PairJudge, ReadsTheLevelsAndTheCoherenceOfTheSums)
{
    for (const double coherence : { 0.3, 0.7, 0.99 })
    {
        const auto v = TrainingRun (-23.5, -41.25, coherence).judge();
        EXPECT_NEAR (v.pickupDb, -23.5, 1e-9);
        EXPECT_NEAR (v.micDb, -41.25, 1e-9);
        EXPECT_NEAR (v.coherence, coherence, 1e-12);
        EXPECT_EQ (v.lagSamples, 150);
        EXPECT_NEAR (v.lagMs(), 3.125, 1e-12);
        EXPECT_EQ (v.frames, 100);
    }

    // Coherence counts only what lies between 100 Hz and 5 kHz.
    TrainingRun outside (-20.0, -30.0, 0.95);
    const double binHz = rate / frameSize;
    // The cuts at 80 Hz and 6 kHz stay clear of the band's edges. Bins 14 to 1024 of 4097 keep
    // their cross power, so a plain mean over the whole spectrum would read about 0.23.
    for (size_t k = 0; k < outside.re.size(); ++k)
        if ((double) k * binHz < 80.0 || (double) k * binHz > 6000.0)
            outside.re[k] = 0.0;
    EXPECT_NEAR (outside.judge().coherence, 0.95, 1e-12);
}
