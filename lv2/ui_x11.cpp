// The plug-in's X11 UI: the panel of the bundle's editor module, painted by
// the module itself into the drawing library's memory canvas and shown in
// an X window, with the mouse delivered as the editor delivers it. The
// panel's matrix reaches the DSP through the gain ports; gains the host
// sets (a loaded session, automation) reach the panel as its stored matrix.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <X11/Xutil.h>
#include <lv2/ui/ui.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/abi/host_services.h"
#include "host/panel_instance.h"
#include "lv2/bundle_config.h"
#include "lv2/module_file.h"
#include "lv2/port_map.h"
#include "lv2/turtle.h"
#include "matrix_text/gain_matrix.h"
#include "matrix_text/stored_form.h"
#include "platform/memory_canvas.h"

namespace lv2wrap {
namespace {

// Longest window side in pixels. It also bounds each 32-bit pixel copy in paint: 4096 x 4096 x 4
// bytes is 64 MiB.
constexpr int kMaxSide = 4096;

// Carries gains both ways between host and panel. A panel edit comes in through onPinWritten and
// leaves through storeToPorts; a host value comes in through portEvent and reaches the panel at
// the next idle through portsToStore. Both directions compare with gains_ first, which keeps a
// value from bouncing back and forth.
class MatrixUi {
 public:
  bool open(const std::string& bundlePath, LV2UI_Write_Function write, LV2UI_Controller controller,
            const LV2_Feature* const* features);
  ~MatrixUi();
  Window window() const { return window_; }
  void portEvent(uint32_t port, uint32_t format, const void* buffer);
  int idle();
  void show(bool on);

 private:
  int pinNamed(const char* name) const;
  int32_t value(const char* name) const;
  void setPin(int pin, const host::PinValue& v);
  PanelSize gridSize() const;
  void fitWindow();
  void paint();
  void storeToPorts();
  void portsToStore();
  void handle(const XEvent& e);

