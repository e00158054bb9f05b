// A render, info, list or validate that is interrupted (Ctrl+C, SIGTERM,
// SIGHUP) ends by that signal, with no process of its own left running and
// no temporary file behind; a render in a terminal behaves as any program
// does there (job control, `stty tostop`). On Windows
// a render ended outright (TerminateProcess; under wine also a signal to its
// process) leaves none either, and Ctrl+C ends it as an interrupted console
// program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/plugin_lookup.h"
#include "plughost/commands/render_isolation.h"
#include "validate/child_entry.h"
#include "tests/plughost/plughost_program.h"
#include "tests/plughost/plughost_run.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#endif

using namespace plughost_test;

namespace {

// Long enough that it is still running when it is interrupted or ended.
std::string longPatch() {
  return R"({"libraries": {"oscillator": "unisonosc"},
    "modules": [{"name": "osc", "library": "oscillator", "pins": {"Voices": "8"}}],
    "transport": {"sampleRate": 192000, "length": 1000},
    "outputs": {"wav": [{"file": "osc.wav", "signals": ["osc.Output"]},
                        {"file": "twice.wav", "signals": ["osc.Output", "osc.Output"]}]}})";
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool holdsATemporary(const fs::path& dir) {
  for (const std::string& name : filesIn(dir))
    if (name.find(".plughost-") != std::string::npos) return true;
  return false;
}

#if !defined(_WIN32)

// A started plughost, in a process group of its own (the group a shell
// gives a job), with every signal at its default as a shell leaves it.
struct Started {
  pid_t pid = -1;
  ~Started() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The wait status once it has ended, or -1 after `seconds`.
  int wait(double seconds) {
    const double until = tool::secondsNow() + seconds;
    int status = 0;
    while (tool::secondsNow() < until) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return status;
      }
      tool::sleepMilliseconds(5);
    }
    return -1;
  }
};

void defaultSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTOU, SIGTTIN, SIGPIPE})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

using Environment = std::vector<std::pair<std::string, std::string>>;

void start(Started& s, const std::vector<std::string>& args, const fs::path& output,
           const Environment& environment = {}) {
  std::vector<std::string> all{plughostProgram()};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    defaultSignals();
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv;
    for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  s.pid = pid;
}

// Waits until the render has begun writing its outputs.
bool renderWriting(const fs::path& out) {
  for (int k = 0; k < 2000; ++k) {
    if (holdsATemporary(out)) return true;
    tool::sleepMilliseconds(10);
  }
  return false;
}

TEST(InterruptedRender, EndsByTheSignalAndRemovesEveryTemporaryFile) {
  REQUIRE_PLUGINS("unisonosc");
  const struct Case {
    int signal;
    bool wholeGroup;  // as a terminal sends Ctrl+C: to the watcher and its child
    const char* what;
    bool staleTemporaryFolder = false;  // TMPDIR names no folder
  } cases[] = {
      {SIGINT, true, "Ctrl+C in a terminal"},
      {SIGINT, false, "SIGINT to plughost alone"},
      {SIGTERM, false, "SIGTERM (timeout, kill)"},
      {SIGTERM, true, "SIGTERM to the job"},
      {SIGHUP, false, "SIGHUP (the terminal closed)"},
      {SIGINT, true, "Ctrl+C with TMPDIR naming no folder", true},
      {SIGTERM, false, "SIGTERM with TMPDIR naming no folder", true},
  };
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "long.json", longPatch());
  const fs::path out = dir / "out";
  for (const Case& c : cases) {
    fs::remove_all(out);
    fs::create_directories(out);
    writeFile(out / "keep.me", "not the render's");
    Started s;
    Environment environment;
    if (c.staleTemporaryFolder) environment.push_back({"TMPDIR", (dir / "gone").string()});
    start(s, {"render", patch, "-q", "-o", out.string()}, dir / "output.txt", environment);
    ASSERT_TRUE(renderWriting(out)) << c.what << ": " << readFile(dir / "output.txt");
    kill(c.wholeGroup ? -s.pid : s.pid, c.signal);
    const int status = s.wait(30);
    ASSERT_NE(status, -1) << c.what << ": plughost did not end";
    const std::string said = readFile(dir / "output.txt");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << c.what << ": wait status " << status << ": " << said;
    EXPECT_NE(said.find("plughost: the render was interrupted"), std::string::npos)
        << c.what << ": " << said;
    // The watched child has ended too, and nothing half-written is left.
    tool::sleepMilliseconds(50);
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"keep.me"}) << c.what;
  }
}

