#pragma once

// What the fit benchmarks share: the FFT floor of a fit (its objective
// evaluations times FFTW's forward + inverse real transform of the same size,
// timed in the same run) and the counters every fit benchmark reports.
//
// Both the fit and FFTW are timed in CPU time of the calling thread as well as
// in wall time: on a shared machine the wall time also counts the time other
// processes held the core, the CPU time does not, so the ratio to the floor is
// taken from CPU times. On an idle machine the two agree.

#include "IRFitterDetail.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <time.h>

namespace FitBench
{
// CPU time of the calling thread, seconds.
inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// CPU seconds for one forward + one inverse FFTW real transform of n points
// (measured plans, out of place), the best of a few timed batches.
inline double fftwRoundTripSeconds (int n)
{
    double* in = fftw_alloc_real ((size_t) n);
    double* out = fftw_alloc_real ((size_t) n);
    fftw_complex* spectrum = fftw_alloc_complex ((size_t) n / 2 + 1);
    const fftw_plan forward = fftw_plan_dft_r2c_1d (n, in, spectrum, FFTW_MEASURE);
    const fftw_plan inverse = fftw_plan_dft_c2r_1d (n, spectrum, out, FFTW_MEASURE);
    for (int i = 0; i < n; ++i)
        in[i] = (i % 7) * 0.1 - 0.3;

    const int batch = std::max (1, (1 << 22) / n);
    double best = 1e9;
    for (int round = 0; round < 5; ++round)
    {
        const double t0 = threadSeconds();
        for (int i = 0; i < batch; ++i)
        {
            fftw_execute (forward);
            fftw_execute (inverse);
            benchmark::DoNotOptimize (out);
        }
        best = std::min (best, (threadSeconds() - t0) / batch);
    }

    fftw_destroy_plan (forward);
    fftw_destroy_plan (inverse);
    fftw_free (in);
    fftw_free (out);
    fftw_free (spectrum);
    return best;
}

// Runs the whole fit once per benchmark iteration and reports, for each stage
// (1 Direct, 2 Roomy, 3 Natural): iterations, evaluations, evaluations per
// iteration, seconds; and for the whole fit: evaluations per iteration of
// stages 1-2, wall and CPU seconds, and the fit's CPU time over its FFT floor.
inline void runFitBenchmark (benchmark::State& state, const IRFitter::Spectra& spectra, int irLength)
{
    IRFitterDetail::FitProblem problem;
    if (! IRFitterDetail::setUpProblem (spectra, irLength, problem))
    {
        state.SkipWithError ("unusable spectra");
        return;
    }

    std::array<IRFitterDetail::MinimizeStats, 3> stats;
    double seconds = 0, cpuSeconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = threadSeconds();
        auto result = IRFitterDetail::runFit (spectra, irLength, {}, nullptr, &stats);
        cpuSeconds = threadSeconds() - c0;
        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize (result);
    }

    int evaluations = 0, evaluations12 = 0, iterations12 = 0;
    for (int s = 0; s < 3; ++s)
    {
        const auto& st = stats[(size_t) s];
        const std::string tag = "s" + std::to_string (s + 1) + "_";
        state.counters[tag + "iter"] = st.iterations;
        state.counters[tag + "evals"] = st.evaluations;
        state.counters[tag + "sec"] = st.seconds;
        evaluations += st.evaluations;
        if (s < 2)
            evaluations12 += st.evaluations, iterations12 += st.iterations;
    }
    state.counters["evals_per_iter_s12"] = (double) evaluations12 / std::max (iterations12, 1);
    state.counters["zoom_exhausted"] = stats[0].zoomsExhausted + stats[1].zoomsExhausted + stats[2].zoomsExhausted;

    // The floor: every evaluation costs one forward and one inverse transform
    // of the fit's size, here timed with FFTW on this machine, now.
    const double fftw = fftwRoundTripSeconds (problem.size);
    state.counters["fftw_pair_us"] = 1e6 * fftw;
    state.counters["fit_sec"] = seconds;
    state.counters["fit_cpu_sec"] = cpuSeconds;
    state.counters["over_fft_floor"] = cpuSeconds / (evaluations * fftw);
}
} // namespace FitBench