  std::string path_;
  BundleConfig config_;
  // Declared before panel_, so they are destroyed after it: the panel's code must stay loaded as
  // long as the panel lives.
  std::unique_ptr<host::PluginLibrary> module_, panelLibrary_;
  PortMap map_;
  std::vector<host::PinInfo> pins_;
  // Same order as pins_ and indexed by pin. The panel instance receives it in open, and
  // storeToPorts reads the panel's stored text from it.
  std::vector<host::PinValue> values_;
  std::unique_ptr<host::PanelInstance> panel_;
  int storePin_ = -1;
  std::vector<int> gainPort_;  // port index by target * 16 + source
  std::vector<float> gains_;   // as the ports hold them
  // Set by portEvent and taken by idle, so a burst of port events leads to one new stored text.
  bool gainsChanged_ = false;
  // A repaint is wanted; true at the start so that the first idle paints.
  bool dirty_ = true;
  bool writing_ = false;  // the panel is writing: its store is the news
  LV2UI_Write_Function write_ = nullptr;
  LV2UI_Controller controller_ = nullptr;
  const LV2UI_Resize* resize_ = nullptr;
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom closeAtom_ = 0;
  bool closed_ = false;
};

// Gives -1 for an unknown name. The result is used to index values_, so descriptionIndex has to
// match the position in pins_.
int MatrixUi::pinNamed(const char* name) const {
  for (const host::PinInfo& p : pins_)
    if (p.name == name) return p.descriptionIndex;
  return -1;
}

// A missing pin reads as 0, which gridSize then raises to a side of 1.
int32_t MatrixUi::value(const char* name) const {
  const int pin = pinNamed(name);
  return pin >= 0 ? values_[pin].bits : 0;
}

// Ignores a negative pin, so the result of pinNamed can be passed straight in. The value is stored
// before the panel is told, because the panel may read it while handling the change.
void MatrixUi::setPin(int pin, const host::PinValue& v) {
  if (pin < 0) return;
  values_[pin] = v;
  panel_->pinChanged(pin);
}

PanelSize MatrixUi::gridSize() const {
  // Multiplies in 64 bits so that two large pin values cannot overflow before the clamp. 16
  // targets at spacing 30 give 480; a zero or negative product gives 1, as X refuses a window
  // without extent.
  auto span = [](int64_t count, int64_t spacing) {
    return static_cast<int>(std::clamp<int64_t>(count * spacing, 1, kMaxSide));
  };
  return PanelSize{span(value("# Targets"), value("Horizontal Spacing")),
                   span(value("# Sources"), value("Vertical Spacing"))};
}

// Loads the libraries, wires up and starts the panel, then creates the window, whose size depends
// on the started panel. On false the object may be half set up; the destructor copes with that.
bool MatrixUi::open(const std::string& bundlePath, LV2UI_Write_Function write,
                    LV2UI_Controller controller, const LV2_Feature* const* features) {
  write_ = write;
  controller_ = controller;
  path_ = bundlePath;
  if (!path_.empty() && path_.back() != '/') path_ += '/';
  if (!readBundleConfig(path_, config_) || config_.panel.empty()) return false;
  Window parent = 0;
  for (int k = 0; features && features[k]; ++k) {
    // The parent's data pointer is itself the window id, whereas the resize feature's data points
    // to a struct that is kept for later calls.
    if (std::strcmp(features[k]->URI, LV2_UI__parent) == 0)
      parent = static_cast<Window>(reinterpret_cast<uintptr_t>(features[k]->data));
    if (std::strcmp(features[k]->URI, LV2_UI__resize) == 0)
      resize_ = static_cast<const LV2UI_Resize*>(features[k]->data);
  }
  // Exceptions end here, since the caller is a host using a C interface.
  try {
    std::vector<std::string> libraries;
    for (const std::string& l : config_.libraries) libraries.push_back(path_ + l);
    preloadLibraries(libraries);
    module_ = loadPrivateCopy(path_ + config_.module);
    // The DSP module is described only to rebuild the port map. Its indexes are the port numbers
    // used by write_ and portEvent, so the options must match those the bundle's ports were laid
    // out with.
    map_ = mapPorts(describeModule(*module_), BundleOptions{config_.matrixPin, config_.transport});
    panelLibrary_ = loadPrivateCopy(path_ + config_.panel);
    pins_ = describeModule(*panelLibrary_);
    for (const host::PinInfo& p : pins_) values_.push_back(host::defaultValue(p));
    panel_ = std::make_unique<host::PanelInstance>(*panelLibrary_, pins_, values_);
  } catch (...) {
    return false;
  }
  storePin_ = pinNamed("Matrix Value Store");
  // Cells without a gain port keep -1. With a matrix size of 16, target 2 and source 3 share slot
  // 2 x 16 + 3 = 35.
  gainPort_.assign(kMatrixSize * kMatrixSize, -1);
  gains_.assign(kMatrixSize * kMatrixSize, 0.0f);
  for (size_t k = 0; k < map_.ports.size(); ++k)
    if (map_.ports[k].kind == PortKind::Gain)
      gainPort_[map_.ports[k].target * kMatrixSize + map_.ports[k].source] = static_cast<int>(k);

  // Both callbacks are set before the panel opens, so nothing it writes or invalidates while
  // starting goes unnoticed.
  panel_->onInvalidate = [this] { dirty_ = true; };
  panel_->onPinWritten = [this](int pin) {
    dirty_ = true;
    if (pin == storePin_) storeToPorts();
  };
  panel_->open(false);
  // The mixer has sixteen sources and sixteen targets: the editor shows them all.
  host::PinValue sixteen;
  sixteen.bits = kMatrixSize;
  setPin(pinNamed("# Sources"), sixteen);
  setPin(pinNamed("# Targets"), sixteen);
  // Must follow the two count pins: at spacings of 30 across and 20 down the size is now 480 by
  // 320.
  panel_->size = gridSize();

  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return false;
  if (parent == 0) parent = DefaultRootWindow(display_);
  window_ = XCreateSimpleWindow(display_, parent, 0, 0, static_cast<unsigned>(panel_->size.width),
                                static_cast<unsigned>(panel_->size.height), 0, 0, 0);
  const ModuleProperties& id = panelLibrary_->identity();
  XStoreName(display_, window_, id.name ? id.name : "panel");
  XSelectInput(
      display_, window_,
      ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
  // Asking for this message lets a close button arrive as an event in handle instead of the window
  // manager cutting the connection.
  closeAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display_, window_, &closeAtom_, 1);
  // An embedded window appears at once; a top-level one stays hidden until the host calls show.
  if (parent != DefaultRootWindow(display_)) XMapWindow(display_, window_);
  if (resize_) resize_->ui_resize(resize_->handle, panel_->size.width, panel_->size.height);
  XFlush(display_);
  return true;
}

MatrixUi::~MatrixUi() {
  // The panel goes first, while its library is still loaded. The display may be null here if open
  // gave up early.
  panel_.reset();
  if (display_ != nullptr) {
    if (window_ != 0) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
}

// The panel's stored matrix, cell by cell, to the ports that differ.
void MatrixUi::storeToPorts() {
  matrix_text::GainMatrix m(kMatrixSize, kMatrixSize, kGainMinimum, kGainMaximum);
  matrix_text::readStoredForm(values_[storePin_].text.c_str(), m);
  for (int t = 0; t < kMatrixSize; ++t)
    for (int s = 0; s < kMatrixSize; ++s) {
      const int k = t * kMatrixSize + s;
      const float v = m.cell(t, s);
      // Compares bits rather than values, so a NaN counts as equal to itself and is not sent again
      // on each store.
      if (gainPort_[k] < 0 || std::memcmp(&v, &gains_[k], sizeof v) == 0) continue;
      // Recorded before the write, so a host that later echoes the value finds it unchanged in
      // portEvent; writing_ covers a host that calls back during the write itself.
      gains_[k] = v;
      writing_ = true;
      write_(controller_, static_cast<uint32_t>(gainPort_[k]), sizeof(float), 0, &v);
      writing_ = false;
    }
}

// The ports' gains as the panel's stored matrix.
void MatrixUi::portsToStore() {
  matrix_text::GainMatrix m(kMatrixSize, kMatrixSize, kGainMinimum, kGainMaximum);
  for (int t = 0; t < kMatrixSize; ++t)
    for (int s = 0; s < kMatrixSize; ++s) m.setCell(t, s, gains_[t * kMatrixSize + s]);
  host::PinValue store;
  store.text = matrix_text::storedForm(m);
  // An unchanged text ends here and spares the panel rereading its whole matrix.
  if (store.text == values_[storePin_].text) return;
  setPin(storePin_, store);
  dirty_ = true;
}

void MatrixUi::portEvent(uint32_t port, uint32_t format, const void* buffer) {
  // Format 0 is a plain float. Events that arrive during the UI's own write are dropped, because
  // storeToPorts has already recorded the value.
  if (format != 0 || buffer == nullptr || port >= map_.ports.size() || writing_) return;
  const Port& p = map_.ports[port];
  if (p.kind != PortKind::Gain) return;
  float v;
  std::memcpy(&v, buffer, sizeof v);
  float& kept = gains_[p.target * kMatrixSize + p.source];
  if (std::memcmp(&v, &kept, sizeof v) == 0) return;
  kept = v;
  gainsChanged_ = true;
}

void MatrixUi::fitWindow() {
  const PanelSize want = gridSize();
  // Called on each idle, so an unchanged size must return before it bothers X and the host with a
  // resize.
  if (want.width == panel_->size.width && want.height == panel_->size.height) return;
  panel_->size = want;
  XResizeWindow(display_, window_, static_cast<unsigned>(want.width),
                static_cast<unsigned>(want.height));
  if (resize_) resize_->ui_resize(resize_->handle, want.width, want.height);
  dirty_ = true;
}

void MatrixUi::paint() {
  // Cleared before painting, so an invalidation raised by the panel while it draws leads to
  // another paint at the next idle.
  dirty_ = false;
  const PanelSize size = panel_->size;
  platform::MemoryCanvas canvas(size.width, size.height);
  if (!canvas.ready()) return;
  panel_->paint(canvas.dc());
  // GDI may batch drawing calls; they have to be finished before the bits are read directly.
  GdiFlush();
  // A 32-bit DIB row is what a 24-bit TrueColor ZPixmap holds: blue first.
  std::vector<uint32_t> pixels(canvas.bits(), canvas.bits() + size_t(size.width) * size.height);
  XImage* image =
      XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)),
                   static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_))), ZPixmap,
                   0, reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(size.width),
                   static_cast<unsigned>(size.height), 32, 0);
  if (image == nullptr) return;
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XPutImage(display_, window_, gc, image, 0, 0, 0, 0, static_cast<unsigned>(size.width),
            static_cast<unsigned>(size.height));
  XFreeGC(display_, gc);
  // XDestroyImage would otherwise free the buffer that the vector owns.
  image->data = nullptr;  // the pixels are ours
  XDestroyImage(image);
  XFlush(display_);
}

