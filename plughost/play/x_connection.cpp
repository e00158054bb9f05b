#include "plughost/play/x_connection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>

namespace plughost {

namespace {

std::atomic<bool> lost{false};

int noteBreak(Display*) {
  lost = true;
  return 0;
}

// In place of Xlib's exit: returning leaves the connection marked broken,
// and every later call on it returns at once.
void stay(Display*, void*) { lost = true; }

}  // namespace

void watchXConnection(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XSetIOErrorHandler(noteBreak);
  XSetIOErrorExitHandler(info.info.x11.display, stay, nullptr);
}

bool xConnectionLost() { return lost; }

}  // namespace plughost