// The processes whose parent is `parent`, as /proc shows them now.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent)
      children.push_back(std::stoi(it->path().filename().string()));
  }
  return children;
}

// Whether `parent` has a child process yet (its watched child).
bool hasAChild(pid_t parent) { return !childrenOf(parent).empty(); }

// info and list read each library in a watched child whose words come back
// through a temporary file; interrupted, they say so and remove it too.
TEST(InterruptedInfoAndList, EndByTheSignalAndLeaveNoTemporaryFile) {
  REQUIRE_PLUGINS("hostileplugin");
  const struct Case {
    const char* command;
    int signal;
    bool wholeGroup;
  } cases[] = {
      {"info", SIGINT, true},
      {"info", SIGTERM, false},
      {"list", SIGHUP, false},
      {"list", SIGINT, true},
  };
  const fs::path dir = scratch();
  const fs::path temporary = dir / "tmp";
  const fs::path folder = dir / "plugins";
  fs::create_directories(folder);
  const fs::path library = folder / ("hang" + std::string(host::kPluginSuffix));
  fs::copy_file(built::fixturePath("hostileplugin"), library);
  for (const Case& c : cases) {
    const std::string what = std::string(c.command) + " " + sigabbrev_np(c.signal);
    fs::remove_all(temporary);
    fs::create_directories(temporary);
    std::vector<std::string> args{c.command};
    if (std::string(c.command) == "info") args.push_back(library.string());
    else args.insert(args.end(), {"--plugin-dir", folder.string()});
    Started s;
    start(s, args, dir / "output.txt",
          {{"HOSTILE_PLUGIN_IDENTITY", "hang"}, {"TMPDIR", temporary.string()}});
    for (int k = 0; k < 2000 && !hasAChild(s.pid); ++k) tool::sleepMilliseconds(10);
    ASSERT_TRUE(hasAChild(s.pid)) << what << ": " << readFile(dir / "output.txt");
    tool::sleepMilliseconds(100);  // the watcher's handlers follow the child's start
    kill(c.wholeGroup ? -s.pid : s.pid, c.signal);
    const int status = s.wait(30);
    ASSERT_NE(status, -1) << what << ": plughost did not end";
    const std::string said = readFile(dir / "output.txt");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << what << ": wait status " << status << ": " << said;
    EXPECT_NE(said.find("plughost: the " + std::string(c.command) + " was interrupted (SIG" +
                        sigabbrev_np(c.signal) + ")"),
              std::string::npos)
        << what << ": " << said;
    EXPECT_EQ(filesIn(temporary), std::vector<std::string>{}) << what;
  }
}

// validate's checks running now: its children started as "__validate-check".
std::vector<pid_t> checksOf(pid_t validate) {
  std::vector<pid_t> checks;
  for (const pid_t child : childrenOf(validate)) {
    const std::string args = readFile(fs::path("/proc") / std::to_string(child) / "cmdline");
    if (args.find(std::string("\0") + validate::kChildArgument + '\0') != std::string::npos)
      checks.push_back(child);
  }
  return checks;
}

