// One validation check and what it sees while it runs. Every check runs in a
// child process of its own (child_process.h); inside it, a check drives the
// library through the stand-in host and records what it finds in its
// CheckContext.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/plugin_library.h"

namespace validate {

class CheckContext;
using CheckFunction = void (*)(CheckContext&);

struct Check {
  const char* name;    // group.what, as --only and --skip take it
  int level;           // runs at --level >= this
  int timeoutSeconds;  // the watchdog's limit at the default level
  CheckFunction run;
  const char* summary;  // one line for --list
  // What this check does a host never does, so a module may trust it: a
  // fault found here (a crash included) is a warning, not a failure.
  bool hostNeverDoesThis = false;
  // Whether it needs an instance of the module (all but reading the file).
  bool makesInstance = true;
};

// Every check, in the order they run.
const std::vector<Check>& allChecks();
const Check* findCheck(const std::string& name);

// Thrown by fail() and skip(); caught by the child entry only.
struct CheckStopped {
  bool skipped;
  std::string reason;
};

class CheckContext {
 public:
  CheckContext(std::string libraryPath, uint64_t seed, int level, FILE* report);
  ~CheckContext();

  const std::string& libraryPath() const { return path_; }
  uint64_t seed() const { return seed_; }
  int level() const { return level_; }
  std::mt19937_64& rng() { return rng_; }

  // The library, loaded on first use; a load failure fails the check. Its
  // instances start from the start values, if any.
  const host::PluginLibrary& library();
  // "PIN=VALUE" each (start_values.h), before the library is first used.
  void setStartArguments(std::vector<std::string> arguments) {
    startArguments_ = std::move(arguments);
  }
  bool hasStartValues() const { return !startArguments_.empty(); }

  // Where the check is; reported if the check crashes or hangs there.
  void stage(const std::string& where);
  const std::string& currentStage() const { return stage_; }
  // A fault; the check goes on and fails at the end.
  void issue(const std::string& what);
  [[noreturn]] void fail(const std::string& what);
  [[noreturn]] void skip(const std::string& why);
  // A line of information kept with the result (not a fault).
  void note(const std::string& what);
  // Worth a patch author's knowing, though not a fault: the check passes
  // with a warning unless it found an issue.
  void warn(const std::string& what);
  bool failed() const { return issues_ > 0; }

  // A count of repetitions, larger at stricter levels.
  int scaled(int atDefaultLevel) const;
  // Uniform in [low, high].
  int uniform(int low, int high);
  double uniformReal(double low, double high);
  bool chance(double p);

 private:
  void write(const char* kind, const std::string& text);

  std::string path_;
  uint64_t seed_;
  int level_;
  std::mt19937_64 rng_;
  FILE* report_;
  std::unique_ptr<host::PluginLibrary> loaded_;   // as loaded
  std::unique_ptr<host::PluginLibrary> library_;  // its exports checked
  std::string stage_;
  int issues_ = 0;
  std::vector<std::string> startArguments_;
};

// Per-check seed from the run's seed, so --only NAME --seed S repeats it.
uint64_t checkSeed(uint64_t runSeed, const std::string& checkName);

// Formatting helpers used in reasons.
std::string hex(uint64_t v, int digits = 0);
std::string quoted(const std::string& text, size_t limit = 60);

}  // namespace validate
