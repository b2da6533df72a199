#include "ProcessorTestUtils.h"
#include "TestSignals.h"
#include "ToneMatchTestUtils.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace tonematch;
namespace ts = TestSignals;

namespace
{
// Spectra whose fit is quick: the microphone hears the pickup through a
// gentle curve and a short delay.
IRFitter::Spectra quickSpectra (double rate = 48000.0)
{
    ts::SpectraRecipe r;
    r.sampleRate = rate;
    r.delay = 5.0;
    r.transfer = [rate] (double f) { return ts::Biquad::peaking (1000.0, 4.0, 1.0, rate).response (f, rate); };
    return ts::makeSpectra (r);
}

constexpr int shortIR = 256;

bool hasFits (const FittedIRs& f)
{
    return f.irLength != 0 || ! f.irs[0].empty() || ! f.irs[1].empty() || ! f.irs[2].empty();
}
} // namespace

// Fits started without a cancel queue up and are all handed back, in order,
// on the message thread; the running count follows them.
TEST (FitOrchestration, TwoFitsAreDeliveredInOrder)
{
    VelorinProcessor p;
    p.spectra = quickSpectra();
    std::vector<int> delivered;
    const auto messageThread = juce::Thread::getCurrentThreadId();

    for (int id : { 1, 2 })
    {
        p.startFit (shortIR + id, [&, id] (const std::array<std::vector<float>, 3>& irs) {
            EXPECT_EQ (juce::Thread::getCurrentThreadId(), messageThread);
            EXPECT_EQ (irs[0].size(), (size_t) (shortIR + id));
            delivered.push_back (id);
        });
        EXPECT_EQ (p.fitsRunning.load(), id);
    }

    ASSERT_TRUE (pumpUntil ([&] { return delivered.size() == 2; }));
    EXPECT_EQ (delivered, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (p.fitsRunning.load(), 0);
    EXPECT_GT (p.fitProgress.load(), 0.0f);
}

// cancelFits stops the running fit and the queued one, so neither is handed
// back; both fit records are emptied and the count is 0 at once. A fit started
// afterwards is the only one delivered.
TEST (FitOrchestration, CancelDropsEverythingBeforeIt)
{
    VelorinProcessor p;
    p.spectra = ts::guitarLikeSpectra();  // a slow fit: still running when cancelled
    p.fittedIRs = { 4, { std::vector<float> (4, 1.0f), std::vector<float> (4, 1.0f), std::vector<float> (4, 1.0f) } };
    p.exportIRs = p.fittedIRs;

    int early = 0, late = 0;
    p.startFit (4096, [&] (const auto&) { ++early; });
    p.startFit (4096, [&] (const auto&) { ++early; });
    juce::Thread::sleep (50);

    p.cancelFits();
    EXPECT_EQ (p.fitsRunning.load(), 0);
    EXPECT_FALSE (hasFits (p.fittedIRs));
    EXPECT_FALSE (hasFits (p.exportIRs));
    EXPECT_FALSE (p.fitCancelRequested.load());

    p.spectra = quickSpectra();
    p.startFit (shortIR, [&] (const auto&) { ++late; });
    EXPECT_EQ (p.fitsRunning.load(), 1);

    ASSERT_TRUE (pumpUntil ([&] { return late == 1; }));
    pumpFor (100);
    EXPECT_EQ (early, 0);
    EXPECT_EQ (late, 1);
    EXPECT_EQ (p.fitsRunning.load(), 0);
}

// Unusable spectra give an empty result: the count goes back to 0 and nothing
// is called.
TEST (FitOrchestration, FailedFitIsCountedButNotDelivered)
{
    VelorinProcessor p;
    p.spectra = {};  // no bins
    bool called = false;
    p.startFit (shortIR, [&] (const auto&) { called = true; });

    ASSERT_TRUE (pumpUntil ([&] { return p.fitsRunning.load() == 0; }));
    EXPECT_FALSE (called);
}

// Spectra with one NaN or infinite bin (a broken recording) give no response
// at all, rather than three of NaN that would be loaded as the match.
TEST (FitOrchestration, NonFiniteSpectraDeliverNothing)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        VelorinProcessor p;
        p.spectra = quickSpectra();
        p.spectra.micPower[300] = bad;
        bool called = false;
        p.startFit (shortIR, [&] (const auto&) { called = true; });

        ASSERT_TRUE (pumpUntil ([&] { return p.fitsRunning.load() == 0; }));
        EXPECT_FALSE (called);
    }
}

