// The validate command: which libraries and which checks, one child process
// per check under a watchdog, and the report as lines, JSON and JUnit XML.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "host/plugin_lookup.h"
#include "validate/binary_image.h"
#include "validate/check.h"
#include "validate/child_entry.h"
#include "tool/child_process.h"
#include "tool/interrupts.h"
#include "tool/temporary_file.h"
#include "validate/report_file.h"
#include "validate/start_values.h"
#include "validate/user_paths.h"
#include "tool/version.h"
#include "validate/validate.h"

namespace validate {
namespace {

namespace fs = std::filesystem;
using tool::exitCode;
using tool::ExitStatus;

enum class Status { Passed, Failed, Skipped, Warned };

// As render and play: one request longer than this is a hang.
constexpr int kDefaultRequestSeconds = 10;

struct Outcome {
  const Check* check = nullptr;
  std::string library;
  Status status = Status::Failed;
  std::string reason;
  std::vector<std::string> issues, warnings, notes;
  double seconds = 0.0;
  uint64_t seed = 0;
  std::string reproduce;
  std::string lastStage;  // where the check was when it ended
};

const char* statusWord(Status s) {
  switch (s) {
    case Status::Passed: return "pass";
    case Status::Failed: return "fail";
    case Status::Skipped: return "skipped";
    default: return "warning";
  }
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// Files, folders of plug-ins, and plug-in names, looked for as plughost
// looks for them: in the plug-in folders, then next to this program.
std::vector<std::string> resolveLibraries(const std::vector<std::string>& given,
                                          const std::vector<std::string>& pluginDirs,
                                          std::vector<std::string>& errors) {
  std::vector<std::string> found;
  for (const std::string& name : given) {
    std::error_code ec;
    if (fs::is_regular_file(name, ec)) {
      found.push_back(fs::absolute(name, ec).string());
      continue;
    }
    if (fs::is_directory(name, ec)) {
      std::vector<std::string> inFolder;
      for (const std::string& file : host::pluginFilesIn(name))
        inFolder.push_back(fs::absolute(file, ec).string());
      std::sort(inFolder.begin(), inFolder.end());
      if (inFolder.empty())
        errors.push_back("no plug-in (*" + std::string(host::kPluginSuffix) + ") in the folder " +
                         name);
      found.insert(found.end(), inFolder.begin(), inFolder.end());
      continue;
    }
    // A path to something else (a FIFO, a device): said as info says it. A
    // plug-in name is looked up as before.
    if (const fs::file_type type = fs::status(name, ec).type();
        !host::isPluginName(name) && !ec && type != fs::file_type::not_found) {
      errors.push_back(name + ": cannot load " + name + ": " + host::notARegularFile(name));
      continue;
    }
    // Where it looked, so that a mistyped name or a missing build shows.
    std::string looked = "a file or folder " + name;
    if (host::isPluginName(name)) {
      const host::PluginLookup lookup = host::lookUpPlugin(name, pluginDirs);
      if (lookup.found()) {
        found.push_back(fs::absolute(lookup.path, ec).string());
        continue;
      }
      if (!lookup.path.empty()) {
        errors.push_back(name + ": cannot load " + lookup.path + ": " + lookup.fault);
        continue;
      }
      looked += ", and the plug-in " + host::triedList(lookup.tried);
    }
    errors.push_back(name + ": no library found (looked for " + looked + ")");
  }
  return found;
}

bool matches(const std::string& check, const std::string& pattern) {
  return check == pattern ||
         (check.size() > pattern.size() && check.compare(0, pattern.size(), pattern) == 0 &&
          check[pattern.size()] == '.');
}

bool anyMatch(const std::string& check, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return matches(check, p); });
}

std::vector<const Check*> selectChecks(const Options& o) {
  std::vector<const Check*> chosen;
  for (const Check& c : allChecks()) {
    if (std::string(c.name) == "abi.load") continue;  // runs first for every library
    const bool wanted = o.only.empty() ? c.level <= o.level : anyMatch(c.name, o.only);
    if (wanted && !anyMatch(c.name, o.skip)) chosen.push_back(&c);
  }
  return chosen;
}

// One check of one library, running in its child.
struct Job {
  Outcome outcome;
  int timeout = 0;
  std::string reportPath;
  std::unique_ptr<tool::ChildProcess> child;
  double started = 0.0, stopAt = 0.0;
  bool timedOut = false, finished = false;
};

class Runner {
 public:
  Runner(const Options& o, uint64_t seed, std::vector<std::string> startValues,
         const tool::Interrupts& interrupts)
      : options_(o),
        seed_(seed),
        interrupts_(interrupts),
        program_(tool::currentExecutable()),
        startValues_(std::move(startValues)) {}

