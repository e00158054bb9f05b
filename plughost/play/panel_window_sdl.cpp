// Panel windows of the native build: SDL2 windows showing the stand-in
// canvas each panel painted, with SDL's mouse and keyboard events.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "plughost/play/panel_window.h"
#include "plughost/play/x_connection.h"
#include "platform/memory_canvas.h"

namespace plughost {

namespace {

// `call` into SDL's video, unless the connection to the server broke
// before or breaks during it; whether it was made and returned.
template <class Call>
bool onTheServer(Call&& call) {
  return !xConnectionLost() && callLeftOnBreak(call);
}

int keyBits(Uint16 mods) { return ((mods & KMOD_SHIFT) ? 4 : 0) | ((mods & KMOD_CTRL) ? 8 : 0); }

struct PanelWindow final : host::MouseCapture {
  ModuleNode* node = nullptr;
  SDL_Window* window = nullptr;
  Uint32 id = 0;
  std::atomic<bool> dirty{true};
  std::atomic<int> askedWidth{0}, askedHeight{0};  // GH_SET_SIZE, from any thread
  bool held = false;

  // SDL itself captures the mouse while a button is held (its auto
  // capture), so the moves of a drag outside the window keep coming.
  void capture(bool on) override { held = on; }
  bool captured() const override { return held; }
};

}  // namespace

struct PanelWindows::System {
  LivePatch& live;
  std::vector<std::unique_ptr<PanelWindow>> windows;
  // The keys held at the event being served. SDL_GetModState() tells the
  // state after every event already fetched, which may be past a release.
  Uint16 mods = KMOD_NONE;

  PanelWindow* byId(Uint32 id) {
    for (auto& w : windows)
      if (w->window && w->id == id) return w.get();
    return nullptr;
  }

  // The window the left button went down in: its moves and its release
  // belong to it until the release, wherever SDL says the pointer is (its
  // own capture can follow a stale mouse focus into another window, and
  // then the moves outside the pressed window are lost).
  PanelWindow* pressed = nullptr;
  int followedX = 0, followedY = 0;  // where the pressed window's panel last saw the pointer
  bool releaseFollowed = false;      // the drag followed to where the button went up

  // While the button is held, the pointer itself: a move the panel has not
  // seen yet goes to it. Not once the release waits in the queue (play
  // served the drag late): the pointer may have moved on after it, and
  // that is no part of the drag; the release tells where the drag ended.
  void followPointer() {
    if (pressed == nullptr || pressed->window == nullptr) return;
    int pointerX = 0, pointerY = 0;
    // A release made before the pointer was there came to the connection
    // before its position did: pumped, it is in the queue.
    if (!onTheServer([&] {
          SDL_GetGlobalMouseState(&pointerX, &pointerY);
          SDL_PumpEvents();
        }))
      return;
    if (!releaseQueued()) followTo(pointerX, pointerY);
  }

  // The pointer at (screenX, screenY), in the pressed window's coordinates.
  void followTo(int screenX, int screenY) {
    int left = 0, top = 0;
    SDL_GetWindowPosition(pressed->window, &left, &top);
    const int x = screenX - left, y = screenY - top;
    if (x == followedX && y == followedY) return;
    followedX = x;
    followedY = y;
    mouse(*pressed, 1, x, y);
  }

  // Whether a release of the left button waits in SDL's queue, untaken.
  static bool releaseQueued() {
    SDL_Event queued[64];
    const int n = SDL_PeepEvents(queued, 64, SDL_PEEKEVENT, SDL_MOUSEBUTTONUP, SDL_MOUSEBUTTONUP);
    return std::any_of(queued, queued + std::max(n, 0),
                       [](const SDL_Event& q) { return q.button.button == SDL_BUTTON_LEFT; });
  }

  // The event's window, or the pressed one with (x, y) moved into it.
  PanelWindow* owner(PanelWindow* w, int& x, int& y) {
    if (pressed == nullptr || pressed->window == nullptr || w == nullptr || w == pressed) return w;
    int fromX = 0, fromY = 0, toX = 0, toY = 0;
    SDL_GetWindowPosition(w->window, &fromX, &fromY);
    SDL_GetWindowPosition(pressed->window, &toX, &toY);
    x += fromX - toX;
    y += fromY - toY;
    return pressed;
  }

