// The grid a grid panel draws (the matrix editor's rows of sources and
// columns of targets), read from the pins the host keeps for it: the size
// that shows the whole grid, and the middle of a cell for mouse actions.
#pragma once

#include <optional>
#include <string>

#include "framework/abi/panel_protocol.h"
#include "plughost/patch/module_node.h"

namespace plughost {

struct PanelGrid {
  int sources, targets;           // rows, columns
  int rowSpacing, columnSpacing;  // pixels
  // Every cell whole: a column per target, a row per source.
  PanelSize fit() const;
};

// Nullopt for a module without the grid's count and spacing pins.
std::optional<PanelGrid> panelGrid(const ModuleNode& node);

// The names of the pins a grid panel is recognised by, for messages.
extern const char* const kGridPinNames;

// The pin that holds a grid panel's stored matrix.
extern const char* const kStorePin;
// The mixer's text input the panel's matrix reaches it through.
extern const char* const kMatrixInputPin;

// Why a grid panel reads no cell from its stored matrix `store` (empty if
// it reads some, or the text is empty): no header, or a header for another
// grid size. `sent` is what the panel last sent ("Matrix Values"): an
// all-zero reset message for a header that announces items means that
// none of them was read.
std::string storeProblem(const std::string& store, const PanelGrid& grid, const std::string& sent);
// Why the panel read only part of a store whose header fits its grid (more
// items than the header counts; items outside the grid), or "".
std::string storePartlyRead(const std::string& store, const PanelGrid& grid);

}  // namespace plughost
