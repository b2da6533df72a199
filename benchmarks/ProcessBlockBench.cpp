// processBlock with a 4096-tap response and 16 active bands, stereo, 48 kHz,
// against zita-convolver running the same response at the same block size.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#if VELORIN_HAVE_ZITA
 #include <zita-convolver.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;

std::vector<float> testResponse()
{
    std::vector<float> ir (4096);
    for (size_t i = 0; i < ir.size(); ++i)
        ir[i] = std::exp (-(float) i / 600.0f) * std::sin (0.05f * (float) i + 0.3f * (float) (i % 11));
    return ir;
}

void fillInput (juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, 0.25f * std::sin (0.013f * (float) (i + 17 * c)));
}

void reportRealTime (benchmark::State& state, int blockSize)
{
    // Audio seconds processed per wall-clock second.
    state.counters["xRealTime"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

// A processor as the benchmarks run it: 16 active bands, the test response
// installed and taken by the framework; `buffer` holds the input.
std::unique_ptr<VelorinProcessor> preparedProcessor (int blockSize, juce::AudioBuffer<float>& buffer)
{
    auto p = std::make_unique<VelorinProcessor>();
    p->prepareToPlay (sampleRate, blockSize);

    for (int b = 0; b < 16; ++b)
    {
        const auto set = [&] (const char* field, float v) {
            auto* param = p->getBandParameter (b, field);
            param->setValueNotifyingHost (param->convertTo0to1 (v));
        };
        set ("freq", 50.0f * std::pow (1.45f, (float) b));
        set ("gain", b % 2 == 0 ? 3.0f : -2.5f);
        set ("q", 1.2f);
        set ("active", 1.0f);
    }

    p->convolution.loadIR (testResponse(), sampleRate);
    p->toneMatchActive = true;

    buffer.setSize (2, blockSize);
    juce::MidiBuffer midi;
    fillInput (buffer);

    // Let the framework install the response before measuring.
    for (int i = 0; i < 200; ++i)
    {
        p->processBlock (buffer, midi);
        juce::Thread::sleep (1);
    }

    return p;
}

void BM_ProcessBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    auto p = preparedProcessor (blockSize, buffer);

    for (auto _ : state)
    {
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportRealTime (state, blockSize);
}
BENCHMARK (BM_ProcessBlock)->Arg (16)->Arg (32)->Arg (64)->Arg (256)->Arg (1024)->Unit (benchmark::kMicrosecond);

// The same, with the match amount automated every block (the host writes the
// parameter before each block). With reloads = 1 the message thread's
// follow-up also runs every 20 ms of audio, as in a running host, outside the
// timing: each new amount loads a response, and the framework's convolution
// crossfades from the old one for 50 ms, running both meanwhile.
void BM_ProcessBlockAmountAutomated (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool reloads = state.range (1) != 0;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    auto p = preparedProcessor (blockSize, buffer);

    const auto ir = testResponse();
    p->fittedIRs.irLength = (int) ir.size();
    p->fittedIRs.irs = { ir, ir, ir };
    p->spectra.sampleRate = sampleRate;

    auto* amount = p->parameters.getParameter (VelorinProcessor::matchAmountID);
    const int followEvery = std::max (1, (int) (0.020 * sampleRate) / blockSize);
    int block = 0;

    for (auto _ : state)
    {
        amount->setValueNotifyingHost ((float) ((block % 300) / 300.0));

        if (reloads && block % followEvery == 0)
        {
            state.PauseTiming();
            p->followSettings();
            state.ResumeTiming();
        }

        ++block;
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportRealTime (state, blockSize);
}
BENCHMARK (BM_ProcessBlockAmountAutomated)->ArgsProduct ({ { 64, 256, 1024 }, { 0, 1 } })->ArgNames ({ "", "reloads" })->Unit (benchmark::kMicrosecond);

// The convolution stage alone, to compare like with like against zita-convolver.
void BM_ConvolutionEngine (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    ConvolutionEngine engine;
    engine.prepare (sampleRate, blockSize);
    engine.loadIR (testResponse(), sampleRate);

    juce::AudioBuffer<float> buffer (2, blockSize);
    fillInput (buffer);

    for (int i = 0; i < 200; ++i)
    {
        engine.process (buffer, blockSize);
        juce::Thread::sleep (1);
    }

    for (auto _ : state)
    {
        engine.process (buffer, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportRealTime (state, blockSize);
}
BENCHMARK (BM_ConvolutionEngine)->Arg (16)->Arg (32)->Arg (64)->Arg (256)->Arg (1024)->Unit (benchmark::kMicrosecond);

#if VELORIN_HAVE_ZITA
void BM_ZitaConvolverReference (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto ir = testResponse();
    Convproc conv;
    conv.set_options (0);
    // Uniform partition equal to the block size, like the framework's zero-latency mode.
    if (conv.configure (1, 2, (unsigned) ir.size(), (unsigned) blockSize, (unsigned) blockSize, (unsigned) blockSize, 0.0f) != 0)
    {
        state.SkipWithError ("zita-convolver configuration failed");
        return;
    }
    conv.impdata_create (0, 0, 1, ir.data(), 0, (int) ir.size());
    conv.impdata_create (0, 1, 1, ir.data(), 0, (int) ir.size());
    conv.start_process (0, 0);

    juce::AudioBuffer<float> buffer (2, blockSize);
    fillInput (buffer);

    for (auto _ : state)
    {
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize, conv.inpdata (0));
        conv.process (true);
        benchmark::DoNotOptimize (conv.outdata (0)[0]);
        benchmark::DoNotOptimize (conv.outdata (1)[0]);
    }

    conv.stop_process();
    conv.cleanup();
    reportRealTime (state, blockSize);
}
BENCHMARK (BM_ZitaConvolverReference)->Arg (64)->Arg (256)->Arg (1024)->Unit (benchmark::kMicrosecond);
#endif
} // namespace



namespace
{
// The 16-band EQ alone on a stereo block of 256 samples.
void BM_EqBands (benchmark::State& state)
{
    constexpr int n = 256;
    std::array<std::array<BandBiquad, 2>, 16> bands;
    for (int b = 0; b < 16; ++b)
        for (auto& f : bands[(size_t) b])
            f.setDesign ({ 50.0f * std::pow (1.45f, (float) b), b % 2 == 0 ? 3.0f : -2.5f, 1.2f, false, b }, (float) sampleRate);

    juce::AudioBuffer<float> buffer (2, n);
    fillInput (buffer);
    auto* l = buffer.getWritePointer (0);
    auto* r = buffer.getWritePointer (1);

    // The cascade as processBlock runs it.
    std::array<BandBiquad*, 16> firsts {}, seconds {};
    for (size_t b = 0; b < 16; ++b)
    {
        firsts[b] = &bands[b][0];
        seconds[b] = &bands[b][1];
    }

    for (auto _ : state)
    {
        BandBiquad::processPairCascade (firsts.data(), seconds.data(), 16, l, r, n);
        benchmark::ClobberMemory();
    }

    reportRealTime (state, n);
}
BENCHMARK (BM_EqBands)->Unit (benchmark::kMicrosecond);
} // namespace
