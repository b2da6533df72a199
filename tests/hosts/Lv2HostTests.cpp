// Loads the built LV2 bundle with lilv, the library many LV2 hosts are built on,
// finds the plug-in by its URI and runs it as a host would: once with only the
// ports a host must connect (the side-chain's ports are optional and left
// unconnected), once with every port connected, at several block sizes.
#include "TrainedStateCheck.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int32_t maxBlock = 1024;

// The host's URID map: URIs numbered from 1 in order of first use.
struct UridMap
{
    std::vector<std::string> uris;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        for (size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri)
                return (LV2_URID) (i + 1);
        self.uris.emplace_back (uri);
        return (LV2_URID) self.uris.size();
    }
};

struct World
{
    LilvWorld* world = lilv_world_new();
    ~World() { lilv_world_free (world); }
};

// One block of the plug-in's port buffers.
struct AtomBuffer
{
    std::vector<uint64_t> storage = std::vector<uint64_t> (8192);  // 64 KiB, 8-byte aligned
    LV2_Atom_Sequence* seq() { return reinterpret_cast<LV2_Atom_Sequence*> (storage.data()); }
};

enum class Connect { requiredOnly, all };

// An instance of the plug-in with its ports connected to buffers of its own:
// the audio ports (the side-chain's only with Connect::all), the atom ports
// and the control ports at their defaults.
struct RunningInstance
{
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    AtomBuffer atomIn, atomOut;
    std::vector<uint32_t> mainInputs, sideInputs, outputs;
    uint32_t atomInIndex = UINT32_MAX, atomOutIndex = UINT32_MAX;
    LV2_URID sequenceType = 0, chunkType = 0;
    LV2_Atom_Forge forge;

    RunningInstance (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids, const LV2_Feature* const* features, Connect connect)
    {
        instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (instance == nullptr)
            return;

        LV2_URID_Map map { &urids, &UridMap::map };
        lv2_atom_forge_init (&forge, &map);

        sequenceType = UridMap::map (&urids, LV2_ATOM__Sequence);
        chunkType = UridMap::map (&urids, LV2_ATOM__Chunk);

        LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* optional = lilv_new_uri (world, LV2_CORE__connectionOptional);

        const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
        audio.resize (numPorts);
        controls.assign (numPorts, 0.0f);

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool isOptional = lilv_port_has_property (plugin, port, optional);
            const bool isInput = lilv_port_is_a (plugin, port, inputClass);

            if (lilv_port_is_a (plugin, port, audioClass))
            {
                if (isInput)
                    (isOptional ? sideInputs : mainInputs).push_back (i);
                else
                    outputs.push_back (i);

                if (isOptional && connect == Connect::requiredOnly)
                    continue;

                audio[i].assign ((size_t) maxBlock, 0.0f);
                lilv_instance_connect_port (instance, i, audio[i].data());
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                (isInput ? atomInIndex : atomOutIndex) = i;
                lilv_instance_connect_port (instance, i, isInput ? atomIn.seq() : atomOut.seq());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                if (isOptional && connect == Connect::requiredOnly)
                    continue;

                LilvNode* def = nullptr;
                lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
                controls[i] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
                lilv_node_free (def);
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
        }

        for (auto* node : { audioClass, inputClass, controlClass, atomClass, optional })
            lilv_node_free (node);
    }

    ~RunningInstance()
    {
        if (instance != nullptr)
            lilv_instance_free (instance);
    }

