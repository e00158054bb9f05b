#include "plughost/output/panel_picture.h"

#include <cstdint>

#include "platform/memory_canvas.h"

namespace plughost {

namespace {
// Whether every pixel of the canvas holds `pixel` (a DIB pixel).
bool untouched(const platform::MemoryCanvas& canvas, uint32_t pixel) {
  GdiFlush();
  const size_t n = static_cast<size_t>(canvas.width()) * static_cast<size_t>(canvas.height());
  for (size_t k = 0; k < n; ++k)
    if ((canvas.bits()[k] & 0xFFFFFFu) != pixel) return false;
  return true;
}
}  // namespace

std::optional<PanelPicture> paintPanel(host::PanelInstance& panel, int scale) {
  const int width = panel.size.width, height = panel.size.height;
  if (width <= 0 || height <= 0 || scale < 1) return std::nullopt;
  platform::MemoryCanvas canvas(width, height);
  if (!canvas.ready()) return std::nullopt;
  panel.paint(canvas.dc());
  // A panel that paints nothing leaves the fresh bitmap black; painted once
  // more over another colour, it tells that apart from painting black.
  bool drewNothing = false;
  if (untouched(canvas, 0)) {
    platform::MemoryCanvas probe(width, height);
    if (probe.ready()) {
      const COLORREF marker = 0x00FF00FF;
      probe.fill(marker);
      panel.paint(probe.dc());
      drewNothing = untouched(probe, platform::dibPixel(marker));
    }
  }
  GdiFlush();
  // DIB pixels hold blue in the low byte, then green, then red.
  PanelPicture picture{RasterImage(width * scale, height * scale, Rgb{0, 0, 0}), drewNothing};
  const uint32_t* pixels = canvas.bits();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t p =
          pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      picture.image.fill(x * scale, y * scale, (x + 1) * scale, (y + 1) * scale,
                         Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                             static_cast<uint8_t>(p)});
    }
  return picture;
}

}  // namespace plughost
