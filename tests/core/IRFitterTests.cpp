/*
 * Tests the impulse-response fitter from the bottom layer up: the real FFT, the L-BFGS optimiser,
 * the objective with its gradient, the set-up of the fit problem, the full three-stage fit and the
 * resampler. The spectra are synthetic with a known answer, so the results are checked against
 * direct sums, finite differences or closed formulas. In the later parts setUpProblem turns
 * spectra into a FitProblem, minimumPhaseStart gives the first point, Objective scores it, and
 * runFit or IRFitter::fit drives the stages. Each test builds its own objects and uses fixed
 * seeds, so the tests share no mutable state and can run in any order.
 */
#include "IRFitter.h"
#include "IRFitterDetail.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace IRFitterDetail;
namespace ts = TestSignals;

namespace
{
constexpr double pi = ts::pi;

// Uniform values in [-1, 1) from a fixed seed, so a failure repeats on the next run. The mt19937
// sequence is fixed by the standard but the distribution's mapping is not, so no test should
// depend on particular values.
std::vector<double> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x ((size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// Exact twiddles e^(-2 pi i j / N) in long double, indexed by (k * n) mod N.
std::vector<std::complex<long double>> exactTwiddles (int N)
{
    std::vector<std::complex<long double>> w ((size_t) N);
    for (int j = 0; j < N; ++j)
    {
        // Each angle is computed from j itself, not by multiplying up a previous twiddle, so
        // errors do not build up along the table. Where long double is no wider than double, the
        // reference is only as precise as double.
        const long double a = -2.0L * 3.141592653589793238462643383279L * j / N;
        w[(size_t) j] = { std::cos (a), std::sin (a) };
    }
    return w;
}

// Plain O(N) DFT sum for one bin, the reference for the forward transform. x must hold at least as
// many samples as w has entries. The 64-bit index matters at larger sizes: at N = 65536 the
// product k * i already reaches 32768 * 65535 = 2147450880, just under the int limit.
std::complex<double> directBin (const std::vector<double>& x, const std::vector<std::complex<long double>>& w, int k)
{
    const long long N = (long long) w.size();
    std::complex<long double> sum = 0;
    for (long long i = 0; i < N; ++i)
        sum += (long double) x[(size_t) i] * w[(size_t) ((k * i) % N)];
    return { (double) sum.real(), (double) sum.imag() };
}

// One sample of the normalised inverse, from the half spectrum X[0..N/2]. Bins 1 to N/2 - 1 stand
// for themselves and their conjugate mirror, so they count twice; the two end bins have no mirror
// and count once. For N = 2 the loop is empty and only the end bins contribute.
double directInverseSample (const std::vector<std::complex<double>>& X, const std::vector<std::complex<long double>>& w, int t)
{
    const long long N = (long long) w.size(), M = N / 2;
    // At the Nyquist bin the factor e^(pi i t) is +1 for even t and -1 for odd t. Only the real
    // parts of the end bins enter the sum.
    long double sum = X[0].real() + X[(size_t) M].real() * ((t % 2) ? -1.0L : 1.0L);
    for (long long k = 1; k < M; ++k)
    {
        // e^(+2 pi i k t / N) = conj(w[k t mod N])
        const auto e = std::conj (w[(size_t) ((k * t) % N)]);
        // Twice the real part of X[k] * e, which is what the bin and its mirror add up to; their
        // imaginary parts cancel.
        sum += 2.0L * ((long double) X[(size_t) k].real() * e.real() - (long double) X[(size_t) k].imag() * e.imag());
    }
    return (double) (sum / N);
}

// Indices to compare against the O(N) direct sums: all of them for small
// sizes, otherwise both ends and a random selection.
std::vector<int> checkedIndices (int count, unsigned seed)
{
    std::vector<int> idx;
    // 513 is the bin count of a 1024-point transform, so spectra are checked completely up to N =
    // 1024 and time signals up to N = 512.
    if (count <= 513)
    {
        for (int i = 0; i < count; ++i)
            idx.push_back (i);
        return idx;
    }
    std::mt19937 rng (seed);
    // The ends are listed by hand because they are handled separately from the inner bins; 28
    // seeded random picks bring the total to 32. A pick may repeat an index, which only costs a
    // second comparison.
    idx = { 0, 1, count - 2, count - 1 };
    for (int i = 0; i < 28; ++i)
        idx.push_back ((int) (rng() % (unsigned) count));
    return idx;
}
} // namespace

//==============================================================================
// RealFFT

TEST (RealFFT, MatchesDirectTransformsAtEveryPowerOfTwoSize)
{
    for (int N = 2; N <= 65536; N *= 2)
    {
        SCOPED_TRACE (N);
        const int M = N / 2;
        const auto w = exactTwiddles (N);
        RealFFT fft (N);
        // The bound grows with the square root of N, as the bins of a random signal do, and with
        // the log2(N) levels of the transform. It is about 1.4e-13 for N = 2 and 4.1e-10 for N =
        // 65536.
        const double tolerance = 1e-13 * std::sqrt ((double) N) * std::log2 ((double) N) + 1e-15;

        const auto x = randomSignal (N, (unsigned) N);
        std::vector<std::complex<double>> X ((size_t) M + 1);
        fft.forward (x.data(), N, X.data());
        for (int k : checkedIndices (M + 1, 1))
            EXPECT_LT (std::abs (X[(size_t) k] - directBin (x, w, k)), tolerance) << "bin " << k;

        // Arbitrary spectrum (also nonzero imaginary parts at the ends, which
        // the inverse must ignore).
        const auto re = randomSignal (M + 1, 7u * (unsigned) N), im = randomSignal (M + 1, 11u * (unsigned) N);
        std::vector<std::complex<double>> Y ((size_t) M + 1);
        for (int k = 0; k <= M; ++k)
            Y[(size_t) k] = { re[(size_t) k], im[(size_t) k] };
        std::vector<double> y ((size_t) N);
        fft.inverse (Y.data(), y.data());
        // The inverse divides by N, so its allowed error shrinks by the same factor: at N = 65536
        // it is about 2.5e-14 per sample.
        for (int t : checkedIndices (N, 2))
            EXPECT_NEAR (y[(size_t) t], directInverseSample (Y, w, t), tolerance / N * 4) << "sample " << t;
    }
}

// The smallest size has only the two end bins: 3 - 1.25 = 1.75 and 3 + 1.25 = 4.25, then back by
// (1.75 + 4.25) / 2 and (1.75 - 4.25) / 2. All these numbers are exact in binary, so exact
// equality can be demanded.
TEST (RealFFT, SizeTwoIsSumAndDifference)
{
    RealFFT fft (2);
    const double x[2] = { 3.0, -1.25 };
    std::complex<double> X[2];
    fft.forward (x, 2, X);
    EXPECT_EQ (X[0], std::complex<double> (1.75, 0.0));
    EXPECT_EQ (X[1], std::complex<double> (4.25, 0.0));
    double y[2];
    fft.inverse (X, y);
    EXPECT_EQ (y[0], 3.0);
    EXPECT_EQ (y[1], -1.25);
}

// The lengths cover an empty input, both sides of the size 64 and a longer input. Equality is
// exact, so a shortcut for short inputs must round just as the full transform of the padded signal
// does.
TEST (RealFFT, ShortInputIsZeroPaddedAndLongInputIsCut)
{
    const int N = 64;
    RealFFT fft (N);
    const auto x = randomSignal (100, 5);

    for (int len : { 0, 1, 13, 63, 64, 100 })
    {
        SCOPED_TRACE (len);
        std::vector<double> padded ((size_t) N, 0.0);
        std::copy (x.begin(), x.begin() + std::min (len, N), padded.begin());
        std::vector<std::complex<double>> a (N / 2 + 1), b (N / 2 + 1);
        fft.forward (x.data(), len, a.data());
        fft.forward (padded.data(), N, b.data());
        for (int k = 0; k <= N / 2; ++k)
            EXPECT_EQ (a[(size_t) k], b[(size_t) k]) << "bin " << k;
    }
}

// One sample of value 1, padded with zeros, has every bin equal to 1, and the reverse holds with
// the 1/N factor inside the inverse. N = 2 is included because it has no inner bins at all.
TEST (RealFFT, ImpulseAndAllOnesAreAPair)
{
    for (int N : { 2, 4, 8, 1024 })
    {
        SCOPED_TRACE (N);
        RealFFT fft (N);
        const double one = 1.0;
        std::vector<std::complex<double>> X ((size_t) N / 2 + 1);
        fft.forward (&one, 1, X.data());
        for (const auto& v : X)
        {
            EXPECT_NEAR (v.real(), 1.0, 1e-15);
            EXPECT_NEAR (v.imag(), 0.0, 1e-15);
        }

        std::vector<std::complex<double>> ones ((size_t) N / 2 + 1, { 1.0, 0.0 });
        std::vector<double> y ((size_t) N);
        fft.inverse (ones.data(), y.data());
        EXPECT_NEAR (y[0], 1.0, 1e-15);
        for (int t = 1; t < N; ++t)
            EXPECT_NEAR (y[(size_t) t], 0.0, 1e-15) << t;
    }
}

// The spectrum of a real signal has real values at bin 0 and at bin N/2. The outputs must be equal
// bit for bit in value, so the stray imaginary parts may not enter the arithmetic, not even in a
// way that nearly cancels.
TEST (RealFFT, InverseIgnoresImaginaryPartsOfTheEndBins)
{
    const int N = 256, M = N / 2;
    RealFFT fft (N);
    const auto re = randomSignal (M + 1, 3), im = randomSignal (M + 1, 4);
    std::vector<std::complex<double>> X ((size_t) M + 1);
    for (int k = 0; k <= M; ++k)
        X[(size_t) k] = { re[(size_t) k], im[(size_t) k] };
    auto clean = X;
    clean[0].imag (0.0);
    clean[(size_t) M].imag (0.0);

    std::vector<double> a ((size_t) N), b ((size_t) N);
    fft.inverse (X.data(), a.data());
    fft.inverse (clean.data(), b.data());
    EXPECT_EQ (a, b);
}

// 16384 is the transform size the fit uses with 8193 fine bins. The test applies no scaling of its
// own, so the inverse has to carry the whole 1/N.
TEST (RealFFT, RoundTripAt16384)
{
    const int N = 16384;
    RealFFT fft (N);
    const auto x = randomSignal (N, 99);
    std::vector<std::complex<double>> X ((size_t) N / 2 + 1);
    std::vector<double> y ((size_t) N);
    fft.forward (x.data(), N, X.data());
    fft.inverse (X.data(), y.data());
    double worst = 0;
    for (int i = 0; i < N; ++i)
        worst = std::max (worst, std::abs (y[(size_t) i] - x[(size_t) i]));
    EXPECT_LT (worst, 1e-12);
}

// The AVX2 kernels, chosen at run time, against the portable ones: the same
// bits in both directions, for full and zero-padded (first-quarter) inputs,
// at every size (a fit follows every rounding over thousands of steps, so a
// last-bit difference moves its result). The other tests above exercise
// whichever path this processor picks.
TEST (RealFFT, VectorKernelsGiveThePortableKernelsBits)
{
    if (! RealFFT::avx2Supported())
        GTEST_SKIP() << "this processor has no AVX2; only the portable kernels run here";

    for (int N = 2; N <= 65536; N *= 2)
    {
        SCOPED_TRACE (N);
        // The second constructor argument forbids the vector kernels; left out, the processor
        // decides. The two checks below make sure that two different paths are compared and not
        // one path with itself.
        RealFFT portable (N, false), vector (N);
        EXPECT_FALSE (portable.usesAvx2());
        EXPECT_TRUE (vector.usesAvx2());
        const int M = N / 2;

        // The lengths sit on both sides of the first-quarter boundary, where a kernel may skip the
        // zero part. For N = 2 the list becomes 2, 1, 0 and 3; since x has only N samples, the
        // last one relies on the transform cutting the input to its size.
        for (int len : { N, N / 4 + 1, N / 4, 3 })
        {
            SCOPED_TRACE (len);
            const auto x = randomSignal (N, (unsigned) (N + len));
            std::vector<std::complex<double>> a ((size_t) M + 1), b ((size_t) M + 1);
            portable.forward (x.data(), len, a.data());
            vector.forward (x.data(), len, b.data());
            // Comparing bytes is stricter than ==, because it also tells +0 from -0.
            EXPECT_EQ (0, std::memcmp (a.data(), b.data(), a.size() * sizeof a[0]));
        }

        const auto re = randomSignal (M + 1, 5u * (unsigned) N), im = randomSignal (M + 1, 13u * (unsigned) N);
        std::vector<std::complex<double>> Y ((size_t) M + 1);
        for (int k = 0; k <= M; ++k)
            Y[(size_t) k] = { re[(size_t) k], im[(size_t) k] };
        std::vector<double> ya ((size_t) N), yb ((size_t) N);
        portable.inverse (Y.data(), ya.data());
        vector.inverse (Y.data(), yb.data());
        EXPECT_EQ (0, std::memcmp (ya.data(), yb.data(), ya.size() * sizeof ya[0]));
    }
}

//==============================================================================
// LBFGS

namespace
{
double sumOfSquares (const std::vector<double>& x)
{
    double s = 0;
    for (double v : x)
        s += v * v;
    return s;
}

// ½·Σx², recording every point it is evaluated at.
struct RecordingQuadratic
{
    // Every evaluation is kept in order, line-search trials included, not only the accepted
    // points.
    std::vector<std::vector<double>> points;

    // The returned function captures this, so the recorder must stay alive, and in place, for as
    // long as the optimiser can call it.
    LBFGS::Function function()
    {
        return [this] (const std::vector<double>& x, std::vector<double>& g) {
            points.push_back (x);
            // The gradient of half the sum of squares is x itself, which makes the expected steps
            // easy to work out by hand.
            g = x;
            return 0.5 * sumOfSquares (x);
        };
    }
};

// Extended Rosenbrock: sum over pairs (2j, 2j+1).
double rosenbrock (const std::vector<double>& x, std::vector<double>& g)
{
    // The minimum is 0 with every coordinate at 1. At the usual start (-1.2, 1) a pair gives a =
    // -0.44 and b = 2.2, so f = 19.36 + 4.84 = 24.2 with the gradient (-215.6, -88). With an odd
    // count the last coordinate would be ignored.
    double f = 0;
    std::fill (g.begin(), g.end(), 0.0);
    for (size_t i = 0; i + 1 < x.size(); i += 2)
    {
        const double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
        f += 100.0 * a * a + b * b;
        g[i] += -400.0 * x[i] * a - 2.0 * b;
        g[i + 1] += 200.0 * a;
    }
    return f;
}
} // namespace

// Pins the exact points visited. The first gradient has length 4, so the first trial is expected
// at 1/4 of it, giving 0.75 * x0. The curvature learned from that step is exactly 1, so the next
// full step lands on the minimum, and the gradient there ends the run after two iterations.
TEST (LBFGS, QuadraticTakesSteepestDescentThenTheQuasiNewtonStep)
{
    RecordingQuadratic q;
    LBFGS optimiser (q.function(), 4);
    const std::vector<double> x0 { 2.0, -2.0, 2.0, 2.0 }; // |x0| = 4
    std::vector<int> reports;

    const auto x = optimiser.minimize (x0, nullptr, [&] (int i) { reports.push_back (i); });

    ASSERT_EQ (q.points.size(), 3u); // start, α = 0.25, α = 1
    for (int i = 0; i < 4; ++i)
    {
        // 0.75 * 2 = 1.5 is exact in binary, so no tolerance is needed here; the second step goes
        // through the history's divisions and gets one.
        EXPECT_EQ (q.points[1][(size_t) i], 0.75 * x0[(size_t) i]);
        EXPECT_NEAR (q.points[2][(size_t) i], 0.0, 1e-15);
    }
    EXPECT_EQ (reports, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (x, q.points[2]);
    EXPECT_EQ (optimiser.lastStats().iterations, 2);
}

// The largest gradient component is 1e-5, the same limit that the slow-tail test below uses to
// rule out the gradient test. A start exactly at the limit therefore counts as stationary: it is
// evaluated once, returned unchanged, and no iteration is reported.
TEST (LBFGS, StationaryStartIsReturnedAfterOneEvaluation)
{
    RecordingQuadratic q;
    LBFGS optimiser (q.function(), 3);
    const std::vector<double> x0 { 1e-6, -1e-5, 0.0 };
    bool reported = false;

    EXPECT_EQ (optimiser.minimize (x0, nullptr, [&] (int) { reported = true; }), x0);
    EXPECT_EQ (q.points.size(), 1u);
    EXPECT_FALSE (reported);
}

// The start is still evaluated once, but no step follows and nothing is reported. The optimiser
// hands back its start here, unlike the fit, which returns empty responses when cancelled.
TEST (LBFGS, CancelBeforeTheCallReturnsTheStart)
{
    RecordingQuadratic q;
    LBFGS optimiser (q.function(), 2);
    const std::atomic<bool> cancel { true };
    const std::vector<double> x0 { 3.0, 4.0 };
    bool reported = false;

    EXPECT_EQ (optimiser.minimize (x0, &cancel, [&] (int) { reported = true; }), x0);
    EXPECT_EQ (q.points.size(), 1u);
    EXPECT_FALSE (reported);
}

// Narrow curved valleys force many steps with changing curvature, which is what fills the
// correction history. The callback also checks that iterations are reported as 1, 2, 3 and so on
// without a gap, and that the last report agrees with the statistics.
TEST (LBFGS, RosenbrockConvergesAndKeepsAtMostTenPairs)
{
    struct Case
    {
        int n;
        int minIterations;
    };
    for (const Case c : { Case { 2, 20 }, Case { 10, 20 } })
    {
        SCOPED_TRACE (c.n);
        std::vector<double> x0 ((size_t) c.n);
        for (int i = 0; i < c.n; ++i)
            x0[(size_t) i] = (i % 2 == 0) ? -1.2 : 1.0;

        LBFGS optimiser (rosenbrock, c.n);
        int lastReport = 0;
        const auto x = optimiser.minimize (x0, nullptr, [&] (int i) {
            EXPECT_EQ (i, lastReport + 1);
            lastReport = i;
        });

        for (double v : x)
            EXPECT_NEAR (v, 1.0, 1e-3);
        const auto& stats = optimiser.lastStats();
        EXPECT_EQ (lastReport, stats.iterations);
        // Far more than ten iterations are required, so that the history has had the chance to
        // fill and the check for exactly 10 pairs below means something.
        EXPECT_GE (stats.iterations, c.minIterations);
        EXPECT_EQ (stats.maxHistory, 10); // filled, and never more
    }
}


// Correction pairs are stored however steep the function is: the fit's
// band-level objective on real recordings has curvatures of 1e10 and more, and
// the method must stay quasi-Newton there (about one evaluation per step)
// instead of falling back to steepest descent with long line searches. An
// ill-conditioned quadratic (curvatures 1 .. 1e3), as it is and scaled by 1e11.
TEST (LBFGS, SteepFunctionsKeepTheirHistory)
{
    constexpr int n = 40;
    for (const double scale : { 1.0, 1e11 })
    {
        SCOPED_TRACE (scale);
        const auto quadratic = [scale] (const std::vector<double>& x, std::vector<double>& g) {
            double f = 0;
            for (int i = 0; i < n; ++i)
            {
                // Curvatures rise geometrically from scale at i = 0 to 1000 * scale at i = 39, so
                // the condition number stays 1000 at both scales and only the steepness changes.
                const double c = scale * std::pow (1000.0, (double) i / (n - 1));
                f += 0.5 * c * x[(size_t) i] * x[(size_t) i];
                g[(size_t) i] = c * x[(size_t) i];
            }
            return f;
        };
        const std::vector<double> x0 ((size_t) n, 1.0);

        LBFGS optimiser (quadratic, n);
        std::vector<double> g ((size_t) n);
        const double f0 = quadratic (x0, g);
        const auto x = optimiser.minimize (x0, nullptr, {});
        const auto& stats = optimiser.lastStats();

        EXPECT_EQ (stats.pairsRejected, 0);
        EXPECT_EQ (stats.maxHistory, 10);
        // The one extra evaluation is the start. Beyond it at most half of the steps may need a
        // second trial, which steepest descent with long line searches would exceed.
        EXPECT_LE (stats.evaluations, 1.5 * stats.iterations + 1);
        EXPECT_LT (stats.iterations, 1000);
        // The value is compared with that at the start, so the same limit works for both scales.
        // The call reuses g only as scratch space.
        EXPECT_LT (quadratic (x, g), 1e-8 * f0);
    }
}

// A long tail of small gains above a large minimum (an ill-conditioned
// quadratic, curvatures 1 .. 1e8, plus a constant of 1e5), as on spectra
// trained from real recordings: neither the gradient test nor the one-step
// decrease test ends it within the iteration limit; the test over a stretch
// of steps does, once the tail is worth little, and alike at any scale of
// the value (here 1 and 1e11: curvatures 1e11 times higher).
TEST (LBFGS, SlowTailStopsOnceItIsWorthLittleAtAnyScale)
{
    constexpr int n = 200;
    constexpr double minimum = 1e5;
    int iterations[2] = {};
    for (int a = 0; a < 2; ++a)
    {
        const double scale = a == 0 ? 1.0 : 1e11;
        SCOPED_TRACE (scale);
        const auto f = [=] (const std::vector<double>& x, std::vector<double>& g) {
            double v = minimum;
            for (int i = 0; i < n; ++i)
            {
                const double c = std::pow (1e8, (double) i / (n - 1));
                // The curvature c spans 1 to 1e8 over the 200 coordinates. The value and the
                // gradient are multiplied by the same scale, so the problem keeps its shape and
                // its minimiser.
                v += 0.5 * c * x[(size_t) i] * x[(size_t) i];
                g[(size_t) i] = scale * c * x[(size_t) i];
            }
            return scale * v;
        };

        LBFGS optimiser (f, n);
        std::vector<double> g ((size_t) n);
        const auto x = optimiser.minimize (std::vector<double> ((size_t) n, 1.0), nullptr, {});
        iterations[a] = optimiser.lastStats().iterations;
        // Dividing by the scale before subtracting the constant makes the excess comparable
        // between both runs. This call also refills g at the returned point, which the gradient
        // check below needs.
        const double excess = f (x, g) / scale - minimum;

        // The limit lies below the 3000 by which the fit's progress divides an iteration count, so
        // a run that merely used up its iterations would not pass. The next check then asks that
        // what is left is under 1% of the minimum, that is below 1000.
        EXPECT_LT (iterations[a], 2500);
        EXPECT_LT (excess, 0.01 * minimum);
        double largest = 0;
        for (double v : g)
            largest = std::max (largest, std::abs (v));
        // If the largest component had fallen to 1e-5, the gradient test could have stopped the
        // run, and the test over a stretch of steps would not have been exercised.
        EXPECT_GT (largest, 1e-5) << "the gradient test ended it";
        std::printf ("[ measured ] value x%g: %d iterations, %.3g above the minimum\n", scale, iterations[a], excess);
    }
    // The value's scale changes only the first step's length.
    EXPECT_NEAR (iterations[0], iterations[1], 0.2 * iterations[0]);
}

// The gradient at the start is 1000 * 0.0005 = 0.5. A trial with α = 2^-8 moves by 0.00195 and is
// still infinite; α = 2^-9 moves by 0.00098, inside the finite zone, and lowers the value from
// 1.25e-4 to about 1.14e-4.
TEST (LBFGS, NonFiniteValuesHalveTheFirstStep)
{
    // 500·(x − 0.9995)², infinite more than 0.001 below the start x0 = 1.
    // Steepest descent proposes x = 0.5 (α = 1); halving must reach α = 2^-9.
    std::vector<double> tried;
    auto f = [&] (const std::vector<double>& x, std::vector<double>& g) {
        tried.push_back (x[0]);
        // The gradient is filled in and finite even where the value is infinite, so the value
        // alone has to make the line search back off.
        g[0] = 1000.0 * (x[0] - 0.9995);
        if (1.0 - x[0] > 0.001)
            return std::numeric_limits<double>::infinity();
        return 500.0 * (x[0] - 0.9995) * (x[0] - 0.9995);
    };
    LBFGS optimiser (f, 1);
    const auto x = optimiser.minimize ({ 1.0 }, nullptr, {});

    // One evaluation of the start and ten trials, α = 1 down to 2^-9. The loop below reads
    // tried[1] to tried[10], so this must be an ASSERT.
    ASSERT_GE (tried.size(), 11u);
    const double firstStep = 1.0 - tried[1];
    EXPECT_NEAR (firstStep, 0.5, 1e-12);
    for (int t = 0; t < 10; ++t)
        EXPECT_NEAR ((1.0 - tried[(size_t) t + 1]) / firstStep, std::ldexp (1.0, -t), 1e-12) << "trial " << t;
    EXPECT_NEAR (x[0], 0.9995, 1e-7);
}

// With a gradient of ones and a constant value the line search can find no acceptable step. It
// must give up after a bounded number of trials, at most 42 evaluations in all, and return the
// start without counting an iteration.
TEST (LBFGS, FunctionThatNeverDecreasesReturnsTheStart)
{
    // Claims a slope but is flat: no step can satisfy sufficient decrease.
    int evaluations = 0;
    auto f = [&] (const std::vector<double>&, std::vector<double>& g) {
        ++evaluations;
        std::fill (g.begin(), g.end(), 1.0);
        return 1.0;
    };
    LBFGS optimiser (f, 3);
    const std::vector<double> x0 { 0.5, 1.5, -2.0 };
    bool reported = false;

    EXPECT_EQ (optimiser.minimize (x0, nullptr, [&] (int) { reported = true; }), x0);
    EXPECT_FALSE (reported);
    EXPECT_LE (evaluations, 1 + 1 + 40);
}

//==============================================================================
// Objective

namespace
{
// A small problem in which no part of the objective is trivial: a curved response, a delay to
// remove, and a noise share that rises from 0.1 at 0 Hz to 0.6 at 24 kHz, so the coherence differs
// from bin to bin. The 512-point transform still has room for the 400 coefficients used below.
ts::SpectraRecipe smallRecipe (bool fine)
{
    ts::SpectraRecipe r;
    r.coarseBins = 257; // Nc = 512
    r.fine = fine;
    r.delay = 3.0;
    const auto curve = ts::bodyLikeCurve (r.sampleRate);
    r.transfer = [curve] (double f) { return ts::cascadeResponse (curve, f, 48000.0); };
    r.noiseFraction = [] (double f) { return 0.1 + f / 48000.0; };
    return r;
}

// One setting of the objective. lambda1 weighs the complex target, where 0 leaves only the band
// levels; stepLate picks the step instead of the quartic curve as the late weights; lambda2 weighs
// that late penalty.
struct StageCase
{
    const char* name;
    bool fine;
    double lambda1;
    bool stepLate;
    double lambda2;
};

// Both grids, both late curves, and the complex term on and off all occur, so an error that shows
// only in one combination, such as a wrong stride between fine and coarse bins, has a row that
// reaches it.
const StageCase stageCases[] = {
    { "band only, quartic", false, 0.0, false, 100.0 },
    { "complex, quartic", false, 1.0, false, 100.0 },
    { "complex, step", false, 2.0, true, 1000.0 },
    { "fine, band only, step", true, 0.0, true, 1000.0 },
    { "fine, complex, quartic", true, 1.0, false, 100.0 },
    { "fine, complex, step", true, 2.0, true, 1000.0 },
};
} // namespace

// Checks the analytic gradient one coefficient at a time against (f(x + h) - f(x - h)) / 2h. This
// costs 800 evaluations per case, which is why the problem is small. A wrong gradient would not
// crash the fit but quietly spoil its steps.
TEST (Objective, GradientMatchesCentralDifferences)
{
    for (const auto& c : stageCases)
    {
        SCOPED_TRACE (c.name);
        FitProblem pr;
        ASSERT_TRUE (setUpProblem (ts::makeSpectra (smallRecipe (c.fine)), 400, pr));
        ASSERT_EQ (pr.length, 400);
        // Without any weight on the complex target its term would drop out, and the cases with
        // lambda1 above 0 would test nothing new.
        ASSERT_GT (pr.targetWeightSum, 0.0);

        Objective objective (pr);
        objective.setStage (c.lambda1, c.stepLate ? pr.lateStep : pr.lateQuartic, c.lambda2);

        auto x = minimumPhaseStart (pr);
        const auto noise = randomSignal (pr.length, 17);
        // A little noise on every coefficient moves the point off the minimum-phase start, so that
        // the tail and the late penalty have gradients worth comparing.
        for (int i = 0; i < pr.length; ++i)
            x[(size_t) i] += 0.02 * noise[(size_t) i];

        std::vector<double> g ((size_t) pr.length), scratch ((size_t) pr.length);
        const double e = objective (x, g);
        ASSERT_TRUE (std::isfinite (e));

        double scale = 0, worst = 0;
        for (double v : g)
            scale = std::max (scale, std::abs (v));
        // A compromise: the error of the central difference shrinks with h squared, while rounding
        // in the two values is divided by h and grows as h gets smaller.
        const double h = 1e-6;
        for (int i = 0; i < pr.length; ++i)
        {
            auto xp = x, xm = x;
            xp[(size_t) i] += h;
            xm[(size_t) i] -= h;
            // The gradients at the shifted points go to scratch, so that g keeps the analytic
            // gradient at x.
            const double fd = (objective (xp, scratch) - objective (xm, scratch)) / (2 * h);
            worst = std::max (worst, std::abs (fd - g[(size_t) i]));
        }
        // The error is measured against the largest component, since a relative error of
        // components close to zero would be mostly rounding.
        EXPECT_LT (worst, 1e-6 * scale) << "largest gradient " << scale;
    }
}

TEST (Objective, ValueAtTheExactAnswerIsOnlyTheLatePenalty)
{
    // Identical spectra without delay: an impulse at sample 5 matches every
    // band level and the complex target (which keeps 5 samples of delay).
    // Doubling it adds 10·log10(4) dB to every band; the complex and late
    // terms do not depend on the level.
    for (const auto& c : stageCases)
    {
        SCOPED_TRACE (c.name);
        ts::SpectraRecipe r;
        r.coarseBins = 257;
        r.fine = c.fine;
        FitProblem pr;
        ASSERT_TRUE (setUpProblem (ts::makeSpectra (r), 400, pr));
        ASSERT_EQ (pr.delay, 0);

        Objective objective (pr);
        const auto& late = c.stepLate ? pr.lateStep : pr.lateQuartic;
        objective.setStage (c.lambda1, late, c.lambda2);

        const double J = (double) pr.bands.size();
        // The late penalty is relative to the energy of the response, so a single impulse at
        // sample 5 costs just the weight late[5], times lambda2 and the number of bands.
        const double latePart = c.lambda2 * J * late[5];
        std::vector<double> x ((size_t) pr.length, 0.0), g ((size_t) pr.length);
        x[5] = 1.0;
        EXPECT_NEAR (objective (x, g), latePart, 1e-9 * (1 + latePart));

        x[5] = 2.0;
        // Twice the amplitude is four times the power, about 6.02 dB too much in each band. The
        // band term sums the squares, so every band adds about 36.2.
        const double db = 10.0 * std::log10 (4.0);
        EXPECT_NEAR (objective (x, g), J * db * db + latePart, 1e-8 * J * db * db);
    }
}

//==============================================================================
// Fit set-up

namespace
{
// Only the grid, the rate and the delay vary. The transfer function and the noise keep the
// recipe's defaults, which the tests below rely on as a flat response with full coherence.
IRFitter::Spectra flatSpectra (int coarseBins, bool fine, double sr = 48000.0, double delay = 0.0)
{
    ts::SpectraRecipe r;
    r.coarseBins = coarseBins;
    r.fine = fine;
    r.sampleRate = sr;
    r.delay = delay;
    return ts::makeSpectra (r);
}
} // namespace

// The requested length is raised to at least 64 and then cut to the coarse transform size, 2 *
// (bins - 1). The cut wins: 17 bins give a 32-point transform, so a request for 10 ends at 32, not
// at 64. Negative requests are treated like short ones.
TEST (FitSetUp, ImpulseResponseLength)
{
    struct Case
    {
        int irLength, coarseBins, expected;
    };
    for (const Case c : { Case { 10, 4097, 64 }, Case { 100000, 4097, 8192 }, Case { 4096, 4097, 4096 },
                          Case { -5, 4097, 64 }, Case { 10, 17, 32 } })
    {
        SCOPED_TRACE (testing::Message() << c.irLength << " with " << c.coarseBins << " bins");
        FitProblem pr;
        ASSERT_TRUE (setUpProblem (flatSpectra (c.coarseBins, false), c.irLength, pr));
        EXPECT_EQ (pr.length, c.expected);
    }
}

// Fine spectra replace the coarse grid only if both have the same count and fit a power-of-two
// transform. 12289 bins mean 24576 points, three times the coarse 8192, and are refused although
// the grids line up. Refused fine spectra are no error: the fit goes on with the coarse ones.
TEST (FitSetUp, FineSpectraAreUsedOnlyWhenTheyFitTheCoarseGrid)
{
    const auto base = flatSpectra (4097, true);
    ASSERT_EQ (base.finePickupPower.size(), 8193u);

    struct Case
    {
        const char* name;
        size_t finePickup, fineMic;
        int bins, size, stride;
    };
    // The stride is the fine size over the coarse size, 16384 / 8192 = 2, so coarse bin l lies at
    // fine bin 2 * l. Without fine spectra it is 1.
    const Case cases[] = {
        { "8193 bins", 8193, 8193, 8193, 16384, 2 },
        { "8000 bins", 8000, 8000, 4097, 8192, 1 },
        { "sizes differ", 8193, 8192, 4097, 8192, 1 },
        { "empty", 0, 0, 4097, 8192, 1 },
        { "not a power-of-two transform", 12289, 12289, 4097, 8192, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = base;
        s.finePickupPower.resize (c.finePickup, 1.0f);
        s.fineMicPower.resize (c.fineMic, 1.0f);
        FitProblem pr;
        ASSERT_TRUE (setUpProblem (s, 4096, pr));
        EXPECT_EQ (pr.bins, c.bins);
        EXPECT_EQ (pr.size, c.size);
        EXPECT_EQ (pr.stride, c.stride);
        EXPECT_EQ ((int) pr.pickup.size(), c.bins);
    }
}

TEST (FitSetUp, TwentyFourthOctaveBands)
{
    struct Case
    {
        double sr;
        int candidates;
    };
    for (const Case c : { Case { 48000.0, 222 }, Case { 44100.0, 219 } })
    {
        SCOPED_TRACE (c.sr);
        FitProblem pr;
        ASSERT_TRUE (setUpProblem (flatSpectra (4097, true, c.sr), 4096, pr));
        EXPECT_EQ (pr.candidates, c.candidates);
        EXPECT_EQ ((int) pr.bands.size(), c.candidates); // every candidate has a bin below Nyquist
        for (const auto& b : pr.bands)
        {
            // The range is lo up to but not including hi, so hi may equal the bin count. An empty
            // band would have a power of 0 and a level of minus infinity.
            EXPECT_GE (b.hi - b.lo, 1);
            EXPECT_LE (b.hi, pr.bins);
        }
    }

    // 40 Hz at 48 kHz over 16384 points: bins 13.46 .. 13.85, widened to two bins.
    FitProblem pr;
    ASSERT_TRUE (setUpProblem (flatSpectra (4097, true), 4096, pr));
    EXPECT_EQ (pr.bands[0].lo, 13);
    EXPECT_EQ (pr.bands[0].hi, 15);
    // The target level is that of the summed power of bins 13 and 14, not of their mean, so a
    // predicted level has to be summed over the same bins.
    EXPECT_NEAR (pr.targets[0], 10.0 * std::log10 (pr.mic[13] + pr.mic[14]), 1e-12);
}

// The fade covers a quarter of the response but at most 256 samples: 64 gives 16, 400 gives 100,
// and both 1024 and 4096 give 256.
TEST (FitSetUp, WindowAndLateWeights)
{
    struct Case
    {
        int length, fade;
    };
    for (const Case c : { Case { 4096, 256 }, Case { 1024, 256 }, Case { 64, 16 }, Case { 400, 100 } })
    {
        SCOPED_TRACE (c.length);
        FitProblem pr;
        ASSERT_TRUE (setUpProblem (flatSpectra (4097, false), c.length, pr));
        ASSERT_EQ ((int) pr.window.size(), c.length);
        const int first = c.length - c.fade;
        for (int i = 0; i < first; ++i)
            ASSERT_EQ (pr.window[(size_t) i], 1.0) << i;
        // The fade is a half cosine over fade + 1 steps, so its first sample is already below 1
        // and its last is still above 0. No coefficient is forced to zero by the window.
        EXPECT_DOUBLE_EQ (pr.window[(size_t) first], (std::cos (pi / (c.fade + 1)) + 1) / 2);
        EXPECT_DOUBLE_EQ (pr.window.back(), (std::cos (c.fade * pi / (c.fade + 1)) + 1) / 2);
        EXPECT_GT (pr.window.back(), 0.0);
        // Half way through the response the quartic weight is (1/2)^4 = 1/16, whatever the length.
        EXPECT_DOUBLE_EQ (pr.lateQuartic[(size_t) c.length / 2], 1.0 / 16.0);
    }

    FitProblem pr;
    ASSERT_TRUE (setUpProblem (flatSpectra (4097, false), 4096, pr));
    EXPECT_DOUBLE_EQ (pr.lateStep[384], 0.5); // 8 ms at 48 kHz
    // 0.018 and 0.982 are what a logistic step centred on 8 ms gives four widths to either side,
    // so the width is 0.5 ms. Unlike the quartic curve, this one is tied to milliseconds and not
    // to the response's length.
    EXPECT_NEAR (pr.lateStep[288], 0.018, 0.001); // 6 ms
    EXPECT_NEAR (pr.lateStep[480], 0.982, 0.001); // 10 ms
}

// The whole-sample delay between the recordings is found and taken out of the target, with either
// sign, and 5 samples are left in. The target must therefore come out the same for all three
// delays.
TEST (FitSetUp, DelayAndComplexTarget)
{
    for (double delay : { 37.0, 0.0, -12.0 })
    {
        SCOPED_TRACE (delay);
        FitProblem pr;
        ASSERT_TRUE (setUpProblem (flatSpectra (4097, false, 48000.0, delay), 4096, pr));
        EXPECT_EQ (pr.delay, (int) delay);

        // Flat response: the target is a 5-sample delay, weighted only between
        // 60 Hz and 8 kHz, with full coherence.
        for (int l : { 1, 11, 100, 682, 1000, 4096 })
        {
            const auto expected = std::polar (1.0, -2.0 * pi * l * 5.0 / 8192.0);
            EXPECT_LT (std::abs (pr.target[(size_t) l] - expected), 1e-5) << l;
            const double f = 48000.0 * l / 8192.0;
            // Bin 11 is at 64.5 Hz, the first one above the 60 Hz edge (bin 10 is at 58.6 Hz); bin
            // 1000 at 5859 Hz is still inside, while bin 1 and the Nyquist bin 4096 are outside.
            EXPECT_EQ (pr.targetWeight[(size_t) l] > 0, f > 60.0 && f < 8000.0) << l;
            if (pr.targetWeight[(size_t) l] > 0)
            {
                EXPECT_NEAR (pr.targetWeight[(size_t) l], 1.0, 1e-5);
            }
        }
    }
}

//==============================================================================
// The fit

TEST (Fit, UnusableSpectraGiveNothingAndNoProgress)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because none of the lambdas below captures anything.
        void (*breakIt) (IRFitter::Spectra&);
    };
    const Case cases[] = {
        { "two bins", [] (IRFitter::Spectra& s) {
              // All four arrays shrink together, so their sizes still agree and the bin count is
              // the only reason left to refuse them.
              for (auto* v : { &s.pickupPower, &s.micPower, &s.crossRe, &s.crossIm })
                  v->resize (2);
          } },
        { "no bins", [] (IRFitter::Spectra& s) { s = IRFitter::Spectra {}; } },
        { "mic size", [] (IRFitter::Spectra& s) { s.micPower.pop_back(); } },
        { "crossRe size", [] (IRFitter::Spectra& s) { s.crossRe.push_back (0.0f); } },
        { "crossIm size", [] (IRFitter::Spectra& s) { s.crossIm.clear(); } },
        { "bins not 2^k + 1", [] (IRFitter::Spectra& s) {
              for (auto* v : { &s.pickupPower, &s.micPower, &s.crossRe, &s.crossIm })
                  v->resize (100);
          } },
        { "rate below 80 Hz", [] (IRFitter::Spectra& s) { s.sampleRate = 79.0; } },
        { "rate zero", [] (IRFitter::Spectra& s) { s.sampleRate = 0.0; } },
        { "rate NaN", [] (IRFitter::Spectra& s) { s.sampleRate = std::nan (""); } },
        { "NaN mic bin", [] (IRFitter::Spectra& s) { s.micPower[500] = std::nanf (""); } },
        { "infinite pickup bin", [] (IRFitter::Spectra& s) { s.pickupPower[3] = INFINITY; } },
        { "NaN cross bin", [] (IRFitter::Spectra& s) { s.crossIm[700] = std::nanf (""); } },
        { "infinite fine mic bin", [] (IRFitter::Spectra& s) { s.fineMicPower[2000] = -INFINITY; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh copy for each case. 1025 coarse bins come with 2049 fine ones, so the indices
        // the cases write to, up to 700 and 2000, exist.
        auto s = flatSpectra (1025, true);
        c.breakIt (s);
        int reports = 0;
        const auto result = IRFitter::fit (s, 256, [&] (float) { ++reports; }, nullptr);
        for (const auto& ir : result)
            EXPECT_TRUE (ir.empty());
        // Refusal has to come before the first iteration, so that a caller's progress display does
        // not move for a fit that cannot run.
        EXPECT_EQ (reports, 0);
    }
}

// With equal spectra apart from a 20-sample delay the right answer is known. The start is built
// from levels alone, so the delay does not show in it and it is an impulse at sample 0.
TEST (Fit, IdenticalSpectraWithDelayStartFromAnImpulseAndKeepTheMicEnergy)
{
    const auto spectra = flatSpectra (1025, true, 48000.0, 20.0);
    FitProblem pr;
    ASSERT_TRUE (setUpProblem (spectra, 256, pr));

    const auto start = minimumPhaseStart (pr);
    EXPECT_NEAR (start[0], 1.0, 1e-3);
    for (int i = 1; i < pr.length; ++i)
        EXPECT_NEAR (start[(size_t) i], 0.0, 1e-3) << i;

    std::vector<float> progress;
    // runFit also hands out each stage's statistics, which are needed to predict the exact list of
    // progress values.
    std::array<MinimizeStats, 3> stats;
    const auto result = runFit (spectra, 256, [&] (float p) { progress.push_back (p); }, nullptr, &stats);

    RealFFT fft (pr.size);
    std::vector<std::complex<double>> X ((size_t) pr.bins);
    double mic = 0;
    for (double m : pr.mic)
        mic += m;
    for (const auto& ir : result)
    {
        ASSERT_EQ ((int) ir.size(), pr.length);
        const std::vector<double> x (ir.begin(), ir.end());
        fft.forward (x.data(), pr.length, X.data());
        double predicted = 0;
        // The pickup's power passed through the fitted response must add up to the microphone's
        // total power, so each character plays back at the level of the recording whatever its
        // shape.
        for (int k = 0; k < pr.bins; ++k)
            predicted += std::norm (X[(size_t) k]) * pr.pickup[(size_t) k];
        EXPECT_NEAR (predicted / mic, 1.0, 1e-5);
    }

    // Progress: one report per iteration, rising within each stage's third.
    // (Stage 1 may have nothing to do: the start already matches every band.)
    size_t index = 0;
    // A stage that ends early makes the progress jump to the next third. Iteration 10 of the
    // second stage, for example, reports (10 / 3000 + 1) / 3 = 0.3344.
    for (int stage = 0; stage < 3; ++stage)
    {
        SCOPED_TRACE (stage);
        const int iterations = stats[(size_t) stage].iterations;
        for (int i = 1; i <= iterations; ++i, ++index)
        {
            ASSERT_LT (index, progress.size());
            EXPECT_FLOAT_EQ (progress[index], (float) ((i / 3000.0 + stage) / 3.0));
        }
    }
    // Every report has been accounted for: there is no extra one at the start, between stages or
    // at the end.
    EXPECT_EQ (index, progress.size());
    EXPECT_GT (stats[1].iterations + stats[2].iterations, 0); // the complex target moves the impulse
}

// The first report above 1/3 comes from the first iteration of the second stage, (1 / 3000 + 1) /
// 3 = 0.33344, and sets the flag from inside the callback. The finished first stage is dropped as
// well: a cancelled fit returns no partial set.
TEST (Fit, CancelDuringTheSecondStageGivesNothing)
{
    const auto spectra = flatSpectra (1025, true, 48000.0, 20.0);
    std::atomic<bool> cancel { false };
    float highest = 0;
    int reportsAfterCancel = 0;
    const auto result = IRFitter::fit (
        spectra, 256,
        [&] (float p) {
            highest = std::max (highest, p);
            // This is checked before the flag is set below, so the report that cancels does not
            // count itself.
            if (cancel)
                ++reportsAfterCancel;
            if (p > 1.0f / 3.0f)
                cancel = true;
        },
        &cancel);

    for (const auto& ir : result)
        EXPECT_TRUE (ir.empty());
    // Guards against an empty success: had the second stage never reported, the flag would still
    // be false and the other checks would prove little.
    EXPECT_TRUE (cancel);
    EXPECT_LT (highest, 2.0f / 3.0f);  // the third stage never completes an iteration
    EXPECT_LE (reportsAfterCancel, 0); // cancel is read before the next iteration
}

TEST (Fit, TinySpectraStillGiveThreeResponses)
{
    // 17 bins: a 32-point transform, shorter than the 64-sample minimum.
    const auto result = IRFitter::fit (flatSpectra (17, false, 48000.0, 2.0), 10, {}, nullptr);
    for (const auto& ir : result)
    {
        ASSERT_EQ (ir.size(), 32u);
        for (float v : ir)
            EXPECT_TRUE (std::isfinite (v));
    }
}

TEST (Fit, DirectResponseMatchesAKnownCurveWithinHalfADecibel)
{
    const double sr = 48000.0;
    const auto curve = ts::bodyLikeCurve (sr);
    ts::SpectraRecipe r;
    r.sampleRate = sr;
    r.delay = 0.0;
    r.transfer = [curve, sr] (double f) { return ts::cascadeResponse (curve, f, sr); };
    const auto spectra = ts::makeSpectra (r);

    const auto result = IRFitter::fit (spectra, 4096, {}, nullptr);
    const auto& direct = result[IRFitter::Direct];
    ASSERT_EQ (direct.size(), 4096u);

    // 1/3-octave power of the response against that of the curve, 80 Hz - 12 kHz.
    const int N = 65536;
    // The 4096 samples are padded to 65536 points, a finer grid than the fit's own, so ripple
    // between the fitted bins is seen too.
    RealFFT fft (N);
    const std::vector<double> x (direct.begin(), direct.end());
    std::vector<std::complex<double>> X ((size_t) N / 2 + 1);
    fft.forward (x.data(), (int) x.size(), X.data());

    double sumSq = 0;
    int bands = 0;
    for (double fc = 80.0; fc <= 12000.0 * 1.0001; fc *= std::pow (2.0, 1.0 / 3.0))
    {
        // The band around 80 Hz runs from 71.3 to 89.8 Hz, which is bins 98 to 122, both included.
        const int lo = (int) std::ceil (fc * std::pow (2.0, -1.0 / 6.0) * N / sr);
        const int hi = (int) std::floor (fc * std::pow (2.0, 1.0 / 6.0) * N / sr);
        double fitted = 0, wanted = 0;
        for (int k = lo; k <= hi; ++k)
        {
            fitted += std::norm (X[(size_t) k]);
            wanted += std::norm (ts::cascadeResponse (curve, k * sr / N, sr));
        }
        // No overall gain is removed before comparing, so a response of the right shape at the
        // wrong level fails as well.
        const double err = 10.0 * std::log10 (fitted / wanted);
        sumSq += err * err;
        ++bands;
    }
    // 80 Hz to 12 kHz is 7.23 octaves, which gives 22 third-octave centres; this guards the
    // average below against a loop that stops early.
    EXPECT_GE (bands, 22);
    EXPECT_LT (std::sqrt (sumSq / bands), 0.5);
}

// What tells the characters apart: Natural is held to the first few
// milliseconds (the strong penalty from 8 ms on), Roomy keeps the room the
// microphone heard. With a body curve and one wall reflection 12 ms late,
// Roomy carries a clear share of its energy after 10 ms and Natural almost
// none; a swap of the two would fail here.
TEST (Fit, NaturalKeepsTheAttackAndRoomyTheRoom)
{
    const double sr = 48000.0;
    // 12 ms is 576 samples, safely behind the 480-sample border at 10 ms that separates early from
    // late energy below.
    const double reflection = 0.012 * sr;
    const auto curve = ts::bodyLikeCurve (sr);
    ts::SpectraRecipe r;
    r.sampleRate = sr;
    r.coarseBins = 2049;
    r.fine = false;
    r.delay = 0.0;
    // The second factor adds an echo at 0.6 of the direct sound. If the curve itself dies out
    // early, the full response has about 0.36 / 1.36 = 26% of its energy in the echo, which leaves
    // wide room above the 2% asked of Roomy.
    r.transfer = [curve, sr, reflection] (double f) {
        return ts::cascadeResponse (curve, f, sr) * (1.0 + 0.6 * std::polar (1.0, -2.0 * pi * f * reflection / sr));
    };

    const auto result = IRFitter::fit (ts::makeSpectra (r), 2048, {}, nullptr);

    const auto lateShare = [sr] (const std::vector<float>& ir) {
        double early = 0, late = 0;
        for (size_t i = 0; i < ir.size(); ++i)
            (i < (size_t) (0.010 * sr) ? early : late) += (double) ir[i] * ir[i];
        return late / (early + late);
    };

    ASSERT_EQ (result[IRFitter::Natural].size(), 2048u);
    ASSERT_EQ (result[IRFitter::Roomy].size(), 2048u);
    const double natural = lateShare (result[IRFitter::Natural]), roomy = lateShare (result[IRFitter::Roomy]);
    std::printf ("[ measured ] energy after 10 ms: natural %.4f, roomy %.4f, direct %.4f\n", natural, roomy,
                 lateShare (result[IRFitter::Direct]));
    EXPECT_LT (natural, 0.005);
    EXPECT_GT (roomy, 0.02);
    // The ratio is asked for on top of the two limits, so that the characters stay clearly apart
    // even if both values drift towards their limits.
    EXPECT_GT (roomy, 10.0 * natural);
}

//==============================================================================
// Resampling

namespace
{
// A decaying, coloured test response of `n` samples.
std::vector<float> testResponse (int n)
{
    // A unit first sample followed by noise that decays with a time constant of 40 samples, so 100
    // samples in it has dropped to about 8% of its starting size.
    std::vector<float> ir ((size_t) n);
    const auto noise = randomSignal (n, 23);
    for (int i = 0; i < n; ++i)
        ir[(size_t) i] = (float) ((i == 0 ? 1.0 : 0.0) + 0.3 * noise[(size_t) i] * std::exp (-i / 40.0));
    return ir;
}

// Evaluates the response at any frequency by a direct sum. An FFT would not do here, because the
// bins at two different sample rates do not fall on the same frequencies.
std::complex<double> responseAt (const std::vector<float>& ir, double f, double sr)
{
    std::complex<double> sum = 0;
    for (size_t i = 0; i < ir.size(); ++i)
        sum += (double) ir[i] * std::polar (1.0, -2.0 * pi * f * (double) i / sr);
    return sum;
}
} // namespace

TEST (Resample, KeepsTheResponseBelowTheRollOffAndDelaysIt)
{
    // A 48 kHz pickup-to-microphone response (the body-like curve), still at
    // about -6 dB near the Nyquist frequency.
    const auto response = ts::cascadeImpulse (ts::bodyLikeCurve (48000.0), 1024);
    const std::vector<float> ir (response.begin(), response.end());

    // The delay is 0.3 ms rounded up to whole samples: 13.23 becomes 14 at 44.1 kHz and 28.8
    // becomes 29 at 96 kHz.
    struct Case
    {
        double to;
        int length, delay;
    };
    for (const Case c : { Case { 44100, 2048, 14 }, Case { 96000, 4096, 29 } })
    {
        SCOPED_TRACE (c.to);
        const auto y = IRFitter::resample (ir, 48000.0, c.to, c.length);
        ASSERT_EQ ((int) y.size(), c.length);

        // Error in dB and in phase after removing the delay, worst over
        // [0, 0.7 fN) and over [0.7 fN, 0.9 fN). Near the roll-off the
        // response loses the part of the roll-off's pre-ringing that comes
        // earlier than the 0.3 ms delay, about 0.25 dB at most.
        const double nyquist = std::min (48000.0, c.to) / 2;
        double worstDb[2] = {}, worstPhase[2] = {};
        for (double f = 20.0; f < 0.9 * nyquist; f += 37.0)
        {
            const auto want = responseAt (ir, f, 48000.0);
            // Turning the phase forward by the known delay leaves only the resampler's error. No
            // factor for the rates is applied, so the resampler itself must scale its samples to
            // keep the gain in spite of their different number per second.
            const auto got = responseAt (y, f, c.to) * std::polar (1.0, 2.0 * pi * f * c.delay / c.to);
            const int region = f < 0.7 * nyquist ? 0 : 1;
            worstDb[region] = std::max (worstDb[region], std::abs (20.0 * std::log10 (std::abs (got) / std::abs (want))));
            worstPhase[region] = std::max (worstPhase[region], std::abs (std::arg (got / want)));
        }
        EXPECT_LT (worstDb[0], 0.1);
        EXPECT_LT (worstPhase[0], 0.015);
        EXPECT_LT (worstDb[1], 0.3);
        EXPECT_LT (worstPhase[1], 0.04);

        // Nothing from the lower Nyquist frequency up (visible when the
        // target's band extends beyond it), up to the same lost pre-ringing.
        if (c.to > 48000.0)
        {
            for (double f = nyquist; f <= c.to / 2; f += 250.0)
                EXPECT_LT (std::abs (responseAt (y, f, c.to)), 0.02) << f;
        }
    }

    // A delta resamples to the band-limited delta, peaking at the delay.
    std::vector<float> delta (64, 0.0f);
    delta[0] = 1.0f;
    const auto y = IRFitter::resample (delta, 48000.0, 44100.0, 256);
    EXPECT_EQ (std::max_element (y.begin(), y.end()) - y.begin(), 14);
}

// Rates half a hertz apart count as equal. The samples then pass through untouched, without the
// filter and without its 0.3 ms delay, which is why they are compared exactly.
TEST (Resample, EqualRatesOnlyCutOrPad)
{
    const auto ir = testResponse (100);
    auto longer = IRFitter::resample (ir, 48000, 48000.5, 150);
    ASSERT_EQ (longer.size(), 150u);
    EXPECT_TRUE (std::equal (ir.begin(), ir.end(), longer.begin()));
    EXPECT_TRUE (std::all_of (longer.begin() + 100, longer.end(), [] (float v) { return v == 0.0f; }));

    const auto shorter = IRFitter::resample (ir, 44100, 44100, 60);
    EXPECT_EQ (shorter, std::vector<float> (ir.begin(), ir.begin() + 60));
}

// An empty response, a length of zero or less, and a rate that is zero or NaN all give an empty
// result. NaN needs its own case because a test such as rate <= 0 is false for it.
TEST (Resample, NothingToResample)
{
    const auto ir = testResponse (16);
    EXPECT_TRUE (IRFitter::resample ({}, 48000, 44100, 64).empty());
    EXPECT_TRUE (IRFitter::resample (ir, 48000, 44100, 0).empty());
    EXPECT_TRUE (IRFitter::resample (ir, 48000, 44100, -3).empty());
    EXPECT_TRUE (IRFitter::resample (ir, 0.0, 44100, 64).empty());
    EXPECT_TRUE (IRFitter::resample (ir, 48000, std::nan (""), 64).empty());
}