// The hand-back passes on only three usable responses: a result that is
// empty, not finite or silent is counted as done and dropped.
TEST (FitOrchestration, HandBackRefusesResponsesThatAreNoMatch)
{
    const std::vector<float> good { 0.0f, 1.0f, 0.5f, -0.25f };
    auto with = [&good] (size_t index, std::vector<float> ir) {
        IRFitter::Result r { good, good, good };
        r[index] = std::move (ir);
        return r;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    const struct Case
    {
        const char* name;
        IRFitter::Result result;
        bool delivered;
    } cases[] = {
        { "three good responses", { good, good, good }, true },
        { "nothing", {}, false },
        { "all NaN", { std::vector<float> (4, nan), std::vector<float> (4, nan), std::vector<float> (4, nan) }, false },
        { "one NaN sample in Roomy", with (2, { 1.0f, nan, 0.0f, 0.0f }), false },
        { "infinite sample in Direct", with (0, { inf, 0.0f, 0.0f, 0.0f }), false },
        { "silent Natural", with (1, std::vector<float> (4, 0.0f)), false },
        { "empty Roomy", with (2, {}), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelorinProcessor p;
        p.fitsRunning = 1;  // as startFit leaves it
        bool called = false;
        p.handBackFit (p.fitGeneration, c.result, [&] (const auto&) { called = true; });
        EXPECT_EQ (called, c.delivered);
        EXPECT_EQ (p.fitsRunning.load(), 0);

        // A result of an older generation is not counted and not delivered.
        p.fitsRunning = 1;
        called = false;
        p.handBackFit (p.fitGeneration - 1, c.result, [&] (const auto&) { called = true; });
        EXPECT_FALSE (called);
        EXPECT_EQ (p.fitsRunning.load(), 1);
    }
}

// A result that reaches the message thread after its processor is gone finds
// no processor and calls nothing.
TEST (FitOrchestration, DestroyedProcessorReceivesNothing)
{
    bool called = false;
    auto p = std::make_unique<VelorinProcessor>();
    p->spectra = quickSpectra();
    p->startFit (shortIR, [&] (const auto&) { called = true; });

    // The job leaves the pool only after it has posted its result.
    while (p->fitPool.getNumJobs() > 0)
        juce::Thread::sleep (1);

    p.reset();
    pumpFor (200);
    EXPECT_FALSE (called);
}

// Destroying the processor while a long fit runs stops the fit and returns
// without delivering anything.
TEST (FitOrchestration, DestroyingWhileAFitRunsStopsIt)
{
    bool called = false;
    auto p = std::make_unique<VelorinProcessor>();
    p->spectra = ts::guitarLikeSpectra();
    p->startFit (4096, [&] (const auto&) { called = true; });
    juce::Thread::sleep (50);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    p.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);

    pumpFor (100);
    EXPECT_FALSE (called);
}

// The stored attack character reads as Natural when missing and is clamped;
// selecting a level stores it and loads that level's fitted response, if any.
TEST (FitOrchestration, QuackLevelIsReadClampedAndSelectingLoadsItsResponse)
{
    VelorinProcessor p;
    EXPECT_EQ (p.getQuackLevel(), (int) QuackLevel::Natural);

    for (auto [stored, read] : { std::pair { 7, QuackLevel::Roomy }, { -3, QuackLevel::Direct }, { 0, QuackLevel::Direct },
                                 { 2, QuackLevel::Roomy } })
    {
        p.parameters.state.setProperty ("quackLevel", stored, nullptr);
        EXPECT_EQ (p.getQuackLevel(), (int) read) << stored;
    }

    // Nothing fitted: the level is stored, nothing is loaded.
    p.selectQuackLevel ((int) QuackLevel::Direct);
    EXPECT_EQ ((int) p.parameters.state.getProperty ("quackLevel"), 0);
    EXPECT_FALSE (p.convolution.isIRLoaded());

    p.spectra.sampleRate = 44100.0;
    p.fittedIRs = { 3, { std::vector<float> { 1, 0, 0 }, std::vector<float> { 0, 1, 0 }, std::vector<float> { 0, 0, 1 } } };

    for (int level : { 2, 0, 1, 9 })
    {
        p.selectQuackLevel (level);
        EXPECT_EQ (p.convolution.irSamples, p.fittedIRs.irs[(size_t) p.getQuackLevel()]) << level;
        EXPECT_EQ (p.convolution.irSampleRate, 44100.0);
    }
}

// Clearing the training while a fit runs waits for it, leaves the match off
// and keeps the bands and the attack character.
TEST (FitOrchestration, ClearTrainingStopsTheFitAndKeepsTheSettings)
{
    VelorinProcessor p;
    p.prepareToPlay (48000.0, 512);
    testutil::setBand (p, 3, 2000.0f, 6.0f, 2.0f);
    p.selectQuackLevel ((int) QuackLevel::Roomy);
    p.spectra = ts::guitarLikeSpectra();
    p.fittedIRs = { 4, { std::vector<float> (4, 1.0f), {}, {} } };
    p.toneMatchActive = true;

    bool called = false;
    p.startFit (4096, [&] (const auto&) { called = true; });
    juce::Thread::sleep (50);
    p.clearTraining();

    EXPECT_EQ (p.fitPool.getNumJobs(), 0);
    EXPECT_EQ (p.fitsRunning.load(), 0);
    EXPECT_FALSE (p.toneMatchActive.load());
    EXPECT_FALSE (p.convolution.isIRLoaded());
    EXPECT_FALSE (hasFits (p.fittedIRs));
    EXPECT_EQ (p.getQuackLevel(), (int) QuackLevel::Roomy);
    EXPECT_EQ (p.getActiveBandsFromParams().size(), 1u);

    pumpFor (100);
    EXPECT_FALSE (called);
}