    // One block of n samples with the main inputs already filled in; `write`,
    // when given, forges the events of the input sequence.
    void run (int n, const std::function<void (LV2_Atom_Forge&)>& write = {})
    {
        // The input sequence (empty unless `write` adds events), and an output
        // sequence the plug-in may fill.
        std::memset (atomIn.storage.data(), 0, sizeof (LV2_Atom_Sequence));
        atomIn.seq()->atom.type = sequenceType;
        atomIn.seq()->atom.size = sizeof (LV2_Atom_Sequence_Body);

        if (write)
        {
            LV2_Atom_Forge_Frame frame;
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.storage.data()), atomIn.storage.size() * sizeof (uint64_t));
            lv2_atom_forge_sequence_head (&forge, &frame, 0);
            write (forge);
            lv2_atom_forge_pop (&forge, &frame);
        }

        atomOut.seq()->atom.type = chunkType;
        atomOut.seq()->atom.size = (uint32_t) (atomOut.storage.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

        lilv_instance_run (instance, (uint32_t) n);
    }

    // `input` on both main inputs in blocks of 512; the first output.
    std::vector<float> runThrough (const std::vector<float>& input)
    {
        std::vector<float> out;

        for (size_t start = 0; start < input.size(); start += 512)
        {
            const int n = (int) std::min<size_t> (512, input.size() - start);
            for (auto i : mainInputs)
                std::copy (input.begin() + (long) start, input.begin() + (long) start + n, audio[i].begin());
            run (n);
            out.insert (out.end(), audio[outputs[0]].begin(), audio[outputs[0]].begin() + n);
        }

        return out;
    }
};

// Features the plug-in requires: URID map, options (maximum block length) and
// bounded block length.
struct HostFeatures
{
    int32_t maxBlockValue = maxBlock;
    LV2_URID_Map mapData;
    LV2_Options_Option options[2];
    LV2_Feature mapFeature { LV2_URID__map, &mapData };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* list[4] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    explicit HostFeatures (UridMap& urids)
        : mapData { &urids, &UridMap::map },
          options { { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                      UridMap::map (&urids, LV2_ATOM__Int), &maxBlockValue },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } }
    {
    }
};

// The instance's state as a host saves it with its project (no port values:
// the plug-in keeps everything in its own state).
LilvState* saveState (const LilvPlugin* plugin, LilvInstance* instance, HostFeatures& features)
{
    return lilv_state_new_from_instance (plugin, instance, &features.mapData, nullptr, nullptr, nullptr, nullptr,
                                         [] (const char*, void*, uint32_t* size, uint32_t* type) -> const void* {
                                             *size = 0;
                                             *type = 0;
                                             return nullptr;
                                         },
                                         nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.list);
}

struct Lv2Host : ::testing::TestWithParam<Connect>
{
    World w;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
    HostFeatures hostFeatures { urids };

    void SetUp() override
    {
        // The bundle is found by its path (the one built with this tree,
        // unless VELORIN_LV2_BUNDLE names another), the plug-in in it by its URI.
        const char* other = std::getenv ("VELORIN_LV2_BUNDLE");
        const std::string bundlePath = other != nullptr && *other != '\0' ? other : VELORIN_LV2_BUNDLE;
        const std::string bundleUri = "file://" + bundlePath + "/";
        LilvNode* bundle = lilv_new_uri (w.world, bundleUri.c_str());
        lilv_world_load_bundle (w.world, bundle);
        lilv_node_free (bundle);

        LilvNode* uri = lilv_new_uri (w.world, VELORIN_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (w.world), uri);
        lilv_node_free (uri);
        ASSERT_NE (plugin, nullptr) << "no plug-in " << VELORIN_LV2_URI << " in " << bundleUri;
    }
};
} // namespace

