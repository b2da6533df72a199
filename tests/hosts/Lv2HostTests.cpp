// Loads the built LV2 bundle with lilv, the library many LV2 hosts are built on,
// finds the plug-in by its URI and runs it as a host would: once with only the
// ports a host must connect (the side-chain's ports are optional and left
// unconnected), once with every port connected, at several block sizes.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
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

struct Lv2Host : ::testing::TestWithParam<Connect>
{
    World w;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
    LV2_URID_Map mapFeatureData { &urids, &UridMap::map };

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

    // Features the plug-in requires: URID map, options (maximum block length)
    // and bounded block length.
    const LV2_URID atomInt = UridMap::map (&urids, LV2_ATOM__Int);
    const int32_t maxBlockValue = maxBlock;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlockValue },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &mapFeatureData };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (plugin, sampleRate, features);
    ASSERT_NE (instance, nullptr);

    LilvNode* audioClass = lilv_new_uri (w.world, LV2_CORE__AudioPort);
    LilvNode* inputClass = lilv_new_uri (w.world, LV2_CORE__InputPort);
    LilvNode* controlClass = lilv_new_uri (w.world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (w.world, LV2_ATOM__AtomPort);
    LilvNode* optional = lilv_new_uri (w.world, LV2_CORE__connectionOptional);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<std::vector<float>> audio (numPorts);
    std::vector<float> controls (numPorts, 0.0f);
    AtomBuffer atomIn, atomOut;
    std::vector<uint32_t> mainInputs, sideInputs, outputs;
    uint32_t atomInIndex = UINT32_MAX, atomOutIndex = UINT32_MAX;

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

            if (isOptional && ! connectAll)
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
            if (isOptional && ! connectAll)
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

    ASSERT_EQ (mainInputs.size(), 2u);
    ASSERT_EQ (sideInputs.size(), 2u);
    ASSERT_EQ (outputs.size(), 2u);
    ASSERT_NE (atomInIndex, UINT32_MAX);
    ASSERT_NE (atomOutIndex, UINT32_MAX);

    lilv_instance_activate (instance);

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    const LV2_URID sequenceType = UridMap::map (&urids, LV2_ATOM__Sequence);
    const LV2_URID chunkType = UridMap::map (&urids, LV2_ATOM__Chunk);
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

            // An empty input sequence, and an output sequence the plug-in may fill.
            std::memset (atomIn.storage.data(), 0, sizeof (LV2_Atom_Sequence));
            atomIn.seq()->atom.type = sequenceType;
            atomIn.seq()->atom.size = sizeof (LV2_Atom_Sequence_Body);
            atomOut.seq()->atom.type = chunkType;
            atomOut.seq()->atom.size = (uint32_t) (atomOut.storage.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

            lilv_instance_run (instance, (uint32_t) n);

            for (size_t k = 0; k < outputs.size(); ++k)
                for (int s = 0; s < n; ++s)
                {
                    const float in = audio[mainInputs[k]][(size_t) s];
                    const float out = audio[outputs[k]][(size_t) s];
                    ASSERT_TRUE (std::isfinite (out)) << "block " << blocks << " of " << n << ", channel " << k << ", sample " << s;
                    ASSERT_EQ (out, in) << "block " << blocks << " of " << n << ", channel " << k << ", sample " << s;
                }
        }

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

INSTANTIATE_TEST_SUITE_P (Ports, Lv2Host, ::testing::Values (Connect::requiredOnly, Connect::all),
                          [] (const auto& info) { return info.param == Connect::all ? std::string ("AllPorts") : std::string ("RequiredPortsOnly"); });
