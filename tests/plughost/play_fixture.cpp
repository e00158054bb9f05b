/*
 * Runs the program under test as a child process and inspects what it leaves behind: output files,
 * an exit status and the pixels of its window. One description of the program, built on first use,
 * decides between a native and a wine run, and the command lines, environments and time limits
 * follow from it. A run forks into a process group of its own, is polled until it ends or its time
 * is up, and is then read back from its files. Window helpers go through shell commands that
 * inherit DISPLAY, so the virtual display has to be set up before them. Pictures from PNG files
 * and from window dumps are brought to one pixel format so that they can be compared directly.
 */
#include "tests/plughost/play_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace play_test {

using Clock = std::chrono::steady_clock;

namespace {

// The shell looks the name up on PATH and its exit status gives the answer. The name goes into the
// command unquoted, so pass plain program names only.
bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// ---- the program under test -------------------------------------------

const Plughost& tested() {
  // Initialised once, at the first call: later changes to the environment variable or the working
  // directory have no effect on the command. An empty variable counts as unset.
  static const Plughost p = [] {
    Plughost p;
    const char* windows = std::getenv("PLUGHOST_WINDOWS_BUILD");
    if (windows && *windows) {
      p.wine = true;
      p.command = {std::string(PLAY_TEST_SOURCE_DIR) + "/scripts/wine-run",
                   std::string(windows) + "/bin/plughost.exe"};
      p.winePrefix = std::string(windows) + "/play-wineprefix";
    } else {
      p.command = {fs::absolute("plughost").string()};
    }
    return p;
  }();
  return p;
}

double startSeconds() { return tested().wine ? 90.0 : 20.0; }

// ---- child processes ----------------------------------------------------

bool Child::running() {
  // Reaps the child as a side effect. Once it has ended, pid is -1, so later calls return false at
  // once and neither waitExit nor the destructor signals a number the system may have given to
  // another process.
  if (pid < 0) return false;
  int s = 0;
  if (waitpid(pid, &s, WNOHANG) != pid) return true;
  // A death by signal is reported the way shells do it: SIGKILL, 9, becomes 137.
  status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  pid = -1;
  return false;
}

bool Child::waitExit(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (running()) {
    if (Clock::now() > until) {
      // The negative number signals the whole group, so processes the child started in it end too,
      // such as those behind a launcher script. The status stays -1 on this path.
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A test that returns early, on a failed assertion for instance, leaves no process running and no
// zombie.
Child::~Child() {
  if (pid > 0) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

void spawn(Child& child, const std::vector<std::string>& argv, const fs::path& out,
           const fs::path& err, const std::vector<std::string>& environment) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Started as a shell starts a program in the foreground: a test program
    // run in the background inherits SIGINT ignored, which play keeps.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    // A signal mask survives exec, so signals blocked in the test program would stay blocked in
    // the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // putenv keeps the pointer instead of copying, which works because the strings outlive the
    // exec. A later entry replaces an earlier one of the same name.
    for (const std::string& kv : environment) putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if exec failed. _exit skips the exit handlers and stdio buffers copied from the
    // test program, which exit would run and flush a second time.
    _exit(127);
  }
  // Parent and child both set the group, as either may run first after the fork; the group then
  // exists before anyone calls kill(-pid).
  setpgid(pid, pid);
  child.pid = pid;
}

// A file that cannot be opened reads as an empty string, so pollers may call this before the file
// exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitForText(const fs::path& file, const std::string& text, Child& child, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until && child.running()) {
    if (readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char b[4096];
    // Appended by count, not as a C string: window dumps come through here and contain zero bytes.
    for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
    pclose(p);
  }
  return out;
}

long long playedSamples(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("played [0-9.]+ s \\(([0-9]+) samples"))) return -1;
  return std::stoll(m[1]);
}

std::vector<std::string> childEnvironment() {
  if (!tested().wine) return {};
  return {"WINEPREFIX=" + tested().winePrefix};
}

// Under the leak sanitizer (the sanitize build) the blocks that the
// system's libraries behind SDL's windows (D-Bus, the X and GL drivers)
// keep until exit are not plughost's leaks; runs without windows are
// checked in full.
std::vector<std::string> windowedEnvironment() {
  std::vector<std::string> e = childEnvironment();
  e.push_back("ASAN_OPTIONS=detect_leaks=0");
  return e;
}

