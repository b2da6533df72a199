// Loads the built VST3 bundle the way a host does, through the framework's own
// VST3 hosting, and checks what a host sees: the parameters, the host's bypass
// and the audio.
#include "TrainedStateCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <random>

namespace
{
struct HostedVelorin : ::testing::Test
{
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    void SetUp() override
    {
        // The bundle built with this tree, unless VELORIN_VST3_BUNDLE names another.
        const auto other = juce::SystemStats::getEnvironmentVariable ("VELORIN_VST3_BUNDLE", {});
        const auto bundle = other.isNotEmpty() ? juce::File (other)
                                               : juce::File (VELORIN_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
        ASSERT_TRUE (bundle.isDirectory()) << "not built: " << bundle.getFullPathName();

        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, bundle.getFullPathName());
        ASSERT_EQ (types.size(), 1);
        EXPECT_EQ (types[0]->name, "Velorin");

        juce::String error;
        plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    // Runs `blocks` blocks of noise through the plug-in; returns the largest
    // difference between output and input on the main channels.
    float runNoise (int blocks, unsigned seed)
    {
        const int n = 512;
        const int channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, n), input (2, n);
        juce::MidiBuffer midi;
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);
        float worst = 0.0f;

        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    input.setSample (c, i, d (rng));
            buffer.copyFrom (0, 0, input, 0, 0, n);
            buffer.copyFrom (1, 0, input, 1, 0, n);

            plugin->processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float y = buffer.getSample (c, i);
                    if (! std::isfinite (y))
                        return std::numeric_limits<float>::infinity();
                    worst = std::max (worst, std::abs (y - input.getSample (c, i)));
                }
        }

        return worst;
    }
};
} // namespace

namespace
{
// Blocks of `input` on both main channels through the plug-in; channel 0 of
// the output.
std::vector<float> runThrough (juce::AudioPluginInstance& plugin, const std::vector<float>& input)
{
    const int n = 512;
    const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, n);
    juce::MidiBuffer midi;
    std::vector<float> out;

    for (size_t start = 0; start < input.size(); start += (size_t) n)
    {
        const int m = (int) std::min<size_t> ((size_t) n, input.size() - start);
        buffer.setSize (channels, m, false, false, true);
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, m);
        plugin.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + m);
    }

    return out;
}

// As the reference was made: the restored response is taken on the
// convolution's own thread and swapped in on a later block, so a second of
// silence runs twice before the input.
std::vector<float> settledRun (juce::AudioPluginInstance& plugin, const std::vector<float>& input)
{
    const std::vector<float> silence (48000, 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        juce::Thread::sleep (300);
        runThrough (plugin, silence);
    }
    return runThrough (plugin, input);
}
} // namespace

// A match trained on the recorded guitar pair comes back with the state: the
// restored instance plays it as the processor that was trained does, and its
// own saved state brings it back once more into a new instance, bit for bit.
TEST_F (HostedVelorin, TrainedMatchComesBackWithTheState)
{
    const juce::File dir (VELORIN_TRAINED_STATE_DIR);
    juce::MemoryBlock trained;
    const auto pickup = trainedstate::readFloats (dir.getChildFile ("pickup.f32").getFullPathName().toStdString());
    const auto reference = trainedstate::readFloats (dir.getChildFile ("reference.f32").getFullPathName().toStdString());

    if (! dir.getChildFile ("state.bin").loadFileAsData (trained) || pickup.empty() || reference.size() != pickup.size())
        GTEST_SKIP() << "no trained state in " << dir.getFullPathName() << " (the recorded fixtures are missing)";

    // The framework's hosting keeps a VST3 plug-in's state as XML holding the
    // component's own block (base64) beside the controller's: the trained
    // block goes in as the component's, the way a project file carries it.
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    component->deleteAllChildElements();
    component->addTextElement (trained.toBase64Encoding());
    juce::MemoryBlock withMatch;
    juce::AudioProcessor::copyXmlToBinary (*xml, withMatch);

    plugin->prepareToPlay (48000.0, 512);
    plugin->setStateInformation (withMatch.getData(), (int) withMatch.getSize());
    const auto first = settledRun (*plugin, pickup);

    const auto c = trainedstate::compare (first, pickup, reference);
    ASSERT_TRUE (c.finite);
    EXPECT_LE (c.fromReference, 1.0e-6) << "the hosted match plays as the trained processor's";
    EXPECT_GT (c.fromInput, 1.0e-3) << "the match is in effect";

    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    EXPECT_GE (saved.getSize(), trained.getSize()) << "the match is saved again (as base64 inside the host's XML)";
    plugin->releaseResources();
    plugin.reset();

    SetUp();  // a new instance, as a host reopening the project makes it
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto second = settledRun (*plugin, pickup);
    EXPECT_EQ (second, first);
}

