// Panel windows of the windows build: Win32 windows whose paint requests
// get the window's own device context (real GDI), with the mouse messages
// and the real mouse capture of USER32.
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "plughost/play/panel_window.h"

namespace plughost {

namespace {

constexpr const char* kWindowClass = "plughost panel";

struct PanelWindow final : host::MouseCapture {
  PanelWindows::System* system = nullptr;
  ModuleNode* node = nullptr;
  HWND hwnd = nullptr;
  std::atomic<bool> dirty{false};
  std::atomic<int> askedWidth{0}, askedHeight{0};  // GH_SET_SIZE, from any thread

  void capture(bool on) override {
    if (on) SetCapture(hwnd);
    else if (GetCapture() == hwnd) ReleaseCapture();
  }
  bool captured() const override { return GetCapture() == hwnd; }
};

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The outer size of a window whose client area is `width` x `height`.
SIZE outerSize(int width, int height) {
  RECT r{0, 0, std::max(width, 1), std::max(height, 1)};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace

struct PanelWindows::System {
  LivePatch& live;
  PanelWindows& owner;
  std::vector<std::unique_ptr<PanelWindow>> windows;
  // A fault out of a panel request, kept until the message loop returns:
  // an exception must not unwind through the system's dispatch.
  std::exception_ptr fault;

  void paint(PanelWindow& w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w.hwnd, &ps);
    {
      auto hold = live.lockLibrary(*w.node);
      w.node->panel()->paint(dc);
    }
    EndPaint(w.hwnd, &ps);
  }

  void mouse(PanelWindow& w, UINT message, WPARAM wParam, LPARAM lParam) {
    host::PanelInstance& panel = *w.node->panel();
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    // The key-state bits the panel reads are Windows' own: 4 Shift, 8 Control.
    const int keys = static_cast<int>(wParam & (MK_SHIFT | MK_CONTROL));
    auto hold = live.lockLibrary(*w.node);
    panel.mouseCapture = &w;
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) panel.mouseDown(x, y, keys);
    if (message == WM_MOUSEMOVE) panel.mouseMove(x, y, keys);
    if (message == WM_LBUTTONUP) panel.mouseUp(x, y, keys);
    panel.mouseCapture = nullptr;
  }

  void resized(PanelWindow& w, int width, int height) {
    {
      auto hold = live.lockLibrary(*w.node);
      w.node->panel()->size = PanelSize{width, height};
    }
    InvalidateRect(w.hwnd, nullptr, FALSE);
  }

  void forget(PanelWindow& w) {
    auto hold = live.lockLibrary(*w.node);
    w.node->panel()->onInvalidate = nullptr;
    w.node->panel()->onSetSize = nullptr;
    w.hwnd = nullptr;
  }
};

namespace {

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == WM_GETMINMAXINFO) {
    // A panel may be narrower than a title bar's buttons (this comes
    // before WM_NCCREATE too).
    const SIZE smallest = outerSize(1, 1);
    reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = POINT{smallest.cx, smallest.cy};
    return 0;
  }
  auto* w = reinterpret_cast<PanelWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (w == nullptr || w->node == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
  PanelWindows::System& s = *w->system;
  try {
    switch (message) {
      case WM_PAINT: s.paint(*w); return 0;
      case WM_ERASEBKGND: return 1;  // the panel paints its whole area

      case WM_LBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_LBUTTONUP:
      case WM_MOUSEMOVE: s.mouse(*w, message, wParam, lParam); return 0;
      case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) s.resized(*w, LOWORD(lParam), HIWORD(lParam));
        return 0;
      case WM_KEYDOWN:
        if (wParam == 'S' && GetKeyState(VK_CONTROL) < 0 && s.owner.onSave) s.owner.onSave();
        return 0;
      case WM_CLOSE: DestroyWindow(hwnd); return 0;
      case WM_DESTROY: s.forget(*w); return 0;
      default: return DefWindowProcA(hwnd, message, wParam, lParam);
    }
  } catch (...) {
    if (!s.fault) s.fault = std::current_exception();
    return 0;
  }
}

}  // namespace

