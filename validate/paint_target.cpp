#include "validate/paint_target.h"

#include <algorithm>

#include "platform/gdi.h"

namespace validate {

PaintTarget::PaintTarget(int width, int height) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return;
  // Huge panels are painted into a bitmap of bounded size; the panel is told
  // its own size all the same.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = std::clamp(width, 1, 4096);
  info.bmiHeader.biHeight = -std::clamp(height, 1, 4096);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) {
    DeleteDC(dc);
    return;
  }
  previous_ = SelectObject(dc, bitmap);
  dc_ = dc;
  bitmap_ = bitmap;
}

PaintTarget::~PaintTarget() {
  if (dc_ == nullptr) return;
  HDC dc = static_cast<HDC>(dc_);
  SelectObject(dc, static_cast<HGDIOBJ>(previous_));
  DeleteObject(static_cast<HGDIOBJ>(bitmap_));
  DeleteDC(dc);
}

}  // namespace validate