  void forgetHang() { hang_.clear(); }

  Outcome make(const Check& check, const std::string& library) const {
    Outcome out;
    out.check = &check;
    out.library = library;
    out.seed = checkSeed(seed_, check.name);
    out.reproduce = userProgramCommand(program_) + " validate --only " + check.name + " --seed " +
                    std::to_string(seed_) + " --level " + std::to_string(options_.level) + " ";
    if (!options_.patchFile.empty())
      out.reproduce += "--patch " +
                       shellQuoted(userPath(fs::absolute(options_.patchFile).string())) +
                       " --module " + shellQuoted(options_.patchModule) + " ";
    for (const std::string& v : options_.setValues)
      out.reproduce += "--set " + shellQuoted(v) + " ";
    out.reproduce += shellQuoted(userPath(library));
    return out;
  }

  // Runs the checks, at most `jobs` children at once; `report` gets each
  // outcome in the order of `checks`. Interrupted (Ctrl+C, SIGTERM,
  // SIGHUP), it ends the checks still running (each with what it started)
  // and removes their report files, and returns false.
  bool run(const std::vector<const Check*>& checks, const std::string& library,
           const std::function<void(const Outcome&)>& report) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (const Check* c : checks) {
      auto job = std::make_unique<Job>();
      job->outcome = make(*c, library);
      // The whole check has its own limit, the backstop for work between
      // requests; one request has --timeout.
      job->timeout = std::max(c->timeoutSeconds * (options_.level > 5 ? options_.level - 4 : 1),
                              2 * requestSeconds() + 10);
      jobs.push_back(std::move(job));
    }
    size_t next = 0, reported = 0;
    const size_t parallel = static_cast<size_t>(std::max(1, options_.jobs));
    while (reported < jobs.size()) {
      if (interrupts_.arrived() != 0) {
        for (auto& j : jobs)
          if (j->child && !j->finished) {
            j->child->kill();
            tool::removeFile(j->reportPath);
          }
        return false;
      }
      size_t running = 0;
      for (auto& j : jobs) running += j->child && !j->finished ? 1 : 0;
      while (next < jobs.size() && running < parallel) {
        start(*jobs[next++]);
        ++running;
      }
      for (auto& j : jobs)
        if (j->child && !j->finished) watch(*j);
      while (reported < jobs.size() && jobs[reported]->finished) report(jobs[reported++]->outcome);
      if (reported < jobs.size()) tool::sleepMilliseconds(5);
    }
    return true;
  }

 private:
  int requestSeconds() const {
    return options_.timeoutSeconds > 0 ? options_.timeoutSeconds : kDefaultRequestSeconds;
  }

  void start(Job& job) {
    job.started = tool::secondsNow();
    // Once the module hung in a request, every check that runs it would
    // meet the same hang: one time limit is enough.
    if (!hang_.empty() && job.outcome.check->makesInstance) {
      job.outcome.status = Status::Skipped;
      job.outcome.reason = hang_;
      job.finished = true;
      return;
    }
    try {
      job.reportPath = tool::newTemporaryFile();
      job.child = std::make_unique<tool::ChildProcess>(
          childArguments(program_, job.outcome.check->name, job.outcome.seed, options_.level,
                         job.reportPath, job.outcome.library, requestSeconds(), startValues_));
    } catch (const std::exception& e) {
      job.outcome.status = Status::Failed;
      job.outcome.reason = std::string("the check could not start: ") + e.what();
      job.finished = true;
    }
  }

