// plughost under patches and plug-ins that try to break it: loops of panel
// wires, plug-ins that crash, hang or throw while it renders, plug-ins that
// call the host with plugs it never gave out, and library files that are
// truncated or corrupt.
#include <gtest/gtest.h>

#include "tests/plughost/plughost_run.h"

using namespace plughost_test;

namespace {

// `count` matrix editors; `wires` joins them, "a.Matrix Values" style.
std::string editorsPatch(int count, const std::string& wires, const std::string& actions = "") {
  std::string modules;
  for (int k = 0; k < count; ++k)
    modules += std::string(k ? ", " : "") + R"({"name": "e)" + std::to_string(k) + R"(", "library": "editor"})";
  return R"({"libraries": {"editor": "matrixpanel"}, "modules": [)" + modules + R"(], "wires": [)" + wires +
         R"(], "actions": [)" + actions + R"(], "transport": {"length": 0.05}, "outputs": {"panels": {}}})";
}

std::string valueWire(int from, int to) {
  return R"({"from": "e)" + std::to_string(from) + R"(.Matrix Values", "to": "e)" + std::to_string(to) +
         R"(.Matrix Value Store"})";
}

TEST(PanelWireLoops, AreRefusedAtLoadNamingTheModulesOfTheLoop) {
  REQUIRE_PLUGINS("matrixpanel");
  const struct Case {
    const char* what;
    int editors;
    std::string wires;
    const char* path;
    const char* loop;
  } cases[] = {
      {"a panel into itself", 1, valueWire(0, 0), "/wires/0", R"("e0" -> "e0")"},
      {"two panels", 2, valueWire(0, 1) + ", " + valueWire(1, 0), "/wires/1", R"("e0" -> "e1" -> "e0")"},
      {"three panels after a chain", 4, valueWire(0, 1) + ", " + valueWire(1, 2) + ", " + valueWire(2, 3) + ", " +
                                            valueWire(3, 1),
       "/wires/3", R"("e1" -> "e2" -> "e3" -> "e1")"},
  };
  const fs::path dir = scratch();
  for (const Case& c : cases) {
    const std::string file = writeFile(dir / "loop.json", editorsPatch(c.editors, c.wires));
    const RunResult r = runPlughost({"render", file, "-q", "-o", (dir / "out").generic_string()});
    EXPECT_EQ(r.status, 5) << c.what << ": " << r.err;
    for (const std::string& m : {file, std::string(c.path), std::string("loop: ") + c.loop})
      EXPECT_NE(r.err.find(m), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.what;
  }
}

TEST(PanelWireLoops, AChainDeeperThanTheBoundStopsThereWithANote) {
  REQUIRE_PLUGINS("matrixpanel");
  // Each editor's store is fed by the one before: a drag on the first is
  // carried on to the next from inside the call that made it, and so on.
  const char* drag = R"({"at": 0, "module": "e0", "drag": {"source": 1, "target": 1, "pixels": 2}})";
  const int editors = 40;
  std::string wires;
  for (int k = 0; k + 1 < editors; ++k) wires += std::string(k ? ", " : "") + valueWire(k, k + 1);
  const fs::path dir = scratch();
  const std::string file = writeFile(dir / "chain.json", editorsPatch(editors, wires, drag));
  const RunResult r = runPlughost({"render", file, "-q", "-o", (dir / "out").generic_string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("32 wire deliveries deep"), std::string::npos) << r.err;

  // A chain within the bound is carried to its end without a note.
  wires.clear();
  for (int k = 0; k + 1 < 20; ++k) wires += std::string(k ? ", " : "") + valueWire(k, k + 1);
  const std::string shortChain = writeFile(dir / "short.json", editorsPatch(20, wires, drag));
  const RunResult ok = runPlughost({"render", shortChain, "-q", "-o", (dir / "out").generic_string()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err.find("deep"), std::string::npos) << ok.err;
}

}  // namespace