// Whether the process runs: neither gone nor ended and waiting to be reaped
// (this test program may have adopted it, as a watcher adopts orphans).
bool processRuns(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Each check runs in a process group of its own, which neither a signal to
// validate nor one to its job reaches: interrupted, validate ends the
// checks itself (a hanging one would run on until its own time limit, an
// hour here) and removes their report files, then ends by the signal.
TEST(InterruptedValidate, EndsTheChecksStillRunningAndLeavesNoTemporaryFile) {
  REQUIRE_PLUGINS("faulty_hang");
  const struct Case {
    int signal;
    bool wholeGroup;
    const char* what;
  } cases[] = {
      {SIGINT, true, "Ctrl+C in a terminal"},
      {SIGTERM, false, "SIGTERM (timeout, kill)"},
      {SIGHUP, false, "SIGHUP (the terminal closed)"},
  };
  const fs::path dir = scratch();
  const fs::path temporary = dir / "tmp";
  for (const Case& c : cases) {
    fs::remove_all(temporary);
    fs::create_directories(temporary);
    Started s;
    start(s, {"validate", "--jobs", "2", "--timeout", "3600", fixture("faulty_hang")},
          dir / "output.txt", {{"TMPDIR", temporary.string()}});
    // Two checks at once, past those that do not hang.
    std::vector<pid_t> checks;
    for (int k = 0; k < 2000 && checks.size() < 2; ++k) {
      tool::sleepMilliseconds(10);
      if (readFile(dir / "output.txt").find("abi.plug-words") != std::string::npos)
        checks = checksOf(s.pid);
    }
    ASSERT_EQ(checks.size(), 2u) << c.what << ": " << readFile(dir / "output.txt");
    kill(c.wholeGroup ? -s.pid : s.pid, c.signal);
    const int status = s.wait(30);
    ASSERT_NE(status, -1) << c.what << ": validate did not end";
    const std::string said = readFile(dir / "output.txt");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << c.what << ": wait status " << status << ": " << said;
    EXPECT_NE(
        said.find("plughost: validate was interrupted (SIG" + std::string(sigabbrev_np(c.signal)) +
                  "); the checks still running were ended"),
        std::string::npos)
        << c.what << ": " << said;
    for (pid_t check : checks) {
      EXPECT_FALSE(processRuns(check)) << c.what << ": check " << check << " still runs";
      kill(-check, SIGKILL);  // never left to spin
    }
    EXPECT_EQ(filesIn(temporary), std::vector<std::string>{}) << c.what;
  }
}

// Ended outright (SIGKILL), validate can end nothing itself: its checks
// end with it all the same, rather than spin on until their own time limit.
TEST(InterruptedValidate, KilledOutrightItsChecksEndWithIt) {
  REQUIRE_PLUGINS("faulty_hang");
  const fs::path dir = scratch();
  fs::create_directories(dir / "tmp");
  Started s;
  start(s, {"validate", "--jobs", "2", "--timeout", "3600", fixture("faulty_hang")},
        dir / "output.txt", {{"TMPDIR", (dir / "tmp").string()}});
  std::vector<pid_t> checks;
  for (int k = 0; k < 2000 && checks.size() < 2; ++k) {
    tool::sleepMilliseconds(10);
    if (readFile(dir / "output.txt").find("abi.plug-words") != std::string::npos)
      checks = checksOf(s.pid);
  }
  ASSERT_EQ(checks.size(), 2u) << readFile(dir / "output.txt");
  // Each check asks to end with validate as it starts; once it has said
  // where it is in its report file, it has asked.
  auto bothReporting = [&] {
    int reporting = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir / "tmp", ec), end; !ec && it != end; it.increment(ec))
      reporting += fs::file_size(it->path(), ec) > 0 ? 1 : 0;
    return reporting >= 2;
  };
  for (int k = 0; k < 2000 && !bothReporting(); ++k) tool::sleepMilliseconds(5);
  ASSERT_TRUE(bothReporting()) << readFile(dir / "output.txt");
  kill(s.pid, SIGKILL);
  ASSERT_NE(s.wait(30), -1) << "validate did not end";
  for (pid_t check : checks) {
    bool runs = true;
    for (int k = 0; k < 500 && runs; ++k) {
      runs = processRuns(check);
      if (runs) tool::sleepMilliseconds(10);
    }
    EXPECT_FALSE(runs) << "check " << check << " still runs";
    kill(-check, SIGKILL);  // never left to spin
  }
}

// ------------------------------------------------------------- a terminal

// plughost on a terminal of its own (a pseudo-terminal, its session's
// controlling terminal, plughost in the foreground), set up as `stty` leaves
// it; what it writes there is read and kept.
struct OnTerminal {
  int master = -1;
  Started program;
  std::string shown;