std::vector<std::string> environmentWithoutDisplay() {
  // An empty DISPLAY overrides the one the virtual display exported to this process.
  std::vector<std::string> e{"DISPLAY="};
  if (tested().wine) e.push_back("WINEPREFIX=" + tested().winePrefix + "-without-display");
  return e;
}

std::vector<std::string> plughostCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = tested().command;
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Ran runPlughost(const std::vector<std::string>& args, const fs::path& dir, double seconds,
                std::vector<std::string> given) {
  const std::vector<std::string> argv = plughostCommand(args);
  // Set in this order, the given ones last.
  std::vector<std::string> environment = childEnvironment();
  // Under wine, environmentWithoutDisplay() makes WINEPREFIX appear twice in this list, and its
  // own prefix wins by coming second.
  environment.insert(environment.end(), given.begin(), given.end());
  Child child;
  spawn(child, argv, dir / "run.out", dir / "run.err", environment);
  Ran r;
  // A run killed for taking too long keeps status -1, which no exit status equals; its output up
  // to then is still read.
  if (child.waitExit(seconds)) r.status = child.status;
  r.out = readFile(dir / "run.out");
  r.err = readFile(dir / "run.err");
  return r;
}

fs::path scratch(const std::string& name) {
  // The process id keeps test programs running at the same time out of each other's folders.
  const fs::path dir =
      fs::temp_directory_path() / ("plughost_play_test-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

fs::path scratch() {
  // Null outside a running test, so suite-wide set-up has to use the overload that takes a name.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  // A parameterised test's name holds a "/".
  std::string name = info->name();
  std::replace(name.begin(), name.end(), '/', '-');
  return scratch(name);
}

// ---- the virtual display ---------------------------------------------------

void VirtualDisplay::SetUp() {
  if (!have("Xvfb") || !have("xdotool") || !have("xwd")) {
    why_ = "Xvfb, xdotool and xwd are needed (scripts/setup installs them)";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server starts afresh whenever its last
    // client leaves, so a window found between two xdotool calls could
    // name a window of the server before (BadWindow under load).
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy of the write end closed, the read below sees end of file if the server
  // exits without reporting a number, rather than waiting out the timeout.
  close(fds[1]);
  server_ = pid;
  std::string number;
  // The server writes its display number and a newline: "99\n" becomes ":99". The 20 s limit
  // applies to each byte.
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    why_ = "Xvfb did not start";
    return;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  if (tested().wine) {
    // A wine prefix of the play tests' own: its desktop lives on this display.
    shell("mkdir -p '" + tested().winePrefix + "'; WINEPREFIX='" + tested().winePrefix +
          "' wineserver -k 2>/dev/null");
  }
  ready_ = true;
}

void VirtualDisplay::TearDown() {
  // Stopped while the display still exists, as the prefix's desktop lives on it.
  if (tested().wine) shell("WINEPREFIX='" + tested().winePrefix + "' wineserver -k 2>/dev/null");
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
}

// ---- pictures ------------------------------------------------------------

std::optional<Picture> readPng(const fs::path& path) {
  int w = 0, h = 0, n = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!data) return std::nullopt;
  Picture p{w, h, {}};
  for (int k = 0; k < w * h; ++k)
    p.pixels.push_back((uint32_t{data[3 * k]} << 16) | (uint32_t{data[3 * k + 1]} << 8) |
                       data[3 * k + 2]);
  stbi_image_free(data);
  return p;
}

// A header of big-endian words, the window name, the colour map, then the
// rows of 3- or 4-byte pixels (rows may be padded beyond the pixels).
std::optional<Picture> readXwd(const std::string& bytes) {
  // Words beyond the end read as 0, so an empty or cut-off header fails the format check below
  // instead of being read out of bounds.
  auto word = [&](size_t k) -> uint32_t {
    if (bytes.size() < 4 * k + 4) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * k;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  };
  const uint32_t headerSize = word(0), format = word(2), width = word(4), height = word(5),
                 byteOrder = word(7), bitsPerPixel = word(11), bytesPerLine = word(12),
                 colours = word(19);
  if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 ||
      width > 4096 || height > 4096)
    return std::nullopt;
  const uint32_t stride = bitsPerPixel / 8;
  if (bytesPerLine < stride * width) return std::nullopt;
  const size_t start = headerSize + size_t{colours} * 12;
  // Together with the stride check this keeps the pixel loop within the bytes. For 70 x 40 at 32
  // bits, a row needs at least 280 bytes and the rows at least 11200.
  if (bytes.size() < start + size_t{bytesPerLine} * height) return std::nullopt;
  Picture p{static_cast<int>(width), static_cast<int>(height), {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + start +
                      size_t{y} * bytesPerLine + stride * x;
      // With byte order 0 blue comes first. Otherwise the colour is the last three bytes, which
      // skips the leading pad byte of a 4-byte pixel.
      const uint32_t v =
          byteOrder == 0
              ? (uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0])
              : (uint32_t{b[stride - 3]} << 16 | uint32_t{b[stride - 2]} << 8 | b[stride - 1]);
      p.pixels.push_back(v);
    }
  return p;
}

int differingPixels(const Picture& a, const Picture& b) {
  // One more than the larger area, so a size mismatch exceeds even a tolerance of every pixel: 70
  // x 40 against 80 x 40 gives 3201.
  if (a.width != b.width || a.height != b.height)
    return std::max(a.width * a.height, b.width * b.height) + 1;
  int n = 0;
  for (size_t k = 0; k < a.pixels.size(); ++k) n += a.pixels[k] != b.pixels[k];
  return n;
}

// ---- the window ------------------------------------------------------------

std::string xdotool(const std::string& args) { return shell("xdotool " + args + " 2>/dev/null"); }

std::string findWindow(Child& child, const std::string& title, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until && child.running()) {
    // xdotool takes the name as a regular expression, anchored at the start only. Special
    // characters in the title act as such, and the first match is used.
    std::istringstream ids(xdotool("search --onlyvisible --name '^" + title + "'"));
    std::string id;
    if (ids >> id) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

std::optional<Picture> screenshot(const std::string& window) {
  return readXwd(shell("xwd -silent -id " + window));
}

int waitForPicture(Child& child, const std::string& window, const Picture& want, int tolerance,
                   double seconds, std::string* sizes) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  // Returned unchanged if no screenshot ever succeeds; for a 70 x 40 picture that is 2801, above
  // any count of differing pixels.
  int last = want.width * want.height + 1;
  while (Clock::now() < until && child.running()) {
    if (const auto shot = screenshot(window)) {
      last = differingPixels(*shot, want);
      if (last <= tolerance) return last;
      if (sizes)
        *sizes = "the window is " + std::to_string(shot->width) + " x " +
                 std::to_string(shot->height) + ", the off-screen paint " +
                 std::to_string(want.width) + " x " + std::to_string(want.height);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

void drag(const std::string& window, int x, int y, int pixels, const std::string& key) {
  // Screen y grows downwards, so 3 pixels up become three moves of -1. The "--" keeps xdotool from
  // taking -1 as an option.
  std::string moves;
  for (int k = 0; k < std::abs(pixels); ++k)
    moves += pixels > 0 ? " mousemove_relative -- 0 -1" : " mousemove_relative -- 0 1";
  const std::string down = key.empty() ? "" : " keydown " + key;
  const std::string up = key.empty() ? "" : " keyup " + key;
  // The key goes down before the press and up after the release, so it is held for the whole drag.
  xdotool(down.substr(down.empty() ? 0 : 1) + " mousemove --window " + window + " " +
          std::to_string(x) + " " + std::to_string(y) + " mousedown 1" + moves + " mouseup 1" + up);
}

// ---- the patch -------------------------------------------------------------

std::string patchWith(const std::string& store, int width, int height) {
  // The store text lands inside a JSON string unescaped, so quotes or backslashes in it must
  // arrive already escaped.
  return R"({"libraries": {"osc": "unisonosc", "editor": "matrixpanel", "mixer": "matrixmixer"},
    "modules": [{"name": "osc", "library": "osc", "pins": {"Pitch": 5}},
                {"name": "editor", "library": "editor", "panelSize": [)" +
         std::to_string(width) + ", " + std::to_string(height) + R"(],
                 "pins": {"# Sources": 2, "# Targets": 4, "Matrix Value Store": ")" +
         store + R"("}},
                {"name": "mixer", "library": "mixer"}],
    "wires": [{"from": "osc.Output", "to": "mixer.Source 1"}, {"from": "osc.Output", "to": "mixer.Source 2"},
              {"from": "editor.Matrix Values", "to": "mixer.Matrix Array In"}],
    "transport": {"sampleRate": 44100, "blockSize": 256, "length": 1},
    "outputs": {"wav": [{"file": "mix.wav", "signals": ["mixer.Target 1", "mixer.Target 2", "osc.Output"]}],
                "panels": {"editor": "editor.png"}}})";
}

}  // namespace play_test
