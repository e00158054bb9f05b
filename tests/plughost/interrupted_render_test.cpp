// A render that is interrupted (Ctrl+C, SIGTERM, SIGHUP) ends by that signal
// and leaves no temporary file behind; a render in a terminal behaves as any
// program does there (job control, `stty tostop`). Natively only: these are
// POSIX signals and terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/plughost/plughost_program.h"
#include "tests/plughost/plughost_run.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

using namespace plughost_test;

namespace {

#if !defined(_WIN32)

// Long enough that it is still running when it is interrupted.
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

void start(Started& s, const std::vector<std::string>& args, const fs::path& output) {
  std::vector<std::string> all{plughostProgram()};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    defaultSignals();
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
  } cases[] = {
      {SIGINT, true, "Ctrl+C in a terminal"},          {SIGINT, false, "SIGINT to plughost alone"},
      {SIGTERM, false, "SIGTERM (timeout, kill)"},     {SIGTERM, true, "SIGTERM to the job"},
      {SIGHUP, false, "SIGHUP (the terminal closed)"},
  };
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "long.json", longPatch());
  const fs::path out = dir / "out";
  for (const Case& c : cases) {
    fs::remove_all(out);
    fs::create_directories(out);
    writeFile(out / "keep.me", "not the render's");
    Started s;
    start(s, {"render", patch, "-q", "-o", out.string()}, dir / "output.txt");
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

#else

TEST(InterruptedRender, EndsByTheSignalAndRemovesEveryTemporaryFile) {
  GTEST_SKIP() << "POSIX signals and terminals: the native build's test";
}

#endif

}  // namespace
