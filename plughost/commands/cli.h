// The plughost command line: `info` and `render`, parsed with CLI11.
#pragma once

#include <ostream>

namespace plughost {

// Runs one command; returns the exit status (see ExitStatus). Never throws.
// With `isolateRender` (the program's own main), a render or play runs in a
// child process under a watchdog (see render_isolation.h); without it, here.
int runCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                   bool isolateRender = false);

// After a command has written to the program's standard output: the status
// to end with. What could not be written (a full disk, /dev/full, a closed
// pipe's reader gone) is an output failure, said on `err`, never success.
int finishStandardOutput(int status, std::ostream& err);

}  // namespace plughost
