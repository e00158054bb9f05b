/*
 * Describes the matrix editor's pins to the host and otherwise stays idle. describePin ties the
 * pin numbers of the header's enum to members, directions, data types and labels. open installs
 * sleepNow as the process function and sends the panel a short message before it hands over to
 * AudioModule::open, so a later process call ends in a request to sleep. Neither matrix text is
 * read or written here; the two text pins are only described.
 */
#include "matrix_editor/matrix_panel_pins.h"

#include "framework/pin_table.h"

namespace {

// Used for the "Matrix Value Store" pin alone. The other pins, the "Matrix Values" output
// included, carry just PF_PANEL, so a flag added here does not reach them.
constexpr int32_t kStoreFlags = PF_PANEL | PF_PANEL_AND_AUDIO | PF_HOST_100 | PF_HOST_10000;

// The font list; some items carry a blank after the comma.
const char* const kFontList =
    "Arial, Comic Sans MS, Courier New, Georgia,Impact, Script, Tahoma,Times New "
    "Roman,Trebuchet MS, Verdana, WST_Engl";
// Items are written label=value with both the same, because the sizes have gaps and a list
// position would not do: "14" is the sixth item, at position 5, yet stands for 14. A new size
// needs both halves. The font names above have no such values and go by position.
const char* const kFontSizeList =
    "8=8,9=9,10=10,11=11,12=12,14=14,16=16,18=18,20=20,24=24,26=26,28=28,36=36,48=48";

// "O" and its terminating zero.
const char kOpenedMessage[2] = {'O', 0};

}  // namespace

// Nothing to release: the members are plain numbers and two text pointers, and this class
// allocates no text for those.
MatrixPanelPins::~MatrixPanelPins() = default;

// Installs the process function first, then greets the panel, then runs the base class's open.
void MatrixPanelPins::open() {
  // The member function is a template argument, so it is fixed at compile time; sleepNow has to
  // keep the (int32_t start, int32_t count) signature of a process function.
  setProcessFunction<&MatrixPanelPins::sleepNow>();
  // The size passed is 2, so the terminating zero travels with the letter and the receiver can
  // read the bytes as a C string. The array has static storage and outlives this call. The cast
  // only drops const to fit the parameter; the bytes must not be written to.
  callHost(AH_SEND_TO_PANEL, sizeof kOpenedMessage, 0, const_cast<char*>(kOpenedMessage));
  AudioModule::open();
}

// Both arguments are ignored because no pin here carries a signal, so there is no buffer to fill.
// The request is repeated on each call, which covers a host that wakes the module again.
void MatrixPanelPins::sleepNow(int32_t, int32_t) { callHost(AH_SLEEP); }

