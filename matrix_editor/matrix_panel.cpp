// Settings, storage and sending of the matrix editor panel.
#include "matrix_editor/matrix_panel.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "matrix_editor/matrix_panel_pins.h"
#include "matrix_editor/number_text.h"
#include "matrix_text/stored_form.h"
#include "matrix_text/wire_writer.h"

namespace {

// A count the matrix can hold; 0 and below stay as they are, so "no size
// yet" is still told apart.
int boundedCount(int32_t value) { return std::min<int32_t>(value, matrix_text::kMaxCount); }

// Weighted mean of each colour byte, rounded down; a mean never exceeds 255, so no channel carries
// into the next. Text 0xFFFF80 on 0x623100 with weight 5 gives (255 + 490) / 6 = 124, (255 + 245)
// / 6 = 83 and 128 / 6 = 21, which is 0x7C5315.
uint32_t channelMix(uint32_t text, uint32_t background, uint32_t backgroundWeight) {
  uint32_t mixed = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t t = (text >> shift) & 0xFFu, b = (background >> shift) & 0xFFu;
    mixed |= ((t + backgroundWeight * b) / (backgroundWeight + 1)) << shift;
  }
  return mixed;
}

}  // namespace

// If the wire buffer cannot be had, the pointer stays null and the panel still works:
// wireTextReady then answers false, and storing and sending build separate strings.
MatrixPanel::MatrixPanel(HostCallback host, void* hostData)
    : GuiModule(host, hostData), wireText(new (std::nothrow) char[matrix_text::kWireTextRoom]) {
  deriveColours();
  buildNumberFormat();
  setSize(100, 100);
  setOption(1);
}

MatrixPanel::~MatrixPanel() = default;

// --- pins ---

int32_t MatrixPanel::readInt(int32_t pin) { return GuiPin{pin, this}.getInt(); }
float MatrixPanel::readFloat(int32_t pin) { return GuiPin{pin, this}.getFloat(); }
void MatrixPanel::writeInt(int32_t pin, int32_t value) { GuiPin{pin, this}.setInt(value); }
void MatrixPanel::writeFloat(int32_t pin, float value) { GuiPin{pin, this}.setFloat(value); }

// Leaves out the colours: readSettings takes two zero colour pins as never set and keeps the
// built-in pair.
void MatrixPanel::writeBuiltInSettings() {
  writeInt(MatrixPanelPins::kPinSources, sources);
  writeInt(MatrixPanelPins::kPinTargets, targets);
  writeInt(MatrixPanelPins::kPinFont, fontIndex);
  writeInt(MatrixPanelPins::kPinFontSize, fontSize);
  writeInt(MatrixPanelPins::kPinVerticalSpacing, rowSpacing);
  writeInt(MatrixPanelPins::kPinHorizontalSpacing, columnSpacing);
  writeFloat(MatrixPanelPins::kPinMinValue, minValue);
  writeFloat(MatrixPanelPins::kPinMaxValue, maxValue);
  writeFloat(MatrixPanelPins::kPinDefaultValue, defaultValue);
  writeInt(MatrixPanelPins::kPinNumberWidth, numberWidth);
  writeInt(MatrixPanelPins::kPinDecimalPlaces, decimalPlaces);
  writeInt(MatrixPanelPins::kPinLeadingZeros, leadingZeros ? 1 : 0);
  writeInt(MatrixPanelPins::kPinHideZeros, hideZeros ? 1 : 0);
  writeInt(MatrixPanelPins::kPinHorizLines, horizontalLines ? 1 : 0);
}

// Only copies pins into members and derives the colours. The number format and the matrix depend
// on these values, so open brings them up to date afterwards.
void MatrixPanel::readSettings() {
  sources = boundedCount(readInt(MatrixPanelPins::kPinSources));
  targets = boundedCount(readInt(MatrixPanelPins::kPinTargets));

  const int32_t text = readInt(MatrixPanelPins::kPinTextRgb);
  const int32_t background = readInt(MatrixPanelPins::kPinBackgroundRgb);
  // Both pins 0 (never set): keep the built-in colours. The sum wraps as
  // 32-bit integers do.
  if (static_cast<uint32_t>(text) + static_cast<uint32_t>(background) != 0) {
    // Judged as a pair, so black text (0) on a coloured background is still accepted.
    textColour = static_cast<uint32_t>(text);
    backgroundColour = static_cast<uint32_t>(background);
  }
  deriveColours();

  fontIndex = readInt(MatrixPanelPins::kPinFont);
  fontSize = readInt(MatrixPanelPins::kPinFontSize);
  rowSpacing = readInt(MatrixPanelPins::kPinVerticalSpacing);
  columnSpacing = readInt(MatrixPanelPins::kPinHorizontalSpacing);
  minValue = readFloat(MatrixPanelPins::kPinMinValue);
  maxValue = readFloat(MatrixPanelPins::kPinMaxValue);
  defaultValue = readFloat(MatrixPanelPins::kPinDefaultValue);
  numberWidth = readInt(MatrixPanelPins::kPinNumberWidth);
  decimalPlaces = readInt(MatrixPanelPins::kPinDecimalPlaces);
  leadingZeros = readInt(MatrixPanelPins::kPinLeadingZeros) != 0;
  hideZeros = readInt(MatrixPanelPins::kPinHideZeros) != 0;
  horizontalLines = readInt(MatrixPanelPins::kPinHorizLines) != 0;
}

