// The learned match saved with the state: written after the parameters' XML,
// restored whole or not at all, playing the same after the restore, at any
// host rate; the settings kept beside it; and a block saved before the match
// was saved still restoring as it did.
#include "EditorTestUtils.h"
#include "FileTraining.h"
#include "MatchRecipe.h"
#include "ProcessorTestUtils.h"
#include "TestSignals.h"
#include "ToneMatchTestUtils.h"
#include "ui/Toolbar.h"
#include "ui/TrainingPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

using namespace testutil;

namespace
{
juce::MemoryBlock saved (VelorinProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

void restore (VelorinProcessor& p, const juce::MemoryBlock& m)
{
    p.setStateInformation (m.getData(), (int) m.getSize());
}

// Runs `input` through p after the convolution has taken its response: the
// framework builds a newly loaded response on its own thread and swaps it in
// on a later block, so blocks of silence run until the output of an impulse
// stops changing.
std::vector<float> settledRun (VelorinProcessor& p, const std::vector<float>& input, int block = 512)
{
    for (int i = 0; i < 200 && ! p.convolution.isReady(); ++i)
        juce::Thread::sleep (5);

    const std::vector<float> silence (48000, 0.0f);
    juce::Thread::sleep (200);
    run (p, silence, block);
    juce::Thread::sleep (200);
    run (p, silence, block);
    return run (p, input, block);
}

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

juce::File fixture (const char* name)
{
    return juce::File (VELORIN_TEST_DATA_DIR).getChildFile (name);
}
} // namespace

TEST (MatchPersistence, RestoredMatchPlaysTheSame)
{
    VelorinProcessor a;
    a.prepareToPlay (48000.0, 512);
    setBand (a, 3, 900.0f, 6.0f, 1.2f);
    a.selectQuackLevel ((int) QuackLevel::Roomy);
    a.installMatch (makeMatch());
    ASSERT_TRUE (a.toneMatchActive.load());

    const auto block = saved (a);
    const auto xmlLength = juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
    EXPECT_GT (block.getSize(), (size_t) xmlLength + 9 + 100000) << "the match follows the XML";
    EXPECT_LE (block.getSize(), (size_t) 512 * 1024);

    VelorinProcessor b;
    b.prepareToPlay (48000.0, 512);
    restore (b, block);

    EXPECT_TRUE (b.toneMatchActive.load());
    EXPECT_EQ (b.fitsRunning.load(), 0);
    EXPECT_EQ (b.trainingFrames.load(), 0);
    EXPECT_EQ (b.getQuackLevel(), (int) QuackLevel::Roomy);
    EXPECT_EQ (b.fittedIRs.irs, a.fittedIRs.irs);
    EXPECT_EQ (b.spectra.micPower, a.spectra.micPower);
    EXPECT_TRUE (b.transferFunction.valid);
    EXPECT_EQ (b.transferFunction.magnitudeDb, a.transferFunction.magnitudeDb);
    EXPECT_EQ (b.convolution.irSamples, a.fittedIRs.irs[(size_t) QuackLevel::Roomy]);

    const auto input = tonematch::noise (48000, 0.25f, 3);
    const auto outA = settledRun (a, input);
    const auto outB = settledRun (b, input);
    EXPECT_EQ (outA, outB);
    EXPECT_NE (outB, input);

    // Saved again, the block is the same bytes.
    const auto again = saved (b);
    EXPECT_EQ (again, block);

    // Clearing the training forgets the match; the next save has none.
    b.clearTraining();
    const auto cleared = saved (b);
    EXPECT_EQ (cleared.getSize(), (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (cleared.getData()) + 4) + 9);
}

// A host may prepare at another rate than the match was fitted at: the
// restored response is played at the host's rate with the same magnitude.
TEST (MatchPersistence, RestoredMatchPlaysAtAnotherHostRate)
{
    VelorinProcessor a;
    a.installMatch (makeMatch (48000.0));
    a.selectQuackLevel ((int) QuackLevel::Direct);
    const auto block = saved (a);
    const auto& ir = a.fittedIRs.irs[(size_t) QuackLevel::Direct];

    for (double hostRate : { 44100.0, 96000.0 })
    for (bool preparedFirst : { true, false })
    {
        VelorinProcessor b;
        if (preparedFirst)
            b.prepareToPlay (hostRate, 256);
        restore (b, block);
        b.prepareToPlay (hostRate, 256);

        const auto out = settledRun (b, impulse (16384), 256);
        ASSERT_TRUE (allFinite (out));

        for (double f : { 100.0, 1000.0, 5000.0, 15000.0 })
            EXPECT_NEAR (toDb (dtftMagnitude (out, f, hostRate)), toDb (dtftMagnitude (ir, f, 48000.0)), 0.15)
                << f << " Hz at " << hostRate << (preparedFirst ? ", prepared before the restore" : "");
    }
}

// A damaged match restores the parameters and leaves the match out: a fresh
// processor stays without one, one with a match keeps its own. The output
// stays finite either way.
TEST (MatchPersistence, DamagedMatchRestoresParametersOnly)
{
    VelorinProcessor source;
    setBand (source, 1, 300.0f, -4.0f, 2.0f);
    source.installMatch (makeMatch());
    const auto good = saved (source);
    const auto xmlEnd = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (good.getData()) + 4) + 9;
    const auto* bytes = static_cast<const std::uint8_t*> (good.getData());
    const std::vector<std::uint8_t> matchBytes (bytes + xmlEnd, bytes + good.getSize());

