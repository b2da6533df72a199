// `velorin`: the tone match from the command line, without a host or a window.

#include "CliApp.h"
#include "StagedOutputs.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    // First, while this is the only thread: every thread started later
    // inherits the blocked interrupt signals, which one thread then handles.
    Cli::installInterruptCleanup();

    // Sets up the message thread (this one) without opening any window.
    juce::ScopedJuceInitialiser_GUI framework;

    const std::vector<std::string> args (argv + 1, argv + argc);
    return Cli::run (args, { std::cout, std::cerr, isatty (fileno (stderr)) != 0 });
}