void MatrixPanel::open(bool initialised) {
  // A new panel puts its defaults on the pins first, so the read that follows brings back the same
  // values instead of empty pins.
  if (!initialised) writeBuiltInSettings();
  readSettings();
  buildNumberFormat();
  // With a count of 0 or less no matrix is made yet; a later change of a count pin makes it.
  if (sources > 0 && targets > 0) {
    resizeMatrix();
    if (matrix) {
      // A new matrix already has these limits, but one that existed before at the same size would
      // keep its old ones.
      matrix->setMinimum(minValue);
      matrix->setMaximum(maxValue);
    }
  }
  invalidate();
}

void MatrixPanel::deriveColours() {
  lineColour = channelMix(textColour, backgroundColour, 5);
  dimColour = channelMix(textColour, backgroundColour, 2);
}

void MatrixPanel::buildNumberFormat() {
  // The pins offer widths 1 to 10 and 0 to 2 places; other values are taken
  // as the nearest of those, so the format and its text keep their room.
  const int width = std::clamp(numberWidth, 1, number_text::kMaxWidth);
  const int places = std::clamp(decimalPlaces, 0, number_text::kMaxDecimals);
  // Width 3 with no places gives "%3.0f". The longest result, "%010.2f", takes 7 characters and a
  // terminator of the 12 available.
  std::snprintf(numberFormat, sizeof numberFormat, leadingZeros ? "%%0%d.%df" : "%%%d.%df", width,
                places);
}

// Cases that break reach the redraw at the end; cases that return change nothing visible. Each
// value is copied into its member at once, as painting and dragging work from the members.
void MatrixPanel::onPinChanged(GuiPin* pin) {
  if (pin == nullptr) return;
  switch (pin->index) {
    case MatrixPanelPins::kPinMatrixValueStore:
      if (matrix) {
        // Cleared first, so no old value survives where the new text sets none. Rereading also
        // sends the matrix on but does not write the store, so a store set by the host is not
        // answered with another one.
        matrix->clear();
        readStoredMatrix();
      }
      break;
    case MatrixPanelPins::kPinSources:
    case MatrixPanelPins::kPinTargets:
      (pin->index == MatrixPanelPins::kPinSources ? sources : targets) =
          boundedCount(pin->getInt());
      // A count of 0 or less leaves the existing matrix and its cells in place.
      if (sources > 0 && targets > 0) resizeMatrix();
      break;
    case MatrixPanelPins::kPinBackgroundRgb:
      // Unlike in readSettings, a single 0 is taken as given here, as a real black.
      backgroundColour = static_cast<uint32_t>(pin->getInt());
      deriveColours();
      break;
    case MatrixPanelPins::kPinTextRgb:
      textColour = static_cast<uint32_t>(pin->getInt());
      deriveColours();
      break;
    case MatrixPanelPins::kPinFont: fontIndex = pin->getInt(); break;
    case MatrixPanelPins::kPinFontSize: fontSize = pin->getInt(); break;
    case MatrixPanelPins::kPinVerticalSpacing: rowSpacing = pin->getInt(); break;
    case MatrixPanelPins::kPinHorizontalSpacing: columnSpacing = pin->getInt(); break;
    case MatrixPanelPins::kPinMinValue:
      minValue = pin->getFloat();
      if (matrix) matrix->setMinimum(minValue);
      return;  // limits only later drags: nothing to redraw
    case MatrixPanelPins::kPinMaxValue:
      maxValue = pin->getFloat();
      if (matrix) matrix->setMaximum(maxValue);
      return;
    case MatrixPanelPins::kPinDefaultValue: defaultValue = pin->getFloat(); return;
    case MatrixPanelPins::kPinNumberWidth:
    case MatrixPanelPins::kPinDecimalPlaces:
    case MatrixPanelPins::kPinLeadingZeros: {
      const int32_t value = pin->getInt();
      if (pin->index == MatrixPanelPins::kPinNumberWidth) numberWidth = value;
      if (pin->index == MatrixPanelPins::kPinDecimalPlaces) decimalPlaces = value;
      if (pin->index == MatrixPanelPins::kPinLeadingZeros) leadingZeros = value != 0;
      buildNumberFormat();
      break;
    }
    case MatrixPanelPins::kPinHideZeros: hideZeros = pin->getInt() != 0; break;
    case MatrixPanelPins::kPinHorizLines: horizontalLines = pin->getInt() != 0; break;
    default: return;  // "Matrix Values" and anything else
  }
  invalidate();
}