TEST_F (HostedVelorin, ShowsItsOwn82ParametersInOrder)
{
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 82) << "no parameter may be added by the wrapper";
    EXPECT_EQ (params[81]->getName (100), "Match amount") << "appended after the first 81, whose places stay";

    EXPECT_EQ (params[0]->getName (100), "Bypass");

    const char* fields[] = { "Active", "Muted", "Freq", "Gain", "Q" };
    for (int b = 0; b < 16; ++b)
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (params[1 + 5 * b + k]->getName (100), "Band " + juce::String (b + 1) + " " + fields[k]);
}

TEST_F (HostedVelorin, HostBypassIsOurBypassAndAudioPassesUnchanged)
{
    const auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), 81);

    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_EQ (hostBypass, params[0]) << "the host's bypass is the plug-in's \"Bypass\"";

    plugin->setPlayConfigDetails (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels(), 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    ASSERT_GE (plugin->getTotalNumInputChannels(), 2);
    ASSERT_EQ (plugin->getTotalNumOutputChannels(), 2);

    EXPECT_EQ (runNoise (20, 1), 0.0f) << "no band active: the audio passes unchanged";

    // Band 1 active at +12 dB: the audio changes.
    params[1]->setValueNotifyingHost (1.0f);
    params[4]->setValueNotifyingHost (0.75f);  // +12 dB of -24..+24
    runNoise (2, 2);
    EXPECT_GT (runNoise (10, 3), 0.1f);

    // The host's bypass button switches our bypass, and the band is no longer heard.
    hostBypass->setValueNotifyingHost (1.0f);
    runNoise (2, 4);
    EXPECT_GE (params[0]->getValue(), 0.5f);
    EXPECT_EQ (runNoise (10, 5), 0.0f);

    hostBypass->setValueNotifyingHost (0.0f);
    runNoise (2, 6);
    EXPECT_LT (params[0]->getValue(), 0.5f);
    EXPECT_GT (runNoise (10, 7), 0.1f);
}

void internWindowManagerAtoms();      // BareXServer.cpp
long screenPixel (int x, int y);      // BareXServer.cpp

namespace juce
{
// The framework's dispatch step; its modal loops are compiled out.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Runs the message thread's messages for `ms` milliseconds.
void dispatchFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}

// The editor in a window of the host's own, shown at (40, 40); the window
// lets go of the editor before the editor is deleted (declare it after the
// editor).
struct HostWindow
{
    juce::DocumentWindow window { "Host", juce::Colours::black, 0 };

    explicit HostWindow (juce::Component& editor)
    {
        window.setContentNonOwned (&editor, true);
        window.setTopLeftPosition (40, 40);
        window.setVisible (true);
    }

    ~HostWindow() { window.clearContentComponent(); }
};
} // namespace

// As a host opens a plug-in's window: the editor in a window of the host's
// own, on a real display (the test runs under Xvfb), its messages dispatched
// for a while, then closed and opened once more.
TEST_F (HostedVelorin, OpensItsWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    plugin->prepareToPlay (48000.0, 512);

    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        HostWindow host (*editor);
        dispatchFor (1500);

        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), 900) << "the plug-in's own size";
        EXPECT_EQ (editor->getHeight(), 600);

        // The plug-in drew itself into the host's window: its toolbar's colour
        // at the top, its wizard's background below.
        const auto origin = editor->getScreenPosition();
        EXPECT_EQ (screenPixel (origin.x + 450, origin.y + 20), 0x121b33);
        EXPECT_EQ (screenPixel (origin.x + 450, origin.y + 300), 0x1a1a2e);
    }
}

// The host's bypass button and the plug-in's own Bypass agree: switched by the
// host, the plug-in's window shows its Bypass lit (the accent colour), and
// unlit again when the host switches it back.
TEST_F (HostedVelorin, ItsWindowShowsTheHostsBypass)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    plugin->prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    HostWindow host (*editor);

    // The Bypass button is the toolbar's rightmost control (822..892, 4..36);
    // below its text, its face.
    const auto bypassFace = [&] {
        const auto origin = editor->getScreenPosition();
        return screenPixel (origin.x + 830, origin.y + 31);
    };

    dispatchFor (800);
    EXPECT_EQ (bypassFace(), 0x16213e) << "not bypassed: the plain face";

    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    dispatchFor (500);
    EXPECT_EQ (bypassFace(), 0xe94560) << "bypassed by the host: lit";

    plugin->getBypassParameter()->setValueNotifyingHost (0.0f);
    dispatchFor (500);
    EXPECT_EQ (bypassFace(), 0x16213e);
}

int main (int argc, char** argv)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        internWindowManagerAtoms();

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
