// The learned match saved with the state: written after the parameters' XML,
// restored whole or not at all, playing the same after the restore, at any
// host rate; the settings kept beside it; and a block saved before the match
// was saved still restoring as it did.
#include "EditorTestUtils.h"
#include "FileTraining.h"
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

// A complete match without a fit: spectra of a body-like curve, and its
// impulse response with three different amounts of a decaying noise tail as
// the three characters.
LearnedMatch makeMatch (double rate = 48000.0, int length = LearnedMatch::liveIRLength)
{
    LearnedMatch m;
    velorin::testsignals::SpectraRecipe recipe;
    recipe.sampleRate = rate;
    recipe.transfer = [rate] (double f) { return velorin::testsignals::cascadeResponse (velorin::testsignals::bodyLikeCurve (rate), f, rate); };
    m.spectra = velorin::testsignals::makeSpectra (recipe);
    m.fittedIRs.irLength = length;

    const auto body = velorin::testsignals::cascadeImpulse (velorin::testsignals::bodyLikeCurve (rate), length);
    const auto taps = tonematch::noise ((size_t) length, 0.01f, 7);

    for (int level = 0; level < 3; ++level)
    {
        auto& ir = m.fittedIRs.irs[(size_t) level];
        ir.resize ((size_t) length);

        for (int n = 0; n < length; ++n)
            ir[(size_t) n] = (float) body[(size_t) n] + (float) level * taps[(size_t) n] * std::exp (-(float) n / 300.0f);
    }

    m.transferFunction = LearnedMatch::deriveTransferFunction (m.spectra);
    return m;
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

std::uint32_t fnv1a (const std::uint8_t* data, size_t size)
{
    std::uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

void putU32 (std::vector<std::uint8_t>& b, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (size_t) i] = (std::uint8_t) (v >> (8 * i));
}

// After an edit of the payload, the checksum is made right again, so that
// only the edit itself can make the reader refuse the block.
void resign (std::vector<std::uint8_t>& b)
{
    const auto payload = (size_t) b[8] | ((size_t) b[9] << 8) | ((size_t) b[10] << 16) | ((size_t) b[11] << 24);
    if (12 + payload + 4 <= b.size())
        putU32 (b, 12 + payload, fnv1a (b.data() + 12, payload));
}

// Offsets in the payload of a 4096-sample match with fine spectra.
constexpr size_t payloadStart = 12;
constexpr size_t firstCount = payloadStart + 8 + 4;                     // the pickup power's count
constexpr size_t coarseArray = 4 + 4 * (size_t) LearnedMatch::numBins;
constexpr size_t fineArray = 4 + 4 * (size_t) LearnedMatch::numFineBins;
constexpr size_t firstResponseCount = firstCount + 4 * coarseArray + 2 * fineArray;

juce::File fixture (const char* name)
{
    return juce::File (VELORIN_TEST_DATA_DIR).getChildFile (name);
}
} // namespace

TEST (LearnedMatch, SavedFormReadsBackExactlyAndDerivesTheSameCurve)
{
    const auto m = makeMatch();
    const auto bytes = m.serialise();
    ASSERT_FALSE (bytes.empty());
    EXPECT_TRUE (LearnedMatch::startsWithMagic (bytes.data(), bytes.size()));
    EXPECT_LT (bytes.size(), (size_t) 200 * 1024);

    LearnedMatch::ReadError error {};
    const auto back = LearnedMatch::deserialise (bytes.data(), bytes.size(), &error);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (error, LearnedMatch::ReadError::none);
    EXPECT_EQ (back->spectra.sampleRate, m.spectra.sampleRate);
    EXPECT_EQ (back->spectra.pickupPower, m.spectra.pickupPower);
    EXPECT_EQ (back->spectra.micPower, m.spectra.micPower);
    EXPECT_EQ (back->spectra.crossRe, m.spectra.crossRe);
    EXPECT_EQ (back->spectra.crossIm, m.spectra.crossIm);
    EXPECT_EQ (back->spectra.finePickupPower, m.spectra.finePickupPower);
    EXPECT_EQ (back->spectra.fineMicPower, m.spectra.fineMicPower);
    EXPECT_EQ (back->fittedIRs.irLength, m.fittedIRs.irLength);
    EXPECT_EQ (back->fittedIRs.irs, m.fittedIRs.irs);
    EXPECT_TRUE (back->transferFunction.valid);
    EXPECT_EQ (back->transferFunction.magnitudeDb, m.transferFunction.magnitudeDb);
    EXPECT_EQ (back->transferFunction.frequencyHz, m.transferFunction.frequencyHz);

    // Without fine spectra, and at another length and rate, too.
    auto coarse = makeMatch (96000.0, 2230);
    coarse.spectra.finePickupPower.clear();
    coarse.spectra.fineMicPower.clear();
    const auto coarseBytes = coarse.serialise();
    const auto coarseBack = LearnedMatch::deserialise (coarseBytes.data(), coarseBytes.size());
    ASSERT_TRUE (coarseBack.has_value());
    EXPECT_EQ (coarseBack->fittedIRs.irs[2], coarse.fittedIRs.irs[2]);
    EXPECT_TRUE (coarseBack->spectra.fineMicPower.empty());

    // Nothing is written for what is not a complete match.
    auto partial = makeMatch();
    partial.fittedIRs.irs[1].clear();
    EXPECT_TRUE (partial.serialise().empty());
    auto silent = makeMatch();
    std::fill (silent.fittedIRs.irs[0].begin(), silent.fittedIRs.irs[0].end(), 0.0f);
    EXPECT_TRUE (silent.serialise().empty());
    EXPECT_TRUE (LearnedMatch().serialise().empty());
}

