// Compiled, never run: CALL picks one call that some framework versions do
// not have (0: every one of them). Compiled at a version without it, the
// build must fail with a message naming that version; at 2230, where every
// one exists, it must compile.
#include "framework/audio_module.h"
#if CALL == 0 || CALL >= 7
#include "framework/gui_module.h"
#endif

struct Module : AudioModule {
  using AudioModule::AudioModule;
  void call() {
#if CALL == 0 || CALL == 1
    addEvent(0, EV_DATA, 0, 0, 0);
#endif
#if CALL == 0 || CALL == 2
    scheduleCall<&Module::call>(0);
#endif
#if CALL == 0 || CALL == 3
    pin(0).query();
#endif
#if CALL == 0 || CALL == 4
    pin(0).pinOp4(0, nullptr);
#endif
#if CALL == 0 || CALL == 5
    pin(0).currentValue();
#endif
#if CALL == 0 || CALL == 6
    static const char kBytes[2] = {'O', 0};
    sendToPanel(kBytes, 2);
#endif
  }
};

#if CALL == 0 || CALL >= 7
struct Panel : GuiModule {
  using GuiModule::GuiModule;
  void call() {
#if CALL == 0 || CALL == 7
    pinOp8(0, 0, nullptr);
#endif
#if CALL == 0 || CALL == 8
    GuiPin{0, this}.getWideText();
#endif
  }
};
#endif