void MatrixPanel::onAudioMessage(int32_t, int32_t size, void* data) {
  if (size < 1 || data == nullptr) return;
  // Any message whose first byte is 'O' is answered with the whole matrix; the rest of it is not
  // read.
  if (static_cast<const char*>(data)[0] == 'O' && matrix) sendMatrix();
}

// --- storage and sending ---

void MatrixPanel::resizeMatrix() {
  // A change of size starts a new matrix without carrying cells over, then stores and sends it.
  // The first matrix reads the store instead: storing at that point would overwrite the values
  // saved with the patch.
  if (matrix && (matrix->sources() != sources || matrix->targets() != targets)) {
    // Frees the old cells before asking for new ones. If that request fails there is no matrix,
    // and the next resize takes the other branch and reads the store.
    matrix.reset();
    matrix.reset(new (std::nothrow) matrix_text::GainMatrix(sources, targets, minValue, maxValue));
    if (matrix) storeMatrix();
  } else if (!matrix) {
    matrix.reset(new (std::nothrow) matrix_text::GainMatrix(sources, targets, minValue, maxValue));
    if (matrix) readStoredMatrix();
  }
}

// Needs a matrix, which both callers check first. False means that the buffer is missing or in use
// by a host call, and the caller must make its own text.
bool MatrixPanel::wireTextReady() {
  if (!wireText || wireTextLent) return false;
  // storeMatrix is followed by a send of the same cells, so the comparison lets one written text
  // serve both.
  if (!wireTextWritten || !wireTextFrom.sameCells(*matrix)) {
    wireTextLength = matrix_text::writeResetMessage(wireText.get(), *matrix);
    wireTextFrom = *matrix;
    wireTextWritten = true;
  }
  return true;
}

void MatrixPanel::storeText(const char* text) {
  GuiPin{MatrixPanelPins::kPinMatrixValueStore, this}.setText(text);
}

void MatrixPanel::storeMatrix() {
  if (storeDepth > 0 || !matrix) return;  // a store started from inside a store does nothing
  ++storeDepth;
  if (wireTextReady()) {
    // The host may call back into the panel while it holds this pointer; the flag keeps such a
    // call from rewriting the text underneath it.
    wireTextLent = true;
    storeText(wireText.get() + 1);  // the stored form: the reset message after its "R"
    wireTextLent = false;
  } else {
    try {
      storeText(matrix_text::storedForm(*matrix).c_str());
    } catch (const std::bad_alloc&) {
      // No room for the text: this store is skipped; the next edit stores again.
    }
  }
  // Sent even if the store was skipped, so the mixer still gets the edit. The depth is lowered
  // only afterwards, so a callback during the send cannot start another store either.
  sendMatrix();
  --storeDepth;
}

void MatrixPanel::sendWireText() {
  // Stays lent over the whole run of messages, as they are all cut from the one buffer.
  wireTextLent = true;
  matrix_text::sendInMessages(wireText.get(), wireTextLength, [this](const char* message, size_t) {
    GuiPin{MatrixPanelPins::kPinMatrixValues, this}.setText(message);
  });
  wireTextLent = false;
}

void MatrixPanel::sendMatrix() {
  if (!matrix) return;
  if (wireTextReady()) return sendWireText();
  std::vector<std::string> messages;
  try {
    // All messages are made before the first goes out, so a callback that edits the matrix in
    // between cannot mix two states in one send.
    messages = matrix_text::cutIntoMessages(matrix_text::resetMessage(*matrix));
  } catch (const std::bad_alloc&) {
    return;  // no room for the text: this send is skipped
  }
  for (const std::string& message : messages)
    GuiPin{MatrixPanelPins::kPinMatrixValues, this}.setText(message.c_str());
}

void MatrixPanel::readStoredMatrix() {
  if (!matrix) return;
  try {
    // A host that answers no text reads as an empty store.
    const std::string text = GuiPin{MatrixPanelPins::kPinMatrixValueStore, this}.getText();
    matrix_text::readStoredForm(text.c_str(), *matrix);
  } catch (const std::bad_alloc&) {
    // No room for the copy: the cells stay as they are, and are sent so.
  }
  // Also sends after an empty store, so the mixer ends up with the cells the panel shows.
  sendMatrix();
}