  void watch(Job& job) {
    const double now = tool::secondsNow();
    if (!job.child->poll()) {
      if (!job.timedOut && now - job.started > job.timeout) {
        job.timedOut = true;
        job.child->askToStop();  // natively it says where it was, then ends
        job.stopAt = now + 3.0;
      } else if (job.timedOut && now > job.stopAt) {
        job.child->kill();
      }
      if (!job.child->ended()) return;
    }
    job.outcome.seconds = tool::secondsNow() - job.started;
    conclude(job);
    if (job.outcome.check->hostNeverDoesThis && job.outcome.status == Status::Failed) {
      job.outcome.status = Status::Warned;
      job.outcome.reason =
          "a host never does this, so a module may trust it; this one " + job.outcome.reason;
    }
    tool::removeFile(job.reportPath);
    job.finished = true;
  }

  // "in Fn+0x1c (lib)" for the crash or hang address, or for the innermost
  // function of the library on the stack when the address lies elsewhere.
  std::string whereIs(const ChildReport& r, const std::string& library) {
    auto it = symbols_.find(library);
    if (it == symbols_.end()) it = symbols_.emplace(library, SymbolTable::read(library)).first;
    const SymbolTable& table = it->second;
    auto nameOf = [&](uint64_t pc) -> std::string {
      if (r.imageBase == 0 || pc < r.imageBase || pc - r.imageBase < table.low() ||
          pc - r.imageBase >= table.high())
        return "";
      return table.nameAt(pc - r.imageBase);
    };
    if (r.faultAddress == 0) return "";
    const std::string here = nameOf(r.faultAddress);
    if (!here.empty()) {
      std::string where = " in " + here + " (" + fileName(library) + ")";
      // A stack overflow often ends in a helper (the stack probe): name the
      // function that recursed into it too.
      if (r.crash.find("stack overflow") != std::string::npos) {
        const std::string function = here.substr(0, here.find('+'));
        for (size_t k = 1; k < r.frames.size(); ++k) {
          const std::string caller = nameOf(r.frames[k] - 1);
          if (!caller.empty() && caller.compare(0, function.size(), function) != 0)
            return where + ", called from " + caller;
        }
      }
      return where;
    }
    for (size_t k = 1; k < r.frames.size(); ++k) {
      const std::string caller = nameOf(r.frames[k] - 1);
      if (!caller.empty())
        return " at " + hex(r.faultAddress) + ", outside the library, called from " + caller +
               " (" + fileName(library) + ")";
    }
    return " at " + hex(r.faultAddress) + ", outside the library's functions";
  }

  void conclude(Job& job) {
    Outcome& o = job.outcome;
    const ChildReport r = readReport(job.reportPath);
    o.lastStage = r.stage;
    o.issues = r.issues;
    o.warnings = r.warnings;
    o.notes = r.notes;
    const std::string stage = r.stage.empty() ? "" : "; last stage: " + r.stage;
    if (job.timedOut || !r.hungRequest.empty()) {
      const bool inRequest = !r.hungRequest.empty();
      const std::string where = r.hung ? ", stopped" + whereIs(r, o.library) : "";
      o.status = Status::Failed;
      o.reason = "hung: no result within " +
                 std::to_string(inRequest ? requestSeconds() : job.timeout) + " s" +
                 (inRequest ? " from one " + r.hungRequest + " request (--timeout)" : "") +
                 (r.exportCall.empty() ? "" : " during " + r.exportCall) + where + stage;
      if (inRequest && hang_.empty())
        hang_ = "the module hung in a " + r.hungRequest + " request in " + o.check->name +
                "; every check that runs it would meet the same hang";
      return;
    }
    if (!r.done && !r.exportCall.empty() && (!r.thrown.empty() || r.crash == "abort()")) {
      // Under Windows an exception that leaves the library's own runtime
      // cannot be caught: it ends in std::terminate.
      o.status = Status::Failed;
      o.reason = "a C++ exception" +
                 (r.thrown.empty() ? std::string() : " (" + demangle(r.thrown) + ")") +
                 " crossed the C boundary out of " + r.exportCall + " and ended the process";
      return;
    }
    if (!r.done || !job.child->exitedCleanly()) {
      o.status = Status::Failed;
      const std::string how = r.crash.empty() ? job.child->howItEnded() : r.crash;
      o.reason = std::string(r.done ? "crashed after the check ended" : "crashed") + " (" + how +
                 ")" + (r.exportCall.empty() ? "" : " during " + r.exportCall + ",") +
                 whereIs(r, o.library) + stage;
      return;
    }
    if (!r.skipReason.empty()) {
      o.status = Status::Skipped;
      o.reason = r.skipReason;
    } else if (!r.issues.empty()) {
      o.status = Status::Failed;
      o.reason = r.issues.front();
      if (r.issues.size() > 1)
        o.reason += " (and " + std::to_string(r.issues.size() - 1) + " more)";
    } else if (!r.warnings.empty()) {
      o.status = Status::Warned;
      o.reason = r.warnings.front();
      if (r.warnings.size() > 1)
        o.reason += " (and " + std::to_string(r.warnings.size() - 1) + " more)";
    } else {
      o.status = Status::Passed;
    }
  }

