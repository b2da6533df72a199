#pragma once

#include "LearnedMatch.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <vector>

// Runs the fits of a match off the message thread: one worker thread, one fit
// at a time in the order they were asked for, results handed back on the
// message thread. Everything here but the worker's own job runs on the message
// thread; the editor follows a fit through `running` and `progress`.
class MatchFitter
{
public:
    using FitCallback = std::function<void (const std::array<std::vector<float>, 3>&)>;

    MatchFitter() = default;

    // Stops every fit and waits for the running one, however long it takes:
    // a job reads `progress` and `cancelRequested` until it ends.
    ~MatchFitter();

    // Queues a fit of `spectra` (copied now) for responses of irLength samples.
    // onDone runs later on the message thread with the three responses, unless
    // the fit fails, is cancelled or superseded by cancel(), or this object is
    // gone by then.
    void startFit (const IRFitter::Spectra& spectra, int irLength, FitCallback onDone);

    // Where a fit job's result arrives (message thread). Counts the fit as done
    // and calls onDone, unless the result belongs to a fit cancelled since
    // (another generation) or is no usable response.
    void handBack (int generationOfFit, const IRFitter::Result& result, const FitCallback& onDone);

    // Stops every fit (waiting up to 10 s for a running one), drops results
    // still on their way and forgets the export fit.
    void cancel();

    // Calls `done`, now or after a background fit, with the response of
    // `level` resampled to `rate` and exactly `length` samples: from the live
    // responses of `match` or the last export fit when their length fits,
    // otherwise from a new fit of the match's spectra.
    void buildExportIR (const LearnedMatch& match, int length, double rate, QuackLevel level,
                        std::function<void (std::vector<float>)> done);

    juce::ThreadPool pool { 1 };               // one worker thread, "Pool"
    std::atomic<bool> cancelRequested { false };
    std::atomic<int> running { 0 };            // fits started and not yet handed back
    std::atomic<float> progress { 0.0f };      // of the running fit, 0..1
    int generation = 0;                        // raised by every cancel()
    FittedIRs exportIRs;                       // the last export fit

private:
    // Asks the running fit to stop and removes queued ones; waits up to
    // timeoutMs for the running one (forever when timeoutMs < 0).
    void stopJobs (int timeoutMs);

    JUCE_DECLARE_WEAK_REFERENCEABLE (MatchFitter)
};