TEST_P (Lv2Host, RunsWithNoBandActiveAndPassesTheInput)
{
    const bool connectAll = GetParam() == Connect::all;

    RunningInstance r (w.world, plugin, urids, hostFeatures.list, connectAll ? Connect::all : Connect::requiredOnly);
    ASSERT_NE (r.instance, nullptr);
    auto& audio = r.audio;
    const auto& mainInputs = r.mainInputs;
    const auto& sideInputs = r.sideInputs;
    const auto& outputs = r.outputs;

    ASSERT_EQ (mainInputs.size(), 2u);
    ASSERT_EQ (sideInputs.size(), 2u);
    ASSERT_EQ (outputs.size(), 2u);
    ASSERT_NE (r.atomInIndex, UINT32_MAX);
    ASSERT_NE (r.atomOutIndex, UINT32_MAX);

    lilv_instance_activate (r.instance);

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    int blocks = 0;

    for (int n : { 1, 64, 256, 1000, 1024, 37, 512, 1024, 3 })
        for (int repeat = 0; repeat < 4; ++repeat, ++blocks)
        {
            for (auto i : mainInputs)
                for (int s = 0; s < n; ++s)
                    audio[i][(size_t) s] = d (rng);

            if (connectAll)
                for (auto i : sideInputs)
                    for (int s = 0; s < n; ++s)
                        audio[i][(size_t) s] = 0.25f * d (rng);

            r.run (n);

            for (size_t k = 0; k < outputs.size(); ++k)
                for (int s = 0; s < n; ++s)
                {
                    const float in = audio[mainInputs[k]][(size_t) s];
                    const float out = audio[outputs[k]][(size_t) s];
                    ASSERT_TRUE (std::isfinite (out)) << "block " << blocks << " of " << n << ", channel " << k << ", sample " << s;
                    ASSERT_EQ (out, in) << "block " << blocks << " of " << n << ", channel " << k << ", sample " << s;
                }
        }

    lilv_instance_deactivate (r.instance);
}

INSTANTIATE_TEST_SUITE_P (Ports, Lv2Host, ::testing::Values (Connect::requiredOnly, Connect::all),
                          [] (const auto& info) { return info.param == Connect::all ? std::string ("AllPorts") : std::string ("RequiredPortsOnly"); });

namespace
{
// What a host's retrieve function hands over: one property, the plug-in's
// state text, under its key.
struct StoredText
{
    LV2_URID key = 0, type = 0;
    std::string text;

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<StoredText*> (handle);
        if (key != self.key)
            return nullptr;
        *size = self.text.size() + 1;
        *type = self.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return self.text.c_str();
    }
};

// The trained state the fixture wrote (trained_state_for_hosts), as lilv
// would hand it to the plug-in, with the pickup it was played with and what
// the trained processor gave for it.
struct TrainedFixture
{
    std::vector<float> pickup, reference;
    StoredText state;

    bool present() const { return ! state.text.empty() && ! pickup.empty() && reference.size() == pickup.size(); }
};

TrainedFixture loadTrained (UridMap& urids)
{
    const std::string dir = VELORIN_TRAINED_STATE_DIR;
    TrainedFixture f;
    f.pickup = trainedstate::readFloats (dir + "/pickup.f32");
    f.reference = trainedstate::readFloats (dir + "/reference.f32");
    f.state.text = trainedstate::readText (dir + "/state.base64");
    f.state.key = UridMap::map (&urids, (std::string (VELORIN_LV2_URI) + ":StateString").c_str());
    f.state.type = UridMap::map (&urids, LV2_ATOM__String);
    return f;
}

// Hands `stored` to the instance as a host restoring its state does.
LV2_State_Status restoreInto (RunningInstance& r, StoredText& stored, const LV2_Feature* const* features)
{
    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (r.instance, LV2_STATE__interface));
    if (state == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    return state->restore (lilv_instance_get_handle (r.instance), &StoredText::retrieve, &stored, 0, features);
}

// As the reference was made: the restored response is taken on the
// convolution's own thread and swapped in on a later block, so a second of
// silence runs twice before the input.
std::vector<float> settledRun (RunningInstance& r, const std::vector<float>& input)
{
    const std::vector<float> silence (48000, 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        r.runThrough (silence);
    }
    return r.runThrough (input);
}
} // namespace

