// Audio-thread cost of the analyzer: one display step, and one training frame
// with and without the fine spectra, as a fraction of one hop at 48 kHz.
#include "FFTAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double hopSeconds = FFTAnalyzer::hopSize / 48000.0;

void reportHopFraction (benchmark::State& state)
{
    // Seconds per iteration divided by the hop's duration.
    state.counters["hopFraction"] = benchmark::Counter (hopSeconds, benchmark::Counter::kIsIterationInvariantRate
                                                                        | benchmark::Counter::kInvert);
}

std::unique_ptr<FFTAnalyzer> filledAnalyzer()
{
    auto a = std::make_unique<FFTAnalyzer>();
    std::vector<float> x (FFTAnalyzer::ringLength);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * std::sin (0.021f * (float) i) + 0.1f * std::sin (0.37f * (float) i);
    a->pushBlock (x.data(), x.data(), (int) x.size());
    return a;
}

void BM_DisplayStep (benchmark::State& state)
{
    auto a = filledAnalyzer();
    std::vector<float> block (FFTAnalyzer::hopSize, 0.25f);

    // Each push of one hop runs exactly one display step.
    for (auto _ : state)
        a->pushBlock (block.data(), block.data(), FFTAnalyzer::hopSize);

    reportHopFraction (state);
}
BENCHMARK (BM_DisplayStep)->Unit (benchmark::kMicrosecond);

void BM_TrainingFrame (benchmark::State& state)
{
    const bool withFine = state.range (0) != 0;
    auto a = filledAnalyzer();
    a->lagLocked = true;
    a->lagSamples = 100;

    for (auto _ : state)
    {
        // The fine spectra follow every second accumulated frame.
        a->frameCount.store (withFine ? 1 : 0);
        benchmark::DoNotOptimize (a->captureTrainingFrame (48000.0));
    }

    reportHopFraction (state);
}
BENCHMARK (BM_TrainingFrame)->Arg (0)->Arg (1)->ArgName ("fine")->Unit (benchmark::kMicrosecond);
} // namespace