  OnTerminal(const std::vector<std::string>& args, bool tostop) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const std::string slave = ptsname(master);
    std::vector<std::string> all{plughostProgram()};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);
      ioctl(tty, TIOCSCTTY, 0);
      termios t{};
      tcgetattr(tty, &t);
      if (tostop) t.c_lflag |= TOSTOP;
      tcsetattr(tty, TCSANOW, &t);
      defaultSignals();
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      std::vector<char*> argv;
      for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    program.pid = pid;
  }
  ~OnTerminal() {
    if (master >= 0) close(master);
  }
  // Reads what is shown until plughost ends; its wait status, or -1 if it
  // has not ended after `seconds`.
  int wait(double seconds) {
    const double until = tool::secondsNow() + seconds;
    while (tool::secondsNow() < until) {
      read(0);
      int status = 0;
      if (waitpid(program.pid, &status, WNOHANG) == program.pid) {
        program.pid = -1;
        read(50);
        return status;
      }
    }
    return -1;
  }
  void read(int ms) {
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
      char text[4096];
      const ssize_t n = ::read(master, text, sizeof text);
      if (n <= 0) break;
      shown.append(text, static_cast<size_t>(n));
    }
    if (ms == 0) tool::sleepMilliseconds(5);
  }
  void type(char c) { (void)::write(master, &c, 1); }
};

std::string shortPatch() {
  return R"({"libraries": {"oscillator": "unisonosc"},
    "modules": [{"name": "osc", "library": "oscillator"}],
    "transport": {"length": 0.5},
    "outputs": {"wav": [{"file": "osc.wav", "signals": ["osc.Output"]}]}})";
}

TEST(RenderOnATerminal, WritesItsProgressWithTostopSetAndEnds) {
  REQUIRE_PLUGINS("unisonosc");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "short.json", shortPatch());
  for (bool tostop : {false, true}) {
    OnTerminal t({"render", patch, "-o", dir.string()}, tostop);
    ASSERT_GE(t.master, 0);
    const int status = t.wait(30);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "tostop " << tostop << ": wait status " << status << ": " << t.shown;
    EXPECT_NE(t.shown.find("wrote "), std::string::npos) << "tostop " << tostop << ": " << t.shown;
  }
}

TEST(RenderOnATerminal, CtrlCEndsItAsInterruptedWithNoTemporaryLeft) {
  REQUIRE_PLUGINS("unisonosc");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "long.json", longPatch());
  const fs::path out = dir / "out";
  fs::create_directories(out);
  OnTerminal t({"render", patch, "-o", out.string()}, true);
  ASSERT_GE(t.master, 0);
  for (int k = 0; k < 2000 && !holdsATemporary(out); ++k) t.read(10);
  ASSERT_TRUE(holdsATemporary(out)) << t.shown;
  t.type('\x03');  // the terminal's interrupt character
  const int status = t.wait(30);
  ASSERT_NE(status, -1) << "plughost did not end: " << t.shown;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
      << "wait status " << status << ": " << t.shown;
  tool::sleepMilliseconds(50);
  EXPECT_EQ(filesIn(out), std::vector<std::string>{}) << t.shown;
}

