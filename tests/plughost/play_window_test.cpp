// The whole road of an edit in a played panel, from one play (wine starts
// slowly) that the tests below read: the window shows what the off-screen
// paint shows, before and after a resize that reveals the cut-off columns,
// and after each drag and the double click; Ctrl+S saves; every block of
// the recording holds one state of the grid, in the order the edits made
// them, the first unedited and the last as the saved patch renders it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plughost/output/wav_reader.h"
#include "tests/plughost/play_fixture.h"

namespace play_test {
namespace {

using Clock = std::chrono::steady_clock;

// An editor state: its matrix text and its panel size.
using EditorState = std::pair<std::string, std::pair<int, int>>;

const std::string kInitial = "(2,4,1)(0,0,50.00)";

// The editor's states: cell (source 2, target 2) dragged 12 pixels up,
// then 3 with Shift (10 steps a pixel); cell (2, 1) 5 pixels down with
// Control (a tenth of a step), then double-clicked back to 0.
const std::vector<EditorState>& states() {
  static const std::pair<int, int> small{70, 40}, large{130, 45};
  static const std::vector<EditorState> s = {{kInitial, small},
                                             {kInitial, large},
                                             {"(2,4,2)(0,0,50.00)(1,1,12.00)", large},
                                             {"(2,4,2)(0,0,50.00)(1,1,42.00)", large},
                                             {"(2,4,3)(0,0,50.00)(1,0,-0.50)(1,1,42.00)", large},
                                             {"(2,4,2)(0,0,50.00)(1,1,42.00)", large}};
  return s;
}

// The off-screen paint of each editor state, from one render of a patch
// that places one editor per state; empty, with the reason in `fault`, if
// the render fails.
std::vector<Picture> paintStates(const fs::path& dir, std::string& fault) {
  Json patch = Json::parse(R"({"libraries": {"editor": "matrixpanel"}, "modules": [],
                               "transport": {"length": {"samples": 256}}, "outputs": {"panels": {}}})");
  for (size_t k = 0; k < states().size(); ++k) {
    const std::string name = "e" + std::to_string(k);
    patch["modules"].push_back(
        {{"name", name},
         {"library", "editor"},
         {"panelSize", {states()[k].second.first, states()[k].second.second}},
         {"pins",
          {{"# Sources", 2}, {"# Targets", 4}, {"Matrix Value Store", states()[k].first}}}});
    patch["outputs"]["panels"][name] = name + ".png";
  }
  std::ofstream(dir / "states.json") << patch.dump(2);
  const Ran r = runPlughost(
      {"render", (dir / "states.json").string(), "-q", "-o", (dir / "states").string()}, dir);
  if (r.status != 0) {
    fault = "the render of the editor's states failed: " + r.err;
    return {};
  }
  std::vector<Picture> pictures;
  for (size_t k = 0; k < states().size(); ++k) {
    const auto p = readPng(dir / "states" / ("e" + std::to_string(k) + ".png"));
    if (!p) {
      fault = "no picture of state " + std::to_string(k);
      return {};
    }
    pictures.push_back(*p);
  }
  return pictures;
}

// The mixer's gain of a cell value as it travels: the text's two decimals,
// read as a double and scaled by the single-precision 0.01 in double, then
// rounded to float once. (Scaled in float, the gain is rounded twice: for
// -0.10, -0.20 and -0.40 it came out one unit in the last place off, and
// with it target 1 in one to five samples of a block holding such a state.
// A drag passes those states within a block unless it is slow, as under a
// heavy load, so only loaded runs met them.)
float gainOf(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return static_cast<float>(std::strtod(text, nullptr) * static_cast<double>(0.01f));
}

// What the one play left for the tests to read.
struct PlayedEdits {
  std::string fault;  // why the play stopped before the end, or ""
  fs::path dir;
  // The window against the off-screen paint, at each step.
  struct Shown {
    std::string when;
    int differing;
    std::string sizes;
  };
  std::vector<Shown> shown;
  bool savedByKey = false;
  bool ended = false;
  int status = -1;
  std::string err;
  std::optional<Json> saved;
  // The recording, and the saved patch rendered for as long.
  std::optional<plughost::WavData> played, rendered;
};

// The edits, one after the other, in one play.
void playTheEdits(PlayedEdits& s) {
  s.dir = scratch("PlayWindow");
  std::ofstream(s.dir / "patch.json") << patchWith(kInitial, 70, 40);
  const std::vector<Picture> painted = paintStates(s.dir, s.fault);
  if (painted.empty()) return;

  Child play;
  std::vector<std::string> argv = tested().command;
  for (const char* a : {"play", "--audio", "none", "--for", "300"}) argv.push_back(a);
  for (const std::string& a :
       {(s.dir / "patch.json").string(), std::string("--record"), (s.dir / "played.wav").string(),
        std::string("--save-patch"), (s.dir / "saved.json").string()})
    argv.push_back(a);
  spawn(play, argv, s.dir / "play.out", s.dir / "play.err", windowedEnvironment());
  const std::string window = findWindow(play, "editor", startSeconds());
  if (window.empty()) {
    s.fault = "no window titled editor; " + readFile(s.dir / "play.err");
    return;
  }

  // Pixel for pixel, under wine too: its window DC and its memory DC draw
  // the panel's text alike.
  const int tolerance = 0;
  auto look = [&](const std::string& when, size_t state) {
    std::string sizes;
    const int differing = waitForPicture(play, window, painted[state], tolerance, 20, &sizes);
    s.shown.push_back({when, differing, sizes});
  };
  look("the opened window", 0);
  // The mixer's empty panel out of the way first, so that the grown window
  // covers no other.
  const std::string mixer = findWindow(play, "mixer", 5);
  if (!mixer.empty()) xdotool("windowmove " + mixer + " 40 300");
  xdotool("windowsize " + window + " 130 45");
  look("after the resize", 1);
  drag(window, 45, 30, 12);
  look("after the drag", 2);
  drag(window, 45, 30, 3, "shift");
  look("after the Shift drag", 3);
  drag(window, 15, 30, -5, "ctrl");
  look("after the Control drag", 4);
  xdotool("mousemove --window " + window + " 15 30 click --repeat 2 --delay 80 1");
  look("after the double click", 5);

  // Ctrl+S saves at once (keys go to the window under the pointer).
  xdotool("key ctrl+s");
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until && readFile(s.dir / "play.out").find("saved ") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s.savedByKey = readFile(s.dir / "play.out").find("saved ") != std::string::npos;

  // Ctrl+C ends play natively; under wine, without a terminal, closing the
  // windows does (Alt+F4, as Windows closes a window from the keyboard).
  if (!tested().wine) {
    kill(play.pid, SIGINT);
  } else {
    for (const char* title : {"editor", "mixer"}) {
      const std::string w = findWindow(play, title, 5);
      if (w.empty()) continue;
      xdotool("mousemove --window " + w + " 5 5 key alt+F4");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  s.ended = play.waitExit(60);
  s.status = play.status;
  s.err = readFile(s.dir / "play.err");
  if (!s.ended) {
    s.fault = "play did not end";
    return;
  }

  try {
    s.saved = Json::parse(readFile(s.dir / "saved.json"));
  } catch (const std::exception& e) {
    s.fault = std::string("the saved patch does not read: ") + e.what();
    return;
  }
  std::string why;
  s.played = plughost::readWav((s.dir / "played.wav").string(), &why);
  if (!s.played) {
    s.fault = "the recording does not read: " + why;
    return;
  }

  // Render the saved patch for as long as play played.
  Json longer = *s.saved;
  longer["transport"]["length"] = {{"samples", s.played->frames()}};
  std::ofstream(s.dir / "saved-long.json") << longer.dump(2);
  const Ran r = runPlughost(
      {"render", (s.dir / "saved-long.json").string(), "-q", "-o", (s.dir / "out").string()},
      s.dir);
  if (r.status != 0) {
    s.fault = "the render of the saved patch failed: " + r.err;
    return;
  }
  s.rendered = plughost::readWav((s.dir / "out" / "mix.wav").string(), &why);
  if (!s.rendered) s.fault = "the render of the saved patch does not read: " + why;
}

// Every cell value the edits pass through, one mouse move at a time
// (a window system may merge moves, so a block may skip some).
// Cells (source 2, target 1) and (source 2, target 2); (1, 1) stays 50.
std::vector<std::pair<double, double>> gridStates() {
  std::vector<std::pair<double, double>> grid{{0, 0}};
  for (int k = 1; k <= 12; ++k) grid.push_back({0, k});
  for (int k = 1; k <= 3; ++k) grid.push_back({0, 12 + 10 * k});
  for (int k = 1; k <= 5; ++k) grid.push_back({-0.1 * k, 42});
  grid.push_back({0, 42});
  return grid;
}

constexpr int kBlock = 256;

// Which grid state each block of the recording holds, the states taken in
// order: the first block of each state heard (SIZE_MAX for one never
// heard), and the last state reached; `fault` names a block that holds
// none at or after the state before it.
struct Hearing {
  std::vector<size_t> firstBlockOf;
  size_t last = 0;
  std::string fault;
};

Hearing hear(const plughost::WavData& played, const plughost::WavData& rendered) {
  const auto grid = gridStates();
  Hearing h;
  h.firstBlockOf.assign(grid.size(), SIZE_MAX);
  const size_t frames = played.frames();
  for (size_t b = 0; b * kBlock < frames; ++b) {
    auto holds = [&](size_t s) {
      for (size_t i = b * kBlock; i < std::min(frames, (b + 1) * kBlock); ++i) {
        // The mixer adds each target's routes in the order of the message.
        const float osc = rendered.samples[2][i];
        const float target1 = osc * gainOf(50) + osc * gainOf(grid[s].first);
        const float target2 = osc * gainOf(grid[s].second);
        if (played.samples[0][i] != target1 || played.samples[1][i] != target2) return false;
      }
      return true;
    };
    size_t s = h.last;
    while (s < grid.size() && !holds(s)) ++s;
    if (s == grid.size()) {
      // What the block's first sample says the two targets' gains were.
      const size_t i = b * kBlock;
      const float osc = rendered.samples[2][i];
      h.fault = "block " + std::to_string(b) + " holds no state of the grid at or after state " +
                std::to_string(h.last) + " (its first sample: oscillator " + std::to_string(osc) +
                ", target 1 " + std::to_string(played.samples[0][i]) + ", target 2 " +
                std::to_string(played.samples[1][i]) + ")";
      return h;
    }
    if (h.firstBlockOf[s] == SIZE_MAX) h.firstBlockOf[s] = b;
    h.last = s;
  }
  return h;
}

// The model of the mixer that the window's tests hear the recording with:
// for every state of the grid an edit passes through, a render of the
// mixer gives what the model says, sample for sample. No display needed;
// one render holds an editor and a mixer per state.
TEST(PlayWindowModel, EveryStateOfTheGridSoundsAsTheModelSays) {
  const fs::path dir = scratch();
  const auto grid = gridStates();
  Json patch = Json::parse(R"({"libraries": {"osc": "unisonosc", "editor": "matrixpanel",
                                             "mixer": "matrixmixer"},
      "modules": [{"name": "osc", "library": "osc", "pins": {"Pitch": 5}}], "wires": [],
      "transport": {"sampleRate": 44100, "blockSize": 256, "length": {"samples": 8192}},
      "outputs": {"wav": []}})");
  for (size_t k = 0; k < grid.size(); ++k) {
    char store[96];
    std::snprintf(store, sizeof store, "(2,4,3)(0,0,50.00)(1,0,%.2f)(1,1,%.2f)", grid[k].first,
                  grid[k].second);
    const std::string e = "e" + std::to_string(k), m = "m" + std::to_string(k);
    patch["modules"].push_back(
        {{"name", e},
         {"library", "editor"},
         {"pins", {{"# Sources", 2}, {"# Targets", 4}, {"Matrix Value Store", store}}}});
    patch["modules"].push_back({{"name", m}, {"library", "mixer"}});
    patch["wires"].push_back({{"from", "osc.Output"}, {"to", m + ".Source 1"}});
    patch["wires"].push_back({{"from", "osc.Output"}, {"to", m + ".Source 2"}});
    patch["wires"].push_back({{"from", e + ".Matrix Values"}, {"to", m + ".Matrix Array In"}});
    patch["outputs"]["wav"].push_back(
        {{"file", m + ".wav"}, {"signals", {m + ".Target 1", m + ".Target 2", "osc.Output"}}});
  }
  std::ofstream(dir / "states.json") << patch.dump(2);
  const Ran r = runPlughost(
      {"render", (dir / "states.json").string(), "-q", "-o", (dir / "out").string()}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t k = 0; k < grid.size(); ++k) {
    const auto wav = plughost::readWav((dir / "out" / ("m" + std::to_string(k) + ".wav")).string());
    ASSERT_TRUE(wav) << "state " << k;
    int off = 0;
    for (size_t i = 0; i < wav->frames(); ++i) {
      const float osc = wav->samples[2][i];
      off += wav->samples[0][i] != osc * gainOf(50) + osc * gainOf(grid[k].first);
      off += wav->samples[1][i] != osc * gainOf(grid[k].second);
    }
    EXPECT_EQ(off, 0) << "state " << k << " (" << grid[k].first << ", " << grid[k].second
                      << "): samples unlike the model";
  }
  if (!HasFailure()) fs::remove_all(dir);
}

class PlayWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!VirtualDisplay::ready()) return;
    session_ = new PlayedEdits;
    playTheEdits(*session_);
  }
  static void TearDownTestSuite() {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (session_ && suite && !suite->Failed()) fs::remove_all(session_->dir);
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override { REQUIRE_DISPLAY(); }
  static const PlayedEdits& played() { return *session_; }

  // The recording and the saved patch's render, of one length and width.
  static void requireSound() {
    ASSERT_TRUE(played().played && played().rendered) << played().fault;
    ASSERT_EQ(played().played->channels, 2);
    ASSERT_EQ(played().rendered->channels, 3);
    ASSERT_EQ(played().rendered->frames(), played().played->frames());
  }

 private:
  static inline PlayedEdits* session_ = nullptr;
};