// A match trained on the recorded guitar pair comes back with the state: an
// instance given the trained state plays it as the trained processor does,
// and lilv's own save of that instance, restored into a new one, plays the
// same, bit for bit.
TEST_F (Lv2Host, TrainedMatchComesBackThroughLilvState)
{
    const auto fixture = loadTrained (urids);

    if (! fixture.present())
        GTEST_SKIP() << "no trained state in " << VELORIN_TRAINED_STATE_DIR << " (the recorded fixtures are missing)";

    const auto& pickup = fixture.pickup;
    const auto& reference = fixture.reference;
    auto trained = fixture.state;

    RunningInstance a (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (a.instance, nullptr);
    ASSERT_EQ (restoreInto (a, trained, hostFeatures.list), LV2_STATE_SUCCESS);

    lilv_instance_activate (a.instance);
    const auto first = settledRun (a, pickup);

    const auto c = trainedstate::compare (first, pickup, reference);
    ASSERT_TRUE (c.finite);
    EXPECT_LE (c.fromReference, 1.0e-6) << "the hosted match plays as the trained processor's";
    EXPECT_GT (c.fromInput, 1.0e-3) << "the match is in effect";

    LilvState* saved = saveState (plugin, a.instance, hostFeatures);
    ASSERT_NE (saved, nullptr);
    lilv_instance_deactivate (a.instance);

    RunningInstance b (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (b.instance, nullptr);
    lilv_state_restore (saved, b.instance, nullptr, nullptr, 0, hostFeatures.list);
    lilv_state_free (saved);

    lilv_instance_activate (b.instance);
    const auto second = settledRun (b, pickup);
    lilv_instance_deactivate (b.instance);
    EXPECT_EQ (second, first);
}

// The host owns the bypass through its Enabled port: off, the trained match
// is not heard and the input passes unchanged; on again, the match is back.
// (The plug-in's own Bypass button shows this state and leaves it to the host.)
TEST_F (Lv2Host, EnabledPortIsTheBypass)
{
    const auto fixture = loadTrained (urids);

    if (! fixture.present())
        GTEST_SKIP() << "no trained state in " << VELORIN_TRAINED_STATE_DIR << " (the recorded fixtures are missing)";

    const auto& pickup = fixture.pickup;
    const auto& reference = fixture.reference;
    auto trained = fixture.state;

    RunningInstance r (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (r.instance, nullptr);
    LilvNode* symbol = lilv_new_string (w.world, "enabled");
    const LilvPort* enabledPort = lilv_plugin_get_port_by_symbol (plugin, symbol);
    lilv_node_free (symbol);
    ASSERT_NE (enabledPort, nullptr);
    float& enabled = r.controls[lilv_port_get_index (plugin, enabledPort)];
    EXPECT_EQ (enabled, 1.0f) << "on by default";

    ASSERT_EQ (restoreInto (r, trained, hostFeatures.list), LV2_STATE_SUCCESS);
    lilv_instance_activate (r.instance);

    const auto on = settledRun (r, pickup);
    EXPECT_LE (trainedstate::compare (on, pickup, reference).fromReference, 1.0e-6) << "enabled: the match is heard";

    enabled = 0.0f;
    EXPECT_EQ (r.runThrough (pickup), pickup) << "disabled by the host: the input passes unchanged";

    enabled = 1.0f;
    const auto back = r.runThrough (pickup);
    EXPECT_GT (trainedstate::compare (back, pickup, reference).fromInput, 1.0e-3) << "enabled again: the match is back";
    lilv_instance_deactivate (r.instance);
}

namespace
{
// The plug-in's parameters as a host sees them: its control input ports by
// symbol (all but the host's own "enabled" and "freeWheeling").
std::map<std::string, uint32_t> parameterPorts (LilvWorld* world, const LilvPlugin* plugin)
{
    std::map<std::string, uint32_t> ports;
    LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);

    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        if (lilv_port_is_a (plugin, port, control) && lilv_port_is_a (plugin, port, input) && symbol != "enabled" && symbol != "freeWheeling")
            ports[symbol] = i;
    }

    lilv_node_free (input);
    lilv_node_free (control);
    return ports;
}

// What a host's instance has of the state's port values.
struct PortValues
{
    RunningInstance& r;
    const std::map<std::string, uint32_t>& ports;
    LV2_URID floatType;

    static const void* get (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto& me = *static_cast<PortValues*> (self);
        const auto it = me.ports.find (symbol);
        *size = it != me.ports.end() ? sizeof (float) : 0;
        *type = it != me.ports.end() ? me.floatType : 0;
        return it != me.ports.end() ? &me.r.controls[it->second] : nullptr;
    }

    static void set (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto& me = *static_cast<PortValues*> (self);
        const auto it = me.ports.find (symbol);
        if (it != me.ports.end() && size == sizeof (float) && type == me.floatType)
            std::memcpy (&me.r.controls[it->second], value, sizeof (float));
    }
};

// The level in dB of a 987-Hz sine after the plug-in (its last half second,
// past any settling).
double levelAt987Hz (RunningInstance& r)
{
    std::vector<float> sine ((size_t) sampleRate);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float) std::sin (2.0 * M_PI * 987.0 * (double) i / sampleRate);

    const auto out = r.runThrough (sine);
    double in2 = 0.0, out2 = 0.0;
    for (size_t i = sine.size() / 2; i < sine.size(); ++i)
    {
        in2 += (double) sine[i] * sine[i];
        out2 += (double) out[i] * out[i];
    }
    return 10.0 * std::log10 (out2 / in2);
}
} // namespace

