// Grid drawing: background over the whole panel, a line above every row but
// the first (across the whole width), and each cell's number at the cell's
// top-left corner (x = column x columnSpacing, y = row x rowSpacing); cells
// equal to 0 in the dim colour or not at all, the others in the text colour.
// Rows and columns that begin beyond the panel are not drawn. A font and a
// pen are made and deleted on every paint.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "matrix_editor/matrix_panel.h"
#include "matrix_editor/number_text.h"
#include "platform/gdi.h"

namespace {

struct FontFace {
  const char* name;
  BYTE family;
};

// By "Font" list position.
constexpr FontFace kFonts[] = {
    {"Arial", FF_SWISS},        {"Comic Sans MS", FF_DECORATIVE},
    {"Courier New", FF_MODERN}, {"Georgia", FF_ROMAN},
    {"Impact", FF_SWISS},       {"Script", FF_SCRIPT},
    {"Tahoma", FF_SWISS},       {"Times New Roman", FF_ROMAN},
    {"Trebuchet MS", FF_SWISS}, {"Verdana", FF_SWISS},
    {"WST_Engl", FF_ROMAN},
};
constexpr int kFontCount = static_cast<int>(sizeof kFonts / sizeof kFonts[0]);

// GDI coordinates are 32-bit; geometry is worked out wider and kept in range.
LONG toCoordinate(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The top byte of a colour value is not used.
COLORREF rgbOf(uint32_t colour) { return colour & 0xFFFFFFu; }

}  // namespace

void MatrixPanel::paint(void* deviceContext, PanelSize* size) {
  if (size == nullptr) return;
  HDC dc = static_cast<HDC>(deviceContext);

  // Pixels 0 to width and 0 to height, the right and bottom edges included.
  HBRUSH brush = CreateSolidBrush(rgbOf(backgroundColour));
  const RECT area{0, 0, toCoordinate(int64_t{size->width} + 1),
                  toCoordinate(int64_t{size->height} + 1)};
  FillRect(dc, &area, brush);
  DeleteObject(brush);

  if (!matrix) return;
  drawGrid(deviceContext, *size);
}

void MatrixPanel::drawGrid(void* deviceContext, const PanelSize& size) {
  HDC dc = static_cast<HDC>(deviceContext);
  const FontFace& face = kFonts[std::clamp(fontIndex, 0, kFontCount - 1)];

  LOGFONTA description{};
  description.lfHeight = toCoordinate(-int64_t{fontSize});  // character height in pixels
  description.lfPitchAndFamily = static_cast<BYTE>(face.family | VARIABLE_PITCH);
  std::strncpy(description.lfFaceName, face.name, LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectA(&description);
  HGDIOBJ keptFont = SelectObject(dc, font);

  HPEN pen = CreatePen(PS_SOLID, 0, rgbOf(lineColour));
  HGDIOBJ keptPen = SelectObject(dc, pen);

  SetTextColor(dc, rgbOf(dimColour));
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_TOP | TA_LEFT);

  const int rows = rowCount(), columns = columnCount();
  for (int r = 0; r < rows; ++r) {
    const int64_t y = int64_t{r} * rowSpacing;
    if (y > size.height) break;
    if (horizontalLines && y > 0) {
      MoveToEx(dc, 0, toCoordinate(y), nullptr);
      LineTo(dc, size.width, toCoordinate(y));  // the end point itself is not drawn
    }
    for (int c = 0; c < columns; ++c) {
      const int64_t x = int64_t{c} * columnSpacing;
      if (x > size.width) break;
      const float v = matrix->cell(c, r);
      if (v == 0.0f && hideZeros) continue;
      char text[number_text::kRoom];
      const int length = number_text::format(text, sizeof text, numberFormat, v);
      if (v != 0.0f) SetTextColor(dc, rgbOf(textColour));
      TextOutA(dc, toCoordinate(x), toCoordinate(y), text, length);
      if (v != 0.0f) SetTextColor(dc, rgbOf(dimColour));
    }
  }

  SelectObject(dc, keptPen);
  DeleteObject(pen);
  SelectObject(dc, keptFont);
  DeleteObject(font);
}
