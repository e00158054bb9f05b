// The saved patch holds edits that are nowhere else: it is written whatever
// became of the recording, a save that fails does not end play, and the
// patch being played is replaced by it only when nothing of it is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/plughost/play_fixture.h"

namespace play_test {
namespace {

// No panels, so no display; the action sets the pitch that the saved patch
// then holds. At 768 kHz a second of its two channels is 6 MB of recording.
std::string patchWithAction(bool withAction) {
  return std::string(R"({"libraries": {"clock": "tempoclock", "osc": "unisonosc"},
    "modules": [{"name": "clock", "library": "clock"},
                {"name": "osc", "library": "osc", "pins": {"Pitch": 4.0}}],
    "transport": {"sampleRate": 768000, "blockSize": 256, "length": 1},)") +
         (withAction ? R"(
    "actions": [{"at": 0.01, "module": "osc", "set": {"Pitch": 5.0}}],)"
                     : "") +
         R"(
    "outputs": {"wav": [{"file": "out.wav", "signals": ["clock.Pulse Out", "osc.Output"]}]}})";
}

const Json* pinOf(const Json& saved, const char* module, const char* pin) {
  for (const Json& m : saved["modules"])
    if (m.value("name", "") == module && m.contains("pins") && m["pins"].contains(pin))
      return &m["pins"][pin];
  return nullptr;
}

// Files in `dir` whose names start with ".": the outputs' temporaries.
std::vector<std::string> hiddenFiles(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().front() == '.') found.push_back(e.path().filename().string());
  return found;
}

