#pragma once

// The whole of `velorin`, callable in-process: main() is this plus the
// framework's initialisation.

#include <ostream>
#include <string>
#include <vector>

namespace Cli
{
struct Streams
{
    std::ostream& out;              // the report (and only JSON with --json)
    std::ostream& err;              // progress and errors
    bool errIsTerminal = false;     // progress as a redrawn bar instead of lines
};

// Runs one command line (without the program name) and returns the exit code.
// Must be called on the message thread of an initialised framework.
int run (const std::vector<std::string>& args, Streams streams);
} // namespace Cli
