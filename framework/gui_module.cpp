#include "framework/version.h"

#if PLUG_HAS_PANEL_BASE
#include "framework/gui_module.h"

#include <cstring>
#include <new>

namespace {
#if PLUG_KEEPS_CHANGED_PIN_PER_LIBRARY
// 2170 builds the pin-changed handle in one record per library.
GuiPin changedPin;
#endif

// Mouse messages carry the integer key state in the bits of the float argument, so a numeric cast
// would lose it: bits 1 arrive as about 1.4e-45 and must read as 1, not 0.
int32_t floatBits(float f) {
  int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}
}  // namespace

// The value comes back through the pointer, not the return value; out starts at 0 so that a
// missing callback reads as 0.
int32_t GuiPin::getInt() {
  int32_t out = 0;
  module->callHost(GH_GET_VALUE, index, 0, &out);
  return out;
}

float GuiPin::getFloat() {
  int32_t out = 0;
  module->callHost(GH_GET_VALUE, index, 0, &out);
  float f;
  std::memcpy(&f, &out, sizeof f);
  return f;
}

std::string GuiPin::getText() {
  const char* text = reinterpret_cast<const char*>(module->callHost(GH_GET_TEXT, index));
  return text != nullptr ? std::string(text) : std::string();
}

void GuiPin::setInt(int32_t v) { module->callHost(GH_SET_VALUE, index, v); }
void GuiPin::setFloat(float f) { module->callHost(GH_SET_VALUE, index, 0, nullptr, f); }
void GuiPin::setText(const char* s) {
  // The host copies the text; the request's word is not const.
  module->callHost(GH_SET_TEXT, index, 0, const_cast<char*>(s));
}

#if PLUG_HAS_PANEL_PIN_HELPERS
std::u16string GuiPin::getWideText() {
  const intptr_t length = module->callHost(GH_GET_WIDE_TEXT, index, 0, nullptr);
  if (length <= 0 || length > (1 << 24)) return std::u16string();
  char16_t* buffer = new (std::nothrow) char16_t[static_cast<size_t>(length) + 1];
  if (buffer == nullptr) return std::u16string();
  buffer[length] = 0;  // the host's text ends within the room, or here
  module->callHost(GH_GET_WIDE_TEXT, index, static_cast<int32_t>(length), buffer);
  std::u16string copy(buffer);
  delete[] buffer;
  return copy;
}
#endif

GuiModule::GuiModule(HostCallback host, void* hostData) : host_(host) {
  std::memset(&plug_, 0, sizeof plug_);
  plug_.magic = PANEL_PLUG_MAGIC;
  plug_.plugVersion = 1;
  plug_.dispatch = &dispatchEntry;
  plug_.hostData = hostData;
  // dispatchEntry casts this pointer back to GuiModule, so it must be stored as exactly that type.
  plug_.object = this;
}

GuiModule::~GuiModule() = default;

intptr_t GuiModule::dispatch(int32_t opcode, intptr_t index, int32_t value, void* ptr, float opt) {
  auto* size = static_cast<PanelSize*>(ptr);
  const PanelPoint point{static_cast<int32_t>(index), value};
  switch (opcode) {
    case GM_OPEN: open(index == 1); return 0;
    case GM_CLOSE:
      close();
      // The module must have been created with new, and nothing may touch it after this line.
      delete this;
      return 1;
    case GM_PAINT:
      if (size == nullptr) return 0;  // nothing to draw into
      paint(reinterpret_cast<void*>(index), size);
      return 0;
    case GM_MOUSE_DOWN:
      if (size == nullptr) return 0;
      onMouseDown(size, floatBits(opt), point);
      return 0;
    case GM_MOUSE_UP:
      if (size == nullptr) return 0;
      onMouseUp(size, floatBits(opt), point);
      return 0;
    case GM_MOUSE_MOVE:
      if (size == nullptr) return 0;
      onMouseMove(size, floatBits(opt), point);
      return 0;
    case GM_AUDIO_MESSAGE: onAudioMessage(value, static_cast<int32_t>(index), ptr); return 0;
    case GM_PIN_CHANGED: {
#if PLUG_KEEPS_CHANGED_PIN_PER_LIBRARY
      // The next pin change in any module of the library overwrites this record.
      changedPin = GuiPin{static_cast<int32_t>(index), this};
      onPinChanged(&changedPin);
#else
      GuiPin handle{static_cast<int32_t>(index), this};
      onPinChanged(&handle);
#endif
      return 0;
    }
    case GM_RESERVED_8: reserved8(ptr); return 0;
    case GM_RESERVED_9: reserved9(ptr); return 0;
    case GM_RESERVED_10: return reserved10() ? 1 : 0;
    case GM_RESERVED_11: reserved11(static_cast<int32_t>(index)); return 0;
    case GM_RESERVED_12: reserved12(static_cast<int32_t>(index)); return 0;
    default: return 0;
  }
}

void GuiModule::open(bool) {}
void GuiModule::close() {}
void GuiModule::paint(void*, PanelSize*) {}
void GuiModule::onMouseDown(PanelSize*, int32_t, PanelPoint) {}
void GuiModule::onMouseUp(PanelSize*, int32_t, PanelPoint) {}
void GuiModule::onMouseMove(PanelSize*, int32_t, PanelPoint) {}
void GuiModule::reserved8(void*) {}
void GuiModule::reserved9(void*) {}
bool GuiModule::reserved10() { return false; }
void GuiModule::reserved11(int32_t) {}
void GuiModule::reserved12(int32_t) {}
void GuiModule::onAudioMessage(int32_t, int32_t, void*) {}
void GuiModule::onPinChanged(GuiPin*) {}

intptr_t GuiModule::callHost(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (host_ == nullptr) return 0;
  return host_(plug(), opcode, index, value, ptr, opt);
}

void GuiModule::invalidate() { callHost(GH_INVALIDATE); }
void GuiModule::setSize(int32_t width, int32_t height) { callHost(GH_SET_SIZE, width, height); }
void GuiModule::setOption(int32_t option) { callHost(GH_SET_OPTION, option); }
void GuiModule::captureMouse(PanelSize* size) { callHost(GH_CAPTURE_MOUSE, 0, 0, size); }
void GuiModule::releaseMouse(PanelSize* size) { callHost(GH_RELEASE_MOUSE, 0, 0, size); }
bool GuiModule::isMouseCaptured(PanelSize* size) {
  return callHost(GH_IS_MOUSE_CAPTURED, 0, 0, size) != 0;
}

#if PLUG_HAS_PANEL_PIN_HELPERS
void GuiModule::pinOp8(int32_t index, int32_t value, void* ptr) {
  callHost(GH_PIN_OP_8, index, value, ptr);
}
#endif

// Static, so that it fits a plain function pointer. Exceptions stop here rather than unwind into
// the host, which gets 0 instead.
intptr_t PLUG_CDECL GuiModule::dispatchEntry(ModulePlug* plug, int32_t opcode, intptr_t index,
                                             int32_t value, void* ptr, float opt) {
  if (plug == nullptr) return 0;
  auto* module = static_cast<GuiModule*>(asPanelPlug(plug)->object);
  try {
    return module->dispatch(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}
#endif  // PLUG_HAS_PANEL_BASE