namespace {

// Under wine a program's windows go to the display of its prefix's desktop,
// which the first wine program of the prefix started: one started without
// a display (a `plughost validate` or `render` at the same moment, say)
// leaves every later program of that prefix without one, whatever DISPLAY
// says.
std::string whyNoWindow() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  char display[256];
  const DWORD length = GetEnvironmentVariableA("DISPLAY", display, sizeof display);
  if (wine && length > 0 && length < sizeof display)
    return std::string("cannot open the panels' windows: DISPLAY is ") + display +
           ", but this wine prefix's desktop has no display: another wine program started it "
           "without one (a `plughost validate` or `render` at the same time, say); end it "
           "(`wineserver -k` with this WINEPREFIX) or use another WINEPREFIX";
  return "cannot open the panels' windows: no display; `plughost render` paints the panels into "
         "pictures without one";
}

}  // namespace

PanelWindows::PanelWindows(LivePatch& live)
    : system_(std::make_unique<System>(System{live, *this, {}, nullptr})) {
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;  // two clicks in quick succession arrive as a double click
  wc.lpfnWndProc = windowProcedure;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  RegisterClassA(&wc);
  // A window that cannot be made now means there is no display to show one.
  HWND probe = CreateWindowExA(0, kWindowClass, "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                               nullptr, wc.hInstance, nullptr);
  if (probe == nullptr) throw tool::ToolError(tool::ExitStatus::NoDisplay, whyNoWindow());
  DestroyWindow(probe);
}

PanelWindows::~PanelWindows() {
  for (auto& w : system_->windows)
    if (w->hwnd) DestroyWindow(w->hwnd);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

void PanelWindows::open(ModuleNode& node) {
  auto w = std::make_unique<PanelWindow>();
  w->system = system_.get();
  w->node = &node;
  host::PanelInstance& panel = *node.panel();
  const std::string title =
      node.name() + " (" + (node.library().identity().name ? node.library().identity().name : "?") +
      ")";
  const SIZE outer = outerSize(panel.size.width, panel.size.height);
  const PanelSize size = panel.size;
  // Side by side from the top left, so that no window hides another.
  int x = 40;
  for (const auto& other : system_->windows) {
    RECT r;
    if (other->hwnd && GetWindowRect(other->hwnd, &r))
      x = std::max(x, static_cast<int>(r.right) + 20);
  }
  w->hwnd = CreateWindowExA(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, x, 40, outer.cx,
                            outer.cy, nullptr, nullptr, GetModuleHandleA(nullptr), w.get());
  if (w->hwnd == nullptr)
    throw tool::ToolError(tool::ExitStatus::NoDisplay,
                          "cannot open a window for the panel of \"" + node.name() + "\"");
  PanelWindow* self = w.get();
  {
    auto hold = system_->live.lockLibrary(node);
    // The client area may come out otherwise than asked; the panel keeps its size.
    panel.size = size;
    panel.onInvalidate = [self] { self->dirty = true; };
    panel.onSetSize = [self](int width, int height) {
      self->askedWidth = width;
      self->askedHeight = height;
    };
  }
  system_->windows.push_back(std::move(w));
  ShowWindow(self->hwnd, SW_SHOWNORMAL);
  UpdateWindow(self->hwnd);
}

// The window system of Windows (and wine's) does not go away under play.
bool PanelWindows::displayLost() const { return false; }

bool PanelWindows::serve(int milliseconds) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(milliseconds), QS_ALLINPUT);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  if (system_->fault) std::rethrow_exception(std::exchange(system_->fault, nullptr));
  bool open = false;
  for (auto& w : system_->windows) {
    if (!w->hwnd) continue;
    open = true;
    const int width = w->askedWidth.exchange(0), height = w->askedHeight.exchange(0);
    if (width > 0 && height > 0) {
      const SIZE outer = outerSize(width, height);
      SetWindowPos(w->hwnd, nullptr, 0, 0, outer.cx, outer.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (w->dirty.exchange(false)) {
      InvalidateRect(w->hwnd, nullptr, FALSE);
      UpdateWindow(w->hwnd);
    }
  }
  return open;
}

}  // namespace plughost
