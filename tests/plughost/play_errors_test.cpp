// Bad use of play, and plug-ins that fail while playing: clear errors and
// the exit statuses of the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/plughost/play_fixture.h"

namespace play_test {
namespace {

struct PlayError {
  const char* name;  // the test's name
  const char* patch;
  std::vector<std::string> args;
  int status;
  const char* says;
};

// A plug-in that fails (status 8) has a panel part: its window opens first
// where a display is, so those cases run on the display.
const PlayError kErrors[] = {
    {"NoDisplayForThePanels", "patch.json", {"--for", "1"}, 9, "plughost render"},
    {"ThreeSignalsToListenTo",
     "patch.json",
     {"--listen", "mixer.Target 1,mixer.Target 2,osc.Output"},
     2,
     "one or two signals"},
    {"ASignalThatIsNotThere",
     "patch.json",
     {"--listen", "mixer.Target 99"},
     5,
     "no pin \"Target 99\""},
    {"ForOfNothing", "patch.json", {"--for", "0"}, 2, "--for"},
    // DIR/ stands for the cases' folder. Refused before any file is made.
    {"RecordingAndSavedPatchInOneFile",
     "patch.json",
     {"--record", "DIR/both.wav", "--save-patch", "DIR/./both.wav"},
     2,
     "--save-patch: expected a file name of its own; \"DIR/./both.wav\" is the file --record "
     "writes"},
    {"SavedPatchInAFolderThatIsNotThere",
     "patch.json",
     {"--for", "2", "--save-patch", "DIR/none/saved.json"},
     6,
     "cannot write the saved patch DIR/none/saved.json: No such file or directory"},
    {"RecordingOverThePatch",
     "patch.json",
     {"--record", "DIR/sub/../patch.json"},
     2,
     "--record: expected a file name of its own; \"DIR/sub/../patch.json\" is the patch being "
     "played, which it would replace"},
    // LIB stands for the hostile plug-in's file name in the build under test.
    {"RecordingOverALibraryThePatchLoads",
     "throws.json",
     {"--record", "DIR/LIB"},
     2,
     "--record: expected a file name of its own; \"DIR/LIB\" is a library the patch loads"},
    {"SavedPatchOverALibraryThePatchLoads",
     "throws.json",
     {"--save-patch", "DIR/./LIB"},
     2,
     "--save-patch: expected a file name of its own; \"DIR/./LIB\" is a library the patch loads"},
    // Two channels at 768 kHz: 4 GiB hold 699.051 s.
    {"RecordingLongerThanAWavFileHolds",
     "wide.json",
     {"--for", "700", "--record", "DIR/long.wav"},
     2,
     "a WAV file holds under 4 GiB of samples: at most 699.051 s of 2 channels"},
    {"APlugInThatThrowsWhilePlaying",
     "throws.json",
     {"--for", "1"},
     8,
     "module \"faulty\": during a process request"},
    {"APlugInThatCrashesWhilePlaying",
     "crashes.json",
     {"--for", "1"},
     8,
     "module \"faulty\": during a process request"},
    {"APlugInThatHangsWhilePlaying",
     "hangs.json",
     {"--for", "5", "--timeout", "1"},
     8,
     "module \"faulty\": during a process request: did not return within 1 s"},
    {"APanelThatCrashesInItsWindow",
     "paint.json",
     {"--for", "5"},
     8,
     "module \"faulty\": during a paint request"},
};

// Failures name the case, not its bytes.
void PrintTo(const PlayError& c, std::ostream* os) { *os << c.name; }

class PlayErrors : public testing::TestWithParam<PlayError> {
 protected:
  // The patches every case plays, in one folder.
  static void SetUpTestSuite() {
    dir_ = new fs::path(scratch("PlayErrors"));
    const fs::path& dir = *dir_;
    std::ofstream(dir / "patch.json") << patchWith("", 70, 40);
    std::ofstream(dir / "wide.json") << R"({"libraries": {"osc": "unisonosc"},
    "modules": [{"name": "osc", "library": "osc"}],
    "transport": {"sampleRate": 768000, "blockSize": 256, "length": 1},
    "outputs": {"wav": [{"file": "o.wav", "signals": ["osc.Output", "osc.Output"]}]}})";
    // The hostile plug-in of the build under test, from its fixtures folder,
    // doing `fault`.
    const char* windows = std::getenv("PLUGHOST_WINDOWS_BUILD");
    const std::string library = tested().wine ? "hostileplugin.dll" : "hostileplugin.so";
    fs::copy_file(tested().wine ? fs::path(windows) / "bin" / "fixtures" / library
                                : fs::absolute("fixtures") / library,
                  dir / library);
    auto hostile = [&](const std::string& file, const std::string& fault) {
      std::ofstream(dir / file) << R"({"libraries": {"h": ")" + library + R"("},
    "modules": [{"name": "faulty", "library": "h", "pins": {"Fault": ")" +
                                       fault + R"("}}],
    "outputs": {"wav": [{"file": "h.wav", "signals": ["faulty.Output"]}]}})";
    };
    hostile("throws.json", "throw in process");
    hostile("crashes.json", "crash in process");
    hostile("hangs.json", "hang in process");
    hostile("paint.json", "crash in paint");
  }
  static void TearDownTestSuite() {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite && !suite->Failed()) fs::remove_all(*dir_);
    delete dir_;
  }
  static inline fs::path* dir_ = nullptr;
};

TEST_P(PlayErrors, SayWhatIsWrong) {
  const PlayError& c = GetParam();
  const bool withDisplay = c.status == 8;
  if (withDisplay) REQUIRE_DISPLAY();
  const std::string folder = dir_->string();
  auto inFolder = [&](std::string text) {
    for (size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 3, folder);
    for (size_t at; (at = text.find("LIB")) != std::string::npos;)
      text.replace(at, 3, tested().wine ? "hostileplugin.dll" : "hostileplugin.so");
    return text;
  };
  std::vector<std::string> args{"play", (*dir_ / c.patch).string(), "--audio", "none"};
  for (const std::string& a : c.args) args.push_back(inFolder(a));
  const Ran r = runPlughost(args, *dir_, 120,
                            withDisplay ? windowedEnvironment() : environmentWithoutDisplay());
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(inFolder(c.says)), std::string::npos) << r.err;
  // An ELF or a PE file still: no output replaced the library.
  const std::string magic = readFile(*dir_ / inFolder("LIB")).substr(0, 4);
  EXPECT_TRUE(magic == std::string(1, '\x7f') + "ELF" || magic.substr(0, 2) == "MZ")
      << "the library was replaced";
  // Only a plug-in fails while playing: the rest is found before it starts.
  if (c.status != 8) {
    EXPECT_EQ(r.out.find("playing"), std::string::npos) << "found only after it played";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayErrors, testing::ValuesIn(kErrors),
                         [](const testing::TestParamInfo<PlayError>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace play_test
