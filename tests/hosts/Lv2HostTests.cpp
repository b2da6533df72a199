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
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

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
// A host's side of the plug-in's parameters (patch properties): its requests
// and settings written into the plug-in's control port, and the patch:Set
// messages the plug-in writes on its notify port read back as values by URI.
struct PatchMessages
{
    UridMap& urids;
    LV2_URID get = UridMap::map (&urids, LV2_PATCH__Get), set = UridMap::map (&urids, LV2_PATCH__Set),
             property = UridMap::map (&urids, LV2_PATCH__property), value = UridMap::map (&urids, LV2_PATCH__value),
             object = UridMap::map (&urids, LV2_ATOM__Object), urid = UridMap::map (&urids, LV2_ATOM__URID),
             floatType = UridMap::map (&urids, LV2_ATOM__Float);

    LV2_URID parameter (const std::string& id) { return UridMap::map (&urids, (std::string (VELORIN_LV2_URI) + ":" + id).c_str()); }

    // patch:Get for one parameter, or for all of them (id empty).
    void writeGet (LV2_Atom_Forge& forge, const std::string& id = {})
    {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &frame, 0, get);
        if (! id.empty())
        {
            lv2_atom_forge_key (&forge, property);
            lv2_atom_forge_urid (&forge, parameter (id));
        }
        lv2_atom_forge_pop (&forge, &frame);
    }

    void writeSet (LV2_Atom_Forge& forge, const std::string& id, float v)
    {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &frame, 0, set);
        lv2_atom_forge_key (&forge, property);
        lv2_atom_forge_urid (&forge, parameter (id));
        lv2_atom_forge_key (&forge, value);
        lv2_atom_forge_float (&forge, v);
        lv2_atom_forge_pop (&forge, &frame);
    }

    // The values the plug-in announced in its last block, by parameter URI.
    std::map<std::string, float> announced (RunningInstance& r)
    {
        std::map<std::string, float> values;
        LV2_ATOM_SEQUENCE_FOREACH (r.atomOut.seq(), ev)
        {
            if (ev->body.type != object)
                continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
            if (obj->body.otype != set)
                continue;
            const LV2_Atom* p = nullptr;
            const LV2_Atom* v = nullptr;
            lv2_atom_object_get (obj, property, &p, value, &v, 0);
            if (p != nullptr && v != nullptr && p->type == urid && v->type == floatType)
                values[urids.uris[reinterpret_cast<const LV2_Atom_URID*> (p)->body - 1]] = reinterpret_cast<const LV2_Atom_Float*> (v)->body;
        }
        return values;
    }
};
} // namespace

// Hosts see the plug-in's values: a patch:Get without a property (what jalv
// sends when it opens its controls, and Ardour when its generic editor opens)
// is answered with every parameter's value, one with a property with that
// parameter's; and a restored state is announced, every parameter with its
// restored value, on the first block after it.
TEST_F (Lv2Host, HostsSeeTheParameterValues)
{
    PatchMessages patch { urids };

    // The parameters and their defaults, as the description gives them.
    std::map<std::string, float> defaults;
    {
        LilvNode* writable = lilv_new_uri (w.world, LV2_PATCH__writable);
        LilvNode* def = lilv_new_uri (w.world, LV2_CORE__default);
        LilvNodes* params = lilv_plugin_get_value (plugin, writable);
        LILV_FOREACH (nodes, i, params)
        {
            const LilvNode* param = lilv_nodes_get (params, i);
            LilvNode* d = lilv_world_get (w.world, param, def, nullptr);
            defaults[lilv_node_as_uri (param)] = d != nullptr ? lilv_node_as_float (d) : 0.0f;
            lilv_node_free (d);
        }
        lilv_nodes_free (params);
        lilv_node_free (def);
        lilv_node_free (writable);
    }
    ASSERT_GE (defaults.size(), 81u);

    const auto expectValues = [&] (const std::map<std::string, float>& got, const std::map<std::string, float>& want, const char* when)
    {
        EXPECT_EQ (got.size(), want.size()) << when;
        for (const auto& [uri, v] : want)
        {
            const auto it = got.find (uri);
            ASSERT_NE (it, got.end()) << when << ": " << uri << " not announced";
            EXPECT_NEAR (it->second, v, 1.0e-3f * std::max (1.0f, std::abs (v))) << when << ": " << uri;
        }
    };

    RunningInstance a (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (a.instance, nullptr);
    lilv_instance_activate (a.instance);
    a.run (256);

    a.run (256, [&] (LV2_Atom_Forge& f) { patch.writeGet (f); });
    expectValues (patch.announced (a), defaults, "asked for every parameter");

    // Band 1 set by the host, then asked for alone.
    auto changed = defaults;
    const std::string prefix = std::string (VELORIN_LV2_URI) + ":";
    for (const auto& [id, v] : { std::pair<std::string, float> { "band0_active", 1.0f }, { "band0_freq", 987.0f }, { "band0_gain", -11.7f } })
        changed[prefix + id] = v;
    a.run (256, [&] (LV2_Atom_Forge& f) {
        patch.writeSet (f, "band0_active", 1.0f);
        patch.writeSet (f, "band0_freq", 987.0f);
        patch.writeSet (f, "band0_gain", -11.7f);
    });
    a.run (256, [&] (LV2_Atom_Forge& f) { patch.writeGet (f, "band0_freq"); });
    const auto one = patch.announced (a);
    ASSERT_EQ (one.count (prefix + "band0_freq"), 1u);
    EXPECT_NEAR (one.at (prefix + "band0_freq"), 987.0f, 0.01f);
    EXPECT_EQ (one.count (prefix + "band0_gain"), 0u) << "only what was asked for (and what changed)";

    // The state saved there, restored into a new instance.
    LilvState* saved = saveState (plugin, a.instance, hostFeatures);
    ASSERT_NE (saved, nullptr);
    lilv_instance_deactivate (a.instance);

    RunningInstance b (w.world, plugin, urids, hostFeatures.list, Connect::all);
    ASSERT_NE (b.instance, nullptr);
    lilv_instance_activate (b.instance);
    b.run (256);
    lilv_state_restore (saved, b.instance, nullptr, nullptr, 0, hostFeatures.list);
    lilv_state_free (saved);
    b.run (256);
    expectValues (patch.announced (b), changed, "after the restore");
    lilv_instance_deactivate (b.instance);
}
