// The panels of a playing patch, each in a window of its own titled with
// the module's name, as the editor shows them: repaints become paint
// requests, the left button's down, move, up and double click go to the
// panel with the Shift (4) and Control (8) key bits, the window's size is
// the panel size the requests carry, and the capture requests act on the
// real mouse capture. One source per window system, chosen in the build:
// panel_window_win32.cpp (real GDI, the window's device context) and
// panel_window_sdl.cpp (the stand-in canvas the panel painted, shown).
#pragma once

#include <functional>
#include <memory>

#include "plughost/play/live_patch.h"

namespace plughost {

class PanelWindows {
 public:
  // Throws ToolError(NoDisplay) when there is no display to open windows on.
  explicit PanelWindows(LivePatch& live);
  ~PanelWindows();
  PanelWindows(const PanelWindows&) = delete;
  PanelWindows& operator=(const PanelWindows&) = delete;

  // A window for the panel of `node`, at the panel's size.
  void open(ModuleNode& node);
  // Serves window events and repaints for up to `milliseconds`; false once
  // every window has been closed, or the display has gone.
  bool serve(int milliseconds);
  // Whether the display went away (the window system's server ended, or it
  // closed the connection): the windows are then left alone.
  bool displayLost() const;

  // Ctrl+S in a window.
  std::function<void()> onSave;
  // Another program destroyed the window of `node`'s panel; it is closed
  // as if the user had closed it.
  std::function<void(const ModuleNode& node)> onWindowDestroyed;

  struct System;

 private:
  std::unique_ptr<System> system_;
};

}  // namespace plughost
