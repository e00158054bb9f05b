// A panel's face as a picture: the module paints itself through its own
// paint request into a 32-bit DIB section selected into a memory device
// context (the system's GDI on Windows, our stand-in elsewhere), enlarged
// by whole pixels so that it stays crisp.
#pragma once

#include <optional>

#include "host/panel_instance.h"
#include "plughost/output/raster_image.h"

namespace plughost {

struct PanelPicture {
  RasterImage image;  // the panel's size times the scale
  bool drewNothing;   // the paint request left every pixel as it was
};

// The panel at its current size, each pixel `scale` x `scale` pixels;
// nullopt if GDI gave no bitmap.
std::optional<PanelPicture> paintPanel(host::PanelInstance& panel, int scale);

}  // namespace plughost
