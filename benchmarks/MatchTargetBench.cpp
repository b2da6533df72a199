// The noise-aware match target: the analyzer's extra work per training frame
// (the microphone's noise-floor statistics) and the cost of deriving the
// target from a training run on recorded guitar (the noisy guitar pair when
// the shared fixtures are beside the source tree, else the demo pair).
#include "DemoPair.h"
#include "FileTraining.h"
#include "MatchTarget.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double hopSeconds = FFTAnalyzer::hopSize / 48000.0;

void BM_FloorStatisticsPerFrame (benchmark::State& state)
{
    FFTAnalyzer a;
    // The prefix arrays take one entry more than there are bins, hence the <= in the loop; entry 0
    // is 0. Both channels get the same made-up values, so no training run is needed here.
    for (int k = 0; k <= FFTAnalyzer::numBins; ++k)
        a.micPowerPrefix[(size_t) k] = a.pickupPowerPrefix[(size_t) k] = 1e-3 * k * (1.0 + 0.1 * std::sin (0.1 * k));

    int frame = 0;

    // Every call past the first few adds a smoothed value to the minimum.
    for (auto _ : state)
    {
        a.addFloorFrame (frame);
        // Wraps to 4 rather than 0, so the start-up frames run only once and the counter cannot
        // overflow in a long run.
        frame = frame == 1000000 ? 4 : frame + 1;
        benchmark::DoNotOptimize (a.floor.micMinimum.data());
    }

    // The inverted rate is elapsed time / (iterations * hopSeconds): a call that takes a hundredth
    // of a hop reports 0.01.
    state.counters["hopFraction"] = benchmark::Counter (hopSeconds, benchmark::Counter::kIsIterationInvariantRate
                                                                        | benchmark::Counter::kInvert);
}
BENCHMARK (BM_FloorStatisticsPerFrame)->Unit (benchmark::kMicrosecond);

// Holds its own copies of the results, because the processor that trained them is gone when
// trainOnGuitar returns. Check ok before using the rest.
struct TrainedRun
{
    IRFitter::Spectra spectra;   // plain averages
    int frames = 0;
    MatchTarget::FloorStatistics floor;
    bool ok = false;
};

// Turns per-bin sums into means, dividing in double before narrowing to float: a sum of 6 over 4
// frames gives 1.5. A count of 0 divides by 1 instead.
std::vector<float> averaged (const std::vector<double>& sum, int count)
{
    std::vector<float> v (sum.size());
    for (size_t k = 0; k < sum.size(); ++k)
        v[k] = (float) (sum[k] / (double) std::max (count, 1));
    return v;
}

TrainedRun trainOnGuitar()
{
    const juce::File fixtures (VELORIN_FIXTURES_DIR);
    auto pickup = fixtures.getChildFile ("guitar-pair/pickup.wav"), mic = fixtures.getChildFile ("guitar-pair-noisy/mic.wav");
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velorin_bench_target");

    // One missing file replaces both paths, so a fixture is never paired with a demo recording.
    if (! pickup.existsAsFile() || ! mic.existsAsFile())
    {
        DemoPair::writePair (dir);
        pickup = dir.getChildFile ("pickup.wav");
        mic = dir.getChildFile ("mic.wav");
    }

    VelorinProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    TrainedRun run;
    run.ok = ! FileTraining::loadRecordings (processor, pickup, mic).isError;
    dir.deleteRecursively();

    const auto& a = processor.analyzer;
    run.frames = a.frameCount.load();
    run.spectra.pickupPower = averaged (a.pickupPowerSum, run.frames);
    run.spectra.micPower = averaged (a.micPowerSum, run.frames);
    run.spectra.crossRe = averaged (a.crossSumRe, run.frames);
    run.spectra.crossIm = averaged (a.crossSumIm, run.frames);
    // Fine spectra are added only on every second frame, so they have their own count; dividing by
    // run.frames would roughly halve them.
    run.spectra.finePickupPower = averaged (a.finePickupPowerSum, a.fineFrameCount.load());
    run.spectra.fineMicPower = averaged (a.fineMicPowerSum, a.fineFrameCount.load());
    run.spectra.sampleRate = processor.recordingSampleRate;
    run.floor = a.floor;
    return run;
}

void BM_MatchTarget (benchmark::State& state)
{
    // Training happens once, before the timed loop, which then measures only the target's
    // derivation.
    const auto run = trainOnGuitar();

    if (! run.ok)
    {
        state.SkipWithError ("could not train on the guitar recordings");
        return;
    }

    for (auto _ : state)
        benchmark::DoNotOptimize (MatchTarget::noiseAwareMicPower (run.spectra, run.frames, run.floor));

    state.counters["frames"] = run.frames;
}
BENCHMARK (BM_MatchTarget)->Unit (benchmark::kMillisecond);
} // namespace
