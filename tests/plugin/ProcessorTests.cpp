/*
 * Builds VelorinProcessor objects and checks what a host, the editor and the training code rely
 * on: accepted bus layouts, fixed answers, starting values, what clearTraining resets, and the
 * parameter table. Each test creates its own processor, so nothing carries over between tests and
 * their order is free. Parameters are written through the setParam and setBand helpers or the
 * state tree, then read back through getters or cached raw value pointers. Table-driven tests
 * attach the row's name or value to many of their checks, so that a failure tells which row it
 * came from.
 */
#include "PluginEditor.h"
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

using namespace testutil;

namespace
{
using Set = juce::AudioChannelSet;

// One proposed layout with the verdict expected for it. The side member describes the second input
// bus, where disabled() means the side-chain is switched off.
struct LayoutCase
{
    const char* name;
    Set mainIn, mainOut, side;
    bool accepted;
};
} // namespace

TEST (ProcessorShell, AcceptsOnlyEqualMonoOrStereoMainBusesAndAMonoOrStereoSideChain)
{
    // Refused rows cover a main input and output that differ, a main pair wider than stereo, a
    // main pair that is switched off, and a side-chain of three channels. The disabled pair is
    // equal on both sides, so equality alone must not be enough to accept a layout.
    const LayoutCase cases[] = {
        { "mono in, mono out", Set::mono(), Set::mono(), Set::disabled(), true },
        { "stereo, side-chain disabled", Set::stereo(), Set::stereo(), Set::disabled(), true },
        { "stereo with stereo side-chain", Set::stereo(), Set::stereo(), Set::stereo(), true },
        { "mono with mono side-chain", Set::mono(), Set::mono(), Set::mono(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), Set::disabled(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), Set::disabled(), false },
        { "quad main input", Set::quadraphonic(), Set::quadraphonic(), Set::disabled(), false },
        { "disabled main input", Set::disabled(), Set::disabled(), Set::disabled(), false },
        { "three-channel side-chain", Set::stereo(), Set::stereo(), Set::createLCR(), false },
    };

    VelorinProcessor p;

    for (const auto& c : cases)
    {
        VelorinProcessor::BusesLayout layout;
        // The order of the two adds matters: the main input has to be input bus 0 and the
        // side-chain input bus 1. The check only asks about a layout and does not apply it, so one
        // processor serves all rows.
        layout.inputBuses.add (c.mainIn);
        layout.inputBuses.add (c.side);
        layout.outputBuses.add (c.mainOut);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

TEST (ProcessorShell, FixedAnswersToTheHost)
{
    VelorinProcessor p;
    EXPECT_EQ (p.getName(), "Velorin");
    // The tail is a fixed 4096 samples, so its time depends on the rate. Before prepareToPlay the
    // rate counts as 44100 Hz, giving about 92.9 ms; after preparing at 96000 Hz below, it is
    // about 42.7 ms.
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 4096.0 / 44100.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (5), juce::String());
    // This compares pointers: the host must get the very parameter object held in the tree, since
    // a second one with the same value would not follow it.
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass")) << "the host's bypass is ours";
    EXPECT_EQ (p.getLatencySamples(), 0);

    EXPECT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    // The side-chain starts switched off but keeps stereo as its default layout, which is separate
    // from whether the bus is enabled.
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_TRUE (p.getBus (true, 1)->getDefaultLayout() == Set::stereo());

    p.prepareToPlay (96000.0, 256);
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 4096.0 / 96000.0);
    EXPECT_DOUBLE_EQ (p.hostSampleRate, 96000.0);
    EXPECT_DOUBLE_EQ (p.analysisSampleRate, 96000.0);
    EXPECT_DOUBLE_EQ (p.eqSampleRate, 96000.0);
}

TEST (ProcessorShell, MembersStartUntrained)
{
    VelorinProcessor p;
    // Zero is a valid band index, so -1 has to stand for no selection.
    EXPECT_EQ (p.selectedBand, -1);
    EXPECT_FALSE (p.trainingActive.load());
    EXPECT_EQ (p.trainingFrames.load(), 0);
    EXPECT_FALSE (p.toneMatchActive.load());
    EXPECT_EQ (p.fitsRunning.load(), 0);
    EXPECT_EQ (p.fitProgress.load(), 0.0f);
    EXPECT_EQ (p.fitGeneration, 0);
    EXPECT_DOUBLE_EQ (p.recordingSampleRate, 0.0);
    EXPECT_EQ (p.pickupRecording.getNumChannels(), 0);
    EXPECT_EQ (p.playback.lengthSamples, 0);
    EXPECT_TRUE (p.playback.playPickup.load());
    EXPECT_TRUE (p.playback.processPickup.load());
    // With one thread the pool runs its jobs one after another, never two at once.
    EXPECT_EQ (p.fitPool.getNumThreads(), 1);
}