TEST_F(PlayWindow, ShowsWhatTheOffScreenPaintShowsAtEveryStep) {
  ASSERT_EQ(played().shown.size(), states().size()) << played().fault;
  for (const PlayedEdits::Shown& shown : played().shown)
    EXPECT_LE(shown.differing, 0) << shown.when << ": " << shown.differing << " pixels differ; "
                                  << shown.sizes;
}

TEST_F(PlayWindow, CtrlSSavesAndClosingEndsThePlayCleanly) {
  ASSERT_EQ(played().shown.size(), states().size()) << played().fault;
  EXPECT_TRUE(played().savedByKey) << "Ctrl+S";
  ASSERT_TRUE(played().ended) << "play did not end";
  EXPECT_EQ(played().status, 0) << played().err;
}

// The saved patch holds the edited grid and the window's size.
TEST_F(PlayWindow, SavedPatchHoldsTheEditedGridAndTheWindowSize) {
  ASSERT_TRUE(played().saved) << played().fault;
  const Json& saved = *played().saved;
  EXPECT_EQ(saved["modules"][1]["pins"]["Matrix Value Store"], states().back().first);
  EXPECT_EQ(saved["modules"][1]["panelSize"], Json::array({130, 45}));
  EXPECT_EQ(saved["modules"][1]["initialised"], true);
}

