// What the play tests share. They meet plughost play as a user does, on a
// virtual X server of their own: the program under test (the native
// plughost, or the windows one under wine when PLUGHOST_WINDOWS_BUILD names a
// windows build, with a wine prefix of its own so that no other wine
// program's desktop is borrowed), its runs as child processes, the display,
// and the panel's window seen through xwd and driven with xdotool.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace play_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// ---- the program under test -------------------------------------------

struct Plughost {
  std::vector<std::string> command;  // the program and the arguments before the command's
  bool wine = false;
  std::string winePrefix;
};

const Plughost& tested();
// The command line that runs the program under test with `args`.
std::vector<std::string> plughostCommand(const std::vector<std::string>& args);

// Seconds plughost may take to open its first window (wine starts slowly).
double startSeconds();

// ---- child processes ----------------------------------------------------

// A child in a process group of its own, its output in files.
struct Child {
  pid_t pid = -1;
  int status = -1;  // exit status once it has ended

  bool running();
  // Waits for the end; after `seconds` kills the group and fails.
  bool waitExit(double seconds);
  ~Child();
};

void spawn(Child& child, const std::vector<std::string>& argv, const fs::path& out,
           const fs::path& err, const std::vector<std::string>& environment = {});

std::string readFile(const fs::path& path);
// Polls `file` until it holds `text` while `child` runs; whether it came.
bool waitForText(const fs::path& file, const std::string& text, Child& child, double seconds);
// Runs a shell command; its standard output.
std::string shell(const std::string& command);
// The samples play says it played ("played 1.234 s (54321 samples ..."); -1
// if it says none.
long long playedSamples(const std::string& out);

// What every run of the program under test needs in its environment.
std::vector<std::string> childEnvironment();
// The same for a run that opens windows.
std::vector<std::string> windowedEnvironment();
// The same for a run without a display: under wine in a prefix of its own,
// as a run there may start the prefix's desktop, which then has no display
// for the windowed runs after it.
std::vector<std::string> environmentWithoutDisplay();

// plughost with `args`, to its end (at most `seconds`); `environment` is
// added to childEnvironment(), over it where both name a variable.
struct Ran {
  int status = -1;
  std::string out, err;
};
Ran runPlughost(const std::vector<std::string>& args, const fs::path& dir, double seconds = 120,
                std::vector<std::string> environment = {});

// A fresh folder for one test's files, named after the running test.
fs::path scratch();
// The same for files a whole test suite shares.
fs::path scratch(const std::string& name);

// ---- the virtual display ---------------------------------------------------

class VirtualDisplay : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static bool ready() { return ready_; }
  static const std::string& why() { return why_; }

 private:
  pid_t server_ = -1;
  static inline bool ready_ = false;
  static inline std::string why_;
};

#define REQUIRE_DISPLAY()                                                                          \
  do {                                                                                             \
    if (!::play_test::VirtualDisplay::ready()) GTEST_SKIP() << ::play_test::VirtualDisplay::why(); \
  } while (0)

// ---- pictures ------------------------------------------------------------

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

std::optional<Picture> readPng(const fs::path& path);
// An xwd dump of a TrueColor window of depth 24.
std::optional<Picture> readXwd(const std::string& bytes);
// Pixels that differ (all of the larger when the sizes differ).
int differingPixels(const Picture& a, const Picture& b);

// ---- the window ------------------------------------------------------------

std::string xdotool(const std::string& args);
// Polls for the window titled `title...` while `child` runs.
std::string findWindow(Child& child, const std::string& title, double seconds);
std::optional<Picture> screenshot(const std::string& window);

// Polls the window until it shows `want` (what the window system has
// received may take a moment to reach the panel and back); the last
// difference in pixels. When it never does, `sizes` says the window's size
// and the wanted one.
int waitForPicture(Child& child, const std::string& window, const Picture& want, int tolerance,
                   double seconds, std::string* sizes = nullptr);

// One xdotool call: press at (x, y) in the window, move `pixels` up one
// pixel per event (negative: down), release; with `key` held if given.
void drag(const std::string& window, int x, int y, int pixels, const std::string& key = "");

// ---- the patch -------------------------------------------------------------

// The oscillator into the mixer's Sources 1 and 2, a 2 x 4 editor panel cut off
// at `width` x `height` pixels (cells 30 x 20), its text into the mixer. The WAV
// output's third signal is the oscillator itself.
std::string patchWith(const std::string& store, int width, int height);

}  // namespace play_test