// The checks, each in a process group of its own, are no part of the
// terminal's foreground job: Ctrl+C there reaches validate alone, which ends
// them.
TEST(ValidateOnATerminal, CtrlCEndsTheChecksAndLeavesNoTemporaryFile) {
  REQUIRE_PLUGINS("faulty_hang");
  const fs::path temporary = scratch() / "tmp";
  fs::create_directories(temporary);
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  setenv("TMPDIR", temporary.c_str(), 1);  // the started validate's, through the fork
  OnTerminal t({"validate", "--jobs", "2", "--timeout", "3600", fixture("faulty_hang")}, false);
  if (saved) setenv("TMPDIR", previous.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_GE(t.master, 0);
  std::vector<pid_t> checks;
  for (int k = 0; k < 2000 && checks.size() < 2; ++k) {
    t.read(10);
    if (t.shown.find("abi.plug-words") != std::string::npos) checks = checksOf(t.program.pid);
  }
  ASSERT_EQ(checks.size(), 2u) << t.shown;
  t.type('\x03');
  const int status = t.wait(30);
  ASSERT_NE(status, -1) << "validate did not end: " << t.shown;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
      << "wait status " << status << ": " << t.shown;
  for (pid_t check : checks) {
    EXPECT_FALSE(processRuns(check)) << "check " << check << " still runs";
    kill(-check, SIGKILL);  // never left to spin
  }
  EXPECT_EQ(filesIn(temporary), std::vector<std::string>{}) << t.shown;
}

#else

template <typename Function>
Function* wineFunction(const char* dll, const char* name) {
  const HMODULE module = GetModuleHandleA(dll);
  return module ? reinterpret_cast<Function*>(
                      reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                : nullptr;
}

bool underWine() { return wineFunction<void()>("ntdll.dll", "wine_get_version") != nullptr; }

// Under wine each Windows process is a Linux process, whose /proc is
// Z:\\proc (or wherever wine shows it).
fs::path linuxProc() {
  using DosName = WCHAR*(const char*);
  fs::path proc = "Z:\\proc";
  if (auto* dosName = wineFunction<DosName>("kernel32.dll", "wine_get_dos_file_name")) {
    if (WCHAR* name = dosName("/proc")) {
      proc = fs::path(name);
      HeapFree(GetProcessHeap(), 0, name);
    }
  }
  return proc;
}

// Whether that Linux process still runs (not ended, nor a zombie).
bool linuxProcessRuns(long pid) {
  const std::string stat = readFile(linuxProc() / std::to_string(pid) / "stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Its command line is what /proc shows. The Linux process ids of those whose
// second argument is `second` and which name `file` among the rest; the
// arguments of the first in `found`.
std::vector<long> linuxProcessesOf(const std::string& second, const std::string& file,
                                   std::vector<std::string>* found = nullptr) {
  std::vector<long> pids;
  const fs::path proc = linuxProc();
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::vector<std::string> args;
    std::string arg;
    for (char c : readFile(it->path() / "cmdline")) {
      if (c != '\0') {
        arg.push_back(c);
        continue;
      }
      args.push_back(arg);
      arg.clear();
    }
    if (args.size() > 2 && args[1] == second &&
        std::find(args.begin(), args.end(), file) != args.end()) {
      if (found && pids.empty()) *found = args;
      pids.push_back(std::stol(id));
    }
  }
  return pids;
}

// The first of them, or 0.
long linuxProcessOf(const std::string& second, const std::string& file,
                    std::vector<std::string>* found = nullptr) {
  const std::vector<long> pids = linuxProcessesOf(second, file, found);
  return pids.empty() ? 0 : pids.front();
}

// Sends a Linux signal ("TERM") to a Linux process, through wine's own way
// of starting a Linux program; whether `kill` said it was sent.
bool sendLinuxSignal(long pid, const std::string& signal) {
  using Spawn = int(char* const argv[], int wait);
  auto* spawn = wineFunction<Spawn>("ntdll.dll", "__wine_unix_spawnvp");
  if (spawn == nullptr) return false;
  std::string command = "kill -s " + signal + " " + std::to_string(pid);
  std::string shell = "/bin/sh", dashC = "-c";
  char* const argv[] = {shell.data(), dashC.data(), command.data(), nullptr};
  return spawn(argv, 1) == 0;
}

// A started plughost, its output in a file; ended if it still runs.
struct Started {
  PROCESS_INFORMATION info{};
  ~Started() {
    if (info.hProcess == nullptr) return;
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hProcess);
  }
  // Its exit code once it has ended, or -1 after `seconds`.
  long long wait(double seconds) {
    if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    return code;
  }
};

// plughost run as a console program is run: its own standard streams, no job
// of the test's around it, so that what it leaves is its own doing.
bool start(Started& s, const std::string& commandLine, const fs::path& output) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE file =
      CreateFileA(output.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = startup.hStdError = file;
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  const BOOL started = CreateProcessA(plughostProgram().c_str(), line.data(), nullptr, nullptr,
                                      TRUE, 0, nullptr, nullptr, &startup, &s.info);
  CloseHandle(file);
  if (!started) return false;
  CloseHandle(s.info.hThread);
  return true;
}

TEST(InterruptedRender, EndedOutrightItLeavesNoTemporaryAndTheFinalFilesAsTheyWere) {
  REQUIRE_PLUGINS("unisonosc");
  const struct Case {
    const char* signal;  // a Linux signal to the wine process, or null: TerminateProcess
    bool toTheChildToo;  // and to the watched child's, as a console gives Ctrl+C to both
    bool interrupted;    // it ends itself as interrupted by Ctrl+C
    const char* what;
  } cases[] = {
      {nullptr, false, false, "TerminateProcess (taskkill /F)"},
      {"TERM", false, false, "SIGTERM to the wine process"},
      {"KILL", false, false, "SIGKILL to the wine process"},
      {"INT", false, true, "SIGINT to the wine process (Ctrl+C to plughost alone)"},
      {"INT", true, true, "SIGINT to both wine processes (Ctrl+C at the console)"},
  };
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "long.json", longPatch());
  const fs::path out = dir / "out";
  for (const Case& c : cases) {
    if (c.signal != nullptr && !underWine()) continue;
    fs::remove_all(out);
    fs::create_directories(out);
    writeFile(out / "keep.me", "not the render's");
    writeFile(out / "osc.wav", "the last render's");
    Started s;
    ASSERT_TRUE(start(s, "plughost render \"" + patch + "\" -q -o \"" + out.string() + "\"",
                      dir / "output.txt"))
        << c.what;
    bool writing = false;
    for (int k = 0; k < 2000 && !writing; ++k) {
      writing = holdsATemporary(out);
      if (!writing) tool::sleepMilliseconds(10);
    }
    ASSERT_TRUE(writing) << c.what << ": " << readFile(dir / "output.txt");
    // Under wine: the two processes, and the file the watcher shares with its
    // child (the child's third argument).
    std::vector<std::string> childArgs;
    const long pid = underWine() ? linuxProcessOf("render", patch) : 0;
    const long child =
        underWine() ? linuxProcessOf(plughost::kRenderChildArgument, patch, &childArgs) : 0;
    if (underWine()) {
      ASSERT_GT(pid, 0) << c.what << ": no process with the command line \"plughost render\"";
      ASSERT_GT(child, 0) << c.what << ": no watched child";
      ASSERT_TRUE(fs::exists(childArgs[2])) << c.what << ": " << childArgs[2];
    }
    if (c.signal == nullptr) {
      ASSERT_TRUE(TerminateProcess(s.info.hProcess, 1)) << c.what;
    } else {
      // The child first, a moment before: the child leaves Ctrl+C to its
      // watcher, which must not find it ended and call that a failure.
      if (c.toTheChildToo) {
        ASSERT_TRUE(sendLinuxSignal(child, c.signal)) << c.what;
        tool::sleepMilliseconds(200);
      }
      ASSERT_TRUE(sendLinuxSignal(pid, c.signal)) << c.what;
    }
    const long long code = s.wait(30);
    ASSERT_NE(code, -1) << c.what << ": plughost did not end";
    const std::string said = readFile(dir / "output.txt");
    if (c.interrupted) {
      EXPECT_EQ(code, 0xC000013ALL) << c.what << ": " << said;
      EXPECT_NE(said.find("plughost: the render was interrupted (Ctrl+C); the files it had not "
                          "finished were removed"),
                std::string::npos)
          << c.what << ": " << said;
    }
    // The watched child ends with its watcher's job; what it wrote goes with
    // its last handle.
    std::vector<std::string> left;
    for (int k = 0; k < 1000; ++k) {
      left = filesIn(out);
      if (left.size() == 2) break;
      tool::sleepMilliseconds(10);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"keep.me", "osc.wav"})) << c.what << ": " << said;
    EXPECT_EQ(readFile(out / "osc.wav"), "the last render's") << c.what;
    if (!childArgs.empty()) {
      EXPECT_FALSE(fs::exists(childArgs[2])) << c.what << ": " << childArgs[2];
    }
  }
}

