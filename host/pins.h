// The host's view of a module's pin list: descriptions, both numberings and
// the values the host keeps for every pin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/abi/pin_description.h"

namespace host {

struct PinInfo {
  int descriptionIndex = 0;
  int audioIndex = -1;  // position in the audio part's pin table; -1 if panel-only
  PinDescription desc{};
  std::string name, defaultText, listText;  // copies of the module's texts

  bool isPanel() const { return (desc.flags & PF_PANEL) != 0; }
  bool isInput() const { return desc.direction != PIN_OUT; }
};

// The value the host keeps for one pin: four bytes (list, bool, int, float),
// or a text whose storage the host owns.
struct PinValue {
  int32_t bits = 0;
  std::string text;

  float real() const;
  void setReal(float f);
};

// Asks the module for every description through `describe` (AM_DESCRIBE_PIN)
// until it answers 0, at most `limit`; numbers the audio side as the framework
// of `version` does.
template <class Describe>
std::vector<PinInfo> readPinList(Describe describe, int version, int limit = 1024) {
  std::vector<PinInfo> pins;
  int audio = 0;
  for (int j = 0; j < limit; ++j) {
    PinInfo info;
    if (!describe(j, &info.desc)) break;
    info.descriptionIndex = j;
    if (version < 2170 || !isPanelOnly(info.desc.flags)) info.audioIndex = audio++;
    if (info.desc.name) info.name = info.desc.name;
    if (info.desc.defaultText) info.defaultText = info.desc.defaultText;
    if (info.desc.listText) info.listText = info.desc.listText;
    pins.push_back(info);
  }
  return pins;
}

// One item of a list text: what the user sees and what the member gets.
struct ListItem {
  std::string label;
  int value = 0;
};

// Decodes "range A,B", "label=value,..." and "label,label,..." list texts.
// A range gives its two ends as items; isRange tells which form it was.
struct ListText {
  bool isRange = false;
  int rangeLow = 0, rangeHigh = 0;
  std::vector<ListItem> items;
};
ListText parseListText(const std::string& text);

// The initial value a description's default text gives, as the host keeps it.
// Signal defaults are in volts: a sample value is a tenth of the number.
PinValue defaultValue(const PinInfo& pin);

const char* dataTypeName(int32_t type);
const char* directionName(int32_t direction);
std::string flagNames(int32_t flags);

}  // namespace host
