// What would render silently wrong: a cell action outside the grid is an
// error, and a stored matrix the panel reads nothing from gets a note.
#include <gtest/gtest.h>

#include "plughost/patch/panel_grid.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;
using namespace plughost_test;

namespace {
// Renders small patches, a panel wired to a mixer, and checks what plughost says about mistakes
// that would otherwise just give silence or zeros. The patch builders splice JSON text together
// and the result runs in-process, so a test sees only the exit status and the two captured
// streams. A refused patch ends with status 5 and a message that holds the JSON path of the
// culprit; a doubtful one still renders with status 0 and gets a note on the error stream. Checks
// look for substrings, so text around them may change. One test calls storeProblem directly and
// needs no built module.
std::string editorPatch(const std::string& pins, const std::string& actions = "[]") {
  return R"({"libraries": {"editor": "matrixpanel", "mixer": "matrixmixer"},
    "modules": [{"name": "editor", "library": "editor", "pins": )" +
         pins + R"(}, {"name": "mixer", "library": "mixer"}],
    "wires": [{"from": "editor.Matrix Values", "to": "mixer.Matrix Array In"}],
    "transport": {"length": 0.05}, "actions": )" +
         actions + R"(, "outputs": {"panels": {}}})";
}

// Each call empties the test's scratch folder before it writes the patch, so files of an earlier
// render in the same test are gone; only the returned status and texts outlive the next call.
RunResult render(const std::string& patch) {
  const fs::path dir = scratch();
  return runPlughost(
      {"render", writeFile(dir / "patch.json", patch), "-q", "-o", (dir / "out").generic_string()});
}
}  // namespace

