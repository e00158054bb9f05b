#include "matrix_editor/matrix_panel_pins.h"

namespace {

constexpr int32_t kStoreFlags = PF_PANEL | PF_PANEL_AND_AUDIO | PF_HOST_100 | PF_HOST_10000;

// "O" and its terminating zero.
const char kOpenedMessage[2] = {'O', 0};

}  // namespace

MatrixPanelPins::~MatrixPanelPins() = default;

void MatrixPanelPins::open() {
  setProcessFunction<&MatrixPanelPins::sleepNow>();
  callHost(AH_SEND_TO_PANEL, sizeof kOpenedMessage, 0, const_cast<char*>(kOpenedMessage));
  AudioModule::open();
}

void MatrixPanelPins::sleepNow(int32_t, int32_t) { callHost(AH_SLEEP); }

bool MatrixPanelPins::describePin(int32_t index, PinDescription* desc) {
  auto pin = [desc](void* variable, int32_t direction, int32_t type, const char* name,
                    const char* list, int32_t flags) {
    desc->variable = variable;
    desc->direction = direction;
    desc->dataType = type;
    desc->name = name;
    desc->listText = list;
    desc->flags = flags;
  };
  switch (index) {
    case PIN_MATRIX_VALUE_STORE:
      pin(&matrixValueStore, PIN_IN, PT_TEXT, "Matrix Value Store", nullptr, kStoreFlags);
      return true;
    case PIN_MATRIX_VALUES:
      pin(&matrixValues, PIN_OUT, PT_TEXT, "Matrix Values", nullptr, PF_PANEL);
      return true;
    case PIN_SOURCES:
      pin(&sourceCount, PIN_IN, PT_LIST, "# Sources", "range 2,16", PF_PANEL);
      return true;
    case PIN_TARGETS:
      pin(&targetCount, PIN_IN, PT_LIST, "# Targets", "range 2,16", PF_PANEL);
      return true;
    case PIN_BACKGROUND_RGB:
      pin(&backgroundRgb, PIN_IN, PT_INT, "Bkgd RGB", nullptr, PF_PANEL);
      return true;
    case PIN_TEXT_RGB:
      pin(&textRgb, PIN_IN, PT_INT, "Text RGB", nullptr, PF_PANEL);
      return true;
    case PIN_FONT:
      pin(&font, PIN_IN, PT_LIST, "Font",
          "Arial, Comic Sans MS, Courier New, Georgia,Impact, Script, Tahoma,Times New "
          "Roman,Trebuchet MS, Verdana, WST_Engl",
          PF_PANEL);
      return true;
    case PIN_FONT_SIZE:
      pin(&fontSize, PIN_IN, PT_LIST, "Font Size",
          "8=8,9=9,10=10,11=11,12=12,14=14,16=16,18=18,20=20,24=24,26=26,28=28,36=36,48=48",
          PF_PANEL);
      return true;
    case PIN_VERTICAL_SPACING:
      pin(&verticalSpacing, PIN_IN, PT_LIST, "Vertical Spacing", "range 15,100", PF_PANEL);
      return true;
    case PIN_HORIZONTAL_SPACING:
      pin(&horizontalSpacing, PIN_IN, PT_LIST, "Horizontal Spacing", "range 20,100", PF_PANEL);
      return true;
    case PIN_MIN_VALUE:
      pin(&minValue, PIN_IN, PT_FLOAT, "Min Value", nullptr, PF_PANEL);
      return true;
    case PIN_MAX_VALUE:
      pin(&maxValue, PIN_IN, PT_FLOAT, "Max Value", nullptr, PF_PANEL);
      return true;
    case PIN_DEFAULT_VALUE:
      pin(&defaultValue, PIN_IN, PT_FLOAT, "Default Value", nullptr, PF_PANEL);
      return true;
    case PIN_NUMBER_WIDTH:
      pin(&numberWidth, PIN_IN, PT_LIST, "Number Width (chars)", "range 1,10", PF_PANEL);
      return true;
    case PIN_DECIMAL_PLACES:
      pin(&decimalPlaces, PIN_IN, PT_LIST, "Decimal Places", "0,1,2", PF_PANEL);
      return true;
    case PIN_LEADING_ZEROS:
      pin(&leadingZeros, PIN_IN, PT_BOOL, "Leading Zeros", nullptr, PF_PANEL);
      return true;
    case PIN_HIDE_ZEROS:
      pin(&hideZeros, PIN_IN, PT_BOOL, "Hide Zeros", nullptr, PF_PANEL);
      return true;
    case PIN_HORIZ_LINES:
      pin(&horizLines, PIN_IN, PT_BOOL, "Horiz Lines", nullptr, PF_PANEL);
      return true;
    default:
      return false;
  }
}
