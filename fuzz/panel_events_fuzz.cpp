// The matrix editor panel driven by any sequence of pin changes, mouse
// events, size changes and audio messages, painted along the way and at the
// end through the platform layer.
//
// Input: byte 0 bit 0 says whether the host opens the panel as initialised;
// then operations, one byte each (modulo 8) and their arguments:
//   0 pin change: pin byte (modulo 20; 18 and 19 are no pin), then a text
//     (length byte, bytes) for pins 0 and 1, else a 32-bit value
//   1, 2, 3 mouse down, move, up: x and y (16-bit signed), keys byte
//   4 audio message: length byte, bytes
//   5 panel size: width and height (32-bit signed)
//   6 paint into a bitmap (at listed font sizes), 7 paint with the calls
//     only logged
// After every operation:
//  - every wire message is at most 1500 characters and begins "R(" or "A(";
//  - each store is followed by the send of the same grid: its messages put
//    together are "R" and the stored text;
//  - a paint leaves no brush, pen or font behind.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/entry.h"
#include "fuzz/fuzz_support.h"
#include "host/placed_module.h"
#include "platform/memory_canvas.h"
#include "platform/gdi_standin.h"

namespace {

constexpr int kStorePin = 0, kValuesPin = 1, kFontSizePin = 7, kPinCount = 18;
// The stand-in rasterises every glyph whole, even off the bitmap, so glyphs of
// hundreds of pixels make one paint take many seconds: beyond the sizes the
// "Font Size" list offers (either sign), paints only log their calls.
constexpr int kLargestListedFontSize = 48;
constexpr size_t kMessageLimit = 1500;

const host::PluginLibrary& library() {
  static auto lib = host::PluginLibrary::linked(&getModuleProperties, &makeModule, "matrixpanel");
  return *lib;
}

// Memory device contexts, made once: one with a small 32-bit bitmap
// selected, which the stand-in draws into, and one without, where it only
// checks and logs the calls (cheap, whatever the font size).
HDC paintTarget(bool withBitmap) {
  static platform::MemoryCanvas canvas(128, 96);
  static HDC drawn = canvas.dc();
  static HDC logged = CreateCompatibleDC(nullptr);
  return withBitmap ? drawn : logged;
}

void paint(host::PanelInstance& panel, bool withBitmap) {
  HDC dc = paintTarget(withBitmap);
  const int live = platform::gdiLiveObjects();
  panel.paint(dc);
  FUZZ_CHECK(platform::gdiLiveObjects() == live, "paint left %d GDI objects",
             platform::gdiLiveObjects() - live);
  platform::clearGdiRecords();
}

void checkTexts(const std::vector<host::HostCall>& calls) {
  for (size_t i = 0; i < calls.size(); ++i) {
    const host::HostCall& c = calls[i];
    if (c.opcode != GH_SET_TEXT) continue;
    if (c.index == kValuesPin) {
      FUZZ_CHECK(c.text.size() <= kMessageLimit, "message of %zu characters", c.text.size());
      FUZZ_CHECK(c.text.compare(0, 2, "R(") == 0 || c.text.compare(0, 2, "A(") == 0, "message %s",
                 c.text.c_str());
    }
    if (c.index != kStorePin) continue;
    std::string sent;
    for (size_t j = i + 1;
         j < calls.size() && calls[j].opcode == GH_SET_TEXT && calls[j].index == kValuesPin; ++j)
      sent += j == i + 1 ? calls[j].text : calls[j].text.substr(1);
    FUZZ_CHECK(sent == "R" + c.text, "stored\n%s\nsent\n%s", c.text.c_str(), sent.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const bool initialised = (in.byte() & 1) != 0;
  host::PlacedModule::Options options;
  options.audio.recordCalls = true;  // the texts the panel sent are checked
  host::PlacedModule placed(library(), options);
  host::PanelInstance& panel = *placed.panel();
  placed.open(initialised);

  while (!in.done()) {
    panel.clearCalls();
    const int op = in.byte() % 8;
    switch (op) {
      case 0: {
        const int pin = in.byte() % 20;
        if (pin >= kPinCount) {
          panel.pinChanged(pin);
          break;
        }
        host::PinValue v;
        if (pin == kStorePin || pin == kValuesPin) v.text = in.text();
        else v.bits = in.integer();
        placed.setValue(pin, v);
        break;
      }
      case 1:
      case 2:
      case 3: {
        const int x = static_cast<int16_t>(in.half());
        const int y = static_cast<int16_t>(in.half());
        const int keys = in.byte();
        if (op == 1) panel.mouseDown(x, y, keys);
        if (op == 2) panel.mouseMove(x, y, keys);
        if (op == 3) panel.mouseUp(x, y, keys);
        break;
      }
      case 4: panel.audioMessage(in.text()); break;
      case 5:
        panel.size.width = in.integer();
        panel.size.height = in.integer();
        break;
      default:
        paint(panel, op == 6 && std::abs(int64_t{placed.value(kFontSizePin).bits}) <=
                                    kLargestListedFontSize);
        break;
    }
    checkTexts(panel.calls);
  }
  paint(panel, false);
  return 0;
}