TEST(RenderNotes, ACellActionOutsideTheGridIsAnError) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  struct Case {
    const char* action;
    const char* where;
  };
  // Actions count sources and targets from 1, while a stored matrix counts them from 0. With 3
  // sources and 2 targets, source 9 and target 3 are both outside, and the reported path ends in
  // the member that is wrong.
  const std::vector<Case> cases = {
      {R"({"at": 0, "module": "editor", "drag": {"source": 9, "target": 1, "pixels": 3}})",
       "at /actions/0/drag/source: source 9 is outside the 3 x 2 grid of \"editor\"; expected a source from 1 to 3 and a target from 1 to 2"},
      {R"({"at": 0.02, "module": "editor", "doubleClick": {"source": 1, "target": 3}})",
       "at /actions/0/doubleClick/target: target 3 is outside the 3 x 2 grid"},
  };
  for (const Case& c : cases) {
    // The action is wrapped in brackets as the sole element of the array, which is why each
    // expected path says /actions/0.
    const RunResult r = render(
        editorPatch(R"({"# Sources": 3, "# Targets": 2})", std::string("[") + c.action + "]"));
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
  }
  // The last cell is inside; a grid made larger by an earlier action takes a cell beyond the first
  // size.
  EXPECT_EQ(
      render(
          editorPatch(
              R"({"# Sources": 3, "# Targets": 2})",
              R"([{"at": 0, "module": "editor", "drag": {"source": 3, "target": 2, "pixels": 3}}])"))
          .status,
      0);
  // The grid is judged as it stands at the action's time. The set at 0 s raises the sources from 3
  // to 9, so the drag on source 9 at 0.01 s is accepted although the patch started with 3.
  const RunResult grown =
      render(editorPatch(R"({"# Sources": 3, "# Targets": 2})",
                         R"([{"at": 0, "module": "editor", "set": {"# Sources": 9}},
          {"at": 0.01, "module": "editor", "drag": {"source": 9, "target": 1, "pixels": 3}}])"));
  EXPECT_EQ(grown.status, 0) << grown.err;
  // The reverse order of sizes: source 9 exists in the patch as written, but the set at 0 s leaves
  // 3 sources, so the later drag is refused.
  const RunResult shrunk =
      render(editorPatch(R"({"# Sources": 9, "# Targets": 2})",
                         R"([{"at": 0, "module": "editor", "set": {"# Sources": 3}},
          {"at": 0.01, "module": "editor", "drag": {"source": 9, "target": 1, "pixels": 3}}])"));
  EXPECT_EQ(shrunk.status, 5) << shrunk.err;
}

TEST(RenderNotes, AStoreThePanelReadsNothingFromGetsANote) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  struct Case {
    const char* pins;
    const char* note;  // nullptr: none
  };
  // A store reads "(sources,targets,item count)" and then one "(source,target,value)" per item.
  // Without size pins the grid is 2 x 2, so valid indices are 0 and 1: in
  // "(2,2,2)(0,0,5.00)(2,1,3.00)" the second item has source 2 and is skipped. A header count
  // below the number of items cuts the reading short, which gets its own note.
  const std::vector<Case> cases = {
      {R"x({"Matrix Value Store": "hello"})x", "it has no header"},
      {R"x({"Matrix Value Store": "(4,4,2)(0,0,5.00)(1,1,5.00)"})x",
       "it is for a 4 x 4 grid and the panel's is 2 x 2 (\"# Sources\" x \"# Targets\")"},
      {R"x({"# Sources": 4, "# Targets": 3, "Matrix Value Store": "(4,4,2)(0,0,5.00)(1,1,5.00)"})x",
       "it is for a 4 x 4 grid and the panel's is 4 x 3"},
      {R"x({"Matrix Value Store": "(2,2,1)garbage"})x", "the panel read no cell from its items"},
      {R"x({"Matrix Value Store": "(2,2,1)(0,0,5.00)"})x", nullptr},
      {R"x({"Matrix Value Store": "(2,2,1)(0,0,5.00)(1,1,3.00)"})x",
       "its header counts 1 items and it holds 2, so the panel read only the first 1; the rest of "
       "the grid shows zeros"},
      {R"x({"Matrix Value Store": "(2,2,2)(0,0,5.00)(2,1,3.00)"})x",
       "1 item lies outside the 2 x 2 grid (sources and targets count from 0), so the panel "
       "skipped it"},
      {R"x({"Matrix Value Store": "(2,2,2)(0,0,5.00)(1,1,3.00)"})x", nullptr},
      {R"x({"Matrix Value Store": "(2,2,0)"})x", nullptr},  // all zero, as stored
      {R"({})", nullptr},
  };
  for (const Case& c : cases) {
    const RunResult r = render(editorPatch(c.pins));
    // A note must not fail the render, so status 0 is required for the doubtful stores as well as
    // for the good ones.
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.find("plughost: note: ");
    // The quiet cases look for the pin's name and not for the note prefix, so a note on some other
    // subject would not fail them.
    if (!c.note) {
      EXPECT_EQ(r.err.find("Matrix Value Store"), std::string::npos) << c.pins << "\n" << r.err;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << c.pins;
    EXPECT_NE(
        r.err.find(
            "patch.json: at /modules/0/pins/Matrix Value Store: the \"Matrix Value Store\" of \"editor\""),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
  }
}

TEST(RenderNotes, AStoreSetByAnActionIsCheckedToo) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  // The pins start empty, which gives no note by itself, so the one found here must come from the
  // action. Its 3 x 3 header meets a 2 x 2 grid, and the path names the action's set member
  // instead of the module's pins.
  const RunResult r = render(editorPatch(
      "{}",
      R"x([{"at": 0.01, "module": "editor", "set": {"Matrix Value Store": "(3,3,1)(0,0,1.00)"}}])x"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find("at /actions/0/set/Matrix Value Store: the \"Matrix Value Store\" of \"editor\""),
      std::string::npos)
      << r.err;
}

TEST(RenderNotes, StoreProblemsFollowThePanelsOwnReading) {
  // The first two numbers are the sources and targets that a store's header has to match.
  const PanelGrid grid{3, 4, 20, 30};
  const std::string none = "R(3,4,0)";
  // Each case pairs a stored text with the text the panel sent on for it. "(3,4,1)" promises one
  // item and holds none, so the panel sends a count of 0 and that is a problem. Only whether a
  // problem is reported is compared, not its wording.
  const std::vector<std::tuple<const char*, std::string, bool>> cases = {
      {"(3,4,2)(0,0,25.00)(2,3,-50.00)", "R(3,4,2)(0,0,25.00)(2,3,-50.00)", false},
      {"3,4,1)(0,0,1.00)", "R(3,4,1)(0,0,1.00)",
       false},  // no "(": the count is read from the start
      {"(3,4)", none, true},
      {"(4,4,2)(0,0,5.00)", none, true},
      {"(3,4,1)", none, true},
      {"", none, false},
  };
  for (const auto& [store, sent, problem] : cases)
    EXPECT_EQ(!storeProblem(store, grid, sent).empty(), problem) << store;
}

// A mixer that never gets a matrix, a plot past the end of the render and a
// channel that is silent throughout are each told.
TEST(RenderNotes, SilentMistakesAreTold) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel", "unisonosc");
  // The wires text is put straight after a first wire, so it must be empty or begin with a comma.
  // The editor and its stored matrix are in the patch in each case, but they reach the mixer only
  // when that wire is given.
  auto patch = [](const std::string& mixerPins, const std::string& wires,
                  const std::string& plotTo) {
    return R"x({"libraries": {"osc": "unisonosc", "mixer": "matrixmixer", "editor": "matrixpanel"},
      "modules": [{"name": "osc", "library": "osc"},
                  {"name": "editor", "library": "editor",
                   "pins": {"Matrix Value Store": "(2,2,1)(0,0,100.00)"}},
                  {"name": "mix", "library": "mixer", "pins": )x" +
           mixerPins + R"x(}],
      "wires": [{"from": "osc.Output", "to": "mix.Source 1"})x" +
           wires + R"x(], "transport": {"length": 1},
      "outputs": {"wav": [{"file": "m.wav", "signals": ["mix.Target 1"]}],
                  "plots": [{"file": "p.png", "signals": ["osc.Output"], "from": 0.5, "to": )x" +
           plotTo + R"x(}], "panels": {}}})x";
  };
  const std::string unfed =
      "plughost: note: the \"Matrix Array In\" of \"mix\" is wired to nothing";
  const std::string past =
      "plughost: note: the plot at /outputs/plots/0 shows 0.500 s to 2.000 s, partly past the end "
      "of the render at 1.000 s";
  const std::string silent =
      "m.wav channel 1 (mix.Target 1): peak 0.0000 (-inf dBFS), RMS 0.0000 (-inf dBFS), silent\n";
  const std::string matrixWire =
      R"x(, {"from": "editor.Matrix Values", "to": "mix.Matrix Array In"})x";
  // The first case leaves the matrix input unfed, so the target is silent, and its plot runs to 2
  // s in a 1 s render. In the second the plot ends exactly at 1 s, which is not past the end. The
  // third gives the matrix as a pin value, which counts as fed without a wire.
  const struct Case {
    std::string patch;
    std::vector<std::string> told, notTold;
  } cases[] = {
      {patch("{}", "", "2"), {unfed, past, silent}, {}},
      {patch("{}", matrixWire, "1"), {}, {unfed, "the plot at", "silent"}},
      {patch(R"x({"Matrix Array In": "R(2,2,1)(0,0,100.00)"})x", "", "0.9"), {}, {unfed, "silent"}},
  };
  for (const Case& c : cases) {
    const RunResult r = render(c.patch);
    ASSERT_EQ(r.status, 0) << r.err;
    // Notes go to the error stream and the channel summary to the output stream, so both are
    // searched together.
    const std::string all = r.out + r.err;
    for (const std::string& t : c.told)
      EXPECT_NE(all.find(t), std::string::npos) << t << "\n" << all;
    for (const std::string& t : c.notTold)
      EXPECT_EQ(all.find(t), std::string::npos) << t << "\n" << all;
  }
  // A plot that starts after the end is empty.
  std::string late = patch("{}", matrixWire, "3");
  // The count 11 is the length of the replaced text and must change with it. The plot then covers
  // 2.5 s to 3 s of a render that stops at 1 s.
  late.replace(late.find("\"from\": 0.5"), 11, "\"from\": 2.5");
  const RunResult r = render(late);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("wholly past the end of the render at 1.000 s: it is empty"),
            std::string::npos)
      << r.err;
}