    const auto withMatch = [&] (std::vector<std::uint8_t> m) {
        juce::MemoryBlock b (good.getData(), xmlEnd);
        b.append (m.data(), m.size());
        return b;
    };

    auto nanResponse = matchBytes;
    putU32 (nanResponse, firstResponseCount + 4, 0x7fc00000u);
    resign (nanResponse);
    auto future = matchBytes;
    putU32 (future, 4, 9);
    auto hugeLength = matchBytes;
    putU32 (hugeLength, payloadStart + 8, 0xffffffffu);
    resign (hugeLength);
    auto wrongSize = matchBytes;
    putU32 (wrongSize, firstCount, 4096);
    resign (wrongSize);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "truncated match", withMatch ({ matchBytes.begin(), matchBytes.begin() + (long) matchBytes.size() / 2 }) },
        { "NaN in a response", withMatch (nanResponse) },
        { "a match from a future version", withMatch (future) },
        { "huge response length", withMatch (hugeLength) },
        { "wrong spectrum size", withMatch (wrongSize) },
        { "junk after the XML", withMatch ({ 1, 2, 3, 4, 5 }) },
    };

    for (const auto& [name, block] : cases)
    {
        VelorinProcessor fresh;
        fresh.prepareToPlay (48000.0, 512);
        restore (fresh, block);
        EXPECT_FALSE (fresh.toneMatchActive.load()) << name;
        EXPECT_FLOAT_EQ (fresh.parameters.getRawParameterValue ("band1_gain")->load(), -4.0f) << name;
        EXPECT_TRUE (allFinite (run (fresh, tonematch::noise (8192, 0.5f, 2), 512))) << name;

        VelorinProcessor matched;
        const auto own = makeMatch (44100.0);
        matched.installMatch (own);
        restore (matched, block);
        EXPECT_TRUE (matched.toneMatchActive.load()) << name;
        EXPECT_EQ (matched.fittedIRs.irs, own.fittedIRs.irs) << name;
    }
}

// Written by the version before the match was saved: the 81 parameters and
// the attack character, nothing after the XML. It restores as it always did,
// and the same settings saved now give the same XML, with the match amount
// (added since) at 100 %.
TEST (MatchPersistence, BlockFromTheVersionBeforeRestoresAsBefore)
{
    juce::MemoryBlock old;
    ASSERT_TRUE (fixture ("state-1.0.5.bin").loadFileAsData (old)) << fixture ("state-1.0.5.bin").getFullPathName();

    VelorinProcessor p;
    const auto own = makeMatch();
    p.installMatch (own);
    restore (p, old);

    EXPECT_EQ (p.getQuackLevel(), (int) QuackLevel::Roomy);
    EXPECT_EQ (p.parameters.getRawParameterValue ("band2_active")->load(), 1.0f);
    EXPECT_NEAR (p.parameters.getRawParameterValue ("band2_freq")->load(), 2500.0f, 0.01f);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("band2_gain")->load(), 4.5f);
    EXPECT_TRUE (p.toneMatchActive.load()) << "a block without a match leaves the match as it is";
    EXPECT_EQ (p.fittedIRs.irs, own.fittedIRs.irs);
    EXPECT_TRUE (p.isNoiseCorrectionOn());
    EXPECT_EQ (p.getExportLength(), 0);

    VelorinProcessor q;
    restore (q, old);
    EXPECT_FALSE (q.toneMatchActive.load());
    EXPECT_EQ (q.getMatchAmount(), 100.0f);

    const auto again = juce::AudioProcessor::getXmlFromBinary (saved (q).getData(), (int) saved (q).getSize());
    const auto before = juce::AudioProcessor::getXmlFromBinary (old.getData(), (int) old.getSize());
    ASSERT_NE (again, nullptr);
    ASSERT_NE (before, nullptr);
    auto* amount = again->getChildByAttribute ("id", VelorinProcessor::matchAmountID);
    ASSERT_NE (amount, nullptr);
    EXPECT_EQ (amount->getDoubleAttribute ("value"), 100.0);
    again->removeChildElement (amount, true);
    EXPECT_TRUE (again->isEquivalentTo (before.get(), false));
}