// Each damage gives no match at all, and says whether it came from a later
// version. The checksum is made right again after each edit of the payload.
TEST (LearnedMatch, DamagedFormsGiveNothing)
{
    const auto good = makeMatch().serialise();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t nanBits = 0;
    std::memcpy (&nanBits, &nan, 4);

    struct Case
    {
        const char* name;
        std::function<void (std::vector<std::uint8_t>&)> damage;
        LearnedMatch::ReadError expected;
    };

    const Case cases[] = {
        { "cut in the header", [] (auto& b) { b.resize (10); }, LearnedMatch::ReadError::damaged },
        { "cut in a response", [] (auto& b) { b.resize (b.size() - 1000); }, LearnedMatch::ReadError::damaged },
        { "one byte missing", [] (auto& b) { b.pop_back(); }, LearnedMatch::ReadError::damaged },
        { "junk after the checksum", [] (auto& b) { b.push_back (0); }, LearnedMatch::ReadError::damaged },
        { "wrong magic", [] (auto& b) { b[3] = '9'; }, LearnedMatch::ReadError::damaged },
        { "a future version", [] (auto& b) { putU32 (b, 4, 2); }, LearnedMatch::ReadError::futureVersion },
        { "version 0", [] (auto& b) { putU32 (b, 4, 0); }, LearnedMatch::ReadError::damaged },
        { "payload size too large", [] (auto& b) { putU32 (b, 8, 0xfffffff0u); }, LearnedMatch::ReadError::damaged },
        { "bad checksum", [] (auto& b) { b[payloadStart + 100] ^= 1; }, LearnedMatch::ReadError::damaged },
        { "rate of zero", [] (auto& b) { std::memset (b.data() + payloadStart, 0, 8); resign (b); }, LearnedMatch::ReadError::damaged },
        { "response length huge", [] (auto& b) { putU32 (b, payloadStart + 8, 0x7fffffffu); resign (b); }, LearnedMatch::ReadError::damaged },
        { "response length 63", [] (auto& b) { putU32 (b, payloadStart + 8, 63); resign (b); }, LearnedMatch::ReadError::damaged },
        { "spectrum count huge", [] (auto& b) { putU32 (b, firstCount, 0xffffffffu); resign (b); }, LearnedMatch::ReadError::damaged },
        { "spectrum count one short", [] (auto& b) { putU32 (b, firstCount, LearnedMatch::numBins - 1); resign (b); }, LearnedMatch::ReadError::damaged },
        { "one fine spectrum missing", [] (auto& b) { putU32 (b, firstCount + 4 * coarseArray, 0); resign (b); }, LearnedMatch::ReadError::damaged },
        { "NaN in a response", [nanBits] (auto& b) { putU32 (b, firstResponseCount + 4 + 40, nanBits); resign (b); }, LearnedMatch::ReadError::damaged },
        { "infinite power", [] (auto& b) { putU32 (b, firstCount + 8, 0x7f800000u); resign (b); }, LearnedMatch::ReadError::damaged },
        { "negative power", [] (auto& b) { putU32 (b, firstCount + 8, 0xbf800000u); resign (b); }, LearnedMatch::ReadError::damaged },
        { "a silent response", [] (auto& b) {
              std::memset (b.data() + firstResponseCount + 4, 0, 4 * LearnedMatch::liveIRLength);
              resign (b);
          }, LearnedMatch::ReadError::damaged },
    };

    {
        auto untouched = good;
        resign (untouched);
        ASSERT_EQ (untouched, good) << "the test's checksum is the reader's";
    }

    for (const auto& c : cases)
    {
        auto b = good;
        c.damage (b);
        LearnedMatch::ReadError error {};
        EXPECT_FALSE (LearnedMatch::deserialise (b.data(), b.size(), &error).has_value()) << c.name;
        EXPECT_EQ (error, c.expected) << c.name;
    }

    // Every cut of the header and of the first array's count, and a spread of
    // cuts through the rest.
    for (size_t n = 0; n < good.size(); n += n < 64 ? 1 : 4093)
        EXPECT_FALSE (LearnedMatch::deserialise (good.data(), n).has_value()) << n;
}

// Save a processor with a match, restore the block into a new one: the same
// match plays, bit for bit, with the same parameters and attack character, and
// the main view has its curve, with no training and no fit.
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
// and the same settings saved now give the same bytes.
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
    EXPECT_EQ (saved (q), old);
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
