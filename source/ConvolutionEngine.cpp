#include "ConvolutionEngine.h"

#include "IRFitter.h"

#include <algorithm>
#include <cmath>

std::unique_ptr<juce::dsp::Convolution> ConvolutionEngine::makeEngine (bool forSmallBlocks)
{
    if (forSmallBlocks)
        return std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { smallBlockHead });

    return std::make_unique<juce::dsp::Convolution>();
}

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
        engine->prepare (spec);
        prepared.store (true, std::memory_order_release);
    }

    handToEngine (irSamples.data(), (int) irSamples.size(), sampleRate);
    irLoaded.store (true, std::memory_order_release);
}

void ConvolutionEngine::handToEngine (const float* samples, int numSamples, double sampleRate)
{
    // A response of another rate than the processing one is brought to that
    // rate here, by the export's band-limited resampler (the same response up
    // to a roll-off just below the lower Nyquist frequency, 0.3 ms later). The
    // framework would resample it itself, but its resampler (interpolation and
    // a two-pole filter) bends the response by several dB: a 48 kHz match
    // played at 96 kHz came out 1.7 dB low at 1 kHz and 3.4 dB low at 15 kHz.
    if (spec.sampleRate > 0.0 && std::abs (sampleRate - spec.sampleRate) >= 1.0 && numSamples > 1)
    {
        const std::vector<float> source (samples, samples + numSamples);
        const auto length = (int) std::ceil ((double) numSamples * spec.sampleRate / sampleRate);
        const auto resampled = IRFitter::resample (source, sampleRate, spec.sampleRate, length);

        if (! resampled.empty())
        {
            handToEngine (resampled.data(), (int) resampled.size(), spec.sampleRate);
            return;
        }
    }

    juce::AudioBuffer<float> buffer (1, numSamples);
    buffer.copyFrom (0, 0, samples, numSamples);

    // The framework builds the new convolution on its loader thread and swaps
    // it in on the audio thread through its own lock-free queue.
    engine->loadImpulseResponse (std::move (buffer), sampleRate,
                                juce::dsp::Convolution::Stereo::no,
                                juce::dsp::Convolution::Trim::no,
                                juce::dsp::Convolution::Normalise::no);
}

void ConvolutionEngine::prepare (double sampleRate, int maximumBlockSize)
{
    spec = { sampleRate, (juce::uint32) std::max (1, maximumBlockSize), 2 };

    // prepare never runs concurrently with process, so the engine may be
    // replaced here; a replaced engine holds no response yet.
    const bool forSmallBlocks = (int) spec.maximumBlockSize <= smallBlockLimit;
    const bool replaced = forSmallBlocks != smallBlockEngine;

    if (replaced)
    {
        engine = makeEngine (forSmallBlocks);
        smallBlockEngine = forSmallBlocks;
    }

    // Also after a clear: a framework convolution prepared before keeps its old
    // rate and block size otherwise, and would resample the next response to the
    // old rate and convolve a larger block in buffers sized for the old one.
    if (irLoaded.load (std::memory_order_acquire) || prepared.load (std::memory_order_acquire))
    {
        engine->prepare (spec);
        prepared.store (true, std::memory_order_release);
    }

    // A response of another rate is resampled for the new rate by this program
    // (see handToEngine), so it is handed over again, as it is to a new engine.
    if (irLoaded.load (std::memory_order_acquire) && (replaced || std::abs (irSampleRate - spec.sampleRate) >= 1.0))
        handToEngine (irSamples.data(), (int) irSamples.size(), irSampleRate);
    else if (replaced && prepared.load (std::memory_order_acquire))
    {
        const float unit = 1.0f;
        handToEngine (&unit, 1, spec.sampleRate);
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
        engine->process (juce::dsp::ProcessContextReplacing<float> (sub));
    }
}

void ConvolutionEngine::reset() noexcept
{
    engine->reset();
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