  void paint(PanelWindow& w) {
    w.dirty = false;
    host::PanelInstance& panel = *w.node->panel();
    auto hold = live.lockLibrary(*w.node);
    const PanelSize size = panel.size;
    if (size.width <= 0 || size.height <= 0) return;
    platform::MemoryCanvas canvas(size.width, size.height);
    if (!canvas.ready()) return;
    panel.paint(canvas.dc());
    hold.unlock();
    GdiFlush();
    onTheServer([&] {
      SDL_Surface* surface = SDL_GetWindowSurface(w.window);
      if (surface == nullptr) return;
      // DIB pixels are 0x00RRGGBB words: SDL's RGB888.
      SDL_ConvertPixels(std::min(size.width, surface->w), std::min(size.height, surface->h),
                        SDL_PIXELFORMAT_RGB888, canvas.bits(), size.width * 4,
                        surface->format->format, surface->pixels, surface->pitch);
      SDL_UpdateWindowSurface(w.window);
    });
  }

  void mouse(PanelWindow& w, int kind, int x, int y) {
    host::PanelInstance& panel = *w.node->panel();
    const int keys = keyBits(mods);
    auto hold = live.lockLibrary(*w.node);
    panel.mouseCapture = &w;
    if (kind == 0) panel.mouseDown(x, y, keys);
    if (kind == 1) panel.mouseMove(x, y, keys);
    if (kind == 2) panel.mouseUp(x, y, keys);
    panel.mouseCapture = nullptr;
  }

  void resized(PanelWindow& w, int width, int height) {
    auto hold = live.lockLibrary(*w.node);
    w.node->panel()->size = PanelSize{width, height};
    w.dirty = true;
  }

