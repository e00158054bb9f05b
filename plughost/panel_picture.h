// A panel's face as a picture: the module paints itself through its own
// paint request into a 32-bit DIB section selected into a memory device
// context (the system's GDI on Windows, our stand-in elsewhere).
#pragma once

#include <optional>

#include "host/panel_instance.h"
#include "plughost/raster_image.h"

namespace plughost {

// The panel at its current size; nullopt if GDI gave no bitmap.
std::optional<RasterImage> paintPanel(host::PanelInstance& panel);

}  // namespace plughost
