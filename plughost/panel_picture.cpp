#include "plughost/panel_picture.h"

#include <cstdint>

#include "platform/gdi.h"

namespace plughost {

std::optional<RasterImage> paintPanel(host::PanelInstance& panel) {
  const int width = panel.size.width, height = panel.size.height;
  if (width <= 0 || height <= 0) return std::nullopt;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down: row 0 first in memory
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::optional<RasterImage> picture;
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ previous = SelectObject(dc, bitmap);
    panel.paint(dc);
    GdiFlush();
    // DIB pixels hold blue in the low byte, then green, then red.
    picture.emplace(width, height, Rgb{0, 0, 0});
    const auto* pixels = static_cast<const uint32_t*>(bits);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
        picture->set(x, y, Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
      }
    if (previous != nullptr) SelectObject(dc, previous);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(dc);
  return picture;
}

}  // namespace plughost
