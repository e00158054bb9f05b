// The plughost command line: `info` and `render`, parsed with CLI11.
#pragma once

#include <ostream>

namespace plughost {

// Runs one command; returns the exit status (see ExitStatus). Never throws.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace plughost