  const Options& options_;
  uint64_t seed_;
  const tool::Interrupts& interrupts_;
  std::string program_;
  std::map<std::string, SymbolTable> symbols_;
  std::string hang_;  // why the checks that run the module are skipped, once it hung
  std::vector<std::string> startValues_;  // "PIN=VALUE" for every child
};

std::string line(const Outcome& o) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", o.seconds);
  const char* word = o.status == Status::Passed   ? "pass   "
                     : o.status == Status::Failed ? "FAIL   "
                     : o.status == Status::Warned ? "warning"
                                                  : "skipped";
  std::string text =
      std::string(word) + " " + o.check->name + " (" + seconds + ") " + fileName(o.library);
  if (!o.reason.empty()) text += ": " + o.reason;
  if (o.status == Status::Failed || o.status == Status::Warned)
    text += " [check seed " + std::to_string(o.seed) + "; reproduce: " + o.reproduce + "]";
  return text;
}

std::string xmlEscaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c < 0x20 && c != '\n' && c != '\t') out += ' ';
        else if (c >= 0x80) out += '?';
        else out += static_cast<char>(c);
    }
  }
  return out;
}

long processId() {
#if defined(_WIN32)
  return _getpid();
#else
  return getpid();
#endif
}

// A report file (or none yet) is replaced by a temporary file beside it,
// renamed over it once it is whole: a write that fails (a full disk) leaves
// the previous report as it was. Returns the reason it could not be
// written, or "".
std::string writeJunit(const std::string& path, const std::vector<Outcome>& all) {
  std::map<std::string, std::vector<const Outcome*>> byLibrary;
  for (const Outcome& o : all) byLibrary[o.library].push_back(&o);
  const std::filesystem::path final(path);
  // A device, a FIFO or a link (/dev/stdout, a pipe to another program) is
  // written in place, as what it names expects.
  std::error_code kind;
  const std::filesystem::file_type type = std::filesystem::symlink_status(final, kind).type();
  const bool replace =
      type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found;
  const std::filesystem::path temporary =
      replace ? final.parent_path() / ("." + final.filename().string() + ".plughost-" +
                                       std::to_string(processId()) + ".tmp")
              : final;
  std::ofstream x(temporary, std::ios::binary | std::ios::trunc);
  if (!x) return std::strerror(errno);
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"plughost validate\">\n";
  for (const auto& [library, outcomes] : byLibrary) {
    int failures = 0, skipped = 0;
    double seconds = 0;
    for (const Outcome* o : outcomes) {
      failures += o->status == Status::Failed;
      skipped += o->status == Status::Skipped;
      seconds += o->seconds;
    }
    x << "  <testsuite name=\"" << xmlEscaped(fileName(library)) << "\" tests=\"" << outcomes.size()
      << "\" failures=\"" << failures << "\" skipped=\"" << skipped << "\" time=\"" << seconds
      << "\">\n";
    x << "    <properties><property name=\"plughost\" value=\"" << tool::kVersion
      << "\"/></properties>\n";
    for (const Outcome* o : outcomes) {
      x << "    <testcase classname=\"" << xmlEscaped(fileName(library)) << "\" name=\""
        << o->check->name << "\" time=\"" << o->seconds << "\"";
      if (o->status == Status::Passed) {
        x << "/>\n";
        continue;
      }
      x << ">\n";
      if (o->status == Status::Warned) {
        x << "      <system-out>warning: " << xmlEscaped(o->reason) << "</system-out>\n";
      } else if (o->status == Status::Skipped) {
        x << "      <skipped message=\"" << xmlEscaped(o->reason) << "\"/>\n";
      } else {
        x << "      <failure message=\"" << xmlEscaped(o->reason) << "\">";
        for (const std::string& i : o->issues) x << xmlEscaped(i) << "\n";
        x << "seed " << o->seed << "\nreproduce: " << xmlEscaped(o->reproduce) << "</failure>\n";
      }
      x << "    </testcase>\n";
    }
    x << "  </testsuite>\n";
  }
  x << "</testsuites>\n";
  errno = 0;
  x.close();
  std::error_code ec;
  if (!x) {
    const int why = errno;
    if (replace) std::filesystem::remove(temporary, ec);
    return why != 0 ? std::strerror(why) : "the write failed";
  }
  if (!replace) return "";
  std::filesystem::rename(temporary, final, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return ec.message();
  }
  return "";
}

