// The matrix editor and the mixer placed together, "Matrix Values" wired to
// "Matrix Array In": cells dragged in the panel change what the mixer puts
// out. Every message the panel writes is carried as a host carries it.
#include <gtest/gtest.h>

#include "tests/matrix_editor/panel_fixture.h"

using namespace panel_test;

namespace {

constexpr int kBlock = 64;

struct PanelAndMixer {
  PanelAndMixer()
      : mixerLibrary(host::PluginLibrary::load(host::pluginPath("matrixmixer"))),
        mixer(std::make_unique<host::PlacedModule>(*mixerLibrary)) {
    arrayIn = mixer->pinByName("Matrix Array In")->descriptionIndex;
    editor.module->onPanelWrote = [this](int pin) {
      if (pin != VALUES) return;
      messages.push_back(editor.module->value(VALUES).text);
      mixer->setValue(arrayIn, textValue(messages.back()));
    };
    mixer->open(false);
    editor.openNew();
  }

  void setSource(int source, float sample) {
    mixer->setValue(mixer->pinByName("Source " + std::to_string(source + 1))->descriptionIndex,
                    floatValue(sample));
  }
  // Sample k of the last block of a target.
  float target(int t, int k = kBlock - 1) {
    const host::PinInfo* pin = mixer->pinByName("Target " + std::to_string(t + 1));
    return mixer->audio().buffer(pin->audioIndex)[k];
  }
  void run() { mixer->audio().processBlock(kBlock); }
  // Press on a cell and move up by `pixels` in one move.
  void drag(int source, int target, int pixels, int keys = 0) {
    const int x = target * 30 + 5, y = source * 20 + 5;
    editor.panel().mouseDown(x, y, keys);
    editor.panel().mouseMove(x, y - pixels, keys);
    editor.panel().mouseUp(x, y - pixels, keys);
  }

  std::unique_ptr<host::PluginLibrary> mixerLibrary;
  std::unique_ptr<host::PlacedModule> mixer;
  PlacedPanel editor;
  int arrayIn = -1;
  std::vector<std::string> messages;
};

float gain(float cell) { return cell * 0.01f; }

}  // namespace

TEST(PanelAndMixer, DraggedCellsReachTheMixerAndChangeItsOutput) {
  PanelAndMixer rig;
  ASSERT_EQ(rig.messages, (std::vector<std::string>{"R(2,2,0)"}));
  rig.setSource(0, 0.5f);
  rig.setSource(1, 0.25f);
  rig.run();
  EXPECT_EQ(rig.target(0), 0.0f);  // an all-zero matrix routes nothing
  EXPECT_EQ(rig.target(1), 0.0f);

  rig.drag(0, 0, 50);  // Source 1 to Target 1 at 50
  EXPECT_EQ(rig.messages.back(), "R(2,2,1)(0,0,50.00)");
  rig.run();
  EXPECT_FLOAT_EQ(rig.target(0), 0.5f * gain(50));
  EXPECT_EQ(rig.target(1), 0.0f);

  rig.drag(1, 1, 10, MOUSE_KEY_SHIFT);  // Source 2 to Target 2 at 100
  rig.drag(1, 0, -3, MOUSE_KEY_SHIFT);  // Source 2 to Target 1 at -30
  EXPECT_EQ(rig.messages.back(), "R(2,2,3)(0,0,50.00)(1,0,-30.00)(1,1,100.00)");
  rig.run();
  EXPECT_FLOAT_EQ(rig.target(0), 0.5f * gain(50) + 0.25f * gain(-30));
  EXPECT_FLOAT_EQ(rig.target(1), 0.25f * gain(100));
  EXPECT_FLOAT_EQ(rig.target(1, 0), 0.25f);
}

TEST(PanelAndMixer, ADoubleClickResetsTheRouteInTheMixer) {
  PanelAndMixer rig;
  rig.setSource(0, 1.0f);
  rig.drag(0, 0, 20);
  rig.run();
  EXPECT_FLOAT_EQ(rig.target(0), gain(20));
  rig.editor.panel().mouseUp(7, 7);
  rig.editor.panel().mouseUp(7, 7);  // default value 0
  EXPECT_EQ(rig.messages.back(), "R(2,2,0)");
  rig.run();
  EXPECT_EQ(rig.target(0), 0.0f);
}

TEST(PanelAndMixer, AFullGridSentInThreeMessagesRoutesEverySource) {
  PanelAndMixer rig;
  std::string store = "(16,16,256)";
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 16; ++s)
      store += "(" + std::to_string(s) + "," + std::to_string(t) + ",-100.00)";
  rig.editor.set(SOURCES, intValue(16));
  rig.editor.set(TARGETS, intValue(16));
  rig.messages.clear();
  rig.editor.set(STORE, textValue(store));
  ASSERT_EQ(rig.messages.size(), 3u);
  for (int s = 0; s < 16; ++s) rig.setSource(s, 0.0625f * static_cast<float>(s + 1));
  rig.run();
  float expected = 0.0f;
  for (int s = 0; s < 16; ++s) expected += 0.0625f * static_cast<float>(s + 1) * gain(-100);
  for (int t = 0; t < 16; ++t) EXPECT_FLOAT_EQ(rig.target(t), expected) << t;
}
