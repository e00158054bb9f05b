// Audio part of the matrix editor: does no signal processing. It describes
// the eighteen pins that both parts share, sleeps whenever it is run, and on
// open tells its panel "O" so that the panel sends its matrix again.
#pragma once

#include "framework/audio_module.h"

class MatrixPanelPins : public AudioModule {
 public:
  // Pin numbers, in description order: the numbering the panel uses.
  enum : int32_t {
    kPinMatrixValueStore = 0,
    kPinMatrixValues = 1,
    kPinSources = 2,
    kPinTargets = 3,
    kPinBackgroundRgb = 4,
    kPinTextRgb = 5,
    kPinFont = 6,
    kPinFontSize = 7,
    kPinVerticalSpacing = 8,
    kPinHorizontalSpacing = 9,
    kPinMinValue = 10,
    kPinMaxValue = 11,
    kPinDefaultValue = 12,
    kPinNumberWidth = 13,
    kPinDecimalPlaces = 14,
    kPinLeadingZeros = 15,
    kPinHideZeros = 16,
    kPinHorizLines = 17,
  };

  MatrixPanelPins(HostCallback host, void* hostData) : AudioModule(host, hostData) {}
  ~MatrixPanelPins() override;

  void beforePinTable() override;
  bool describePin(int32_t index, PinDescription* desc) override;

  // The only process function: nothing to compute, so ask to sleep.
  void sleepNow(int32_t start, int32_t count);

  // Pin members, written by the host: one per pin, of its data type; the
  // module never reads them.
  const char* matrixValueStore = nullptr;
  const char* matrixValues = nullptr;
  int16_t sourceCount = 0;
  int16_t targetCount = 0;
  int32_t backgroundRgb = 0;
  int32_t textRgb = 0;
  int16_t font = 0;
  int16_t fontSize = 0;
  int16_t verticalSpacing = 0;
  int16_t horizontalSpacing = 0;
  float minValue = 0.0f;
  float maxValue = 0.0f;
  float defaultValue = 0.0f;
  int16_t numberWidth = 0;
  int16_t decimalPlaces = 0;
  uint8_t leadingZeros = 0;
  uint8_t hideZeros = 0;
  uint8_t horizLines = 0;
};
