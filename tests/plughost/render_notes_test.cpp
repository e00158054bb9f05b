// What would render silently wrong: a cell action outside the grid is an
// error, and a stored matrix the panel reads nothing from gets a note.
#include <gtest/gtest.h>

#include "plughost/patch/panel_grid.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;
using namespace plughost_test;

namespace {
std::string editorPatch(const std::string& pins, const std::string& actions = "[]") {
  return R"({"libraries": {"editor": "matrixpanel", "mixer": "matrixmixer"},
    "modules": [{"name": "editor", "library": "editor", "pins": )" +
         pins + R"(}, {"name": "mixer", "library": "mixer"}],
    "wires": [{"from": "editor.Matrix Values", "to": "mixer.Matrix Array In"}],
    "transport": {"length": 0.05}, "actions": )" +
         actions + R"(, "outputs": {"panels": {}}})";
}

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
  const std::vector<Case> cases = {
      {R"({"at": 0, "module": "editor", "drag": {"source": 9, "target": 1, "pixels": 3}})",
       "at /actions/0/drag/source: source 9 is outside the 3 x 2 grid of \"editor\"; expected a source from 1 to 3 and a target from 1 to 2"},
      {R"({"at": 0.02, "module": "editor", "doubleClick": {"source": 1, "target": 3}})",
       "at /actions/0/doubleClick/target: target 3 is outside the 3 x 2 grid"},
  };
  for (const Case& c : cases) {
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
  const RunResult grown =
      render(editorPatch(R"({"# Sources": 3, "# Targets": 2})",
                         R"([{"at": 0, "module": "editor", "set": {"# Sources": 9}},
          {"at": 0.01, "module": "editor", "drag": {"source": 9, "target": 1, "pixels": 3}}])"));
  EXPECT_EQ(grown.status, 0) << grown.err;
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
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.find("plughost: note: ");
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
  const PanelGrid grid{3, 4, 20, 30};
  const std::string none = "R(3,4,0)";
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