  void close(PanelWindow& w) {
    if (pressed == &w) pressed = nullptr;
    {
      auto hold = live.lockLibrary(*w.node);
      host::PanelInstance& panel = *w.node->panel();
      panel.onInvalidate = nullptr;
      panel.onSetSize = nullptr;
    }
    onTheServer([&] { SDL_DestroyWindow(w.window); });
    w.window = nullptr;
  }
};

PanelWindows::PanelWindows(LivePatch& live)
    : system_(std::make_unique<System>(System{live, {}, KMOD_NONE})) {
  // Ctrl+C is play's own to handle.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A panel's picture goes to its window as it is: through GL, SDL would
  // first make the window again under another id (a test or a tool that
  // found it by its title holds a window that is gone) and bring in the GL
  // driver with threads of its own.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A click into a panel acts at once, also the one that gives the window the focus.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  watchXErrors();
  int started = -1;
  if (!onTheServer([&started] { started = SDL_InitSubSystem(SDL_INIT_VIDEO); }))
    SDL_SetError("the connection to the X server broke as SDL's video started");
  const bool inited = started == 0;
  // Drivers that show nobody anything are no display either.
  const char* driver = inited ? SDL_GetCurrentVideoDriver() : nullptr;
  if (inited && driver && (std::string(driver) == "offscreen" || std::string(driver) == "dummy")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetError("SDL finds no display, only its %s video driver", driver);
  }
  if (!inited || (driver && (std::string(driver) == "offscreen" || std::string(driver) == "dummy")))
    throw tool::ToolError(tool::ExitStatus::NoDisplay,
                          std::string("cannot open the panels' windows: no display (") +
                              SDL_GetError() +
                              "); `plughost render` paints the panels into pictures without one");
}

PanelWindows::~PanelWindows() {
  // Without its server SDL's video has nothing left to close.
  if (xConnectionLost()) return;
  for (auto& w : system_->windows)
    if (w->window) system_->close(*w);
  onTheServer([] { SDL_QuitSubSystem(SDL_INIT_VIDEO); });
}

bool PanelWindows::displayLost() const { return xConnectionLost(); }

void PanelWindows::open(ModuleNode& node) {
  auto w = std::make_unique<PanelWindow>();
  w->node = &node;
  host::PanelInstance& panel = *node.panel();
  const std::string title =
      node.name() + " (" + (node.library().identity().name ? node.library().identity().name : "?") +
      ")";
  // Side by side from the top left, so that no window hides another.
  int x = 40;
  for (const auto& other : system_->windows)
    if (other->window) {
      int width = 0, height = 0, left = 0, top = 0;
      SDL_GetWindowPosition(other->window, &left, &top);
      SDL_GetWindowSize(other->window, &width, &height);
      x = std::max(x, left + width + 20);
    }
  // Left half made if the connection broke.
  if (!onTheServer([&] {
        w->window = SDL_CreateWindow(title.c_str(), x, 40, std::max(panel.size.width, 1),
                                     std::max(panel.size.height, 1), SDL_WINDOW_RESIZABLE);
      })) {
    w->window = nullptr;
    SDL_SetError("the connection to the X server broke");
  }
  if (w->window == nullptr)
    throw tool::ToolError(tool::ExitStatus::NoDisplay,
                          std::string("cannot open a window for the panel of \"") + node.name() +
                              "\": " + SDL_GetError());
  w->id = SDL_GetWindowID(w->window);
  watchXWindow(w->window);
  PanelWindow* self = w.get();
  {
    auto hold = system_->live.lockLibrary(node);
    panel.onInvalidate = [self] { self->dirty = true; };
    panel.onSetSize = [self](int width, int height) {
      self->askedWidth = width;
      self->askedHeight = height;
    };
  }
  system_->windows.push_back(std::move(w));
}

bool PanelWindows::serve(int milliseconds) {
  System& s = *system_;
  if (xConnectionLost()) return false;
  SDL_Event e;
  bool any = false;
  onTheServer([&] { any = SDL_WaitEventTimeout(&e, milliseconds) != 0; });
  while (any && !xConnectionLost()) {
    noteXEvent(e);
    switch (e.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        if (e.type == SDL_MOUSEBUTTONDOWN) {
          if (PanelWindow* w = s.byId(e.button.windowID)) {
            s.pressed = w;
            s.followedX = e.button.x;
            s.followedY = e.button.y;
            s.releaseFollowed = false;
            s.mouse(*w, 0, e.button.x, e.button.y);
          }
        } else {
          if (!s.releaseFollowed) s.followPointer();
          s.releaseFollowed = false;
          int x = e.button.x, y = e.button.y;
          if (PanelWindow* w = s.owner(s.byId(e.button.windowID), x, y)) s.mouse(*w, 2, x, y);
          s.pressed = nullptr;
        }
        break;
      case SDL_MOUSEMOTION:
        if (s.pressed != nullptr) {
          s.followPointer();
          break;
        }
        if (int x = e.motion.x, y = e.motion.y;
            PanelWindow* w = s.owner(s.byId(e.motion.windowID), x, y)) {
          e.motion.x = x;
          e.motion.y = y;
          // While it captures, SDL makes moves of its own from the pointer's
          // global state; one made after the button went up can come before
          // the release itself, and must not move the dragged cell.
          if (w->held && !(e.motion.state & SDL_BUTTON_LMASK)) break;
          s.mouse(*w, 1, e.motion.x, e.motion.y);
        }
        break;
      case SDL_SYSWMEVENT:
        // Ahead of SDL's own release in the queue.
        if (int x = 0, y = 0; s.pressed && s.pressed->window && xLeftRelease(e, x, y)) {
          s.followTo(x, y);
          s.releaseFollowed = true;
        }
        break;
      case SDL_KEYUP: s.mods = e.key.keysym.mod; break;
      case SDL_KEYDOWN:
        s.mods = e.key.keysym.mod;
        if (e.key.keysym.sym == SDLK_s && (e.key.keysym.mod & KMOD_CTRL) && onSave) onSave();
        break;
      case SDL_WINDOWEVENT:
        if (PanelWindow* w = s.byId(e.window.windowID)) {
          if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            s.resized(*w, e.window.data1, e.window.data2);
          // A paint made before the window was on the screen is lost.
          if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN)
            w->dirty = true;
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) s.close(*w);
        }
        break;
      default: break;
    }
    any = false;
    onTheServer([&] { any = SDL_PollEvent(&e) != 0; });
  }
  if (xConnectionLost()) return false;
  for (auto& w : s.windows)
    if (w->window && xWindowDestroyed(w->window)) {
      s.close(*w);
      if (onWindowDestroyed) onWindowDestroyed(*w->node);
    }
  // Moves SDL did not report (outside the window) are followed here too.
  s.followPointer();
  bool open = false;
  for (auto& w : s.windows) {
    if (!w->window) continue;
    open = true;
    const int width = w->askedWidth.exchange(0), height = w->askedHeight.exchange(0);
    if (width > 0 && height > 0) {
      onTheServer([&] { SDL_SetWindowSize(w->window, width, height); });
      s.resized(*w, width, height);
    }
    if (w->dirty) s.paint(*w);
  }
  return open;
}

}  // namespace plughost
