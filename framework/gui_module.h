// Base of every panel module (module type 2): draws the module's face, takes
// the mouse, and reads and writes panel pins through the host. Present in
// framework versions 2170 and 2230.
#pragma once

#include <string>

#include "framework/abi/host_services.h"
#include "framework/abi/panel_protocol.h"
#include "framework/version.h"

#if !PLUG_HAS_PANEL_BASE
#error "framework 2120 has no panel base"
#endif

class GuiModule;

// Handle of one panel pin, by description index. Valid only during the call
// that passed it; a panel that keeps it copies the two words.
struct GuiPin {
  int32_t index;
  GuiModule* module;

  // GH_GET_VALUE.
  int32_t getInt();  // list, bool and colour pins too
  float getFloat();
  // GH_GET_TEXT.
  std::string getText();  // a host that answers null reads as ""
  // GH_SET_VALUE: an int in value, a float in opt.
  void setInt(int32_t v);  // list, bool and colour pins too
  void setFloat(float f);
  // GH_SET_TEXT; the host copies the text.
  void setText(const char* s);
#if PLUG_HAS_PANEL_PIN_HELPERS
  std::u16string getWideText();
#else
  PLUG_CALL_NOT_IN_THIS_VERSION(getWideText, "2230")
#endif
};

class GuiModule {
 public:
  GuiModule(HostCallback host, void* hostData);
  GuiModule(const GuiModule&) = delete;
  GuiModule& operator=(const GuiModule&) = delete;

  // Virtual operations, in slot order.
  virtual ~GuiModule();
  virtual intptr_t dispatch(int32_t opcode, intptr_t index, int32_t value, void* ptr, float opt);
  virtual void open(bool initialised);
  virtual void close();
  // `deviceContext` is the Windows device-context handle the host passed.
  virtual void paint(void* deviceContext, PanelSize* size);
  virtual void onMouseDown(PanelSize* size, int32_t keys, PanelPoint point);
  virtual void onMouseUp(PanelSize* size, int32_t keys, PanelPoint point);
  virtual void onMouseMove(PanelSize* size, int32_t keys, PanelPoint point);
  virtual void reserved8(void* ptr);
  virtual void reserved9(void* ptr);
  virtual bool reserved10();
  virtual void reserved11(int32_t);
  virtual void reserved12(int32_t);
  virtual void onAudioMessage(int32_t value, int32_t size, void* data);
  virtual void onPinChanged(GuiPin* pin);

  // The host's services, one call per request; pins are read and written
  // through GuiPin.
  // GH_INVALIDATE: the host repaints the panel soon after.
  void invalidate();
  // GH_SET_SIZE: the panel area the module asks for, in pixels.
  void setSize(int32_t width, int32_t height);
  // GH_SET_OPTION with index = option.
  void setOption(int32_t option);
  // GH_CAPTURE_MOUSE, GH_RELEASE_MOUSE, GH_IS_MOUSE_CAPTURED, each with the
  // size pointer of the mouse request.
  void captureMouse(PanelSize* size);
  void releaseMouse(PanelSize* size);
  bool isMouseCaptured(PanelSize* size);
#if PLUG_HAS_PANEL_PIN_HELPERS
  void pinOp8(int32_t index, int32_t value, void* ptr);
#else
  PLUG_CALL_NOT_IN_THIS_VERSION(pinOp8, "2230")
#endif

  // The request itself, for the framework's named calls and for tests that
  // play a host's part; a module uses the named calls. A panel always gets
  // a callback from the host; a missing one still reads as 0 rather than a
  // crash.
  intptr_t callHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

  ModulePlug* plug() { return asModulePlug(&plug_); }

 private:
  static intptr_t PLUG_CDECL dispatchEntry(ModulePlug* plug, int32_t opcode, intptr_t index,
                                           int32_t value, void* ptr, float opt);

  HostCallback host_;
  PanelPlug plug_;
};
