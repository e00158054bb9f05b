// The child-process side: one check, one library, one seed; everything it
// finds goes to the report file the validator named.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "validate/check.h"
#include "tool/interrupts.h"
#include "tool/watcher_guard.h"
#include "validate/child_entry.h"
#include "validate/report_file.h"
#include "validate/request_timer.h"
#include "validate/validate.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace validate {
namespace {

using tool::exitCode;
using tool::ExitStatus;

// A module that asks for absurd amounts of memory gets a failed allocation,
// not the machine's last page. (The sanitizers reserve far more address
// space than the limit for their own records.)
void limitMemory() {
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 4ull << 30;
  setrlimit(RLIMIT_AS, &limit);
#endif
}

// The check ends with validate, however validate ends (SIGKILL too), rather
// than run on alone until its own time limit. On Windows the check's job
// does this.
void endWithValidate() {
#if !defined(_WIN32)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

// What the library prints goes to the standard error: the standard output
// is validate's own, for its report (--json).
void keepStandardOutputForTheReport() {
  std::fflush(stdout);
#if defined(_WIN32)
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  _dup2(_fileno(stderr), _fileno(stdout));
#else
  dup2(STDERR_FILENO, STDOUT_FILENO);
#endif
}

}  // namespace

std::vector<std::string> childArguments(const std::string& program, const std::string& check,
                                        uint64_t seed, int level, const std::string& reportPath,
                                        const std::string& library, double requestSeconds,
                                        const std::vector<std::string>& startValues) {
  std::vector<std::string> args = {program,
                                   kChildArgument,
                                   check,
                                   std::to_string(seed),
                                   std::to_string(level),
                                   reportPath,
                                   library,
                                   std::to_string(requestSeconds)};
  args.insert(args.end(), startValues.begin(), startValues.end());
  return args;
}

int runValidateChild(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], kChildArgument) != 0) return -1;
  if (argc < 7) return exitCode(ExitStatus::Usage);
  const Check* check = findCheck(argv[2]);
  FILE* report = std::fopen(argv[5], "wb");
  if (check == nullptr || report == nullptr) return exitCode(ExitStatus::Usage);
  installCrashReporting(report);
  endWithValidate();
  keepStandardOutputForTheReport();
  limitMemory();
  tool::guardTheWatcher();
  tool::leaveInterruptsToTheWatcher();
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const int level = std::atoi(argv[4]);
  if (argc > 7) startRequestTimer(std::atof(argv[7]));
  {
    CheckContext ctx(argv[6], seed, level, report);
    ctx.setStartArguments(std::vector<std::string>(argv + std::min(argc, 8), argv + argc));
    try {
      check->run(ctx);
    } catch (const CheckStopped& stop) {
      if (stop.skipped) writeReportLine(report, kLineSkip, stop.reason);
    } catch (const std::exception& e) {
      writeReportLine(report, kLineIssue, std::string("the check stopped: ") + e.what());
    }
    ctx.stage("closing the library");
  }
  writeReportLine(report, kLineDone, "");
  std::fclose(report);
  return 0;
}

}  // namespace validate
