// Audio part of the matrix editor: does no signal processing. It describes
// the eighteen pins that both parts share, sleeps whenever it is run, and on
// open tells its panel "O" so that the panel sends its matrix again.
#pragma once

#include "framework/audio_module.h"

// The pins by description index, the numbering the panel uses.
enum MatrixPanelPin : int32_t {
  PIN_MATRIX_VALUE_STORE = 0,
  PIN_MATRIX_VALUES = 1,
  PIN_SOURCES = 2,
  PIN_TARGETS = 3,
  PIN_BACKGROUND_RGB = 4,
  PIN_TEXT_RGB = 5,
  PIN_FONT = 6,
  PIN_FONT_SIZE = 7,
  PIN_VERTICAL_SPACING = 8,
  PIN_HORIZONTAL_SPACING = 9,
  PIN_MIN_VALUE = 10,
  PIN_MAX_VALUE = 11,
  PIN_DEFAULT_VALUE = 12,
  PIN_NUMBER_WIDTH = 13,
  PIN_DECIMAL_PLACES = 14,
  PIN_LEADING_ZEROS = 15,
  PIN_HIDE_ZEROS = 16,
  PIN_HORIZ_LINES = 17,
};

class MatrixPanelPins : public AudioModule {
 public:
  MatrixPanelPins(HostCallback host, void* hostData) : AudioModule(host, hostData) {}
  ~MatrixPanelPins() override;

  void open() override;
  bool describePin(int32_t index, PinDescription* desc) override;

  // The only process function: nothing to compute, so ask to sleep.
  void sleepNow(int32_t start, int32_t count);

 private:
  // One member per pin, of its data type; the module never reads them.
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
