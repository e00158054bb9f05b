// The display goes away while play runs: its X server ends, or the server
// closes play's connection (a window killed). Play ends there with its own
// message and status, the recording and the saved patch written; nothing
// is blamed on a plug-in. Another program may also destroy play's windows
// (a tool closing them, not killing play's connection): each is then
// closed as the user closes it, with a note, and play goes on until the
// last one goes. The server may also end as play starts, before play has
// a window: then there is no display (9) or the display went away (10),
// each with its own message. Each case has an X server of its own, which
// the test may end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plughost/output/wav_reader.h"
#include "tests/plughost/play_fixture.h"

namespace play_test {
namespace {

// An X server for one case; ended at the latest with the case.
class OwnServer {
 public:
  OwnServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number_ += c;
    close(fds[0]);
  }
  ~OwnServer() { end(); }
  bool ready() const { return !number_.empty(); }
  std::string display() const { return ":" + number_; }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string number_;
};

enum class Blow {
  EndTheServer,
  KillTheEditor,     // the server closes play's connection
  DestroyTheEditor,  // then play is ended by SIGTERM
  DestroyBoth,       // the editor's window and the mixer's, in one go
};

struct Loss {
  const char* name;  // the test's name
  Blow blow;
  int status;
  const char* ending;                // how the last line says play ended
  std::vector<std::string> message;  // on standard error
};

const std::string kDisplayWent = "plughost: the display went away while play ran";
const std::string kEditorDestroyed =
    "plughost: note: another program destroyed the window of \"editor\"; taken as closed";
const std::string kMixerDestroyed =
    "plughost: note: another program destroyed the window of \"mixer\"; taken as closed";

const Loss kLosses[] = {
    {"TheServerEnds", Blow::EndTheServer, 10, "until the display went away", {kDisplayWent}},
    {"TheWindowIsKilled", Blow::KillTheEditor, 10, "until the display went away", {kDisplayWent}},
    {"OneWindowIsDestroyed", Blow::DestroyTheEditor, 0, "until SIGTERM", {kEditorDestroyed}},
    {"EveryWindowIsDestroyed",
     Blow::DestroyBoth,
     0,
     "until the last window closed",
     {kEditorDestroyed, kMixerDestroyed}},
};

void PrintTo(const Loss& l, std::ostream* os) { *os << l.name; }

std::vector<std::string> playArguments(const fs::path& dir) {
  std::vector<std::string> argv =
      plughostCommand({std::string("play"), (dir / "patch.json").string(), std::string("--audio"),
                       std::string("none"), std::string("--record"), (dir / "played.wav").string(),
                       std::string("--save-patch"), (dir / "saved.json").string()});
  return argv;
}

// The recording and the saved patch play wrote as it ended.
void expectTheFilesOfPlay(const fs::path& dir, const std::string& out) {
  const auto recorded = plughost::readWav((dir / "played.wav").string());
  ASSERT_TRUE(recorded) << "the recording is not a WAV file";
  EXPECT_EQ(static_cast<long long>(recorded->frames()), playedSamples(out)) << out;
  const Json saved = Json::parse(readFile(dir / "saved.json"), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << "the saved patch is not JSON";
  EXPECT_EQ(saved["modules"][1]["pins"]["Matrix Value Store"], "(2,4,1)(0,0,50.00)");
}

class PlayLosesTheDisplay : public testing::TestWithParam<Loss> {};

TEST_P(PlayLosesTheDisplay, EndingWithItsOwnStatusAndItsFilesWritten) {
  REQUIRE_DISPLAY();  // the tools for a display are there
  if (tested().wine) GTEST_SKIP() << "wine's own X driver holds the windows' connection";
  const Loss& l = GetParam();
  OwnServer server;
  ASSERT_TRUE(server.ready()) << "Xvfb did not start";
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << patchWith("(2,4,1)(0,0,50.00)", 70, 40);
  const std::vector<std::string> argv = playArguments(dir);
  std::vector<std::string> environment = windowedEnvironment();
  environment.push_back("DISPLAY=" + server.display());
  Child play;
  spawn(play, argv, dir / "play.out", dir / "play.err", environment);
  // findWindow asks the display the tests share: this server is asked here.
  const std::string ask = "DISPLAY=" + server.display() + " xdotool ";
  std::string window;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       window.empty() && std::chrono::steady_clock::now() < until && play.running();
       std::this_thread::sleep_for(std::chrono::milliseconds(100)))
    std::istringstream(shell(ask + "search --onlyvisible --name '^editor' 2>/dev/null")) >> window;
  ASSERT_FALSE(window.empty()) << "no window titled editor; " << readFile(dir / "play.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  switch (l.blow) {
    case Blow::EndTheServer: server.end(); break;
    case Blow::KillTheEditor: shell(ask + "windowkill " + window + " 2>/dev/null"); break;
    case Blow::DestroyTheEditor: {
      shell(ask + "windowclose " + window + " 2>/dev/null");
      // play notes it, and plays on with the mixer's window.
      EXPECT_TRUE(waitForText(dir / "play.err", kEditorDestroyed, play, 10));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(play.running()) << "play ended with a window left: "
                                  << readFile(dir / "play.err");
      kill(play.pid, SIGTERM);
      break;
    }
    case Blow::DestroyBoth:
      shell(ask + "search --name '^(editor|mixer)' windowclose %@ 2>/dev/null");
      break;
  }
  ASSERT_TRUE(play.waitExit(30)) << "play did not end";

  const std::string out = readFile(dir / "play.out"), err = readFile(dir / "play.err");
  EXPECT_EQ(play.status, l.status) << err;
  for (const std::string& m : l.message) EXPECT_NE(err.find(m), std::string::npos) << err;
  EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
  EXPECT_EQ(err.find("internal error"), std::string::npos) << err;
  EXPECT_EQ(err.find("module \""), std::string::npos) << "blamed on a plug-in: " << err;
  const size_t last = out.rfind('\n', out.size() - 2);
  const std::string lastLine = out.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_EQ(lastLine.rfind("played ", 0), 0u) << out;
  EXPECT_NE(lastLine.find(l.ending), std::string::npos) << out;
  EXPECT_GT(playedSamples(out), 0) << out;
  expectTheFilesOfPlay(dir, out);
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(, PlayLosesTheDisplay, testing::ValuesIn(kLosses),
                         [](const testing::TestParamInfo<Loss>& i) { return i.param.name; });

// The server ends at moments from play's start to just past the time it
// takes here to say it plays (so a slow machine is swept as a fast one):
// before SDL connects, as SDL's video starts, as the windows are made,
// after. Each gives no display (9) with nothing written, or the display
// gone (10) with the files written; never Xlib's own exit.
TEST(PlayLosesTheDisplayAsItStarts, NoDisplayOrTheDisplayGoneEachWithItsMessage) {
  REQUIRE_DISPLAY();
  if (tested().wine) GTEST_SKIP() << "wine's own X driver holds the windows' connection";
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << patchWith("(2,4,1)(0,0,50.00)", 70, 40);
  const std::vector<std::string> argv = playArguments(dir);
  using Clock = std::chrono::steady_clock;
  double started = 0;  // seconds from play's start to its "playing" line
  {
    OwnServer server;
    ASSERT_TRUE(server.ready()) << "Xvfb did not start";
    std::vector<std::string> environment = windowedEnvironment();
    environment.push_back("DISPLAY=" + server.display());
    Child play;
    const auto from = Clock::now();
    spawn(play, argv, dir / "play.out", dir / "play.err", environment);
    while (play.running() && readFile(dir / "play.out").find("playing ") == std::string::npos &&
           Clock::now() - from < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = std::chrono::duration<double>(Clock::now() - from).count();
    ASSERT_TRUE(play.running()) << readFile(dir / "play.err");
    kill(play.pid, SIGTERM);
    ASSERT_TRUE(play.waitExit(30));
  }
  int noDisplay = 0, gone = 0;
  for (int tenth = 1; tenth <= 12; ++tenth) {
    const double delay = started * tenth / 10;
    SCOPED_TRACE("the server ended " + std::to_string(delay * 1000) + " ms after play started");
    for (const char* file : {"played.wav", "saved.json", "play.out", "play.err"})
      fs::remove(dir / file);
    OwnServer server;
    ASSERT_TRUE(server.ready()) << "Xvfb did not start";
    std::vector<std::string> environment = windowedEnvironment();
    environment.push_back("DISPLAY=" + server.display());
    Child play;
    spawn(play, argv, dir / "play.out", dir / "play.err", environment);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    server.end();
    ASSERT_TRUE(play.waitExit(30)) << "play did not end";
    const std::string out = readFile(dir / "play.out"), err = readFile(dir / "play.err");
    EXPECT_EQ(err.find("X connection"), std::string::npos) << "Xlib's own word: " << err;
    EXPECT_EQ(err.find("XIO"), std::string::npos) << "Xlib's own word: " << err;
    EXPECT_EQ(err.find("module \""), std::string::npos) << "blamed on a plug-in: " << err;
    if (play.status != 9 && play.status != 10) {
      ADD_FAILURE() << "play ended " << play.status << ": " << err;
      continue;
    }
    if (play.status == 9) {
      ++noDisplay;
      EXPECT_TRUE(err.find("plughost: cannot open the panels' windows: no display (") !=
                      std::string::npos ||
                  err.find("plughost: cannot open a window for the panel of ") != std::string::npos)
          << err;
      // Nothing was played: no file, and no temporary one left.
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"patch.json", "play.err", "play.out"}));
    } else {
      ++gone;
      EXPECT_NE(err.find(kDisplayWent), std::string::npos) << err;
      EXPECT_NE(out.find("until the display went away"), std::string::npos) << out;
      expectTheFilesOfPlay(dir, out);
    }
  }
  // Shown when it fails: how the moments fell.
  if (HasFailure())
    std::cerr << "play took " << started * 1000 << " ms to start; " << noDisplay << " ended 9, "
              << gone << " ended 10\n";
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace play_test