// The user's settings ride with the state; values no version writes are
// dropped so that the defaults apply.
TEST (MatchPersistence, SettingsAreSavedAndCheckedOnRestore)
{
    VelorinProcessor a;
    a.setNoiseCorrection (false);
    a.setExportSettings (2048, 96000);
    const auto pickup = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("p.wav");
    const auto mic = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("m.wav");
    a.rememberRecordings (pickup, mic);

    VelorinProcessor b;
    restore (b, saved (a));
    EXPECT_FALSE (b.isNoiseCorrectionOn());
    EXPECT_EQ (b.getExportLength(), 2048);
    EXPECT_EQ (b.getExportRate(), 96000);
    EXPECT_EQ (b.getRememberedRecording (true), pickup);
    EXPECT_EQ (b.getRememberedRecording (false), mic);
    EXPECT_EQ (VelorinToolbar::initialExportRate (b), 96000);

    struct Case
    {
        const char* attributes;
        bool noiseCorrection;
        int length, rate;
        bool pathsKept;
    };

    const Case cases[] = {
        { "noiseCorrection=\"0\" exportLength=\"8192\" exportRate=\"44100\"", false, 8192, 44100, false },
        { "noiseCorrection=\"nan\" exportLength=\"1000\" exportRate=\"1e999\"", true, 0, 0, false },
        { "noiseCorrection=\"7\" exportLength=\"-4096\" exportRate=\"48000.5\"", true, 0, 0, false },
        { "pickupFile=\"relative.wav\" micFile=\"/abs/mic.wav\"", true, 0, 0, false },
        { "pickupFile=\"/abs/p.wav\" micFile=\"/abs/m.wav\"", true, 0, 0, true },
    };

    for (const auto& c : cases)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (0);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters " << c.attributes << "/>";
        out.writeByte (0);
        auto block = out.getMemoryBlock();
        const auto len = (juce::uint32) (block.getSize() - 9);
        block.copyFrom (&len, 4, 4);

        VelorinProcessor p;
        restore (p, block);
        EXPECT_EQ (p.isNoiseCorrectionOn(), c.noiseCorrection) << c.attributes;
        EXPECT_EQ (p.getExportLength(), c.length) << c.attributes;
        EXPECT_EQ (p.getExportRate(), c.rate) << c.attributes;
        EXPECT_EQ (p.getRememberedRecording (true) != juce::File(), c.pathsKept) << c.attributes;
    }
}

// In the standalone application a restored match brings its recordings back
// for playback when they are still there, and says which are missing when
// they are not; the match works either way.
TEST (MatchPersistence, StandaloneReloadsRememberedRecordings)
{
    tonematch::TempDir dir;
    const auto pickupFile = dir.file ("pickup.wav");
    const auto micFile = dir.file ("mic.wav");
    const auto length = (size_t) FileTraining::minimumLength + 4800;
    const auto signal = tonematch::noise (length, 0.25f, 11);
    ASSERT_TRUE (tonematch::writeWav (pickupFile, 48000.0, signal));
    ASSERT_TRUE (tonematch::writeWav (micFile, 48000.0, signal));

    VelorinProcessor a;
    a.installMatch (makeMatch());
    a.rememberRecordings (pickupFile, micFile);
    const auto block = saved (a);

    {
        const auto b = makeProcessor (true);
        b->prepareToPlay (48000.0, 512);
        restore (*b, block);
        EXPECT_TRUE (b->toneMatchActive.load());
        ASSERT_TRUE (tonematch::pumpUntil ([&] { return b->playback.lengthSamples > 0; }, 10000));
        EXPECT_EQ (b->playback.lengthSamples, (juce::int64) length);
        EXPECT_TRUE (b->recordingsProblem.isEmpty());
    }

    ASSERT_TRUE (micFile.deleteFile());
    {
        const auto c = makeProcessor (true);
        restore (*c, block);
        ASSERT_TRUE (tonematch::pumpUntil ([&] { return c->recordingsProblem.isNotEmpty(); }, 10000));
        EXPECT_TRUE (c->recordingsProblem.contains (micFile.getFullPathName())) << c->recordingsProblem;
        EXPECT_FALSE (c->recordingsProblem.contains (pickupFile.getFullPathName())) << c->recordingsProblem;
        EXPECT_EQ (c->playback.lengthSamples, 0);
        EXPECT_TRUE (c->toneMatchActive.load());
    }
}

