#include "plughost/play/x_connection.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <csetjmp>
#include <mutex>
#include <vector>

namespace plughost {

namespace {

std::atomic<bool> lost{false};

// Where this thread leaves the call given to callLeftOnBreak it is in.
thread_local std::jmp_buf* leaving = nullptr;

int noteBreak(Display*) {
  lost = true;
  // Leaving Xlib's call this way is what its I/O error handler may do in
  // place of returning; SDL's call is then given up as a whole.
  if (leaving != nullptr) std::longjmp(*leaving, 1);
  return 0;
}

// In place of Xlib's exit: returning leaves the connection marked broken,
// and every later call on it returns at once.
void stay(Display*, void*) { lost = true; }

struct WatchedWindow {
  SDL_Window* window;
  Window id;
  bool destroyed;
};

// Errors may come on any thread that talks to the server, and on SDL's
// second connection too (it wakes its event wait through one): the lock
// is held only here, never across a call into Xlib.
std::mutex watchedLock;
// Kept after a window is closed: the errors of requests SDL made on a
// destroyed window come in later, as late as the connection's close.
// Window ids are not used again by the connection that made them.
std::vector<WatchedWindow> watched;
XErrorHandler xlibHandler = nullptr;

// Marks the window `id` destroyed; false if it is none of play's.
bool markDestroyed(XID id) {
  const std::lock_guard<std::mutex> hold(watchedLock);
  for (WatchedWindow& w : watched)
    if (w.id == id) {
      w.destroyed = true;
      return true;
    }
  return false;
}

int onXError(Display* display, XErrorEvent* error) {
  // A window or its drawing surface that is gone: the window was destroyed.
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
      markDestroyed(error->resourceid))
    return 0;
  return xlibHandler ? xlibHandler(display, error) : 0;
}

}  // namespace

void watchXErrors() {
  static std::once_flag once;
  std::call_once(once, [] {
    xlibHandler = XSetErrorHandler(onXError);
    XSetIOErrorHandler(noteBreak);
  });
}

bool callLeftOnBreak(void (*call)(void*), void* data) {
  std::jmp_buf broke;
  if (setjmp(broke) != 0) {
    leaving = nullptr;
    return false;
  }
  leaving = &broke;
  call(data);
  leaving = nullptr;
  return true;
}

void watchXWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  // Off from the start of SDL's events on: the destruction of a window
  // comes only this way.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  const std::lock_guard<std::mutex> hold(watchedLock);
  watched.push_back(WatchedWindow{window, info.info.x11.window, false});
}

bool xConnectionLost() { return lost; }

void noteXEvent(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return;
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type == DestroyNotify) markDestroyed(x.xdestroywindow.window);
}

bool xLeftRelease(const SDL_Event& event, int& x, int& y) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11)
    return false;
  const XEvent& e = event.syswm.msg->msg.x11.event;
  if (e.type != ButtonRelease || e.xbutton.button != Button1) return false;
  x = e.xbutton.x_root;
  y = e.xbutton.y_root;
  return true;
}

bool xWindowDestroyed(SDL_Window* window) {
  const std::lock_guard<std::mutex> hold(watchedLock);
  // The latest first: a window made after another was closed may have the
  // closed one's address.
  for (auto w = watched.rbegin(); w != watched.rend(); ++w)
    if (w->window == window) return w->destroyed;
  return false;
}

}  // namespace plughost

// Every connection to the server, from its start: SDL's video start opens
// two and talks to the server long before play has a window to find one
// by, and Xlib takes the exit handler before it calls the I/O error
// handler, which therefore cannot set it in time. Defined here, this is
// the one SDL's calls reach; Xlib's own is the next of the name.
Display* XOpenDisplay(const char* name) {
  using Open = Display* (*)(const char*);
  static const auto open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  Display* display = open ? open(name) : nullptr;
  if (display != nullptr) XSetIOErrorExitHandler(display, plughost::stay, nullptr);
  return display;
}
