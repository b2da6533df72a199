// The LV2 build's parameters as control ports, without a host: the processor,
// the ports' buffers as a host holds them, and the window's writer whose
// writes a host applies at once (as Ardour does) or a block later (as jalv
// does, through a queue the audio thread empties).
#include "PluginProcessor.h"
#include "../../source/wrappers/Lv2ParameterPorts.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
struct FakeHost
{
    VelorinProcessor processor;
    static constexpr int firstIndex = 11;
    velorin_lv2::ParameterPorts ports { processor, firstIndex };
    std::vector<float> values;                   // the host's control ports
    std::deque<std::pair<uint32_t, float>> queue;  // window writes not yet applied
    bool applyAtOnce = true;
    std::unique_ptr<velorin_lv2::ParameterPortsWriter> window;

    FakeHost()
    {
        for (size_t i = 0; i < ports.size(); ++i)
            values.push_back (velorin_lv2::ParameterPorts::plainDefault (ports.parameter (i)));
        for (size_t i = 0; i < ports.size(); ++i)
            ports.connect (firstIndex + (int) i, &values[i]);
    }

    void openWindow()
    {
        window = std::make_unique<velorin_lv2::ParameterPortsWriter> (processor, ports, [this] (uint32_t index, float v) {
            if (applyAtOnce)
                values[index - firstIndex] = v;
            else
                queue.emplace_back (index, v);
        });
    }

    // One block: the host applies what the window wrote (all of it, or the
    // first `upTo` writes), then the plug-in reads its ports.
    void block (size_t upTo = SIZE_MAX)
    {
        for (; upTo > 0 && ! queue.empty(); --upTo)
        {
            values[queue.front().first - firstIndex] = queue.front().second;
            queue.pop_front();
        }
        ports.readHostValues();
    }

    size_t slot (const juce::String& id)
    {
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports.parameter (i).getParameterID() == id)
                return i;
        ADD_FAILURE() << id << " has no port";
        return 0;
    }

    float& port (const juce::String& id) { return values[slot (id)]; }
    float value (const juce::String& id) { return velorin_lv2::ParameterPorts::plainValue (ports.parameter (slot (id))); }

    // An edit in the window: one gesture through the given values.
    void drag (const juce::String& id, std::initializer_list<float> steps, const std::function<void (float)>& between)
    {
        auto& p = ports.parameter (slot (id));
        p.beginChangeGesture();
        for (auto v : steps)
        {
            p.setValueNotifyingHost (p.convertTo0to1 (v));
            window->update();
            between (v);
        }
        p.endChangeGesture();
    }
};
} // namespace

TEST (Lv2ParameterPorts, TheDescriptionsPortsAreTheParametersButTheBypass)
{
    VelorinProcessor p;
    const auto params = velorin_lv2::ParameterPorts::portParameters (p);
    ASSERT_EQ (params.size(), (size_t) p.getParameters().size() - 1);
    for (auto* param : params)
        EXPECT_NE (param, p.getBypassParameter());

    juce::MemoryOutputStream ttl;
    velorin_lv2::ParameterPorts::writeTtl (ttl, p, 11);
    const auto text = ttl.toString();
    EXPECT_TRUE (text.contains ("lv2:index 11 ;\n\t\tlv2:symbol \"band0_active\" ;\n\t\tlv2:name \"Band 1 Active\""));
    EXPECT_TRUE (text.contains ("lv2:symbol \"band0_freq\" ;\n\t\tlv2:name \"Band 1 Freq\" ;\n\t\tlv2:default 1000 ;\n\t\tlv2:minimum 20 ;\n\t\tlv2:maximum 20000 ;"));
    EXPECT_TRUE (text.contains ("lv2:index " + juce::String (11 + (int) params.size() - 1) + " ;\n\t\tlv2:symbol \"matchAmount\""));
    EXPECT_EQ (velorin_lv2::ParameterPorts::symbolFor (*params[0]), "band0_active");
}

