// Kit Gain: one input times one gain,
//   Output[n] = Input[n] x Gain,
// with a panel that shows the gain and changes it by dragging.
//
// The output streams while the input streams. Otherwise it changes once, at
// the sample clock of the change, and the module asks to sleep once a whole
// block holds the new value.
#pragma once

#include <cstdint>

#include "framework/audio_module.h"
#include "framework/gui_module.h"

class Gain : public AudioModule {
 public:
  // Pins, in the order the audio part describes them. The panel addresses
  // them by the same numbers; with no panel-only pin before an audio pin, the
  // audio side counts them alike too.
  enum : int32_t { kPinInput = 0, kPinGain = 1, kPinOutput = 2, kPinDecimals = 3 };

  using AudioModule::AudioModule;

  bool describePin(int32_t index, PinDescription* desc) override;
  void onOpen() override;
  void onPinStatus(AudioPin* pin) override;

  // Pin members, written by the host.
  float* input = nullptr;
  float gain = 1.0f;
  float* output = nullptr;

 private:
  void processStreaming(int32_t start, int32_t count);
  void processSettling(int32_t start, int32_t count);
  bool multiply(int32_t start, int32_t count);
  void announceOutput();

  bool outputStreams = false;   // as last announced to the host
  int32_t settleCountdown = 0;  // samples to write before asking to sleep
};

class GainPanel : public GuiModule {
 public:
  GainPanel(HostCallback host, void* hostData);

  void open(bool initialised) override;
  void paint(void* deviceContext, PanelSize* size) override;
  void onMouseDown(PanelSize* size, int32_t keys, PanelPoint point) override;
  void onMouseMove(PanelSize* size, int32_t keys, PanelPoint point) override;
  void onMouseUp(PanelSize* size, int32_t keys, PanelPoint point) override;
  void onPinChanged(GuiPin* pin) override;

  static constexpr int32_t kWidth = 96;
  static constexpr int32_t kHeight = 32;
  static constexpr int32_t kDefaultDecimals = 2;
  static constexpr float kGainPerPixel = 0.01f;  // a drag up raises the gain

 private:
  void readPins();

  float gain = 1.0f;
  int32_t decimals = kDefaultDecimals;
  PanelPoint pressPoint{0, 0};
  float pressGain = 1.0f;
};