void MatrixUi::handle(const XEvent& e) {
  auto keys = [](unsigned state) {
    // Turns X modifier bits into the key flags the panel takes: Shift gives 4, Control 8, both
    // together 12.
    return ((state & ShiftMask) ? 4 : 0) | ((state & ControlMask) ? 8 : 0);
  };
  switch (e.type) {
    case Expose: dirty_ = true; break;
    case ButtonPress:
      // Only the first button counts. X reports wheel steps as buttons too, and these must not
      // start a drag.
      if (e.xbutton.button == Button1)
        panel_->mouseDown(e.xbutton.x, e.xbutton.y, keys(e.xbutton.state));
      break;
    case ButtonRelease:
      if (e.xbutton.button == Button1)
        panel_->mouseUp(e.xbutton.x, e.xbutton.y, keys(e.xbutton.state));
      break;
    case MotionNotify: panel_->mouseMove(e.xmotion.x, e.xmotion.y, keys(e.xmotion.state)); break;
    case ClientMessage:
      if (static_cast<Atom>(e.xclient.data.l[0]) == closeAtom_) closed_ = true;
      break;
    default: break;
  }
}

int MatrixUi::idle() {
  // Host gains go in before the mouse events, so a drag works on the newest values. Resizing and
  // painting come last, so one paint shows the effect of all waiting events.
  if (gainsChanged_) {
    gainsChanged_ = false;
    portsToStore();
  }
  // XNextEvent blocks on an empty queue, so it is called only while XPending reports events.
  while (XPending(display_) > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    handle(e);
  }
  fitWindow();
  if (dirty_) paint();
  return closed_ ? 1 : 0;
}

