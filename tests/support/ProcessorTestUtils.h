/*
 * Drives a processor from tests the way a host would: parameters are set in real units, bus
 * layouts chosen, and signals pushed through processBlock in pieces. The offline run takes its
 * buffers from hostBuffer, whose channel count follows the layout current at that moment, so
 * choose the layout first. Nothing here calls prepareToPlay; that is left to the caller.
 */
#pragma once

#include "PluginProcessor.h"
#include "SignalUtils.h"

#include <vector>

namespace testutil
{
inline void setParam (VelorinProcessor& p, const juce::String& id, float value)
{
    // The id must name an existing parameter, since the pointer is used without a check.
    auto* param = p.parameters.getParameter (id);
    // The host-facing setter takes 0 to 1, so the real value is mapped through the parameter's own
    // range first.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline void setBand (VelorinProcessor& p, int band, float freq, float gain, float q, bool active = true, bool muted = false)
{
    setParam (p, VelorinProcessor::bandParamID (band, "freq"), freq);
    setParam (p, VelorinProcessor::bandParamID (band, "gain"), gain);
    setParam (p, VelorinProcessor::bandParamID (band, "q"), q);
    setParam (p, VelorinProcessor::bandParamID (band, "muted"), muted ? 1.0f : 0.0f);
    // Set last, so a band being switched on already has its new values.
    setParam (p, VelorinProcessor::bandParamID (band, "active"), active ? 1.0f : 0.0f);
}

// Sets the main bus (and optionally the side-chain) to the given channel count.
inline void setMainChannels (VelorinProcessor& p, int channels, int sideChannels = 0)
{
    auto layout = p.getBusesLayout();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    // Bus 1 is the side-chain; any count other than 0 or 1 gives stereo.
    layout.inputBuses.getReference (1) = sideChannels == 0 ? juce::AudioChannelSet::disabled()
                                         : sideChannels == 1 ? juce::AudioChannelSet::mono()
                                                             : juce::AudioChannelSet::stereo();
    p.setBusesLayout (layout);
}

// A buffer as the host hands it over: max(inputs, outputs) channels.
inline juce::AudioBuffer<float> hostBuffer (const VelorinProcessor& p, int numSamples)
{
    // Stereo main in and out plus a stereo side-chain is 4 inputs and 2 outputs, so 4 channels.
    juce::AudioBuffer<float> b (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), numSamples);
    b.clear();
    return b;
}

// Runs `input` (mono, copied to every main channel) through the processor in
// blocks and returns the output of channel `channel`.
inline std::vector<float> run (VelorinProcessor& p, const std::vector<float>& input, int blockSize, int channel = 0)
{
    std::vector<float> out;
    juce::MidiBuffer midi;
    const int mainChannels = p.getMainBusNumInputChannels();

    // blockSize must be above zero or start never advances.
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
        const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - start);
        auto b = hostBuffer (p, n);

        // Side-chain channels keep the silence from hostBuffer.
        for (int c = 0; c < mainChannels; ++c)
            b.copyFrom (c, 0, input.data() + start, n);

        p.processBlock (b, midi);
        // processBlock works in place, so the output is read from the buffer that held the input.
        out.insert (out.end(), b.getReadPointer (channel), b.getReadPointer (channel) + n);
    }

    return out;
}

inline juce::AudioBuffer<float> monoBuffer (const std::vector<float>& x)
{
    juce::AudioBuffer<float> b (1, (int) x.size());
    b.copyFrom (0, 0, x.data(), (int) x.size());
    return b;
}
} // namespace testutil
