/*
  Velorin: compiled into the LV2 wrapper (cmake/FrameworkPatches.cmake includes
  this header in a patched copy of juce_audio_plugin_client/LV2/juce_LV2_Client.cpp).

  The plug-in's parameters as LV2 control input ports, so that every LV2 host
  shows, edits and automates them as it does any plug-in's controls. (Hosts
  show patch properties, the wrapper's own way, unevenly: Ardour's controls
  read only what Ardour itself set.)

  A control input port belongs to the host: the plug-in reads it and never
  writes it. So the values travel both ways like this:
  - From the host: at the start of each block the audio thread reads every
    port, and a port that moved since the last block sets its parameter.
    `lastSeen` starts at the parameter's default, which the description gives
    as the port's default: a host that restores the plug-in's state but leaves
    its ports at their defaults does not undo the restored values. A move of
    less than a millionth of the range is no move.
  - From the plug-in (its window, an undo, a restored state): while the
    plug-in's window is open, ParameterPortsWriter (message thread) compares
    each parameter with the value the host holds and hands a difference to the
    host through the window's write function, which is how an LV2 window
    changes a control port. While the window edits a parameter (between its
    begin and end of a gesture), the port is not read back into it: a host
    may echo the window's writes a block or more late, and an older echo
    would pull the parameter back under the user's mouse. At the gesture's
    end the final value goes to the host at once.
  The bypass parameter is no port: the host's own "enabled" port drives it.

  Threads: `lastSeen` and the port pointers belong to the audio thread (the
  pointers are set by connect_port, which LV2 never calls during run).
  `hostValue` and `held` are atomics written by the audio thread and the
  message thread. The audio thread stores a parameter before its `hostValue`,
  and the writer loads `hostValue` before the parameter, so a value the host
  set can at worst be written back to the host unchanged, never overwritten
  by the one before it.
*/

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace velorin_lv2
{
class ParameterPorts
{
public:
    // `firstIndexIn` is the index of the first parameter port (after the
    // wrapper's own ports).
    ParameterPorts (juce::AudioProcessor& processor, int firstIndexIn)
        : firstIndex (firstIndexIn),
          parameters (portParameters (processor)),
          slots (std::make_unique<Slot[]> (parameters.size())),
          slotForIndex ((size_t) processor.getParameters().size(), -1)
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto def = plainDefault (*parameters[i]);
            slots[i].lastSeen = def;
            slots[i].hostValue.store (def);
            slotForIndex[(size_t) parameters[i]->getParameterIndex()] = (int) i;
        }
    }

    // The parameters that get a port, in port order: every ranged parameter
    // but the bypass.
    static std::vector<juce::RangedAudioParameter*> portParameters (juce::AudioProcessor& processor)
    {
        std::vector<juce::RangedAudioParameter*> result;

        for (auto* p : processor.getParameters())
            if (p != processor.getBypassParameter())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                    result.push_back (ranged);

        return result;
    }

    // The default as the description writes it and a host reads it back (a
    // skewed range does not map its default back to the very same float).
    static float plainDefault (const juce::RangedAudioParameter& p)
    {
        return juce::String (p.convertFrom0to1 (p.getDefaultValue())).getFloatValue();
    }

    static float plainValue (const juce::RangedAudioParameter& p)
    {
        return p.convertFrom0to1 (p.getValue());
    }

    static bool sameValue (const juce::RangedAudioParameter& p, float a, float b)
    {
        const auto& range = p.getNormalisableRange();
        return std::abs (a - b) <= 1.0e-6f * (range.end - range.start);
    }

    // A port symbol: the parameter's ID with anything but letters, digits and
    // '_' made '_' (a symbol must also not start with a digit).
    static juce::String symbolFor (const juce::RangedAudioParameter& p)
    {
        auto id = p.getParameterID();
        juce::String symbol;

        for (auto c : id)
            symbol += (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128) ? juce::String::charToString (c) : juce::String ("_");

        if (symbol.isEmpty() || juce::CharacterFunctions::isDigit (symbol[0]))
            symbol = "_" + symbol;

        return symbol;
    }

    // The ports' description, each entry after a ", " that continues the
    // plug-in's lv2:port list; `firstIndex` is the index of the first one.
    static void writeTtl (juce::OutputStream& os, juce::AudioProcessor& processor, int firstIndex)
    {
        const auto params = portParameters (processor);

        for (size_t i = 0; i < params.size(); ++i)
        {
            const auto& p = *params[i];
            const auto& range = p.getNormalisableRange();

            os << " , [\n"
                  "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                  "\t\tlv2:index " << (firstIndex + (int) i) << " ;\n"
                  "\t\tlv2:symbol \"" << symbolFor (p) << "\" ;\n"
                  "\t\tlv2:name \"" << p.getName (1024) << "\" ;\n"
                  "\t\tlv2:default " << plainDefault (p) << " ;\n"
                  "\t\tlv2:minimum " << range.start << " ;\n"
                  "\t\tlv2:maximum " << range.end << " ;\n";

            if (p.isBoolean())
                os << "\t\tlv2:portProperty lv2:toggled ;\n";
            else if (range.skew != 1.0f && range.start > 0.0f)
                os << "\t\tlv2:portProperty pprop:logarithmic ;\n";

            const auto label = p.getLabel();

            if (label == "%")
                os << "\t\tunits:unit units:pc ;\n";
            else if (label == "Hz")
                os << "\t\tunits:unit units:hz ;\n";
            else if (label == "dB")
                os << "\t\tunits:unit units:db ;\n";

            os << "\t]";
        }
    }

    size_t size() const noexcept { return parameters.size(); }

    uint32_t portIndex (size_t slot) const noexcept { return (uint32_t) (firstIndex + (int) slot); }

    juce::RangedAudioParameter& parameter (size_t slot) const noexcept { return *parameters[slot]; }

    // The slot of the processor's parameter `index`, or -1 (the bypass).
    int slotOfParameterIndex (int index) const noexcept
    {
        return juce::isPositiveAndBelow (index, (int) slotForIndex.size()) ? slotForIndex[(size_t) index] : -1;
    }

    // connect_port for the port `port`; false when it is no parameter's.
    bool connect (int port, void* data) noexcept
    {
        const auto slot = port - firstIndex;

        if (! juce::isPositiveAndBelow (slot, (int) parameters.size()))
            return false;

        slots[(size_t) slot].port = static_cast<const float*> (data);
        return true;
    }

    // Audio thread, at the start of a block: what the host moved.
    void readHostValues() noexcept
    {
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            auto& s = slots[i];

            if (s.port == nullptr)
                continue;

            const auto v = *s.port;

            auto& p = *parameters[i];

            if (! std::isfinite (v) || sameValue (p, v, s.lastSeen))
                continue;

            s.lastSeen = v;

            if (! s.held.load())
            {
                const auto normalised = p.convertTo0to1 (v);

                if (normalised != p.getValue())
                    p.setValueNotifyingHost (normalised);
            }

            s.hostValue.store (v);
        }
    }

    // Message thread, while the window is open.
    float hostValue (size_t slot) const noexcept { return slots[slot].hostValue.load(); }
    void setHostValue (size_t slot, float v) noexcept { slots[slot].hostValue.store (v); }
    void setHeld (size_t slot, bool held) noexcept { slots[slot].held.store (held); }

