// Kit Gain, panel part: paints the gain as text, and sets it by dragging,
// kGainPerPixel per pixel up from the gain at the press.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "gain.h"
#include "platform/gdi.h"

namespace {

constexpr COLORREF kBackground = 0x302010;  // 0x00BBGGRR
constexpr COLORREF kTextColour = 0x80FFFF;
constexpr int kFontHeight = 14;
constexpr int kMaxDecimals = 3;

// GDI coordinates are 32-bit; a panel size near the limits stays in range.
LONG toCoordinate(int64_t v) {
  return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// "Gain 1.00". Not printf: a host may have set a C locale that writes a
// decimal comma. Returns the length.
int gainText(char* out, size_t room, float gain, int decimals) {
  constexpr char kLabel[] = "Gain ";
  const size_t label = sizeof kLabel - 1;
  std::memcpy(out, kLabel, label);
  const std::to_chars_result r =
      std::to_chars(out + label, out + room, gain, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return static_cast<int>(label);
  return static_cast<int>(r.ptr - out);
}

}  // namespace

GainPanel::GainPanel(HostCallback host, void* hostData) : GuiModule(host, hostData) {
  setSize(kWidth, kHeight);
}

void GainPanel::open(bool initialised) {
  // A module placed anew gets the panel's built-in settings; a saved patch
  // keeps its own.
  if (!initialised) GuiPin{Gain::kPinDecimals, this}.setInt(kDefaultDecimals);
  readPins();
}

void GainPanel::readPins() {
  gain = GuiPin{Gain::kPinGain, this}.getFloat();
  decimals = std::clamp(GuiPin{Gain::kPinDecimals, this}.getInt(), 0, kMaxDecimals);
}

void GainPanel::onPinChanged(GuiPin* pin) {
  if (pin == nullptr) return;
  if (pin->index == Gain::kPinGain || pin->index == Gain::kPinDecimals) {
    readPins();
    invalidate();
  }
}

void GainPanel::paint(void* deviceContext, PanelSize* size) {
  if (size == nullptr) return;
  HDC dc = static_cast<HDC>(deviceContext);

  // Pixels 0 to width and 0 to height, the right and bottom edges included.
  HBRUSH brush = CreateSolidBrush(kBackground);
  const RECT area{0, 0, toCoordinate(int64_t{size->width} + 1),
                  toCoordinate(int64_t{size->height} + 1)};
  FillRect(dc, &area, brush);
  DeleteObject(brush);

  LOGFONTA description{};
  description.lfHeight = -kFontHeight;  // character height in pixels
  description.lfPitchAndFamily = FF_SWISS | VARIABLE_PITCH;
  std::strncpy(description.lfFaceName, "Arial", LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectA(&description);
  HGDIOBJ keptFont = SelectObject(dc, font);
  SetTextColor(dc, kTextColour);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_TOP | TA_LEFT);

  char text[64];  // the label and the largest float in fixed notation
  const int length = gainText(text, sizeof text, gain, decimals);
  TextOutA(dc, 8, (kHeight - kFontHeight) / 2, text, length);

  SelectObject(dc, keptFont);  // a font still selected would stay alive
  DeleteObject(font);
}

void GainPanel::onMouseDown(PanelSize* size, int32_t, PanelPoint point) {
  captureMouse(size);
  pressPoint = point;
  pressGain = gain;
}

void GainPanel::onMouseMove(PanelSize* size, int32_t, PanelPoint point) {
  if (!isMouseCaptured(size)) return;
  // Wide, so no pair of points can overflow.
  const int64_t pixelsUp = int64_t{pressPoint.y} - point.y;
  gain = pressGain + static_cast<float>(pixelsUp) * kGainPerPixel;
  GuiPin{Gain::kPinGain, this}.setFloat(gain);
  invalidate();
}

void GainPanel::onMouseUp(PanelSize* size, int32_t, PanelPoint) { releaseMouse(size); }
