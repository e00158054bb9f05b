// How play ends when it is not asked at its window: a signal from outside
// (Ctrl+C, `timeout`, a closed terminal), and --for with a sound device that
// takes audio faster than real time. Each keeps what was played: the
// recording a whole WAV file, the patch saved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "plughost/output/wav_reader.h"
#include "tests/plughost/play_fixture.h"

namespace play_test {
namespace {

using Clock = std::chrono::steady_clock;

// No panel: nothing needs a display.
const char* const kPatch = R"({"libraries": {"osc": "unisonosc"},
    "modules": [{"name": "osc", "library": "osc", "pins": {"Pitch": 4.5, "Voices": "2"}}],
    "transport": {"sampleRate": 44100, "blockSize": 256, "length": 1},
    "outputs": {"wav": [{"file": "o.wav", "signals": ["osc.Output"]}]}})";

// What a program wrote to the terminal whose controlling side is `terminal`,
// read once it has ended; the terminal is closed.
std::string readAndClose(int terminal) {
  std::string shown;
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  char b[4096];
  for (ssize_t n; (n = read(terminal, b, sizeof b)) > 0;) shown.append(b, static_cast<size_t>(n));
  close(terminal);
  return shown;
}

struct Ending {
  const char* name;  // the test's name
  int signal;
  bool toGroup;      // to play's process group (as a terminal or `timeout` sends it), else to
                     // the plughost the user started alone (as `kill PID` does)
  const char* says;  // how play's last line says it ended
  // Under wine too: a SIGINT to both wine processes is the Ctrl+C a console
  // gives every program on it (wine gives it their console handlers). The
  // others have no Windows form: a wine process ends at once on them, as a
  // Windows one does on TerminateProcess, and a Ctrl+C reaches every process
  // on the console, never plughost alone.
  bool underWine;
};

const Ending kEndings[] = {
    {"InterruptToTheGroup", SIGINT, true, "until Ctrl+C", true},
    {"InterruptToPlughost", SIGINT, false, "until Ctrl+C", false},
    {"TerminateToTheGroup", SIGTERM, true, "until SIGTERM", false},
    {"TerminateToPlughost", SIGTERM, false, "until SIGTERM", false},
    {"HangUpToTheGroup", SIGHUP, true, "until SIGHUP", false},
    {"HangUpToPlughost", SIGHUP, false, "until SIGHUP", false},
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class PlayEndsOnASignal : public testing::TestWithParam<Ending> {};

TEST_P(PlayEndsOnASignal, KeepingTheRecordingAndThePatch) {
  const Ending& e = GetParam();
  if (tested().wine && !e.underWine)
    GTEST_SKIP() << "no Windows form: wine ends a program at once on this signal";
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << kPatch;
  std::vector<std::string> argv =
      plughostCommand({std::string("play"), (dir / "patch.json").string(), std::string("--audio"),
                       std::string("none"), std::string("--record"), (dir / "played.wav").string(),
                       std::string("--save-patch"), (dir / "saved.json").string()});
  Child play;
  spawn(play, argv, dir / "play.out", dir / "play.err", {"DISPLAY="});
  ASSERT_TRUE(waitForText(dir / "play.out", "playing ", play, 30)) << readFile(dir / "play.err");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(e.toGroup ? -play.pid : play.pid, e.signal), 0);
  ASSERT_TRUE(play.waitExit(30)) << "play did not end";
  const std::string out = readFile(dir / "play.out");
  EXPECT_EQ(play.status, 0) << readFile(dir / "play.err");
  EXPECT_NE(out.find(e.says), std::string::npos) << out;

  // The recording holds every sample played, in a whole file.
  const auto recorded = plughost::readWav((dir / "played.wav").string());
  ASSERT_TRUE(recorded) << "the recording is not a WAV file";
  EXPECT_GT(recorded->frames(), 0u);
  EXPECT_EQ(static_cast<long long>(recorded->frames()), playedSamples(out)) << out;
  const Json saved = Json::parse(readFile(dir / "saved.json"), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << "the saved patch is not JSON";
  EXPECT_EQ(saved["modules"][0]["name"], "osc");
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(, PlayEndsOnASignal, testing::ValuesIn(kEndings),
                         [](const testing::TestParamInfo<Ending>& i) { return i.param.name; });

// Without --for, play records up to what a WAV file holds (4 GiB: 699.051 s
// of two channels at 768 kHz) and says so at the start; it stops there.
TEST(PlayWithoutFor, RecordsNoMoreThanAWavFileHolds) {
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << R"({"libraries": {"osc": "unisonosc"},
    "modules": [{"name": "osc", "library": "osc"}],
    "transport": {"sampleRate": 768000, "blockSize": 256, "length": 1},
    "outputs": {"wav": [{"file": "o.wav", "signals": ["osc.Output", "osc.Output"]}]}})";
  const Ran r = runPlughost({"play", (dir / "patch.json").string(), "--audio", "none", "--for",
                             "0.2", "--record", (dir / "short.wav").string()},
                            dir, 60, {"DISPLAY="});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("as much as a WAV file holds"), std::string::npos)
      << "--for was given: " << r.out;
  if (tested().wine) GTEST_SKIP() << "ending play by a signal is tried natively only";
  std::vector<std::string> argv = plughostCommand(
      {std::string("play"), (dir / "patch.json").string(), std::string("--audio"),
       std::string("none"), std::string("--record"), (dir / "played.wav").string()});
  Child play;
  spawn(play, argv, dir / "play.out", dir / "play.err", {"DISPLAY="});
  ASSERT_TRUE(waitForText(dir / "play.out", "playing ", play, 30)) << readFile(dir / "play.err");
  EXPECT_NE(readFile(dir / "play.out")
                .find("until Ctrl+C (at most 699.051 s, as much as a WAV "
                      "file holds)"),
            std::string::npos)
      << readFile(dir / "play.out");
  kill(play.pid, SIGTERM);
  ASSERT_TRUE(play.waitExit(30));
  EXPECT_EQ(play.status, 0) << readFile(dir / "play.err");
  EXPECT_TRUE(plughost::readWav((dir / "played.wav").string()));
  if (!HasFailure()) fs::remove_all(dir);
}

