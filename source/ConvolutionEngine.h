#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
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

    int getLatency() const { return engine->getLatency(); }

    // Message thread: forgets the response; a prepared engine is given a unit
    // impulse so that the framework holds a neutral response.
    void clearIR();

    // Safe on the audio thread: both flags are published with release stores
    // after the work they announce is complete, and read with acquire loads.
    bool isIRLoaded() const noexcept { return irLoaded.load (std::memory_order_acquire); }
    bool isPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }
    bool isReady() const noexcept    { return isIRLoaded() && isPrepared(); }

    // The framework's convolution convolves the whole response in partitions of
    // the prepared block size. For blocks of at most smallBlockLimit samples that
    // means hundreds of partitions per block (4096 / 16 = 256), so such blocks
    // use its non-uniform form instead: the first smallBlockHead taps in
    // partitions of the block size, the rest in partitions of smallBlockHead.
    // Still no latency; at 64 samples and above the uniform form is as fast or
    // faster. prepare replaces the engine when the form changes.
    static constexpr int smallBlockLimit = 32;
    static constexpr int smallBlockHead = 256;
    std::unique_ptr<juce::dsp::Convolution> engine = makeEngine (false);
    bool smallBlockEngine = false;
    juce::dsp::ProcessSpec spec { 0.0, 0, 0 };
    std::vector<float> irSamples;
    double irSampleRate = 44100.0;
    std::atomic<bool> irLoaded { false };
    std::atomic<bool> prepared { false };

private:
    static std::unique_ptr<juce::dsp::Convolution> makeEngine (bool forSmallBlocks);
    void handToEngine (const float* samples, int numSamples, double sampleRate);
};