// A disk that takes the saved patch but not the recording: files are held
// under 3 MB (the wine prefix's registry, 1.7 MB, still fits), and the
// signal for a file grown past it is ignored, as a full disk's write fails.
TEST(PlaySavedPatch, IsWrittenWhenTheRecordingFails) {
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << patchWithAction(true);
  // The wine prefix is made before the limit holds.
  ASSERT_EQ(runPlughost({"--version"}, dir, 120, environmentWithoutDisplay()).status, 0);
  std::vector<std::string> argv{"/bin/sh", "-c",
                                "trap '' XFSZ; exec prlimit --fsize=3000000 -- \"$@\"", "sh"};
  argv.insert(argv.end(), tested().command.begin(), tested().command.end());
  for (const std::string& a :
       {std::string("play"), (dir / "patch.json").string(), std::string("--audio"),
        std::string("none"), std::string("--for"), std::string("2"), std::string("--record"),
        (dir / "rec.wav").string(), std::string("--save-patch"), (dir / "saved.json").string()})
    argv.push_back(a);
  Child play;
  spawn(play, argv, dir / "play.out", dir / "play.err", environmentWithoutDisplay());
  ASSERT_TRUE(play.waitExit(120)) << "play did not end";
  const std::string out = readFile(dir / "play.out"), err = readFile(dir / "play.err");
  EXPECT_EQ(play.status, 6) << err;
  EXPECT_NE(err.find("cannot write the WAV file " + (dir / "rec.wav").string()), std::string::npos)
      << err;
  // Told while play goes on (the 3 MB are reached in its first half second).
  EXPECT_NE(err.find("note: the recording " + (dir / "rec.wav").string() + " cannot be written: "),
            std::string::npos)
      << err;
  EXPECT_EQ(playedSamples(out), 2 * 768000) << out;
  EXPECT_FALSE(fs::exists(dir / "rec.wav"));
  EXPECT_TRUE(hiddenFiles(dir).empty()) << hiddenFiles(dir).front();
  const Json saved = Json::parse(readFile(dir / "saved.json"), nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << "no saved patch; " << out;
  const Json* pitch = pinOf(saved, "osc", "Pitch");
  ASSERT_NE(pitch, nullptr) << saved.dump();
  EXPECT_EQ(*pitch, 5.0) << "the saved patch is not the patch as play ended";
  if (!HasFailure()) fs::remove_all(dir);
}

struct OverThePatch {
  const char* name;  // the test's name
  bool withAction;
  int status;
  const char* says;  // on standard error, or standard output when it plays
};

// The action would be lost (its effect is in the pins only as play ends);
// without one, saving the edits in place loses nothing.
const OverThePatch kOverThePatch[] = {
    {"WithAnActionIsRefused", true, 2,
     "--save-patch: expected a file name of its own; \"DIR/./patch.json\" is the patch being "
     "played, which it would replace without its 1 action"},
    {"WithoutActionsIsEditedInPlace", false, 0,
     "wrote DIR/./patch.json: the patch with its pins as play ended"},
};

void PrintTo(const OverThePatch& c, std::ostream* os) { *os << c.name; }

class PlaySavedOverThePatch : public testing::TestWithParam<OverThePatch> {};

TEST_P(PlaySavedOverThePatch, LosesNothingOfIt) {
  const OverThePatch& c = GetParam();
  const fs::path dir = scratch();
  const std::string given = patchWithAction(c.withAction);
  std::ofstream(dir / "patch.json") << given;
  const std::string self = (dir / "." / "patch.json").string();
  const Ran r = runPlughost({"play", (dir / "patch.json").string(), "--audio", "none", "--for",
                             "0.05", "--save-patch", self},
                            dir, 120, environmentWithoutDisplay());
  std::string says = c.says;
  says.replace(says.find("DIR"), 3, dir.string());
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE((c.status == 0 ? r.out : r.err).find(says), std::string::npos) << r.out << r.err;
  const std::string now = readFile(dir / "patch.json");
  if (c.status != 0) {
    EXPECT_EQ(r.out.find("playing"), std::string::npos) << "refused only after it played";
    EXPECT_EQ(now, given) << "the refused patch was changed";
  } else {
    const Json saved = Json::parse(now, nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << now;
    EXPECT_EQ(saved["modules"][1].value("initialised", false), true) << now;
  }
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(, PlaySavedOverThePatch, testing::ValuesIn(kOverThePatch),
                         [](const testing::TestParamInfo<OverThePatch>& i) {
                           return std::string(i.param.name);
                         });

// A FIFO gets the saved patch once, whole, as a reader that stops at the
// first end of file (cat) reads it.
TEST(PlaySavedPatch, IntoAFifoComesWholeToItsReader) {
  if (tested().wine) GTEST_SKIP() << "a FIFO is a native file";
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << patchWithAction(false);
  const fs::path fifo = dir / "saved.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    char b[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, b, sizeof b)) > 0;) got.append(b, n);
    if (fd >= 0) close(fd);
  });
  const Ran r = runPlughost({"play", (dir / "patch.json").string(), "--audio", "none", "--for",
                             "0.05", "--save-patch", fifo.string()},
                            dir, 20, environmentWithoutDisplay());
  // A reader still waiting (play never opened the FIFO) is let go.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) close(writer);
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  const Json saved = Json::parse(got, nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << "the reader got: " << got;
  EXPECT_TRUE(saved.contains("modules")) << got;
  if (!HasFailure()) fs::remove_all(dir);
}

// With no program reading the FIFO, the save at the end waits for one, and
// a signal gives the wait up: an output failure, never a play that a
// signal cannot end.
TEST(PlaySavedPatch, IntoAFifoNoProgramReadsWaitsUntilASignal) {
  if (tested().wine) GTEST_SKIP() << "a FIFO is a native file";
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << patchWithAction(false);
  const fs::path fifo = dir / "saved.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> argv =
      plughostCommand({std::string("play"), (dir / "patch.json").string(), std::string("--audio"),
                       std::string("none"), std::string("--for"), std::string("0.05"),
                       std::string("--save-patch"), fifo.string()});
  Child play;
  spawn(play, argv, dir / "play.out", dir / "play.err", environmentWithoutDisplay());
  ASSERT_TRUE(waitForText(dir / "play.out", "playing ", play, 30)) << readFile(dir / "play.err");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(play.running()) << "play did not wait for a reader: " << readFile(dir / "play.err");
  kill(play.pid, SIGTERM);
  ASSERT_TRUE(play.waitExit(10)) << "a signal did not end the wait";
  EXPECT_EQ(play.status, 6) << readFile(dir / "play.err");
  EXPECT_NE(
      readFile(dir / "play.err")
          .find("cannot write the saved patch " + fifo.string() + ": no program reads this FIFO"),
      std::string::npos)
      << readFile(dir / "play.err");
  if (!HasFailure()) fs::remove_all(dir);
}

// Ctrl+S into a folder that went away says so and play goes on, to save
// the patch as it ends once the folder is back.
TEST(PlaySavedPatch, ASaveThatFailsDoesNotEndPlay) {
  REQUIRE_DISPLAY();
  const fs::path dir = scratch();
  std::ofstream(dir / "patch.json") << patchWith("(2,4,1)(0,0,50.00)", 70, 40);
  fs::create_directories(dir / "sub");
  const fs::path saved = dir / "sub" / "saved.json";
  std::vector<std::string> argv =
      plughostCommand({std::string("play"), (dir / "patch.json").string(), std::string("--audio"),
                       std::string("none"), std::string("--save-patch"), saved.string()});
  Child play;
  spawn(play, argv, dir / "play.out", dir / "play.err", windowedEnvironment());
  const std::string window = findWindow(play, "editor", startSeconds());
  ASSERT_FALSE(window.empty()) << "no window titled editor; " << readFile(dir / "play.err");
  fs::remove_all(dir / "sub");
  // Keys go to the window under the pointer, once it takes them.
  bool told = false;
  for (int tries = 0; tries < 20 && !told && play.running(); ++tries) {
    xdotool("mousemove --window " + window + " 5 5 key ctrl+s");
    told = waitForText(dir / "play.err", "Ctrl+S: cannot write the saved patch", play, 1);
  }
  ASSERT_TRUE(told) << readFile(dir / "play.err");
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(play.running()) << "the failed save ended play; " << readFile(dir / "play.err");
  // Under wine, without a terminal, closing the windows ends play.
  if (!tested().wine) {
    kill(play.pid, SIGTERM);
  } else {
    for (const char* title : {"editor", "mixer"}) {
      const std::string w = findWindow(play, title, 5);
      if (!w.empty()) xdotool("mousemove --window " + w + " 5 5 key alt+F4");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  ASSERT_TRUE(play.waitExit(60)) << "play did not end";
  EXPECT_EQ(play.status, 0) << readFile(dir / "play.err");
  const Json patch = Json::parse(readFile(saved), nullptr, false);
  EXPECT_FALSE(patch.is_discarded()) << "no saved patch at the end";
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
}  // namespace play_test