// Ctrl+C reaches validate and every check on its console; the checks leave
// it to validate, which ends them (their jobs) and removes their report
// files, then ends as Ctrl+C ends a console program.
TEST(InterruptedValidate, CtrlCEndsTheChecksAndLeavesNoTemporaryFile) {
  REQUIRE_PLUGINS("faulty_hang");
  if (!underWine()) GTEST_SKIP() << "Ctrl+C is sent here as wine takes it: SIGINT";
  const struct Case {
    bool toTheChecksToo;  // as a console gives Ctrl+C to every process on it
    const char* what;
  } cases[] = {
      {false, "SIGINT to the wine process (Ctrl+C to validate alone)"},
      {true, "SIGINT to every wine process (Ctrl+C at the console)"},
  };
  const fs::path dir = scratch();
  const fs::path temporary = dir / "tmp";
  const std::string library = fixture("faulty_hang");
  for (const Case& c : cases) {
    fs::remove_all(temporary);
    fs::create_directories(temporary);
    // The temporary folder the started plughost takes (GetTempPath).
    char saved[2][MAX_PATH] = {};
    const char* names[] = {"TMP", "TEMP"};
    for (int k = 0; k < 2; ++k) {
      GetEnvironmentVariableA(names[k], saved[k], MAX_PATH);
      SetEnvironmentVariableA(names[k], temporary.string().c_str());
    }
    Started s;
    const bool started = start(s, "plughost validate --jobs 2 --timeout 3600 \"" + library + "\"",
                               dir / "output.txt");
    for (int k = 0; k < 2; ++k) SetEnvironmentVariableA(names[k], saved[k][0] ? saved[k] : nullptr);
    ASSERT_TRUE(started) << c.what;
    std::vector<long> checks;
    for (int k = 0; k < 3000 && checks.size() < 2; ++k) {
      tool::sleepMilliseconds(10);
      if (readFile(dir / "output.txt").find("abi.plug-words") != std::string::npos)
        checks = linuxProcessesOf(validate::kChildArgument, fs::absolute(library).string());
    }
    ASSERT_EQ(checks.size(), 2u) << c.what << ": " << readFile(dir / "output.txt");
    const long pid = linuxProcessOf("validate", library);
    ASSERT_GT(pid, 0) << c.what << ": no process with the command line \"plughost validate\"";
    if (c.toTheChecksToo) {
      for (long check : checks) {
        ASSERT_TRUE(sendLinuxSignal(check, "INT")) << c.what;
      }
      tool::sleepMilliseconds(200);
    }
    ASSERT_TRUE(sendLinuxSignal(pid, "INT")) << c.what;
    const long long code = s.wait(30);
    ASSERT_NE(code, -1) << c.what << ": validate did not end";
    const std::string said = readFile(dir / "output.txt");
    EXPECT_EQ(code, 0xC000013ALL) << c.what << ": " << said;
    EXPECT_NE(said.find("plughost: validate was interrupted (Ctrl+C); the checks still running "
                        "were ended"),
              std::string::npos)
        << c.what << ": " << said;
    EXPECT_EQ(said.find("FAIL"), std::string::npos) << c.what << ": " << said;
    for (long check : checks) {
      bool runs = true;
      for (int k = 0; k < 500 && runs; ++k) {
        runs = linuxProcessRuns(check);
        if (runs) tool::sleepMilliseconds(10);
      }
      EXPECT_FALSE(runs) << c.what << ": check " << check << " still runs";
    }
    EXPECT_EQ(filesIn(temporary), std::vector<std::string>{}) << c.what;
  }
}