void MatrixUi::show(bool on) {
  if (on) XMapRaised(display_, window_);
  else XUnmapWindow(display_, window_);
  XFlush(display_);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
  if (bundlePath == nullptr || write == nullptr) return nullptr;
  auto ui = std::make_unique<MatrixUi>();
  // A failed open destroys the half-built object here; after release the host owns it until it
  // calls cleanup.
  if (!ui->open(bundlePath, write, controller, features)) return nullptr;
  *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->window()));
  return ui.release();
}

void cleanup(LV2UI_Handle h) { delete static_cast<MatrixUi*>(h); }

void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  // The size is checked here because the method copies a whole float out of the buffer.
  if (size >= sizeof(float)) static_cast<MatrixUi*>(h)->portEvent(port, format, buffer);
}

int idle(LV2UI_Handle h) { return static_cast<MatrixUi*>(h)->idle(); }
int show(LV2UI_Handle h) {
  static_cast<MatrixUi*>(h)->show(true);
  return 0;
}
int hide(LV2UI_Handle h) {
  static_cast<MatrixUi*>(h)->show(false);
  return 0;
}

const void* extensionData(const char* uri) {
  // Static, because the host keeps using the returned pointers after this call.
  static const LV2UI_Idle_Interface idleInterface{idle};
  static const LV2UI_Show_Interface showInterface{show, hide};
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idleInterface;
  if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &showInterface;
  return nullptr;
}

}  // namespace
}  // namespace lv2wrap

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  // One binary serves every bundle (a copy in each): the UI's URI is the
  // one its bundle's module.cfg names, found beside this file.
  static const std::string uri = [] {
    Dl_info self{};
    // The function's own address leads to the file this copy was loaded from, and so to its
    // bundle.
    if (dladdr(reinterpret_cast<void*>(&lv2ui_descriptor), &self) == 0 || !self.dli_fname)
      return std::string();
    std::string folder = self.dli_fname;
    // Keeps the trailing slash: /a/b/ui.so becomes /a/b/. Without a slash, npos + 1 wraps to 0 and
    // the folder becomes empty.
    folder.erase(folder.find_last_of('/') + 1);
    lv2wrap::BundleConfig config;
    return lv2wrap::readBundleConfig(folder, config) ? config.uiUri : std::string();
  }();
  // Points into uri, which therefore has to be static and initialised first.
  static const LV2UI_Descriptor descriptor{uri.c_str(), lv2wrap::instantiate, lv2wrap::cleanup,
                                           lv2wrap::portEvent, lv2wrap::extensionData};
  // Any index above 0 ends the host's enumeration; without a readable config there is no UI to
  // offer.
  return index == 0 && !uri.empty() ? &descriptor : nullptr;
}
