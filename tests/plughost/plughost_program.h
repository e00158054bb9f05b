// Runs the plughost program itself, as a user does (the render's watched
// child lives in its own process), rather than its command line in-process.
#pragma once

#include <string>
#include <vector>

#include "host/plugin_lookup.h"
#include "tests/plughost/plughost_run.h"
#include "tool/child_process.h"

namespace plughost_test {

// The plughost program beside this test program.
inline std::string plughostProgram() {
  const fs::path beside = fs::path(host::pluginPath("plughost")).parent_path();
#if defined(_WIN32)
  return (beside / "plughost.exe").string();
#else
  return (beside / "plughost").string();
#endif
}

// Runs it with `args`, standard output and error into one text (in `err`),
// or, `apart`, each into its own; stopped after a minute.
inline RunResult runProgram(const std::vector<std::string>& args, const fs::path& dir,
                            bool apart = false) {
  std::vector<std::string> all{plughostProgram()};
  all.insert(all.end(), args.begin(), args.end());
  tool::ChildStreams streams;
  streams.outputFile = (dir / "output.txt").string();
  if (apart) streams.errorFile = (dir / "error.txt").string();
  RunResult r;
  {
    tool::ChildProcess child(all, streams);
    const double start = tool::secondsNow();
    while (!child.poll() && tool::secondsNow() - start < 60) tool::sleepMilliseconds(5);
    r.status = child.exitCode();
    if (!child.ended()) child.kill();
  }
  if (apart) {
    r.out = readFile(dir / "output.txt");
    r.err = readFile(dir / "error.txt");
  } else {
    r.err = readFile(dir / "output.txt");
  }
  return r;
}

}  // namespace plughost_test
