// `plughost validate LIBRARY...`: the strictest checks a plug-in of this
// format can face, each in a child process of its own under a watchdog.
//
// A program that offers the command does two things in its main:
//
//   int main(int argc, char** argv) {
//     const int child = validate::runValidateChild(argc, argv);
//     if (child >= 0) return child;              // this process runs one check
//     CLI::App app;
//     int exitCode = 0;
//     validate::addValidateCommand(app, exitCode);
//     try { app.parse(argc, argv); }
//     catch (const CLI::ParseError& e) { return validate::exitCodeFor(app, e); }
//     return exitCode;
//   }
//
// Exit codes of the command: plughost's table (tool/exit_status.h), of
// which validate gives 0, 1, 2, 3 and 6.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/pins.h"
#include "tool/exit_status.h"

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace validate {

struct Options {
  std::vector<std::string> libraries;  // files, folders of plug-ins, or plug-in names
  std::vector<std::string>
      pluginDirs;  // plug-in names are looked for here first, then next to the program
  int level = 5;   // 1..10
  std::vector<std::string> only, skip;  // check names, or group prefixes ("abi", "panel")
  std::optional<uint64_t> seed;         // none: a new seed, printed
  bool json = false;                    // JSON report on the output, lines on the error stream
  std::string junitPath;                // write a JUnit XML report here
  int jobs = 0;                         // checks run at once; 0: a few, by the machine
  int timeoutSeconds = 0;  // per request into a plug-in; 0: 10 s (each check keeps its own limit)
  // Inputs the checks start from: "PIN=VALUE" as a patch writes the value,
  // after the pins of module `patchModule` in the patch `patchFile`.
  std::vector<std::string> setValues;
  std::string patchFile, patchModule;
  bool list = false;  // list the checks and stop
};

// How the program reads pin values as a patch writes them, for --set and
// --patch: validate leaves the patch format to the program. Each throws
// std::exception with a message naming what is wrong.
struct PatchValues {
  // A pin's value from its JSON text.
  host::PinValue (*parse)(const host::PinInfo& pin, const std::string& json) = nullptr;
  // The pin values module `module` has in the patch `file`: (pin name, JSON text).
  std::vector<std::pair<std::string, std::string>> (*modulePins)(
      const std::string& file, const std::string& module) = nullptr;
};
// Once, first in main (the children need it too).
void usePatchValues(const PatchValues& readers);

// Registers the "validate" subcommand with its options on `app`; when it is
// parsed, it runs and stores its exit code in `exitCode`. The report goes to
// std::cout (or `out`), diagnostics to std::cerr (or `err`); the streams must
// outlive the parse.
void addValidateCommand(CLI::App& app, int& exitCode);
void addValidateCommand(CLI::App& app, int& exitCode, std::ostream& out, std::ostream& err);

// The child-process entry: when argv names a check to run (the validator
// starts children so), runs it and returns the process exit code; otherwise
// returns -1 and the caller goes on with its own main.
int runValidateChild(int argc, char** argv);

// Runs the validation itself; the report goes to `out`, progress lines in
// JSON mode and diagnostics to `err`.
int runValidate(const Options& options, std::ostream& out, std::ostream& err);

// The exit code for a command line CLI11 could not parse (0 for --help).
int exitCodeFor(CLI::App& app, const CLI::ParseError& error);

// A whole program: "validate ..." parsed and run, as plughost runs it.
int validateMain(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace validate
