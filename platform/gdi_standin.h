// What the GDI stand-in offers beyond the Windows operations, for tests only:
// the log of every call it served, and the count of GDI objects still alive.
// Not available in the Windows build, where the system's GDI draws.
#pragma once

#if defined(_WIN32)
#error "the GDI stand-in exists only where Windows' own GDI is absent"
#endif

#include <string>
#include <vector>

#include "platform/gdi.h"

namespace platform {

enum class GdiOp {
  CreateSolidBrush,
  CreatePen,
  CreateFont,
  DeleteObject,
  SelectObject,
  FillRect,
  SetTextColor,
  SetBkMode,
  SetTextAlign,
  MoveTo,
  LineTo,
  TextOut,
  CreateDC,
  CreateDIBSection,
  DeleteDC,
};

// One call as the stand-in served it. Fields that the operation does not
// have stay 0 or empty.
struct GdiRecord {
  GdiOp op;
  HDC dc = nullptr;
  HGDIOBJ object = nullptr;  // made, deleted or selected; for SelectObject the new one
  LONG x0 = 0, y0 = 0;       // FillRect: left, top; MoveTo, LineTo: from; TextOut: point
  LONG x1 = 0, y1 = 0;       // FillRect: right, bottom; MoveTo, LineTo: to
  COLORREF colour = 0;       // brush, pen or text colour in use
  int value = 0;             // pen style, background mode, alignment, font height
  int penWidth = 0;          // CreatePen, LineTo: width of the pen
  int pitchAndFamily = 0;    // CreateFont
  std::string text;          // TextOut: the text; CreateFont: the face name
  std::string face;          // TextOut: face name of the selected font
  LONG fontHeight = 0;       // TextOut: lfHeight of the selected font
  int bkMode = 0;            // TextOut: background mode
  unsigned align = 0;        // TextOut: text alignment
  bool succeeded = false;
};

// Every call since the last clear, in order.
PLATFORM_GDI_API const std::vector<GdiRecord>& gdiRecords();
PLATFORM_GDI_API void clearGdiRecords();
// The records of one kind, in order.
PLATFORM_GDI_API std::vector<GdiRecord> gdiRecordsOf(GdiOp op);

// Brushes, pens, fonts, bitmaps and device contexts made and not yet deleted
// (stock objects not counted).
PLATFORM_GDI_API int gdiLiveObjects();
// The same, by kind: "brush", "pen", "font", "bitmap", "device context".
PLATFORM_GDI_API std::vector<std::string> gdiLiveObjectKinds();

// The TrueType file text of this face is drawn with (see gdi_standin.cpp).
PLATFORM_GDI_API std::string fontFileFor(const std::string& face);

}  // namespace platform
