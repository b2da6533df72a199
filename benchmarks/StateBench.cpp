// Saving and restoring the state with a learned match, as a host does when it
// saves and reopens a project: the match trained on the recorded guitar pair
// (shared/fixtures/guitar-pair) through the real file training and live fit.
// Reports the saved block's size; restoring runs on the message thread (this
// one), and nothing of it on the audio thread.
//
//   velorin_bench --benchmark_filter=State

#include "FileTraining.h"
#include "PluginProcessor.h"
#include "cli/MessagePump.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// A processor trained on the guitar pair with its live fit delivered; null,
// with the benchmark marked as skipped, when the fixtures are missing or the
// fit did not deliver. The caller holds the framework's initialiser: the fit's
// result arrives through its message loop.
std::unique_ptr<VelorinProcessor> trainedProcessor (benchmark::State& state)
{
    const auto fixtures = juce::File (VELORIN_FIXTURES_DIR).getChildFile ("guitar-pair");
    auto p = std::make_unique<VelorinProcessor>();
    p->prepareToPlay (48000.0, 512);

    if (FileTraining::trainFromFiles (*p, fixtures.getChildFile ("pickup.wav"), fixtures.getChildFile ("mic.wav")).isError
        || ! MessagePump::pumpUntil ([&] { return p->toneMatchActive.load(); }, 120000))
    {
        state.SkipWithError ("no trained match (the recorded fixtures are expected in ../shared/fixtures)");
        return nullptr;
    }

    return p;
}

void BM_SaveStateWithMatch (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto p = trainedProcessor (state);
    if (p == nullptr)
        return;

    juce::MemoryBlock block;
    for (auto _ : state)
    {
        p->getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }

    state.counters["bytes"] = (double) block.getSize();
}

void BM_RestoreStateWithMatch (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto p = trainedProcessor (state);
    if (p == nullptr)
        return;

    juce::MemoryBlock block;
    p->getStateInformation (block);

    for (auto _ : state)
    {
        // A new instance as the host makes it, prepared; only the restore is timed.
        state.PauseTiming();
        auto restored = std::make_unique<VelorinProcessor>();
        restored->prepareToPlay ((double) state.range (0), 512);
        state.ResumeTiming();

        restored->setStateInformation (block.getData(), (int) block.getSize());

        state.PauseTiming();
        if (! restored->toneMatchActive.load())
            state.SkipWithError ("the match did not come back");
        restored.reset();
        state.ResumeTiming();
    }

    state.counters["bytes"] = (double) block.getSize();
}
} // namespace

BENCHMARK (BM_SaveStateWithMatch)->Unit (benchmark::kMillisecond);
// Argument: the host's rate. The match was trained at 48 kHz; at another rate
// its response is resampled for the host first.
BENCHMARK (BM_RestoreStateWithMatch)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->Iterations (20);
