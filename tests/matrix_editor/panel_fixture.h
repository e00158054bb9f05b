// A placed matrixpanel module (audio part and panel part, the pin values the
// host keeps for both), driven through the stand-in host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host_call.h"
#include "host/placed_module.h"
#include "host/plugin_library.h"

namespace panel_test {

enum Pin {
  STORE = 0,
  VALUES = 1,
  SOURCES = 2,
  TARGETS = 3,
  BACKGROUND = 4,
  TEXT_RGB = 5,
  FONT = 6,
  FONT_SIZE = 7,
  VERTICAL_SPACING = 8,
  HORIZONTAL_SPACING = 9,
  MIN_VALUE = 10,
  MAX_VALUE = 11,
  DEFAULT_VALUE = 12,
  NUMBER_WIDTH = 13,
  DECIMAL_PLACES = 14,
  LEADING_ZEROS = 15,
  HIDE_ZEROS = 16,
  HORIZ_LINES = 17,
};

inline host::PinValue intValue(int32_t v) {
  host::PinValue p;
  p.bits = v;
  return p;
}
inline host::PinValue floatValue(float f) {
  host::PinValue p;
  p.setReal(f);
  return p;
}
inline host::PinValue textValue(const std::string& t) {
  host::PinValue p;
  p.text = t;
  return p;
}

inline const host::PluginLibrary& library() {
  static std::unique_ptr<host::PluginLibrary> lib =
      host::PluginLibrary::load(host::pluginPath("matrixpanel"));
  return *lib;
}

// Both parts record their host calls.
inline host::PlacedModule::Options recording() {
  host::PlacedModule::Options o;
  o.audio.recordCalls = true;
  return o;
}

struct PlacedPanel {
  PlacedPanel() : module(std::make_unique<host::PlacedModule>(library(), recording())) {}

  host::PanelInstance& panel() { return *module->panel(); }
  // Before open: what a saved patch would hold.
  void preset(int pin, const host::PinValue& v) { module->audio().values().at(pin) = v; }
  // After open: a value set from outside, reported to the panel.
  void set(int pin, const host::PinValue& v) { module->setValue(pin, v); }
  // A newly placed module with the given settings changed after open.
  void openNew() { module->open(false); }

  // The texts the panel set on a pin since the last clear, in order.
  std::vector<std::string> textsOn(int pin) const {
    std::vector<std::string> texts;
    for (const host::HostCall& c : host::callsWith(module->panel()->calls, GH_SET_TEXT))
      if (c.index == pin) texts.push_back(c.text);
    return texts;
  }
  std::string store() const { return module->value(STORE).text; }
  void clearCalls() { panel().clearCalls(); }

  std::unique_ptr<host::PlacedModule> module;
};

}  // namespace panel_test