TEST_F(PlayWindow, RecordingHearsEveryEditInTheOrderMade) {
  requireSound();
  if (HasFatalFailure()) return;
  const Hearing h = hear(*played().played, *played().rendered);
  ASSERT_TRUE(h.fault.empty()) << h.fault;
  EXPECT_EQ(h.firstBlockOf[0], 0u) << "the unedited grid is heard first";
  EXPECT_EQ(h.last, gridStates().size() - 1) << "the last edit is heard last";
}

// The stretch after the last edit is the saved patch's sound, sample for sample.
TEST_F(PlayWindow, AfterTheLastEditTheRecordingIsTheSavedPatchsSound) {
  requireSound();
  if (HasFatalFailure()) return;
  const Hearing h = hear(*played().played, *played().rendered);
  ASSERT_TRUE(h.fault.empty()) << h.fault;
  ASSERT_EQ(h.last, gridStates().size() - 1) << "the last edit is never heard";
  const plughost::WavData& p = *played().played;
  const plughost::WavData& r = *played().rendered;
  for (size_t i = h.firstBlockOf.back() * kBlock; i < p.frames(); ++i) {
    ASSERT_EQ(p.samples[0][i], r.samples[0][i]) << "sample " << i;
    ASSERT_EQ(p.samples[1][i], r.samples[1][i]) << "sample " << i;
  }
}

}  // namespace
}  // namespace play_test