private:
    struct Slot
    {
        const float* port = nullptr;
        float lastSeen = 0.0f;
        std::atomic<float> hostValue { 0.0f };
        std::atomic<bool> held { false };
    };

    const int firstIndex;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::unique_ptr<Slot[]> slots;
    std::vector<int> slotForIndex;
};

// The plug-in window's side: hands the host each value the plug-in changed.
// Lives as long as the window; created and destroyed on the message thread.
class ParameterPortsWriter : private juce::Timer,
                             private juce::AudioProcessorListener
{
public:
    // `write` takes a port's index and its new value.
    ParameterPortsWriter (juce::AudioProcessor& processorIn, ParameterPorts& portsIn,
                          std::function<void (uint32_t, float)> writeIn)
        : processor (processorIn), ports (portsIn), write (std::move (writeIn))
    {
        processor.addListener (this);
        update();  // what changed while the window was closed (a restored state)
        startTimer (30);
    }

    ~ParameterPortsWriter() override
    {
        stopTimer();
        processor.removeListener (this);

        // A gesture the window left unfinished gives the parameter back to the host.
        for (size_t i = 0; i < ports.size(); ++i)
            ports.setHeld (i, false);
    }

    // Every parameter whose value differs from the host's, to the host.
    void update()
    {
        for (size_t i = 0; i < ports.size(); ++i)
            update (i);
    }

private:
    void update (size_t slot)
    {
        const auto& p = ports.parameter (slot);
        const auto host = ports.hostValue (slot);  // before the parameter: see the header's comment
        const auto value = ParameterPorts::plainValue (p);

        if (ParameterPorts::sameValue (p, value, host))
            return;

        ports.setHostValue (slot, value);
        write (ports.portIndex (slot), value);
    }

    void timerCallback() override { update(); }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (const auto slot = ports.slotOfParameterIndex (index); slot >= 0)
            ports.setHeld ((size_t) slot, true);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const auto slot = ports.slotOfParameterIndex (index);

        if (slot < 0)
            return;

        // The final value first, then the port is read again. Off the message
        // thread (no caller of ours) the timer hands it over instead.
        if (juce::MessageManager::existsAndIsCurrentThread())
            update ((size_t) slot);

        ports.setHeld ((size_t) slot, false);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    ParameterPorts& ports;
    std::function<void (uint32_t, float)> write;
};
} // namespace velorin_lv2
