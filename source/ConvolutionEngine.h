#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

// Applies one mono impulse response to every channel of the main bus.
// A thin owner around the framework's partitioned convolution: it remembers the
// processing spec, keeps a copy of the last response and prepares lazily.
class ConvolutionEngine
{
public:
    ConvolutionEngine() = default;

    // Message thread. An empty response is ignored.
    void loadIR (const std::vector<float>& ir, double sampleRate);

    // prepareToPlay (never concurrent with process).
    void prepare (double sampleRate, int maximumBlockSize);

    // Audio thread: convolves all channels of `buffer` in place, numSamples from
    // the start. Call only when isReady().
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // releaseResources: clears the convolution's history, keeps the response.
    void reset() noexcept;

    int getLatency() const { return engine.getLatency(); }

    // Message thread: forgets the response; a prepared engine is given a unit
    // impulse so that the framework holds a neutral response.
    void clearIR();

    // Safe on the audio thread: both flags are published with release stores
    // after the work they announce is complete, and read with acquire loads.
    bool isIRLoaded() const noexcept { return irLoaded.load (std::memory_order_acquire); }
    bool isPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }
    bool isReady() const noexcept    { return isIRLoaded() && isPrepared(); }

    juce::dsp::Convolution engine;
    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
    std::vector<float> irSamples;
    double irSampleRate = 44100.0;
    std::atomic<bool> irLoaded { false };
    std::atomic<bool> prepared { false };

private:
    void handToEngine (const float* samples, int numSamples, double sampleRate);
};
