// What plughost's exit status says, for every command, validate's included,
// and the one error type that carries it from wherever a command fails to
// main.
#pragma once

#include <stdexcept>
#include <string>

namespace tool {

// Documented in the README (and validate/README.md); scripts rely on the
// numbers. validate gives 0, 1, 2, 3 and 6, in the meanings below.
enum class ExitStatus : int {
  Ok = 0,            // done; validate: every check that ran passed (or was skipped)
  ChecksFailed = 1,  // validate only: at least one check failed
  Usage = 2,         // the command line is wrong
  // A plug-in library cannot be found or loaded, or makes no instance.
  // validate: found and loaded only; a library whose first instance fails is
  // a failed check (1). It wins over 1.
  LibraryFailed = 3,
  PatchUnreadable = 4,  // the patch file is missing or is not well-formed JSON
  PatchInvalid = 5,     // the patch names something that is not there or does not fit
  OutputFailed = 6,     // an output file cannot be written; validate: the --junit file
  Internal = 7,         // anything else: a fault of plughost itself
  PluginFailed = 8,     // a plug-in crashed, hung or threw during the render
  NoDisplay = 9,        // play: no display to open the panels' windows on
  DisplayLost = 10,     // play: the display went away while play ran (its files are written)
};

// The number main returns.
constexpr int exitCode(ExitStatus s) { return static_cast<int>(s); }

struct ToolError : std::runtime_error {
  ToolError(ExitStatus s, const std::string& message) : std::runtime_error(message), status(s) {}
  ExitStatus status;
};

}  // namespace tool
