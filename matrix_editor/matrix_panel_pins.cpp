/*
 * Describes the matrix editor's pins to the host and then idles. On open, beforePinTable picks the
 * sleeping process function and sends the panel a short message. describePin ties each pin number
 * to a member, a direction, a name and, for lists, the text of the choices. The matrix itself
 * passes through two text pins, and the remaining sixteen carry settings. No method here reads a
 * pin member, so a new setting takes effect only through the panel.
 */
#include "matrix_editor/matrix_panel_pins.h"

#include "framework/pin_table.h"

namespace {

// Used by the Matrix Value Store pin alone; every other pin in the table carries just PF_PANEL.
constexpr int32_t kStoreFlags = PF_PANEL | PF_PANEL_AND_AUDIO | PF_HOST_100 | PF_HOST_10000;

// The font list; some items carry a blank after the comma.
const char* const kFontList =
    "Arial, Comic Sans MS, Courier New, Georgia,Impact, Script, Tahoma,Times New "
    "Roman,Trebuchet MS, Verdana, WST_Engl";
// Each item gives its own value after the equals sign, so picking 14 yields 14 and not its list
// position 5; drawGrid uses that number directly as the character height. The font list has no
// such values: there the position counts, Georgia being 3, so its order has to match kFonts in the
// paint code.
const char* const kFontSizeList =
    "8=8,9=9,10=10,11=11,12=12,14=14,16=16,18=18,20=20,24=24,26=26,28=28,36=36,48=48";

// "O" and its terminating zero.
const char kOpenedMessage[2] = {'O', 0};

}  // namespace

// Nothing is freed here: the two text members are plain pointers that the host writes, and the
// class does not own what they point to.
MatrixPanelPins::~MatrixPanelPins() = default;

// All of open comes before the pin table: the module has nothing to do once
// its pins are there.
void MatrixPanelPins::beforePinTable() {
  // No other method of this class changes the process function, so this one choice lasts.
  setProcessFunction<&MatrixPanelPins::sleepNow>();
  // The size is 2, as the terminating zero is sent too. This works because kOpenedMessage is an
  // array; sizeof on a pointer, like the lists above, would give the pointer's size.
  sendToPanel(kOpenedMessage, sizeof kOpenedMessage);
}

// Both arguments go unused because none of the pins is a signal: there is no buffer to fill and,
// unlike in the mixer's settle, no block to finish before sleeping.
void MatrixPanelPins::sleepNow(int32_t, int32_t) { sleep(); }

// Each member's type has to fit its pin's data type: text const char*, list int16_t, integer
// int32_t, float float, bool uint8_t.
bool MatrixPanelPins::describePin(int32_t index, PinDescription* desc) {
  // Entries follow the enum from 0 to 17, and only Matrix Values is an output. Some limits are
  // tied to other code: 16 sources and targets equal the mixer's channels, width 10 is kMaxWidth,
  // and two decimal places is both kMaxDecimals and the last entry of kStepTable. Widening a list
  // alone has no effect there, since those places clamp the value.
  return describeFromTable(index, desc,
                           Pin<kPinMatrixValueStore, PT_TEXT>()
                               .member(&matrixValueStore)
                               .direction(PIN_IN)
                               .name("Matrix Value Store")
                               .flags(kStoreFlags),
                           Pin<kPinMatrixValues, PT_TEXT>()
                               .member(&matrixValues)
                               .direction(PIN_OUT)
                               .name("Matrix Values")
                               .flags(PF_PANEL),
                           Pin<kPinSources, PT_LIST>()
                               .member(&sourceCount)
                               .direction(PIN_IN)
                               .name("# Sources")
                               .listText("range 2,16")
                               .flags(PF_PANEL),
                           Pin<kPinTargets, PT_LIST>()
                               .member(&targetCount)
                               .direction(PIN_IN)
                               .name("# Targets")
                               .listText("range 2,16")
                               .flags(PF_PANEL),
                           Pin<kPinBackgroundRgb, PT_INT>()
                               .member(&backgroundRgb)
                               .direction(PIN_IN)
                               .name("Bkgd RGB")
                               .flags(PF_PANEL),
                           Pin<kPinTextRgb, PT_INT>()
                               .member(&textRgb)
                               .direction(PIN_IN)
                               .name("Text RGB")
                               .flags(PF_PANEL),
                           Pin<kPinFont, PT_LIST>()
                               .member(&font)
                               .direction(PIN_IN)
                               .name("Font")
                               .listText(kFontList)
                               .flags(PF_PANEL),
                           Pin<kPinFontSize, PT_LIST>()
                               .member(&fontSize)
                               .direction(PIN_IN)
                               .name("Font Size")
                               .listText(kFontSizeList)
                               .flags(PF_PANEL),
                           Pin<kPinVerticalSpacing, PT_LIST>()
                               .member(&verticalSpacing)
                               .direction(PIN_IN)
                               .name("Vertical Spacing")
                               .listText("range 15,100")
                               .flags(PF_PANEL),
                           Pin<kPinHorizontalSpacing, PT_LIST>()
                               .member(&horizontalSpacing)
                               .direction(PIN_IN)
                               .name("Horizontal Spacing")
                               .listText("range 20,100")
                               .flags(PF_PANEL),
                           Pin<kPinMinValue, PT_FLOAT>()
                               .member(&minValue)
                               .direction(PIN_IN)
                               .name("Min Value")
                               .flags(PF_PANEL),
                           Pin<kPinMaxValue, PT_FLOAT>()
                               .member(&maxValue)
                               .direction(PIN_IN)
                               .name("Max Value")
                               .flags(PF_PANEL),
                           Pin<kPinDefaultValue, PT_FLOAT>()
                               .member(&defaultValue)
                               .direction(PIN_IN)
                               .name("Default Value")
                               .flags(PF_PANEL),
                           Pin<kPinNumberWidth, PT_LIST>()
                               .member(&numberWidth)
                               .direction(PIN_IN)
                               .name("Number Width (chars)")
                               .listText("range 1,10")
                               .flags(PF_PANEL),
                           Pin<kPinDecimalPlaces, PT_LIST>()
                               .member(&decimalPlaces)
                               .direction(PIN_IN)
                               .name("Decimal Places")
                               .listText("0,1,2")
                               .flags(PF_PANEL),
                           Pin<kPinLeadingZeros, PT_BOOL>()
                               .member(&leadingZeros)
                               .direction(PIN_IN)
                               .name("Leading Zeros")
                               .flags(PF_PANEL),
                           Pin<kPinHideZeros, PT_BOOL>()
                               .member(&hideZeros)
                               .direction(PIN_IN)
                               .name("Hide Zeros")
                               .flags(PF_PANEL),
                           Pin<kPinHorizLines, PT_BOOL>()
                               .member(&horizLines)
                               .direction(PIN_IN)
                               .name("Horiz Lines")
                               .flags(PF_PANEL));
}
