// Under wine the windows of a program go to the display of its prefix's
// desktop, which the prefix's first wine program started. When that one had
// no display (a render run at the same moment, say), play cannot open a
// window although DISPLAY is set: the message says so, and what to do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/plughost/play_fixture.h"

namespace play_test {
namespace {

TEST(PlayUnderWine, ADesktopWithoutADisplayIsNamed) {
  if (!tested().wine) GTEST_SKIP() << "a wine prefix's desktop is wine's";
  REQUIRE_DISPLAY();
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << patchWith("", 70, 40);
  // A prefix of this test's own, its server kept while the render ends, so
  // that the desktop the render started without a display stays.
  const std::string prefix = tested().winePrefix + "-without-display";
  const std::string inPrefix = "WINEPREFIX='" + prefix + "' ";
  auto run = [&](const std::vector<std::string>& args, const std::string& display) {
    const std::vector<std::string> argv = plughostCommand(args);
    Child child;
    spawn(child, argv, dir / "run.out", dir / "run.err",
          {"WINEPREFIX=" + prefix, "DISPLAY=" + display});
    Ran r;
    if (child.waitExit(120)) r.status = child.status;
    r.err = readFile(dir / "run.err");
    return r;
  };
  // The prefix is made first (by a program without a display, as a fresh
  // prefix takes its time), then its server kept.
  shell(inPrefix + "wineserver -k 2>/dev/null");
  ASSERT_EQ(run({"--version"}, "").status, 0) << readFile(dir / "run.err");
  shell(inPrefix + "wineserver -k 2>/dev/null; " + inPrefix + "wineserver -p 120");
  const Ran rendered =
      run({"render", (dir / "patch.json").string(), "-q", "-o", (dir / "out").string()}, "");
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const char* display = std::getenv("DISPLAY");
  const Ran played = run({"play", (dir / "patch.json").string(), "--audio", "none", "--for", "1"},
                         display ? display : "");
  shell(inPrefix + "wineserver -k 2>/dev/null");
  EXPECT_EQ(played.status, 9) << played.err;
  EXPECT_NE(played.err.find(std::string("DISPLAY is ") + (display ? display : "") +
                            ", but this wine prefix's desktop has no display"),
            std::string::npos)
      << played.err;
  EXPECT_NE(played.err.find("use another WINEPREFIX"), std::string::npos) << played.err;
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace play_test
