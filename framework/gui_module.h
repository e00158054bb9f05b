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

  int32_t getInt();  // list, bool and colour pins too
  float getFloat();
  std::string getText();  // a host that answers null reads as ""
#if PLUG_HAS_GUI_PIN_SETTERS
  void setInt(int32_t v);
  void setFloat(float f);
  void setText(const char* s);
  std::u16string getWideText();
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

  // A panel always gets a callback from the host; a missing one still reads
  // as 0 rather than a crash.
  intptr_t callHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);

#if PLUG_HAS_GUI_PIN_SETTERS
  void captureMouse(void* ptr);
  void releaseMouse(void* ptr);
  bool isMouseCaptured(void* ptr);
  void pinOp8(int32_t index, int32_t value, void* ptr);
#endif

  ModulePlug* plug() { return asModulePlug(&plug_); }

 private:
  static intptr_t PLUG_CDECL dispatchEntry(ModulePlug* plug, int32_t opcode, intptr_t index,
                                           int32_t value, void* ptr, float opt);

  HostCallback host_;
  PanelPlug plug_;
};