// SDL's disk driver takes audio as fast as it is given: the clock keeps the
// time instead, and --for ends play. Standard error is a terminal, so the
// status line is shown while the render thread hands the pacing over.
TEST(PlayWithAFastDevice, EndsAtForWithTheClockKeepingTime) {
  if (tested().wine) GTEST_SKIP() << "SDL's disk driver is the native build's";
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << kPatch;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  std::vector<std::string> argv =
      plughostCommand({std::string("play"), (dir / "patch.json").string(), std::string("--for"),
                       std::string("1"), std::string("--record"), (dir / "played.wav").string()});
  Child play;
  const auto began = Clock::now();
  spawn(play, argv, dir / "play.out", side,
        {"DISPLAY=", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "device.raw").string(),
         "SDL_DISKAUDIODELAY=0"});
  const bool ended = play.waitExit(30);
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const std::string shown = readAndClose(terminal);
  ASSERT_TRUE(ended) << "play did not end; " << shown;
  EXPECT_EQ(play.status, 0) << shown;
  EXPECT_NE(shown.find("takes audio faster than real time; the clock keeps the time"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("underruns"), std::string::npos) << "no status line: " << shown;
  // Near real time: the device alone takes the second in milliseconds, and
  // the clock takes over once the device is a quarter of a second ahead.
  EXPECT_GT(seconds, 0.5);
  const auto recorded = plughost::readWav((dir / "played.wav").string());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->frames(), 44100u);
  if (!HasFailure()) fs::remove_all(dir);
}

// A plug-in slower than real time: every block comes late. The status line
// on a terminal tells the underruns as the render thread counts them (read
// from the main thread while the render thread counts on: ThreadSanitizer
// watches that in its build), and the last line the same count.
TEST(PlayWithASlowPlugIn, TheStatusLineCountsItsUnderruns) {
  REQUIRE_DISPLAY();  // the hostile plug-in has a panel part
  if (tested().wine) GTEST_SKIP() << "a terminal's status line is tried natively only";
  const fs::path dir = scratch();
  fs::copy_file(fs::absolute("fixtures") / "hostileplugin.so", dir / "hostileplugin.so");
  std::ofstream(dir / "patch.json") << R"({"libraries": {"h": "hostileplugin.so"},
    "modules": [{"name": "slow", "library": "h", "pins": {"Fault": "slow in process"}}],
    "transport": {"sampleRate": 44100, "blockSize": 256, "length": 1},
    "outputs": {"wav": [{"file": "h.wav", "signals": ["slow.Output"]}]}})";
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  std::vector<std::string> argv =
      plughostCommand({std::string("play"), (dir / "patch.json").string(), std::string("--audio"),
                       std::string("none"), std::string("--for"), std::string("0.3")});
  Child play;
  spawn(play, argv, dir / "play.out", ptsname(terminal), windowedEnvironment());
  const bool ended = play.waitExit(60);
  const std::string shown = readAndClose(terminal);
  ASSERT_TRUE(ended) << "play did not end; " << shown;
  EXPECT_EQ(play.status, 0) << shown;
  const std::string out = readFile(dir / "play.out");
  std::smatch last, status;
  ASSERT_TRUE(std::regex_search(out, last, std::regex("([0-9]+) underruns \\(by the clock\\)")))
      << out;
  EXPECT_GT(std::stoll(last[1]), 0) << out;
  // The status lines shown count up to it.
  long long shownMost = -1;
  const std::regex counted("underruns ([0-9]+)");
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), counted);
       it != std::sregex_iterator(); ++it)
    shownMost = std::max(shownMost, std::stoll((*it)[1]));
  EXPECT_GT(shownMost, 0) << shown;
  EXPECT_LE(shownMost, std::stoll(last[1])) << shown;
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace play_test
