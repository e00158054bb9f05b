// Mouse editing: press on a cell, move up or down to change it by a step per
// pixel (within the minimum and maximum), release. Two releases at the very
// same point set the cell under it to the default value. Every change is
// stored and sent at once.
//
// Hit rectangle of the cell of row r and column c: x from c x columnSpacing
// up to (c + 1) x columnSpacing - 1, y likewise with rowSpacing, the upper
// bounds excluded as PtInRect excludes them: the last pixel column and row
// of each cell belong to no cell.
#include <algorithm>
#include <cstdint>

#include "matrix_editor/matrix_panel.h"
#include "platform/gdi.h"

namespace {

// Per pixel moved, by decimal places.
constexpr float kStepTable[] = {1.0f, 1.0f, 0.1f};

double keyMultiplier(int32_t keys) {
  if ((keys & MOUSE_KEY_CONTROL) != 0) return 0.1;  // Control wins over Shift
  if ((keys & MOUSE_KEY_SHIFT) != 0) return 10.0;
  return 1.0;
}

LONG toCoordinate(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int MatrixPanel::rowCount() const { return matrix ? std::min(sources, matrix->sources()) : 0; }

int MatrixPanel::columnCount() const { return matrix ? std::min(targets, matrix->targets()) : 0; }

MatrixPanel::Cell MatrixPanel::cellAt(const PanelSize& size, PanelPoint point) const {
  const POINT p{point.x, point.y};
  const int rows = rowCount(), columns = columnCount();
  for (int r = 0; r < rows; ++r) {
    const int64_t top = int64_t{r} * rowSpacing;
    if (top >= size.height) break;
    for (int c = 0; c < columns; ++c) {
      const int64_t left = int64_t{c} * columnSpacing;
      if (left >= size.width) break;
      const RECT hit{toCoordinate(left), toCoordinate(top), toCoordinate(left + columnSpacing - 1),
                     toCoordinate(top + rowSpacing - 1)};
      if (PtInRect(&hit, p)) return Cell{r, c};
    }
  }
  return Cell{};
}

void MatrixPanel::onMouseDown(PanelSize* size, int32_t, PanelPoint point) {
  const Cell hit = cellAt(*size, point);
  if (hit.source < 0) return;
  dragSource = hit.source;
  dragTarget = hit.target;
  pressPoint = point;
  dragApplied = 0;
  captureMouse(size);
}

void MatrixPanel::onMouseMove(PanelSize* size, int32_t keys, PanelPoint point) {
  if (!isMouseCaptured(size)) return;
  if (dragSource < 0 || !matrix) return;
  const int64_t dy = int64_t{pressPoint.y} - point.y;  // positive above the press point
  const float step = kStepTable[std::clamp(decimalPlaces, 0, 2)];
  const float delta =
      static_cast<float>(keyMultiplier(keys) * step * static_cast<double>(dy - dragApplied));
  matrix->addClamped(dragTarget, dragSource, delta);
  dragApplied = dy;
  storeMatrix();
  invalidate();
}

void MatrixPanel::onMouseUp(PanelSize* size, int32_t, PanelPoint point) {
  releaseMouse(size);
  if (point.x == lastClickPoint.x && point.y == lastClickPoint.y) {
    const Cell hit = cellAt(*size, point);
    if (hit.source >= 0) {
      matrix->setCell(hit.target, hit.source, defaultValue);  // not limited
      storeMatrix();
      invalidate();
    }
    lastClickPoint = PanelPoint{0, 0};
  } else {
    lastClickPoint = point;
  }
  dragSource = dragTarget = -1;
  invalidate();
}