// Looks the index up in a table built from one entry per pin. Index 3, for example, is
// kPinTargets: an input bound to targetCount, a list labelled "# Targets" that runs from 2 to 16.
// A new pin needs an enum value, a member and an entry here, and existing numbers must stay as
// they are because the panel uses the same ones.
bool MatrixPanelPins::describePin(int32_t index, PinDescription* desc) {
  // Each data type has to match the width of its member: PT_LIST goes with int16_t, PT_BOOL with
  // uint8_t, PT_INT with int32_t, PT_FLOAT with float and PT_TEXT with a char pointer. The "Font"
  // names must keep the order of kFonts in the drawing code, which picks a face by position: 2 is
  // Courier New in both. "Decimal Places" needs no explicit values, since the positions 0, 1 and 2
  // equal the numbers shown.
  return describeFromTable(index, desc,
                           Pin<kPinMatrixValueStore>()
                               .member(&matrixValueStore)
                               .direction(PIN_IN)
                               .dataType(PT_TEXT)
                               .name("Matrix Value Store")
                               .flags(kStoreFlags),
                           Pin<kPinMatrixValues>()
                               .member(&matrixValues)
                               .direction(PIN_OUT)
                               .dataType(PT_TEXT)
                               .name("Matrix Values")
                               .flags(PF_PANEL),
                           Pin<kPinSources>()
                               .member(&sourceCount)
                               .direction(PIN_IN)
                               .dataType(PT_LIST)
                               .name("# Sources")
                               .listText("range 2,16")
                               .flags(PF_PANEL),
                           Pin<kPinTargets>()
                               .member(&targetCount)
                               .direction(PIN_IN)
                               .dataType(PT_LIST)
                               .name("# Targets")
                               .listText("range 2,16")
                               .flags(PF_PANEL),
                           Pin<kPinBackgroundRgb>()
                               .member(&backgroundRgb)
                               .direction(PIN_IN)
                               .dataType(PT_INT)
                               .name("Bkgd RGB")
                               .flags(PF_PANEL),
                           Pin<kPinTextRgb>()
                               .member(&textRgb)
                               .direction(PIN_IN)
                               .dataType(PT_INT)
                               .name("Text RGB")
                               .flags(PF_PANEL),
                           Pin<kPinFont>()
                               .member(&font)
                               .direction(PIN_IN)
                               .dataType(PT_LIST)
                               .name("Font")
                               .listText(kFontList)
                               .flags(PF_PANEL),
                           Pin<kPinFontSize>()
                               .member(&fontSize)
                               .direction(PIN_IN)
                               .dataType(PT_LIST)
                               .name("Font Size")
                               .listText(kFontSizeList)
                               .flags(PF_PANEL),
                           Pin<kPinVerticalSpacing>()
                               .member(&verticalSpacing)
                               .direction(PIN_IN)
                               .dataType(PT_LIST)
                               .name("Vertical Spacing")
                               .listText("range 15,100")
                               .flags(PF_PANEL),
                           Pin<kPinHorizontalSpacing>()
                               .member(&horizontalSpacing)
                               .direction(PIN_IN)
                               .dataType(PT_LIST)
                               .name("Horizontal Spacing")
                               .listText("range 20,100")
                               .flags(PF_PANEL),
                           Pin<kPinMinValue>()
                               .member(&minValue)
                               .direction(PIN_IN)
                               .dataType(PT_FLOAT)
                               .name("Min Value")
                               .flags(PF_PANEL),
                           Pin<kPinMaxValue>()
                               .member(&maxValue)
                               .direction(PIN_IN)
                               .dataType(PT_FLOAT)
                               .name("Max Value")
                               .flags(PF_PANEL),
                           Pin<kPinDefaultValue>()
                               .member(&defaultValue)
                               .direction(PIN_IN)
                               .dataType(PT_FLOAT)
                               .name("Default Value")
                               .flags(PF_PANEL),
                           Pin<kPinNumberWidth>()
                               .member(&numberWidth)
                               .direction(PIN_IN)
                               .dataType(PT_LIST)
                               .name("Number Width (chars)")
                               .listText("range 1,10")
                               .flags(PF_PANEL),
                           Pin<kPinDecimalPlaces>()
                               .member(&decimalPlaces)
                               .direction(PIN_IN)
                               .dataType(PT_LIST)
                               .name("Decimal Places")
                               .listText("0,1,2")
                               .flags(PF_PANEL),
                           Pin<kPinLeadingZeros>()
                               .member(&leadingZeros)
                               .direction(PIN_IN)
                               .dataType(PT_BOOL)
                               .name("Leading Zeros")
                               .flags(PF_PANEL),
                           Pin<kPinHideZeros>()
                               .member(&hideZeros)
                               .direction(PIN_IN)
                               .dataType(PT_BOOL)
                               .name("Hide Zeros")
                               .flags(PF_PANEL),
                           Pin<kPinHorizLines>()
                               .member(&horizLines)
                               .direction(PIN_IN)
                               .dataType(PT_BOOL)
                               .name("Horiz Lines")
                               .flags(PF_PANEL));
}
