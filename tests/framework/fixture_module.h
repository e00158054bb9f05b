// A small module for exercising the framework: its pin list is whatever the
// test puts in fixturePins, and it logs every hook it receives.
#pragma once

#include <string>
#include <vector>

#include "framework/audio_module.h"
#if PLUG_HAS_PANEL_BASE
#include "framework/gui_module.h"
#endif

extern std::vector<PinDescription> fixturePins;
extern std::vector<std::string> fixtureLog;
// Bytes the audio part sends its panel from onPinStatus; none when unset.
extern const std::string* fixtureSendOnPinStatus;
// Description index of a text pin the panel writes on mouse down; -1: none.
extern int fixturePanelWritesPin;
// onEventData adds another EV_DATA event for the same time, as a module that
// keeps rescheduling itself for now would.
extern bool fixtureEventDataAddsAnother;

class FixtureModule : public AudioModule {
 public:
  using AudioModule::AudioModule;
  bool describePin(int32_t index, PinDescription* desc) override;
  void onPinStatus(AudioPin* pin) override;
  void beforePinTable() override;
  void onOpen() override;
  void close() override;
  void onNotify() override;
#if PLUG_HAS_NOTIFY_INDEX
  void onNotifyIndex(int32_t index) override;
#endif
  void onRequest(int32_t value, int32_t index, void* ptr) override;
  void onEventData(int32_t time, int32_t value, EventValue2 value2) override;
  ~FixtureModule() override;

  void processA(int32_t start, int32_t count);
  void processB(int32_t start, int32_t count);
  void processThrowing(int32_t start, int32_t count);
  void called();
  int32_t statusSeen = -1;
  // pinCount() as beforePinTable and onOpen saw it; -1: not called.
  int32_t pinTableAtHook[2] = {-1, -1};
  float values[8] = {};
  float* signal = nullptr;
};

#if PLUG_HAS_PANEL_BASE
class FixturePanel : public GuiModule {
 public:
  using GuiModule::GuiModule;
  void open(bool initialised) override;
  void paint(void* dc, PanelSize* size) override;
  void onMouseDown(PanelSize* size, int32_t keys, PanelPoint point) override;
  void onAudioMessage(int32_t value, int32_t size, void* data) override;
  void onPinChanged(GuiPin* pin) override;
  ~FixturePanel() override;
  GuiPin lastPin{-1, nullptr};
};
#endif