nlohmann::json toJson(const Outcome& o) {
  nlohmann::json j = {
      {"name", o.check->name},
      {"status", statusWord(o.status)},
      {"seconds", o.seconds},
      {"reason", o.reason},
      {"issues", o.issues},
      {"warnings", o.warnings},
      {"notes", o.notes},
      {"seed", std::to_string(o.seed)}};  // as text: JSON readers round numbers past 2^53
  if (o.status == Status::Failed || o.status == Status::Warned) j["reproduce"] = o.reproduce;
  return j;
}

// What `report` would replace of the files validate reads ("a library under
// test", "the patch --patch reads"), or "" if it names none of them: by file
// identity, so that another spelling, a link or a hard link counts too.
std::string readFileNamed(const std::string& report, const std::vector<std::string>& libraries,
                          const std::string& patchFile) {
  if (report.empty()) return "";
  std::error_code ec;
  for (const std::string& library : libraries)
    if (fs::equivalent(report, library, ec)) return "a library under test";
  if (!patchFile.empty() && fs::equivalent(report, patchFile, ec)) return "the patch --patch reads";
  return "";
}

uint64_t freshSeed() {
  std::random_device device;
  const uint64_t t =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return ((static_cast<uint64_t>(device()) << 32) ^ device() ^ t) % 1000000000000ull;
}

void addCommand(CLI::App& app, int& status, std::ostream& out, std::ostream& err) {
  auto options = std::make_shared<Options>();
  auto seedText = std::make_shared<std::string>();
  CLI::App* cmd =
      app.add_subcommand("validate", "Check plug-in libraries as strictly as a host can");
  cmd->add_option("libraries", options->libraries,
                  "plug-in files, folders of plug-ins, or plug-in names");
  // One folder per use, as --only below, so that the libraries after it are
  // not taken for folders.
  cmd->add_option("--plugin-dir", options->pluginDirs, "look for plug-ins by name here first")
      ->allow_extra_args(false);
  cmd->add_option("--level", options->level,
                  "strictness 1..10; checks of this level and below run (default 5)")
      ->check(CLI::Range(1, 10));
  // One value per use (a list may be comma-separated), so that libraries after
  // it are not taken for check names.
  cmd->add_option("--only", options->only,
                  "run only these checks or groups (abi, pins.lists, ...), whatever the level")
      ->delimiter(',')
      ->allow_extra_args(false);
  cmd->add_option("--skip", options->skip, "leave out these checks or groups")
      ->delimiter(',')
      ->allow_extra_args(false);
  cmd->add_option("--seed", *seedText, "seed of every random choice (default: a new one, printed)");
  cmd->add_flag("--json", options->json,
                "the report as JSON on the output; lines go to the error stream");
  cmd->add_option("--junit", options->junitPath, "also write a JUnit XML report to this file");
  cmd->add_option("--jobs", options->jobs, "checks run at once (default: by the machine)")
      ->check(CLI::Range(1, 64));
  cmd->add_option("--timeout", options->timeoutSeconds,
                  "seconds one request into a plug-in may take (default 10)")
      ->check(CLI::Range(1, 86400));
  // One value per use, as --only, so that the libraries after it stay libraries.
  cmd->add_option("--set", options->setValues,
                  "PIN=VALUE: the value an input starts from in every check that runs the module, "
                  "as a patch writes it (repeatable)")
      ->allow_extra_args(false);
  cmd->add_option("--patch", options->patchFile,
                  "start from the pin values of module --module in this patch");
  cmd->add_option("--module", options->patchModule, "the module of --patch whose values to take");
  cmd->add_flag("--list", options->list, "list the checks and stop");
  cmd->footer(
      "Exit codes: 0 nothing failed; 1 a check failed; 2 bad arguments; 3 a library could not be found or\n"
      "loaded; 6 the JUnit file or the report on the standard output cannot be written; 128 + N\n"
      "interrupted by signal N.");
  cmd->callback([options, seedText, &status, &out, &err] {
    if (!seedText->empty()) {
      if (seedText->find_first_not_of("0123456789") != std::string::npos || seedText->size() > 19) {
        err << "plughost: --seed takes a decimal number, not " << *seedText << "\n";
        status = exitCode(ExitStatus::Usage);
        return;
      }
      options->seed = std::stoull(*seedText);
    }
    status = runValidate(*options, out, err);
  });
}

}  // namespace

