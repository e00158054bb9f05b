// LivePatch in process: what it leaves behind in the graph it ran.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plughost/patch/patch_graph.h"
#include "plughost/play/live_patch.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;

namespace {

// The editor's text wired into the mixer, as play runs it.
const char* const kEditorIntoMixer =
    R"json({"libraries": {"editor": "matrixpanel", "mixer": "matrixmixer"},
        "modules": [{"name": "editor", "library": "editor", "panelSize": [70, 40],
                     "pins": {"# Sources": 2, "# Targets": 4, "Matrix Value Store": "(2,4,1)(0,0,50.00)"}},
                    {"name": "mixer", "library": "mixer"}],
        "wires": [{"from": "editor.Matrix Values", "to": "mixer.Matrix Array In"}],
        "transport": {"sampleRate": 44100, "blockSize": 256, "length": 1}})json";

std::string textOf(const ModuleNode& node, const std::string& pin) {
  return node.value(node.pinByName(pin)->descriptionIndex).text;
}

}  // namespace

// Play ends before the graph closes its modules: a panel write made after
// play (a module's close, say) takes the graph's own road to the wired
// inputs at once, not the queue of a LivePatch that is gone.
TEST(LivePatch, GivesTheGraphItsOwnRoutesBackWhenItEnds) {
  REQUIRE_PLUGINS("matrixpanel", "matrixmixer");
  const Patch patch = parsePatch(kEditorIntoMixer, "live.json", ".");
  PatchGraph graph(patch, {});
  ModuleNode& editor = graph.module("editor");
  ModuleNode& mixer = graph.module("mixer");
  {
    LivePatch live(graph, {});
    live.open();
    ASSERT_EQ(textOf(mixer, "Matrix Array In"), textOf(editor, "Matrix Values"));
  }
  // Cell (source 2, target 2) dragged 12 pixels up: its value changes, and
  // the editor sends the whole matrix again.
  const std::string before = textOf(editor, "Matrix Values");
  host::PanelInstance& panel = *editor.panel();
  panel.mouseDown(45, 30);
  for (int y = 29; y >= 18; --y) panel.mouseMove(45, y);
  panel.mouseUp(45, 18);
  const std::string sent = textOf(editor, "Matrix Values");
  ASSERT_NE(sent, before) << "the drag changed nothing";
  EXPECT_EQ(textOf(mixer, "Matrix Array In"), sent);
}
