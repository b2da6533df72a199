// The live fit as users meet it: spectra trained from a recorded guitar pair
// (shared/fixtures/guitar-pair) through the real file-training code, then the
// fit of 4096-sample responses from the fine spectra. Reports evaluations per
// iteration and the fit's time over its FFT floor (see FitBench.h).

#include "FileTraining.h"
#include "FitBench.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// Argument 0: the clean pair (guitar-pair); 1: the same pickup with a noisy
// microphone (guitar-pair-noisy: pink noise at 20 dB SNR); 2: the darker
// cabinet with a body resonance and the same noise (guitar-pair-body-noisy).
void BM_LiveFitOnRecordedGuitar (benchmark::State& state)
{
    const auto fixtures = juce::File (VELORIN_FIXTURES_DIR);
    const char* const pickups[] = { "guitar-pair", "guitar-pair", "guitar-pair-body-noisy" };
    const char* const mics[] = { "guitar-pair", "guitar-pair-noisy", "guitar-pair-body-noisy" };
    const auto pair = (size_t) state.range (0);
    const auto pickup = fixtures.getChildFile (pickups[pair]).getChildFile ("pickup.wav");
    const auto mic = fixtures.getChildFile (mics[pair]).getChildFile ("mic.wav");
    if (! pickup.existsAsFile() || ! mic.existsAsFile())
    {
        state.SkipWithError ("the recorded fixtures are missing (expected in ../shared/fixtures)");
        return;
    }

    // Training as the wizard does it; the fit it starts is cancelled at once
    // and run here instead, on the same averaged spectra.
    VelorinProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto status = FileTraining::loadRecordings (processor, pickup, mic);
    if (status.isError)
    {
        state.SkipWithError (status.message.toRawUTF8());
        return;
    }
    processor.generateTransferFunction();
    processor.cancelFits();
    const auto spectra = processor.spectra;

    FitBench::runFitBenchmark (state, spectra, 4096);
}
} // namespace

BENCHMARK (BM_LiveFitOnRecordedGuitar)->Arg (0)->Arg (1)->Arg (2)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond)->UseRealTime();
