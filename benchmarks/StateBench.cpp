// Saving and restoring the state with a learned match, as a host does when it
// saves and reopens a project: the match trained on the recorded guitar pair
// (shared/fixtures/guitar-pair) through the real file training and live fit.
// Reports the saved block's size; restoring runs on the message thread (this
// one), and nothing of it on the audio thread.

#include "FileTraining.h"
#include "PluginProcessor.h"
#include "cli/MessagePump.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// One trained processor per run of the program; null when the fixtures are
// missing or the fit did not deliver.
VelorinProcessor* trainedProcessor()
{
    static const auto trained = [] () -> std::unique_ptr<VelorinProcessor> {
        const auto fixtures = juce::File (VELORIN_FIXTURES_DIR).getChildFile ("guitar-pair");
        auto p = std::make_unique<VelorinProcessor>();
        p->prepareToPlay (48000.0, 512);

        if (FileTraining::trainFromFiles (*p, fixtures.getChildFile ("pickup.wav"), fixtures.getChildFile ("mic.wav")).isError)
            return nullptr;

        // The fit's result reaches the processor through the message loop.
        return velorin::pumpUntil ([&] { return p->toneMatchActive.load(); }, 120000) ? std::move (p) : nullptr;
    }();

    return trained.get();
}

void BM_SaveStateWithMatch (benchmark::State& state)
{
    auto* p = trainedProcessor();
    if (p == nullptr)
    {
        state.SkipWithError ("no trained match (the recorded fixtures are expected in ../shared/fixtures)");
        return;
    }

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
    auto* p = trainedProcessor();
    if (p == nullptr)
    {
        state.SkipWithError ("no trained match (the recorded fixtures are expected in ../shared/fixtures)");
        return;
    }

    juce::MemoryBlock block;
    p->getStateInformation (block);

    for (auto _ : state)
    {
        // A new instance as the host makes it, prepared; only the restore is timed.
        state.PauseTiming();
        auto restored = std::make_unique<VelorinProcessor>();
        restored->prepareToPlay (48000.0, 512);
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
BENCHMARK (BM_RestoreStateWithMatch)->Unit (benchmark::kMillisecond)->Iterations (50);
