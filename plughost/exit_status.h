// What plughost's exit status says, and the one error type that carries it
// from wherever a command fails to main.
#pragma once

#include <stdexcept>
#include <string>

namespace plughost {

// Documented in the README; scripts rely on the numbers.
enum class ExitStatus : int {
  Ok = 0,
  Usage = 2,          // the command line is wrong
  LibraryFailed = 3,  // a plug-in library cannot be loaded or makes no instance
  PatchUnreadable = 4,  // the patch file is missing or is not well-formed JSON
  PatchInvalid = 5,   // the patch names something that is not there or does not fit
  OutputFailed = 6,   // an output file cannot be written
  Internal = 7,       // anything else: a fault of plughost itself
  PluginFailed = 8,   // a plug-in crashed, hung or threw during the render
  NoDisplay = 9,      // play: no display to open the panels' windows on
};

struct ToolError : std::runtime_error {
  ToolError(ExitStatus s, const std::string& message) : std::runtime_error(message), status(s) {}
  ExitStatus status;
};

}  // namespace plughost
