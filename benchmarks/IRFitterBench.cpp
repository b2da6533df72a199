// Timings of the matching core: the real FFT against FFTW's real transforms,
// and a full live fit.

#include "FitBench.h"
#include "IRFitter.h"
#include "IRFitterDetail.h"
#include "TestSignals.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <complex>
#include <random>
#include <vector>

using IRFitterDetail::RealFFT;

namespace
{
std::vector<double> noise (int n)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x ((size_t) n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// One forward and one inverse transform of N points with our RealFFT.
struct OurRoundTrip
{
    explicit OurRoundTrip (int n, bool allowAvx2 = true) : fft (n, allowAvx2), in (noise (n)), spectrum ((size_t) n / 2 + 1), out ((size_t) n) {}

    void run()
    {
        fft.forward (in.data(), (int) in.size(), spectrum.data());
        fft.inverse (spectrum.data(), out.data());
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }

    RealFFT fft;
    std::vector<double> in;
    std::vector<std::complex<double>> spectrum;
    std::vector<double> out;
};

// The same with FFTW's r2c / c2r plans (measured, out of place).
struct FftwRoundTrip
{
    explicit FftwRoundTrip (int n) : size (n)
    {
        in = fftw_alloc_real ((size_t) n);
        out = fftw_alloc_real ((size_t) n);
        spectrum = fftw_alloc_complex ((size_t) n / 2 + 1);
        forward = fftw_plan_dft_r2c_1d (n, in, spectrum, FFTW_MEASURE);
        inverse = fftw_plan_dft_c2r_1d (n, spectrum, out, FFTW_MEASURE);
        const auto x = noise (n);
        std::copy (x.begin(), x.end(), in);
    }

    ~FftwRoundTrip()
    {
        fftw_destroy_plan (forward);
        fftw_destroy_plan (inverse);
        fftw_free (in);
        fftw_free (out);
        fftw_free (spectrum);
    }

    void run()
    {
        fftw_execute (forward);
        fftw_execute (inverse);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }

    int size;
    double* in;
    double* out;
    fftw_complex* spectrum;
    fftw_plan forward, inverse;
};

void BM_RealFFT_ForwardInverse (benchmark::State& state)
{
    OurRoundTrip t ((int) state.range (0));
    for (auto _ : state)
        t.run();
    state.SetItemsProcessed (state.iterations());
}

void BM_FFTW_ForwardInverse (benchmark::State& state)
{
    FftwRoundTrip t ((int) state.range (0));
    for (auto _ : state)
        t.run();
    state.SetItemsProcessed (state.iterations());
}

// Both round trips timed in alternating batches, reporting our time over FFTW's.
// Second argument: 1 = the kernels this processor gets (AVX2 where it has it),
// 0 = the portable kernels.
void BM_RealFFT_OverFFTW (benchmark::State& state)
{
    const int n = (int) state.range (0);
    OurRoundTrip ours (n, state.range (1) != 0);
    FftwRoundTrip theirs (n);
    const int batch = std::max (1, (1 << 20) / n);
    double oursSeconds = 0, theirsSeconds = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state)
    {
        auto t0 = clock::now();
        for (int i = 0; i < batch; ++i)
            ours.run();
        auto t1 = clock::now();
        for (int i = 0; i < batch; ++i)
            theirs.run();
        auto t2 = clock::now();
        oursSeconds += std::chrono::duration<double> (t1 - t0).count();
        theirsSeconds += std::chrono::duration<double> (t2 - t1).count();
    }
    const double runs = (double) state.iterations() * batch;
    state.counters["ours_us"] = 1e6 * oursSeconds / runs;
    state.counters["fftw_us"] = 1e6 * theirsSeconds / runs;
    state.counters["ratio"] = oursSeconds / theirsSeconds;
    state.counters["avx2"] = ours.fft.usesAvx2() ? 1 : 0;
}

// The live fit: 4096 samples from fine spectra at 48 kHz, on synthetic
// guitar-like spectra (the fit on spectra trained from a recorded pair is in
// velorin_bench, which has the file-training code).
void BM_LiveFit (benchmark::State& state)
{
    FitBench::runFitBenchmark (state, TestSignals::guitarLikeSpectra (48000.0), 4096);
}
} // namespace

BENCHMARK (BM_RealFFT_ForwardInverse)->Arg (8192)->Arg (16384)->Arg (65536)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FFTW_ForwardInverse)->Arg (8192)->Arg (16384)->Arg (65536)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_RealFFT_OverFFTW)->ArgsProduct ({ { 8192, 16384, 65536 }, { 0, 1 } })->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LiveFit)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond)->UseRealTime();