// Values the host sets reach the plug-in; a host that leaves its ports at
// their defaults does not undo a restored state; nothing is written back
// while no window is open.
TEST (Lv2ParameterPorts, TheHostsValuesReachThePlugIn)
{
    FakeHost h;
    h.port ("band0_freq") = 987.0f;
    h.port ("band0_gain") = -11.7f;
    h.port ("band0_active") = 1.0f;
    h.block();
    EXPECT_NEAR (h.value ("band0_freq"), 987.0f, 0.01f);
    EXPECT_NEAR (h.value ("band0_gain"), -11.7f, 1.0e-4f);
    EXPECT_EQ (h.value ("band0_active"), 1.0f);

    // A state restored with the ports left as they are: kept.
    FakeHost restored;
    const std::pair<const char*, float> restoredValues[] { { "band2_gain", 6.0f }, { "band2_freq", 250.0f }, { "band2_q", 4.0f } };
    for (const auto& [id, v] : restoredValues)
        restored.ports.parameter (restored.slot (id)).setValueNotifyingHost (restored.ports.parameter (restored.slot (id)).convertTo0to1 (v));
    restored.block();
    restored.block();
    for (const auto& [id, v] : restoredValues)
        EXPECT_NEAR (restored.value (id), v, 1.0e-3f) << id;

    // Values a host cannot mean are left out.
    h.port ("band0_q") = std::numeric_limits<float>::quiet_NaN();
    h.port ("band0_gain") = 100.0f;
    h.block();
    EXPECT_NEAR (h.value ("band0_q"), 1.0f, 1.0e-4f);
    EXPECT_EQ (h.value ("band0_gain"), 24.0f) << "clamped to the range";
}

// Values the plug-in changes reach the host through its window, at once or a
// block late, and the host's own changes are not written back.
TEST (Lv2ParameterPorts, ThePlugInsValuesReachTheHostThroughItsWindow)
{
    for (const bool atOnce : { true, false })
    {
        SCOPED_TRACE (atOnce ? "host applies writes at once" : "host applies writes a block late");
        FakeHost h;
        h.applyAtOnce = atOnce;

        // Changed while the window was closed (a restored state): given to
        // the host when it opens.
        auto& q = h.ports.parameter (h.slot ("band3_q"));
        q.setValueNotifyingHost (q.convertTo0to1 (4.0f));
        h.block();
        EXPECT_NEAR (h.port ("band3_q"), 1.0f, 1.0e-4f) << "no window, no write";
        h.openWindow();
        h.block();
        EXPECT_NEAR (h.port ("band3_q"), 4.0f, 1.0e-4f);
        EXPECT_NEAR (h.value ("band3_q"), 4.0f, 1.0e-4f);

        // A drag: the host's echoes of earlier steps (one step late) do not
        // pull the parameter back while it goes on, and the host ends on its
        // last value.
        h.drag ("band0_freq", { 200.0f, 300.0f, 400.0f, 500.0f }, [&] (float step) {
            h.block (h.queue.size() > 1 ? 1 : 0);
            EXPECT_NEAR (h.value ("band0_freq"), step, 0.01f);
        });
        EXPECT_NEAR (h.value ("band0_freq"), 500.0f, 0.01f);
        for (int i = 0; i < 4; ++i)
            h.block();
        h.window->update();
        h.block();
        EXPECT_NEAR (h.port ("band0_freq"), 500.0f, 0.01f);
        EXPECT_NEAR (h.value ("band0_freq"), 500.0f, 0.01f);

        // The host's automation moves a port: the plug-in follows and the
        // window writes nothing back.
        h.queue.clear();
        h.port ("band0_gain") = 3.0f;
        h.block();
        h.window->update();
        EXPECT_TRUE (h.queue.empty());
        EXPECT_NEAR (h.value ("band0_gain"), 3.0f, 1.0e-4f);
        EXPECT_EQ (h.port ("band0_gain"), 3.0f);

        // A gesture the window leaves unfinished (closed mid-drag) gives the
        // port back to the host.
        h.ports.parameter (h.slot ("band1_gain")).beginChangeGesture();
        h.window.reset();
        h.port ("band1_gain") = -5.0f;
        h.block();
        EXPECT_NEAR (h.value ("band1_gain"), -5.0f, 1.0e-4f);
        h.ports.parameter (h.slot ("band1_gain")).endChangeGesture();
    }
}
