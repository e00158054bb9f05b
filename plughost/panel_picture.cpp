/*
 * Lets a panel paint into an in-memory bitmap and copies the pixels into a picture; a size that is
 * not positive gives nullopt before any canvas is made.
 */
#include "plughost/panel_picture.h"

#include <cstdint>

#include "platform/memory_canvas.h"

namespace plughost {

std::optional<RasterImage> paintPanel(host::PanelInstance& panel) {
  const int width = panel.size.width, height = panel.size.height;
  if (width <= 0 || height <= 0) return std::nullopt;
  platform::MemoryCanvas canvas(width, height);
  if (!canvas.ready()) return std::nullopt;
  panel.paint(canvas.dc());
  // GDI may batch drawing calls; without this flush the bitmap could be read before they land.
  GdiFlush();
  // DIB pixels hold blue in the low byte, then green, then red.
  RasterImage picture(width, height, Rgb{0, 0, 0});
  const uint32_t* pixels = canvas.bits();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      // 0x00FF8040 becomes red 255, green 128, blue 64; the casts drop the higher bits.
      picture.set(x, y, Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
    }
  return picture;
}

}  // namespace plughost
