/*
 * Recognises a module's grid by four named pins and turns their integer values into a panel size.
 * The pin order in the lookup is the field order of PanelGrid, so the two must change together.
 */
#include "plughost/panel_grid.h"

#include <algorithm>
#include <cstdint>

namespace plughost {

namespace {
constexpr const char* kSourcesPin = "# Sources";
constexpr const char* kTargetsPin = "# Targets";
constexpr const char* kRowSpacingPin = "Vertical Spacing";
constexpr const char* kColumnSpacingPin = "Horizontal Spacing";
}  // namespace

const char* const kGridPinNames = "\"# Sources\", \"# Targets\", \"Vertical Spacing\" and \"Horizontal Spacing\"";

PanelSize PanelGrid::fit() const {
  // Within what a panel picture may be, whatever the pins hold.
  auto span = [](int count, int spacing) {
    // The product is taken in 64 bits so that large pin values cannot overflow: 100 columns of 50
    // pixels give 5000, cut to 4096, and a zero count gives 1.
    return static_cast<int>(std::clamp<int64_t>(int64_t{count} * spacing, 1, 4096));
  };
  return PanelSize{span(targets, columnSpacing), span(sources, rowSpacing)};
}

std::optional<PanelGrid> panelGrid(const ModuleNode& node) {
  const host::PinInfo* pins[4] = {node.pinByName(kSourcesPin), node.pinByName(kTargetsPin),
                                  node.pinByName(kRowSpacingPin), node.pinByName(kColumnSpacingPin)};
  for (const host::PinInfo* p : pins)
    if (!p) return std::nullopt;
  auto value = [&](int k) { return node.value(pins[k]->descriptionIndex).bits; };
  return PanelGrid{value(0), value(1), value(2), value(3)};
}

}  // namespace plughost
