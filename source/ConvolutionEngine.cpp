#include "ConvolutionEngine.h"

#include <algorithm>

void ConvolutionEngine::loadIR (const std::vector<float>& ir, double sampleRate)
{
    if (ir.empty())
        return;

    if (&ir != &irSamples)
        irSamples = ir;

    irSampleRate = sampleRate;

    // While `prepared` is false the audio thread never touches `engine`, so it
    // may be prepared here on the message thread.
    if (! prepared.load (std::memory_order_acquire) && spec.sampleRate > 0.0)
    {
        engine.prepare (spec);
        prepared.store (true, std::memory_order_release);
    }

    handToEngine (irSamples.data(), (int) irSamples.size(), sampleRate);
    irLoaded.store (true, std::memory_order_release);
}

void ConvolutionEngine::handToEngine (const float* samples, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> buffer (1, numSamples);
    buffer.copyFrom (0, 0, samples, numSamples);

    // The framework builds the new convolution on its loader thread and swaps
    // it in on the audio thread through its own lock-free queue.
    engine.loadImpulseResponse (std::move (buffer), sampleRate,
                                juce::dsp::Convolution::Stereo::no,
                                juce::dsp::Convolution::Trim::no,
                                juce::dsp::Convolution::Normalise::no);
}

void ConvolutionEngine::prepare (double sampleRate, int maximumBlockSize)
{
    spec = { sampleRate, (juce::uint32) std::max (1, maximumBlockSize), 2 };

    // Also after a clear: a framework convolution prepared before keeps its old
    // rate and block size otherwise, and would resample the next response to the
    // old rate and convolve a larger block in buffers sized for the old one.
    if (irLoaded.load (std::memory_order_acquire) || prepared.load (std::memory_order_acquire))
    {
        engine.prepare (spec);
        prepared.store (true, std::memory_order_release);
    }
}

void ConvolutionEngine::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto numChannels = (size_t) std::min (buffer.getNumChannels(), 2);

    if (numSamples <= 0 || numChannels == 0)
        return;

    // The framework's mixer holds scratch space for `maximumBlockSize` samples,
    // so a longer host block is convolved in pieces of at most that size.
    const auto chunk = (int) std::max<juce::uint32> (1, spec.maximumBlockSize);
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), numChannels, (size_t) numSamples);

    for (int start = 0; start < numSamples; start += chunk)
    {
        auto sub = block.getSubBlock ((size_t) start, (size_t) std::min (chunk, numSamples - start));
        engine.process (juce::dsp::ProcessContextReplacing<float> (sub));
    }
}

void ConvolutionEngine::reset() noexcept
{
    engine.reset();
}

void ConvolutionEngine::clearIR()
{
    irLoaded.store (false, std::memory_order_release);
    irSamples.clear();

    if (prepared.load (std::memory_order_acquire))
    {
        const float unit = 1.0f;
        handToEngine (&unit, 1, spec.sampleRate);
    }
}
