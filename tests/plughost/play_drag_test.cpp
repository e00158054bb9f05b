// A drag that leaves the panel's small window: while the button is held,
// every move belongs to the window the press began in, so the cell counts
// the whole drag, outside the window too. The mixer's window stands beside
// the editor's, as in every play of this patch. A drag that play serves
// late ends where the button went up, wherever the pointer went after.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/plughost/play_fixture.h"

namespace play_test {
namespace {

struct Drag {
  const char* name;   // the test's name
  int x, y;           // the press, in the 70 x 40 window (cells 30 x 20)
  int pixels;         // up; negative: down
  const char* store;  // the editor's store after it
  // play stands still (stopped) through the drag and a move after it, as a
  // busy play serves a drag late.
  bool servedLate = false;
};

const Drag kDrags[] = {
    // 10 pixels inside the window, 30 above it.
    {"UpOutOfTheTop", 45, 10, 40, "(2,4,2)(0,0,50.00)(0,1,40.00)"},
    // 10 inside, 30 below.
    {"DownOutOfTheBottom", 45, 30, -40, "(2,4,2)(0,0,50.00)(1,1,-40.00)"},
    // Inside all the way, as a check of the count itself.
    {"UpInsideTheWindow", 45, 35, 30, "(2,4,2)(0,0,50.00)(1,1,30.00)"},
    {"UpOutOfTheTopServedLate", 45, 10, 40, "(2,4,2)(0,0,50.00)(0,1,40.00)", true},
    {"DownOutOfTheBottomServedLate", 45, 30, -40, "(2,4,2)(0,0,50.00)(1,1,-40.00)", true},
};

void PrintTo(const Drag& d, std::ostream* os) { *os << d.name; }

using Clock = std::chrono::steady_clock;

// The window's picture once the panel has painted it: not of one colour, and
// the same in two screenshots a moment apart.
std::optional<Picture> steadyPicture(Child& play, const std::string& window) {
  std::optional<Picture> last;
  for (const auto until = Clock::now() + std::chrono::seconds(20);
       Clock::now() < until && play.running();
       std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
    std::optional<Picture> shot = screenshot(window);
    if (!shot || shot->pixels.empty()) continue;
    const bool oneColour = std::all_of(shot->pixels.begin(), shot->pixels.end(),
                                       [&](uint32_t p) { return p == shot->pixels[0]; });
    if (!oneColour && last && differingPixels(*shot, *last) == 0) return shot;
    last = std::move(shot);
  }
  return std::nullopt;
}

bool changesFrom(Child& play, const std::string& window, const Picture& before) {
  for (const auto until = Clock::now() + std::chrono::seconds(20);
       Clock::now() < until && play.running();
       std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (const auto shot = screenshot(window); shot && differingPixels(*shot, before) > 0)
      return true;
  return false;
}

class PlayDrag : public testing::TestWithParam<Drag> {};

TEST_P(PlayDrag, CountsEveryPixelWhereverThePointerGoes) {
  REQUIRE_DISPLAY();
  if (tested().wine) GTEST_SKIP() << "ending play from outside is tried natively only";
  const Drag& d = GetParam();
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << patchWith("(2,4,1)(0,0,50.00)", 70, 40);
  std::vector<std::string> argv = plughostCommand(
      {std::string("play"), (dir / "patch.json").string(), std::string("--audio"),
       std::string("none"), std::string("--save-patch"), (dir / "saved.json").string()});
  Child play;
  spawn(play, argv, dir / "play.out", dir / "play.err", windowedEnvironment());
  const std::string window = findWindow(play, "editor", startSeconds());
  ASSERT_FALSE(window.empty()) << "no window titled editor; " << readFile(dir / "play.err");
  ASSERT_FALSE(findWindow(play, "mixer", 10).empty()) << "no window titled mixer";
  const std::optional<Picture> before = steadyPicture(play, window);
  ASSERT_TRUE(before) << "the editor's window never showed a steady picture";
  if (d.servedLate) {
    ASSERT_EQ(kill(-play.pid, SIGSTOP), 0);
  }
  drag(window, d.x, d.y, d.pixels);
  if (d.servedLate) {
    xdotool("mousemove --window " + window + " 5 5");
    ASSERT_EQ(kill(-play.pid, SIGCONT), 0);
  }
  // The drag is over before play reads its events, and play follows the
  // pointer itself while the button is held: the pointer stays where the
  // drag left it until the panel shows the drag, or play would follow the
  // move below instead (as it did in a slow, sanitized build).
  ASSERT_TRUE(changesFrom(play, window, *before)) << "the panel never showed the drag";
  // Ctrl+S comes after the drag's events (keys go to the window under the
  // pointer): the patch it saves has seen the whole drag.
  xdotool("mousemove --window " + window + " 5 5 key ctrl+s");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until && play.running() &&
         readFile(dir / "play.out").find("saved ") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(readFile(dir / "play.out").find("saved "), std::string::npos) << "Ctrl+S";
  const Json saved = Json::parse(readFile(dir / "saved.json"), nullptr, false);
  kill(play.pid, SIGTERM);
  ASSERT_TRUE(play.waitExit(30)) << "play did not end";
  ASSERT_EQ(play.status, 0) << readFile(dir / "play.err");
  ASSERT_FALSE(saved.is_discarded()) << "the saved patch is not JSON";
  EXPECT_EQ(saved["modules"][1]["pins"]["Matrix Value Store"], d.store);
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(, PlayDrag, testing::ValuesIn(kDrags),
                         [](const testing::TestParamInfo<Drag>& i) { return i.param.name; });

}  // namespace
}  // namespace play_test