// list reads each library in a watched child; Ctrl+C while one hangs ends
// list as interrupted, with no further library read and no entry listed.
TEST(InterruptedList, CtrlCEndsItAsInterruptedAndNoFurtherLibraryIsRead) {
  REQUIRE_PLUGINS("hostileplugin", "unisonosc");
  if (!underWine()) GTEST_SKIP() << "Ctrl+C is sent as wine's SIGINT";
  const fs::path dir = scratch();
  const fs::path folder = dir / "plugins";
  fs::create_directories(folder);
  const std::string suffix = host::kPluginSuffix;
  fs::copy_file(built::fixturePath("hostileplugin"), folder / ("a_hangs" + suffix));
  fs::copy_file(host::pluginPath("unisonosc"), folder / ("b_good" + suffix));
  const std::string plugins = folder.generic_string();
  _putenv_s("HOSTILE_PLUGIN_IDENTITY", "hang");
  Started s;
  const bool started =
      start(s, "plughost list --timeout 0 --plugin-dir \"" + plugins + "\"", dir / "output.txt");
  _putenv_s("HOSTILE_PLUGIN_IDENTITY", "");
  ASSERT_TRUE(started);
  long child = 0;
  for (int k = 0; k < 1000 && child == 0; ++k) {
    child = linuxProcessOf(plughost::kRenderChildArgument, plugins);
    if (child == 0) tool::sleepMilliseconds(10);
  }
  ASSERT_GT(child, 0) << readFile(dir / "output.txt");
  tool::sleepMilliseconds(500);  // it reads the first library, which hangs
  const long pid = linuxProcessOf("list", plugins);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(sendLinuxSignal(pid, "INT"));
  const long long code = s.wait(30);
  ASSERT_NE(code, -1) << "list did not end";
  const std::string said = readFile(dir / "output.txt");
  EXPECT_EQ(code, 0xC000013ALL) << said;
  EXPECT_NE(said.find("plughost: the list was interrupted (Ctrl+C)"), std::string::npos) << said;
  EXPECT_EQ(said.find("b_good"), std::string::npos) << said;
}

#endif

}  // namespace
