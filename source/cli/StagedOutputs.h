#pragma once

// The files `velorin` writes, all or nothing: each output is written under a
// hidden temporary name beside its target and moved into place only when all
// of them were written. Until every output is in place the user's previous
// files survive a failure, and an interrupt (SIGINT, SIGTERM, SIGHUP) removes
// the temporaries and puts previous files back.

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace Cli
{
class StagedOutputs
{
public:
    // How a file is moved onto another (replacing it): rename(2) by default.
    // Tests put a failing one in.
    using Move = std::function<bool (const juce::File& from, const juce::File& to)>;

    explicit StagedOutputs (Move move = {});

    // Removes the temporaries of an uncommitted run; the targets are untouched.
    ~StagedOutputs();

    StagedOutputs (const StagedOutputs&) = delete;
    StagedOutputs& operator= (const StagedOutputs&) = delete;

    // An empty temporary file beside `target`, to be written by the caller;
    // juce::File() when it cannot be created.
    juce::File stage (const juce::File& target);

    // Moves every staged file onto its target. A target that exists is first
    // moved aside, and deleted only when every output is in place. When a
    // move fails, everything is put back as it was (the previous files, no
    // new ones, no temporaries) and the target that failed is returned;
    // juce::File() on success.
    juce::File commit();

private:
    struct Output;
    Move move;
    std::vector<int> entries;   // this run's slots in the process-wide list
};

// Sets up the interrupt cleanup for the whole process: blocks SIGINT, SIGTERM
// and SIGHUP in this and every thread started from now on, and starts one
// thread that waits for them, undoes every staged output of the process,
// says so on stderr and ends the process by the same signal. Call first in
// main(), before any other thread exists.
void installInterruptCleanup();
} // namespace Cli