// Hosts see and set the parameters as control ports, as they do any
// plug-in's controls: the host's values reach the plug-in, the state a host
// saves carries the port values and gives them back on a restore, and a host
// that restores only the plug-in's state and leaves the ports at their
// defaults does not undo it. (What the plug-in's window changes reaches the
// host through the window: velorin_plugin_tests, Lv2ParameterPorts.)
TEST_F (Lv2Host, HostsSeeTheParametersAsControlPorts)
{
    const auto ports = parameterPorts (w.world, plugin);
    EXPECT_EQ (ports.size(), 81u) << "16 bands of 5 and the match amount; the bypass is the host's enabled port";
    for (const auto* symbol : { "band0_active", "band0_freq", "band0_gain", "band0_q", "band15_muted", "matchAmount" })
        EXPECT_EQ (ports.count (symbol), 1u) << symbol;
    EXPECT_EQ (ports.count ("bypass"), 0u);

    const std::pair<const char*, float> band[] { { "band0_active", 1.0f }, { "band0_freq", 987.0f }, { "band0_gain", -11.7f } };
    const LV2_URID floatType = UridMap::map (&urids, LV2_ATOM__Float);

    RunningInstance a (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (a.instance, nullptr);
    lilv_instance_activate (a.instance);
    EXPECT_NEAR (levelAt987Hz (a), 0.0, 0.05) << "no band";
    for (const auto& [symbol, v] : band)
        a.controls[ports.at (symbol)] = v;
    EXPECT_NEAR (levelAt987Hz (a), -11.7, 0.3) << "the host's band reaches the plug-in";

    PortValues aValues { a, ports, floatType };
    LilvState* saved = lilv_state_new_from_instance (plugin, a.instance, &hostFeatures.mapData, nullptr, nullptr, nullptr, nullptr,
                                                     &PortValues::get, &aValues, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, hostFeatures.list);
    ASSERT_NE (saved, nullptr);
    lilv_instance_deactivate (a.instance);

    // Restored with its port values: the host reads back what it set.
    RunningInstance b (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (b.instance, nullptr);
    PortValues bValues { b, ports, floatType };
    lilv_state_restore (saved, b.instance, &PortValues::set, &bValues, 0, hostFeatures.list);
    for (const auto& [symbol, v] : band)
        EXPECT_NEAR (b.controls[ports.at (symbol)], v, 1.0e-3f) << symbol;
    lilv_instance_activate (b.instance);
    EXPECT_NEAR (levelAt987Hz (b), -11.7, 0.3);
    lilv_instance_deactivate (b.instance);

    // Restored into ports left at their defaults: the plug-in keeps the
    // state's band, and follows the host once it moves a port.
    RunningInstance c (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (c.instance, nullptr);
    lilv_state_restore (saved, c.instance, nullptr, nullptr, 0, hostFeatures.list);
    lilv_state_free (saved);
    lilv_instance_activate (c.instance);
    EXPECT_NEAR (levelAt987Hz (c), -11.7, 0.3);
    c.controls[ports.at ("band0_gain")] = -3.0f;
    EXPECT_NEAR (levelAt987Hz (c), -3.0, 0.3);
    lilv_instance_deactivate (c.instance);
}

void internWindowManagerAtoms();  // BareXServer.cpp

namespace
{
// The plug-in's window as an LV2 host opens it (in-process, with
// instance-access), in a plain X window of the test's own; the host's side of
// what the window writes lands in the instance's control ports.
struct OpenWindow
{
    Display* display = nullptr;
    Window parent = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    RunningInstance& r;
    int writes = 0;

    OpenWindow (RunningInstance& instance, const LilvPlugin* plugin, HostFeatures& host) : r (instance)
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 600, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        LilvUIs* uis = lilv_plugin_get_uis (plugin);
        const LilvUI* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
        char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        char* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
        const auto entry = library != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor")) : nullptr;
        descriptor = entry != nullptr ? entry (0) : nullptr;

        if (descriptor != nullptr)
        {
            LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
            LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (r.instance) };
            LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
            const LV2_Feature* features[] { &host.mapFeature, &parentFeature, &instanceFeature, &idleFeature, nullptr };
            LV2UI_Widget widget = nullptr;
            handle = descriptor->instantiate (descriptor, lilv_node_as_uri (lilv_plugin_get_uri (plugin)), bundle, &OpenWindow::write, this, &widget, features);
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        }

        lilv_free (bundle);
        lilv_free (binary);
        lilv_uis_free (uis);
    }

    ~OpenWindow()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        if (library != nullptr)
            dlclose (library);
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    static void write (LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        auto& me = *static_cast<OpenWindow*> (self);
        if (protocol == 0 && size == sizeof (float) && port < me.r.controls.size())
        {
            std::memcpy (&me.r.controls[port], buffer, sizeof (float));
            ++me.writes;
        }
    }

    // The host's idle calls for a while (the window's timers run in them).
    void idleFor (int ms)
    {
        for (int t = 0; t < ms; t += 10)
        {
            if (idle != nullptr)
                idle->idle (handle);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
};
} // namespace

// What changes on the plug-in's side reaches the host's controls through the
// plug-in's window: here a state restored by a host that leaves the ports as
// they are (a session or preset without port values) while the window is
// open. The host's controls then show the band, and the plug-in keeps it.
TEST_F (Lv2Host, ThePlugInsWindowHandsItsChangesToTheHost)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display for the plug-in's window";
    internWindowManagerAtoms();

    const auto ports = parameterPorts (w.world, plugin);
    const std::pair<const char*, float> band[] { { "band0_active", 1.0f }, { "band0_freq", 987.0f }, { "band0_gain", -11.7f } };

    RunningInstance source (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (source.instance, nullptr);
    lilv_instance_activate (source.instance);
    for (const auto& [symbol, v] : band)
        source.controls[ports.at (symbol)] = v;
    source.run (256);
    LilvState* saved = saveState (plugin, source.instance, hostFeatures);
    ASSERT_NE (saved, nullptr);
    lilv_instance_deactivate (source.instance);

    RunningInstance r (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (r.instance, nullptr);
    lilv_instance_activate (r.instance);
    r.run (256);
    {
        OpenWindow window (r, plugin, hostFeatures);
        ASSERT_NE (window.handle, nullptr) << "the plug-in's window did not open";
        window.idleFor (200);
        EXPECT_EQ (window.writes, 0) << "nothing changed yet";

        lilv_state_restore (saved, r.instance, nullptr, nullptr, 0, hostFeatures.list);
        window.idleFor (300);
        for (const auto& [symbol, v] : band)
            EXPECT_NEAR (r.controls[ports.at (symbol)], v, 1.0e-3f) << symbol << " in the host's control";
        EXPECT_EQ (window.writes, 3) << "only what changed";
    }
    lilv_state_free (saved);
    EXPECT_NEAR (levelAt987Hz (r), -11.7, 0.3);
    lilv_instance_deactivate (r.instance);
}