void addValidateCommand(CLI::App& app, int& exitCode) {
  addCommand(app, exitCode, std::cout, std::cerr);
}

void addValidateCommand(CLI::App& app, int& exitCode, std::ostream& out, std::ostream& err) {
  addCommand(app, exitCode, out, err);
}

int exitCodeFor(CLI::App& app, const CLI::ParseError& error) {
  const int code = app.exit(error);
  return code == 0 ? 0 : exitCode(ExitStatus::Usage);
}

int validateMain(int argc, char** argv, std::ostream& out, std::ostream& err) {
  const int child = runValidateChild(argc, argv);
  if (child >= 0) return child;
  CLI::App app{"Patchloom plug-in validator"};
  app.require_subcommand(1);
  int status = 0;
  addCommand(app, status, out, err);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : exitCode(ExitStatus::Usage);
  }
  return status;
}

int runValidate(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.list) {
    for (const Check& c : allChecks())
      out << c.name << "  (level " << c.level << ")  " << c.summary << "\n";
    return exitCode(ExitStatus::Ok);
  }
  for (const auto* names : {&o.only, &o.skip}) {
    for (const std::string& n : *names) {
      const bool known = std::any_of(allChecks().begin(), allChecks().end(),
                                     [&](const Check& c) { return matches(c.name, n); });
      if (!known) {
        err << "plughost: no check or group is called " << n << " (--list names them)\n";
        return exitCode(ExitStatus::Usage);
      }
    }
  }
  if (o.libraries.empty()) {
    err << "plughost: name at least one library\n";
    return exitCode(ExitStatus::Usage);
  }
  if (o.patchFile.empty() != o.patchModule.empty()) {
    err << "plughost: --patch and --module go together\n";
    return exitCode(ExitStatus::Usage);
  }
  std::vector<std::string> startValues;
  try {
    startValues = startValueArguments(o);
  } catch (const std::exception& e) {
    err << "plughost: " << e.what() << "\n";
    return exitCode(ExitStatus::Usage);
  }
  Options options = o;
  if (options.jobs <= 0)
    options.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
  const uint64_t seed = o.seed ? *o.seed : freshSeed();
  std::ostream& lines = o.json ? err : out;

  std::vector<std::string> errors;
  const std::vector<std::string> libraries = resolveLibraries(o.libraries, o.pluginDirs, errors);
  if (const std::string clash = readFileNamed(o.junitPath, libraries, o.patchFile);
      !clash.empty()) {
    err << "plughost: --junit: expected a file name of its own; " << quoted(o.junitPath, 4096)
        << " is " << clash << ", which the report would replace\n";
    return exitCode(ExitStatus::Usage);
  }
  for (const std::string& e : errors) lines << "plughost: " << e << "\n";
  bool libraryError = !errors.empty();
  bool badValue = false;  // a --set value the module's pin does not take

  const std::vector<const Check*> chosen = selectChecks(options);
  // abi.load runs before the chosen checks of every library.
  lines << "validate (plughost " << tool::kVersion << "): seed " << seed << ", level "
        << options.level << ", " << chosen.size() + 1 << " checks per library\n";
  // Ended by Ctrl+C, SIGTERM or SIGHUP, validate first ends its checks: each
  // runs in a process group (on Windows a job) of its own, which no signal
  // to validate or its group reaches.
  const tool::Interrupts interrupts(false);
  auto endInterrupted = [&] {
    lines.flush();
    err << "plughost: validate was interrupted (" << tool::signalName(interrupts.arrived())
        << "); the checks still running were ended\n";
    tool::endBySignal(interrupts.arrived());
  };
  Runner runner(options, seed, startValues, interrupts);
  std::vector<Outcome> all;
  nlohmann::json report = {{"plughostVersion", tool::kVersion},
                           {"seed", std::to_string(seed)},
                           {"level", options.level},
                           {"libraries", nlohmann::json::array()}};
  auto show = [&](const Outcome& oc) {
    lines << line(oc) << std::endl;
    all.push_back(oc);
  };
  for (const std::string& library : libraries) {
    nlohmann::json lib = {{"path", userPath(library)}, {"checks", nlohmann::json::array()}};
    const size_t first = all.size();
    runner.forgetHang();  // a hang is the library's own
    if (!runner.run({findCheck("abi.load")}, library, show)) endInterrupted();
    const Outcome load = all.back();  // a copy: show() grows `all`
    // Loaded once its identity is read: a fault of its first instance is the
    // module's, not a file that cannot be loaded.
    const bool makingFailed =
        load.status == Status::Failed && !load.notes.empty();  // the identity was read
    // A library whose makeModule never returned: checks that need an
    // instance are skipped, not each left to run into its time limit.
    const bool hangsMaking = makingFailed && load.reason.rfind("hung", 0) == 0 &&
                             load.lastStage.rfind("makeModule(", 0) == 0;
    const bool loaded = load.status == Status::Passed || (makingFailed && !hangsMaking);
    if (loaded) {
      for (const std::string& n : all.back().notes)
        lines << "  " << fileName(library) << ": " << n << "\n";
      if (!runner.run(chosen, library, show)) endInterrupted();
    } else if (hangsMaking) {
      std::vector<const Check*> withoutInstance;
      for (const Check* c : chosen) {
        if (!c->makesInstance) {
          withoutInstance.push_back(c);
          continue;
        }
        Outcome skippedCheck = runner.make(*c, library);
        skippedCheck.status = Status::Skipped;
        skippedCheck.reason =
            "needs an instance, and " + load.lastStage + " did not return in abi.load";
        show(skippedCheck);
      }
      if (!runner.run(withoutInstance, library, show)) endInterrupted();
    } else if (load.reason.rfind("--set ", 0) == 0) {
      badValue = true;  // the command line's fault, not the library's
      lines << "  " << fileName(library) << ": " << load.reason << ", no further checks\n";
    } else {
      libraryError = true;
      lines << "  " << fileName(library) << ": not loaded, no further checks\n";
    }
    lib["loaded"] = loaded;
    for (size_t k = first; k < all.size(); ++k) lib["checks"].push_back(toJson(all[k]));
    report["libraries"].push_back(lib);
  }

  if (interrupts.arrived() != 0) endInterrupted();  // after the last check ended
  int passed = 0, failed = 0, skipped = 0, warned = 0;
  for (const Outcome& oc : all) {
    passed += oc.status == Status::Passed;
    failed += oc.status == Status::Failed;
    skipped += oc.status == Status::Skipped;
    warned += oc.status == Status::Warned;
  }
  int code = exitCode(badValue       ? ExitStatus::Usage
                      : libraryError ? ExitStatus::LibraryFailed
                      : failed > 0   ? ExitStatus::ChecksFailed
                                     : ExitStatus::Ok);
  if (!o.junitPath.empty()) {
    const std::string why = writeJunit(o.junitPath, all);
    if (!why.empty()) {
      err << "plughost: cannot write the JUnit report " << o.junitPath << ": " << why << "\n";
      code = exitCode(ExitStatus::OutputFailed);
    }
  }
  if (interrupts.arrived() != 0) endInterrupted();  // while the JUnit file was written
  report["errors"] = errors;
  report["passed"] = passed;
  report["failed"] = failed;
  report["skipped"] = skipped;
  report["warnings"] = warned;
  report["exitCode"] = code;
  if (o.json) out << report.dump(2) << "\n";
  lines << passed << " passed, " << failed << " failed";
  if (skipped > 0) lines << ", " << skipped << " skipped";
  if (warned > 0) lines << ", " << warned << (warned == 1 ? " warning" : " warnings");
  lines << std::endl;
  return code;
}

}  // namespace validate