TEST (ProcessorShell, WeakReferencesNoticeDestruction)
{
    auto p = std::make_unique<VelorinProcessor>();
    // Destruction has to clear the reference, so that code holding one can test for null instead
    // of reaching a deleted processor.
    juce::WeakReference<VelorinProcessor> ref (p.get());
    EXPECT_EQ (ref.get(), p.get());
    p.reset();
    EXPECT_EQ (ref.get(), nullptr);
}

TEST (ProcessorShell, EditorOpensAtItsSize)
{
    VelorinProcessor p;
    // The caller owns the editor. It is declared after the processor and therefore destroyed
    // first, as an editor must not outlive the processor it belongs to.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 600);
    // Taking a snapshot runs the paint code without opening a window.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (image.getWidth(), 900);
}

TEST (ProcessorShell, ClearTrainingReturnsToUntrainedButKeepsEqAndAttackCharacter)
{
    VelorinProcessor p;
    p.prepareToPlay (48000.0, 256);
    setBand (p, 3, 500.0f, 6.0f, 2.0f);
    p.parameters.state.setProperty ("quackLevel", 2, nullptr);

    // Everything that clearTraining should reset is first moved away from its starting value. On a
    // fresh processor most of the checks below would pass even if the call did nothing.
    p.replaceRecordings (monoBuffer (std::vector<float> (1000, 0.5f)), monoBuffer (std::vector<float> (1000, 0.25f)), 1000);
    p.recordingSampleRate = 48000.0;
    p.playback.playing = true;
    p.playback.position = 300;
    p.trainingActive = true;
    p.trainingFrames = 12;
    p.convolution.loadIR ({ 0.5f, 0.25f }, 48000.0);
    p.toneMatchActive = true;

    p.clearTraining();

    EXPECT_FALSE (p.playback.playing.load());
    EXPECT_EQ (p.playback.position.load(), 0);
    EXPECT_EQ (p.playback.lengthSamples, 0);
    // After clearing, the buffer still has 1000 samples while lengthSamples is 0, so the buffer's
    // size does not tell whether there is anything to play.
    EXPECT_EQ (p.pickupRecording.getNumSamples(), 1000) << "the buffers stay allocated";
    EXPECT_FALSE (p.trainingActive.load());
    EXPECT_EQ (p.trainingFrames.load(), 0);
    EXPECT_FALSE (p.toneMatchActive.load());
    EXPECT_FALSE (p.convolution.isIRLoaded());
    EXPECT_TRUE (p.convolution.irSamples.empty());
    EXPECT_DOUBLE_EQ (p.recordingSampleRate, 0.0);

    EXPECT_EQ (p.getQuackLevel(), 2);
    const auto bands = p.getActiveBandsFromParams();
    ASSERT_EQ (bands.size(), 1u);
    EXPECT_EQ (bands[0].index, 3);
    EXPECT_FLOAT_EQ (bands[0].gain, 6.0f);
}

//==============================================================================
namespace
{
struct ParamCase
{
    int index;
    const char* id;
    const char* name;
    float start, end, defaultValue;
    bool isBool;
};
} // namespace

TEST (Parameters, LayoutIndexIdNameRangeAndDefault)
{
    VelorinProcessor p;
    const auto& params = p.getParameters();
    // One bypass, 16 bands of five parameters and the match amount: 1 + 16 * 5 + 1 = 82.
    ASSERT_EQ (params.size(), 82);

    // A band parameter sits at 1 + 5 * band + field, with the fields in the order active, muted,
    // freq, gain, q. For band7_gain that is 1 + 35 + 3 = 39. Ids count bands from 0, displayed
    // names from 1.
    const ParamCase cases[] = {
        { 0, "bypass", "Bypass", 0, 1, 0, true },
        { 1, "band0_active", "Band 1 Active", 0, 1, 0, true },
        { 2, "band0_muted", "Band 1 Muted", 0, 1, 0, true },
        { 3, "band0_freq", "Band 1 Freq", 20, 20000, 1000, false },
        { 4, "band0_gain", "Band 1 Gain", -24, 24, 0, false },
        { 5, "band0_q", "Band 1 Q", 0.1f, 10, 1, false },
        { 39, "band7_gain", "Band 8 Gain", -24, 24, 0, false },
        { 76, "band15_active", "Band 16 Active", 0, 1, 0, true },
        { 80, "band15_q", "Band 16 Q", 0.1f, 10, 1, false },
        { 81, "matchAmount", "Match amount", 0, 150, 100, false },
    };

    for (const auto& c : cases)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[c.index]);
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_EQ (param->getParameterID(), c.id);
        EXPECT_EQ (param->getName (100), c.name);
        EXPECT_EQ (param->getVersionHint(), 1);
        // Only the amount, added after the first 81, has a unit.
        EXPECT_EQ (param->getLabel(), c.index == 81 ? juce::String ("%") : juce::String());
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr, c.isBool) << c.id;
        EXPECT_FLOAT_EQ (param->getNormalisableRange().start, c.start) << c.id;
        EXPECT_FLOAT_EQ (param->getNormalisableRange().end, c.end) << c.id;
        // The framework keeps defaults normalised, so a skewed default comes back to within rounding.
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), c.defaultValue, 1e-4f) << c.id;
        EXPECT_NEAR (*p.parameters.getRawParameterValue (c.id), c.defaultValue, 1e-4f) << c.id;
    }
}

