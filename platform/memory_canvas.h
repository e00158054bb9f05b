// A 32-bit top-down DIB section selected into a memory device context: what
// a panel is painted into outside a host window (tests, plughost's pictures,
// the validator, the fuzzers), with the same calls in both builds (real GDI
// on Windows, the stand-in elsewhere).
#pragma once

#include <cstdint>

#include "platform/gdi.h"

namespace platform {

// The 32-bit DIB pixel (blue in the low byte) of a colour value (red in the
// low byte); the unused top byte is left out.
inline uint32_t dibPixel(COLORREF colour) {
  return ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

class MemoryCanvas {
 public:
  MemoryCanvas(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down: row 0 first in memory
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<uint32_t*>(bits);
    if (bitmap_ != nullptr) previous_ = SelectObject(dc_, bitmap_);
  }
  ~MemoryCanvas() {
    if (previous_ != nullptr) SelectObject(dc_, previous_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  MemoryCanvas(const MemoryCanvas&) = delete;
  MemoryCanvas& operator=(const MemoryCanvas&) = delete;

  bool ready() const { return dc_ != nullptr && bits_ != nullptr && previous_ != nullptr; }
  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // The pixels, row 0 first, blue in the low byte; read them after GdiFlush.
  const uint32_t* bits() const { return bits_; }

  // The pixel at (x, y) as 0x00RRGGBB, after GDI has finished drawing.
  uint32_t pixel(int x, int y) const {
    GdiFlush();
    return bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] &
           0xFFFFFFu;
  }
  // Pixels equal to `want` within left <= x < right, top <= y < bottom.
  int count(uint32_t want, int left, int top, int right, int bottom) const {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if (x >= 0 && y >= 0 && x < width_ && y < height_ && pixel(x, y) == want) ++n;
    return n;
  }

  void fill(COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    RECT all{0, 0, width_, height_};
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
  }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint32_t* bits_ = nullptr;
};

}  // namespace platform
