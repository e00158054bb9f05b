/*
 * Explains why a grid panel read none or only part of its stored matrix, and sizes a panel to its
 * grid. storeProblem covers a store whose header is missing or does not match; storePartlyRead
 * gives "" for those and looks at the items after a matching header. Both imitate the panel's own
 * search for commas and brackets, so they must change with it.
 */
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
const char* const kMatrixInputPin = "Matrix Array In";

std::string storeProblem(const std::string& store, const PanelGrid& grid, const std::string& sent) {
  if (store.empty()) return "";
  // The header as the panel finds it: the first "(" and ",", then the next
  // "," and the ")" after it.
  const size_t open = store.find('('), comma = store.find(',');
  // A failed search passes npos on, so the single test of close covers a missing comma or bracket.
  const size_t second = comma == std::string::npos ? comma : store.find(',', comma + 1);
  const size_t close = second == std::string::npos ? second : store.find(')', second + 1);
  if (close == std::string::npos)
    return "it has no header \"(sources,targets,items)\", so the panel read nothing from it";
  // Text before the bracket is skipped; with no bracket before the comma, the number starts at the
  // beginning, so "8,4,2)" reads as 8, 4 and 2.
  const size_t from = open == std::string::npos || open > comma ? 0 : open + 1;
  // atol gives 0 for text that does not start with a number, so a garbled count is treated as 0.
  auto number = [&](size_t a, size_t b) { return std::atol(store.substr(a, b - a).c_str()); };
  const long sources = number(from, comma), targets = number(comma + 1, second),
             items = number(second + 1, close);
  if (sources != grid.sources || targets != grid.targets)
    return "it is for a " + std::to_string(sources) + " x " + std::to_string(targets) +
           " grid and the panel's is " + std::to_string(grid.sources) + " x " +
           std::to_string(grid.targets) +
           " (\"# Sources\" x \"# Targets\"), so the panel read nothing from it";
  // For an 8 x 4 grid this is "R(8,4,0)": a matrix sent with no cells, which is a problem only if
  // the header announced at least one.
  const std::string empty =
      "R(" + std::to_string(grid.sources) + "," + std::to_string(grid.targets) + ",0)";
  if (items >= 1 && sent == empty) return "the panel read no cell from its items";
  return "";
}

std::string storePartlyRead(const std::string& store, const PanelGrid& grid) {
  // The items as the panel reads them: each "(s,t,v)" is the next two
  // commas and the ")" after them; a "(" before the first comma opens it.
  size_t at = 0;
  // Reads the first two numbers of the next group and moves at past its bracket. On failure at and
  // both outputs stay as they were.
  auto next = [&](long& a, long& b) {
    const size_t comma = store.find(',', at);
    const size_t second = comma == std::string::npos ? comma : store.find(',', comma + 1);
    const size_t close = second == std::string::npos ? second : store.find(')', second + 1);
    if (close == std::string::npos) return false;
    const size_t open = store.substr(at, comma - at).find('(');
    const size_t from = open == std::string::npos ? at : at + open + 1;
    a = std::atol(store.substr(from, comma - from).c_str());
    b = std::atol(store.substr(comma + 1, second - comma - 1).c_str());
    at = close + 1;
    return true;
  };
  long sources = 0, targets = 0;
  if (!next(sources, targets) || sources != grid.sources || targets != grid.targets) return "";
  // The header's third number follows the last comma before at: in "(8,4,2)(0,1,5)(9,0,1)" at is 7
  // and the count is 2.
  const long count = std::atol(store.substr(store.rfind(',', at - 1) + 1).c_str());
  long held = 0, outside = 0;
  for (long source = 0, target = 0; at < store.size() && next(source, target);) {
    // Items past the count add to held but are not checked for position, since the panel does not
    // read them. In the example above both items are within the count and source 9 is outside 8
    // rows, so one item is reported.
    if (held++ >= count) continue;
    if (source < 0 || source >= sources || target < 0 || target >= targets) ++outside;
  }
  std::string why;
  if (held > count && count >= 1)
    why = "its header counts " + std::to_string(count) + " items and it holds " +
          std::to_string(held) + ", so the panel read only the first " + std::to_string(count);
  if (outside > 0)
    why += (why.empty() ? "" : "; ") + std::to_string(outside) +
           (outside == 1 ? " item lies" : " items lie") + " outside the " +
           std::to_string(sources) + " x " + std::to_string(targets) +
           " grid (sources and targets count from 0), so the panel skipped " +
           (outside == 1 ? "it" : "them");
  return why;
}

PanelSize PanelGrid::fit() const {
  // Within what a panel picture may be, whatever the pins hold.
  auto span = [](int count, int spacing) {
    // Multiplied in 64 bits, then clamped: 32 targets 20 pixels apart give 640, while 300 give
    // 6000 and so 4096.
    return static_cast<int>(std::clamp<int64_t>(int64_t{count} * spacing, 1, 4096));
  };
  return PanelSize{span(targets, columnSpacing), span(sources, rowSpacing)};
}

std::optional<PanelGrid> panelGrid(const ModuleNode& node) {
  // Same order as PanelGrid's fields, which the values fill by position.
  const host::PinInfo* pins[4] = {node.pinByName(kSourcesPin), node.pinByName(kTargetsPin),
                                  node.pinByName(kRowSpacingPin),
                                  node.pinByName(kColumnSpacingPin)};
  for (const host::PinInfo* p : pins)
    if (!p) return std::nullopt;
  auto value = [&](int k) { return node.value(pins[k]->descriptionIndex).bits; };
  return PanelGrid{value(0), value(1), value(2), value(3)};
}

}  // namespace plughost
