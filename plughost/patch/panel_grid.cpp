#include "plughost/patch/panel_grid.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace plughost {

namespace {
constexpr const char* kSourcesPin = "# Sources";
constexpr const char* kTargetsPin = "# Targets";
constexpr const char* kRowSpacingPin = "Vertical Spacing";
constexpr const char* kColumnSpacingPin = "Horizontal Spacing";
}  // namespace

const char* const kGridPinNames =
    "\"# Sources\", \"# Targets\", \"Vertical Spacing\" and \"Horizontal Spacing\"";

const char* const kStorePin = "Matrix Value Store";

std::string storeProblem(const std::string& store, const PanelGrid& grid, const std::string& sent) {
  if (store.empty()) return "";
  // The header as the panel finds it: the first "(" and ",", then the next
  // "," and the ")" after it.
  const size_t open = store.find('('), comma = store.find(',');
  const size_t second = comma == std::string::npos ? comma : store.find(',', comma + 1);
  const size_t close = second == std::string::npos ? second : store.find(')', second + 1);
  if (close == std::string::npos)
    return "it has no header \"(sources,targets,items)\", so the panel read nothing from it";
  const size_t from = open == std::string::npos || open > comma ? 0 : open + 1;
  auto number = [&](size_t a, size_t b) { return std::atol(store.substr(a, b - a).c_str()); };
  const long sources = number(from, comma), targets = number(comma + 1, second),
             items = number(second + 1, close);
  if (sources != grid.sources || targets != grid.targets)
    return "it is for a " + std::to_string(sources) + " x " + std::to_string(targets) +
           " grid and the panel's is " + std::to_string(grid.sources) + " x " +
           std::to_string(grid.targets) +
           " (\"# Sources\" x \"# Targets\"), so the panel read nothing from it";
  const std::string empty =
      "R(" + std::to_string(grid.sources) + "," + std::to_string(grid.targets) + ",0)";
  if (items >= 1 && sent == empty) return "the panel read no cell from its items";
  return "";
}

PanelSize PanelGrid::fit() const {
  // Within what a panel picture may be, whatever the pins hold.
  auto span = [](int count, int spacing) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{count} * spacing, 1, 4096));
  };
  return PanelSize{span(targets, columnSpacing), span(sources, rowSpacing)};
}

std::optional<PanelGrid> panelGrid(const ModuleNode& node) {
  const host::PinInfo* pins[4] = {node.pinByName(kSourcesPin), node.pinByName(kTargetsPin),
                                  node.pinByName(kRowSpacingPin),
                                  node.pinByName(kColumnSpacingPin)};
  for (const host::PinInfo* p : pins)
    if (!p) return std::nullopt;
  auto value = [&](int k) { return node.value(pins[k]->descriptionIndex).bits; };
  return PanelGrid{value(0), value(1), value(2), value(3)};
}

}  // namespace plughost