TEST (Parameters, SkewsSnappingAndClamping)
{
    VelorinProcessor p;
    auto* freq = p.getBandParameter (0, "freq");
    auto* gain = p.getBandParameter (0, "gain");
    auto* q = p.getBandParameter (0, "q");

    // With a skew of 0.3 the middle of the control is 20 + 19980 * 0.5^(1/0.3), about 2002 Hz.
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), 2002.0f, 2.0f);
    EXPECT_NEAR (freq->convertTo0to1 (1000.0f), 0.405f, 0.001f);
    EXPECT_FLOAT_EQ (freq->getNormalisableRange().skew, 0.3f);
    // The middle gives 0.1 + 9.9 * 0.25 = 2.575, which corresponds to a skew of 0.5.
    EXPECT_NEAR (q->convertFrom0to1 (0.5f), 2.575f, 1e-4f);
    EXPECT_NEAR (q->convertTo0to1 (1.0f), 0.302f, 0.001f);
    EXPECT_FLOAT_EQ (gain->convertFrom0to1 (0.5f), 0.0f);

    // Gains snap to steps of 0.1 and are held within -24 to 24: 0.06 becomes 0.1, and 30 becomes
    // 24.
    struct { float set, expected; } gains[] = { { 0.04f, 0.0f }, { 0.06f, 0.1f }, { -3.33f, -3.3f }, { 30.0f, 24.0f }, { -99.0f, -24.0f } };

    for (const auto& g : gains)
    {
        setParam (p, "band0_gain", g.set);
        EXPECT_NEAR (p.bandParamPtrs[0][3]->load(), g.expected, 1e-5f) << g.set;
    }
}

TEST (Parameters, BandIdsAndLookup)
{
    VelorinProcessor p;
    EXPECT_EQ (VelorinProcessor::bandParamID (7, "gain"), "band7_gain");
    // Building an id does not check the band number; the lookup does the refusing, returning null
    // for bands outside 0 to 15 and for a field name in the wrong case.
    EXPECT_EQ (VelorinProcessor::bandParamID (-1, "q"), "band-1_q");
    EXPECT_EQ (p.getBandParameter (-1, "q"), nullptr);
    EXPECT_EQ (p.getBandParameter (16, "active"), nullptr);
    EXPECT_EQ (p.getBandParameter (0, "Freq"), nullptr);
    ASSERT_NE (p.getBandParameter (15, "q"), nullptr);
    EXPECT_EQ (p.getBandParameter (15, "q")->getParameterID(), "band15_q");

    // The cached raw pointers are the parameters' own values.
    for (int b = 0; b < 16; ++b)
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (p.bandParamPtrs[(size_t) b][(size_t) k],
                       p.parameters.getRawParameterValue (VelorinProcessor::bandParamID (b, VelorinProcessor::bandFieldKeys[(size_t) k])));
    EXPECT_EQ (p.bypassParam, p.parameters.getRawParameterValue ("bypass"));
}

TEST (Parameters, ActiveBandsInBandOrder)
{
    VelorinProcessor p;
    EXPECT_TRUE (p.getActiveBandsFromParams().empty());

    // Bands are set out of order on purpose: the result must be sorted by index. Inactive band 5
    // is left out, while muted band 9 stays in the list with its flag set.
    setBand (p, 9, 3000.0f, -4.0f, 0.7f, true, true);
    setBand (p, 2, 120.0f, 5.5f, 2.0f);
    setBand (p, 5, 800.0f, 1.0f, 1.0f, false);

    const auto bands = p.getActiveBandsFromParams();
    ASSERT_EQ (bands.size(), 2u);
    EXPECT_EQ (bands[0].index, 2);
    EXPECT_NEAR (bands[0].freq, 120.0f, 0.01f);
    EXPECT_FLOAT_EQ (bands[0].gain, 5.5f);
    EXPECT_FLOAT_EQ (bands[0].q, 2.0f);
    EXPECT_FALSE (bands[0].muted);
    EXPECT_EQ (bands[1].index, 9);
    EXPECT_TRUE (bands[1].muted);
    EXPECT_FLOAT_EQ (bands[1].gain, -4.0f);
}

TEST (Parameters, QuackLevelReadsOneWhenMissingAndIsClamped)
{
    VelorinProcessor p;
    // The level is a property of the state tree, not a parameter, so nothing clamps it when
    // stored. The getter limits it to 0..2 and returns 1 if it is missing.
    EXPECT_FALSE (p.parameters.state.hasProperty ("quackLevel"));
    EXPECT_EQ (p.getQuackLevel(), 1);

    struct { int stored, read; } cases[] = { { 0, 0 }, { 2, 2 }, { 7, 2 }, { -3, 0 } };

    for (const auto& c : cases)
    {
        p.parameters.state.setProperty ("quackLevel", c.stored, nullptr);
        EXPECT_EQ (p.getQuackLevel(), c.read) << c.stored;
    }
}
