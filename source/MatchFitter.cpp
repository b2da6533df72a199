#include "MatchFitter.h"

#include <algorithm>
#include <cmath>

MatchFitter::~MatchFitter()
{
    stopJobs (-1);
    masterReference.clear();
}

void MatchFitter::stopJobs (int timeoutMs)
{
    cancelRequested = true;

    if (timeoutMs >= 0)
    {
        pool.removeAllJobs (true, timeoutMs);
        return;
    }

    while (! pool.removeAllJobs (true, 10000))
    {
    }
}

void MatchFitter::cancel()
{
    // The running fit polls cancelRequested once per optimiser iteration and
    // then posts an empty result; queued jobs are removed without running.
    stopJobs (10000);
    cancelRequested = false;

    // Results already posted (or posted later by a fit that outlived the
    // time-out) carry the old generation and are dropped by the hand-back.
    ++generation;
    running = 0;
    exportIRs = {};
}

void MatchFitter::startFit (const IRFitter::Spectra& spectra, int irLength, FitCallback onDone)
{
    running.fetch_add (1);
    progress = 0.0f;

    const juce::WeakReference<MatchFitter> self (this);

    // The job owns copies of everything it reads except progress and
    // cancelRequested, which it reaches through `fitter`: the destructor waits
    // for every job before this object is freed.
    auto job = [self, fitGeneration = generation, fitter = this, input = spectra, irLength, onDone = std::move (onDone)]() mutable {
        auto result = IRFitter::fit (
            input, irLength,
            [fitter] (float p) { fitter->progress.store (p, std::memory_order_relaxed); },
            &fitter->cancelRequested);

        // From here on the job touches this object only through the weak
        // reference, which is dereferenced on the message thread, where the
        // object is destroyed; a destroyed one reads as null there.
        juce::MessageManager::callAsync ([self, fitGeneration, result = std::move (result), onDone = std::move (onDone)] {
            if (auto* f = self.get())
                f->handBack (fitGeneration, result, onDone);
        });
    };

    pool.addJob (std::move (job));
}

void MatchFitter::handBack (int generationOfFit, const IRFitter::Result& result, const FitCallback& onDone)
{
    if (generationOfFit != generation)
        return;

    running.fetch_sub (1);

    // The fitter rejects the inputs it knows to give responses that are not
    // finite or all zero; this guards the delivery.
    if (std::all_of (result.begin(), result.end(), LearnedMatch::isUsableResponse) && onDone)
        onDone (result);
}

void MatchFitter::buildExportIR (const LearnedMatch& match, int length, double rate, QuackLevel level,
                                 std::function<void (std::vector<float>)> done)
{
    const double source = match.spectra.sampleRate;
    const auto index = (size_t) juce::jlimit (0, 2, (int) level);

    int f = (int) std::min (std::ceil (source * (double) length / rate), 8192.0);

    if (f < 65)
        f = 64;

    for (const FittedIRs* cached : { &match.fittedIRs, static_cast<const FittedIRs*> (&exportIRs) })
    {
        if (f == cached->irLength && ! cached->irs[index].empty())
        {
            done (IRFitter::resample (cached->irs[index], source, rate, length));
            return;
        }
    }

    startFit (match.spectra, f, [this, f, source, rate, length, index, done = std::move (done)] (const std::array<std::vector<float>, 3>& irs) {
        // Message thread, only while this object exists.
        exportIRs.irLength = f;
        exportIRs.irs = irs;
        done (IRFitter::resample (irs[index], source, rate, length));
    });
}