// Without a match the export writes the EQ alone: the toolbar says so on the
// button and in the suggested file name.
TEST (MatchPersistence, ExportWithoutMatchIsNamedEqOnly)
{
    EXPECT_EQ (VelorinToolbar::suggestedExportName (true, "Natural", 4096, 48000.0), "Velorin_IR_Natural_4096_48kHz.wav");
    EXPECT_EQ (VelorinToolbar::suggestedExportName (false, "Natural", 2048, 44100.0), "Velorin_EQ_only_2048_44.1kHz.wav");
    // A match not at its whole amount says how much of it the file holds.
    EXPECT_EQ (VelorinToolbar::suggestedExportName (true, "Roomy", 2048, 48000.0, 58.5f), "Velorin_IR_Roomy_58.5pct_2048_48kHz.wav");
    EXPECT_EQ (VelorinToolbar::suggestedExportName (false, "Roomy", 2048, 48000.0, 58.5f), "Velorin_EQ_only_2048_48kHz.wav");

    VelorinProcessor p;
    setBand (p, 0, 1000.0f, 3.0f, 1.0f);
    VelorinToolbar toolbar (p);
    toolbar.setSize (900, 40);
    toolbar.updateState();
    EXPECT_EQ (toolbar.exportButton.getButtonText(), "Export EQ");

    p.installMatch (makeMatch());
    toolbar.updateState();
    EXPECT_EQ (toolbar.exportButton.getButtonText(), "Export IR");
}

// Inside a host, the training strip under a restored match says where it came
// from, and Clear forgets it although no frames were captured.
TEST (MatchPersistence, TrainingStripOffersClearForARestoredMatch)
{
    VelorinProcessor a;
    a.installMatch (makeMatch());
    const auto block = saved (a);

    VelorinProcessor p;
    restore (p, block);
    TrainingPanel strip (p);
    strip.setSize (900, 80);
    strip.updateState();
    EXPECT_EQ (strip.statusLabel.getText(), "Match restored with the saved state");
    EXPECT_TRUE (strip.clearButton.isEnabled());
    EXPECT_FALSE (strip.generateButton.isEnabled());

    strip.clearButton.onClick();
    EXPECT_FALSE (p.toneMatchActive.load());
    const auto cleared = saved (p);
    EXPECT_EQ (cleared.getSize(), (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (cleared.getData()) + 4) + 9);
}

// A host may save the state on another thread while the match changes on the
// message thread: every block it gets is whole, with or without a match.
TEST (ConcurrentStateSave, WhileTheMatchChanges)
{
    VelorinProcessor p;
    const auto m = makeMatch();
    std::atomic<bool> done { false };
    std::atomic<int> withMatch { 0 }, without { 0 }, broken { 0 };

    std::thread host ([&] {
        while (! done.load())
        {
            juce::MemoryBlock block;
            p.getStateInformation (block);
            const auto xmlEnd = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4) + 9;

            if (block.getSize() == xmlEnd)
                ++without;
            else if (LearnedMatch::deserialise (static_cast<const std::uint8_t*> (block.getData()) + xmlEnd, block.getSize() - xmlEnd))
                ++withMatch;
            else
                ++broken;
        }
    });

    for (int i = 0; i < 40; ++i)
    {
        p.installMatch (m);
        juce::Thread::sleep (2);
        p.clearTraining();
        juce::Thread::sleep (2);
    }

    done = true;
    host.join();
    EXPECT_EQ (broken.load(), 0);
    EXPECT_GT (withMatch.load() + without.load(), 0);
}
