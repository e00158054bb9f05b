// Texts and panels: malformed texts on every text pin, paints at many sizes
// (0 x 0 included) with no GDI object left behind, random mouse sequences,
// and messages from the audio part.
#include "framework/abi/panel_protocol.h"
#include "host/placed_module.h"
#include "validate/check_groups.h"
#include "validate/hooks.h"
#include "validate/paint_target.h"
#include "validate/session.h"
#if !defined(_WIN32)
#include "platform/gdi_standin.h"
#endif

namespace validate {
namespace {

// No side exceeds the 4096 limit of PaintTarget, so the bitmap matches the panel except at 0 x 0,
// where the panel is told 0 x 0 but draws into a 1 x 1 bitmap.
const PanelSize kPaintSizes[] = {{0, 0},    {1, 1},     {100, 100},   {37, 513},
                                 {513, 37}, {320, 200}, {1920, 1080}, {3, 4000}};

// Does nothing on Windows. Elsewhere it must run after whatever is to be read about a paint has
// been read, as checkGdiObjects does.
void forgetDrawing() {
#if !defined(_WIN32)
  platform::clearGdiRecords();  // the stand-in logs every call; keep it short
#endif
}

// The module belongs to the caller's holder, and the returned reference lasts until the holder is
// filled again or goes out of scope. Callers use panel() without a null test, so they rely on
// skip() not returning when the library has no panel.
host::PlacedModule& placedWithPanel(CheckContext& ctx,
                                    std::unique_ptr<host::PlacedModule>& holder) {
  const host::PluginLibrary& lib = ctx.library();
  if (!lib.hasPanel()) ctx.skip("the library makes no panel part (its flags lack MP_PANEL)");
  host::PlacedModule::Options options;
  options.audio.recordCalls = true;  // checkPanelWrites reads what the panel wrote
  // The new module is built before the assignment destroys the old one, so on a second call with
  // the same holder two instances exist for a moment.
  holder = std::make_unique<host::PlacedModule>(lib, options);
  return *holder;
}

// Settings at random from their lists and ranges, as a user sets them.
void randomSettings(CheckContext& ctx, host::PlacedModule& placed) {
  // Signal inputs are left alone; each other input is changed with a chance of one half, so a
  // round mixes new settings with older ones.
  for (const host::PinInfo& p : placed.pins())
    if (p.isInput() && p.desc.dataType != PT_SIGNAL && ctx.chance(0.5))
      placed.setValue(p.descriptionIndex, randomValue(ctx, p));
}

// The size stays on the panel afterwards, so later mouse events and paints see it. The target must
// outlive the paint call, since it owns the device context.
void paintAt(host::PanelInstance& panel, PanelSize size) {
  PaintTarget target(size.width, size.height);
  panel.size = size;
  panel.paint(target.deviceContext());
  forgetDrawing();
}

// The panel writes only pins of the list, and only panel pins.
void checkPanelWrites(CheckContext& ctx, host::PlacedModule& placed, const std::string& during) {
  // Needs a module with a panel; callers whose module may lack one test panel() first.
  host::PanelInstance& panel = *placed.panel();
  const int pins = static_cast<int>(placed.pins().size());
  for (const host::HostCall& c : panel.calls) {
    if (c.opcode != GH_SET_VALUE && c.opcode != GH_SET_TEXT) continue;
    const char* what = c.opcode == GH_SET_VALUE ? "GH_SET_VALUE" : "GH_SET_TEXT";
    // The bounds test must come first, because the branch after it uses the index to look up the
    // pin.
    if (c.index < 0 || c.index >= pins)
      ctx.issue(std::string(what) + " for pin " + std::to_string(c.index) +
                ", which the module does not describe, " + during);
    else if (!placed.pins()[static_cast<size_t>(c.index)].isPanel())
      ctx.issue(std::string(what) + " for " +
                pinLabel(placed.pins()[static_cast<size_t>(c.index)]) +
                ", which is not a panel pin, " + during);
  }
  // Emptied after each look, so a write is reported once and under the action that caused it.
  panel.clearCalls();
}

void checkTexts(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  host::PlacedModule::Options options;
  options.audio.blockSize = 256;
  host::PlacedModule placed(lib, options);
  placed.open(ctx.hasStartValues());  // started from given values: as a saved patch
  host::AudioInstance& audio = placed.audio();
  announceInputs(ctx, audio);
  // The pointers lead into the module's own pin list, so that list must stay in place while they
  // are used.
  std::vector<const host::PinInfo*> texts;
  for (const host::PinInfo& p : placed.pins())
    if (p.desc.dataType == PT_TEXT && p.isInput()) texts.push_back(&p);
  if (texts.empty()) ctx.skip("the module has no text inputs");
  CallRules rules;
  rules.finite = false;  // a malformed text may well ask for huge gains
  std::vector<std::string> samples = textSamples();
  // The random texts are drawn once, before the loops, so each text pin gets the same samples in
  // the same order.
  for (int k = 0; k < ctx.scaled(150); ++k) samples.push_back(randomText(ctx));
  // No pin is put back after its samples: the second text pin is tested while the first still
  // holds the last sample.
  for (const host::PinInfo* p : texts) {
    for (size_t k = 0; k < samples.size(); ++k) {
      host::PinValue v;
      v.text = samples[k];
      ctx.stage(pinLabel(*p) + " = " + quoted(v.text));
      placed.setValue(p->descriptionIndex, v);
      const std::string where = "after " + pinLabel(*p) + " got " + quoted(v.text);
      if (!checkedProcess(ctx, audio, 0, 256, rules, where)) return;
      // Paints after samples 0, 4, 8 and so on. A module without a panel still goes through all
      // the audio calls.
      if (placed.panel() && k % 4 == 0) {
        paintAt(*placed.panel(), PanelSize{320, 200});
        checkPanelWrites(ctx, placed, where);
      }
      trimCalls(audio);
    }
  }
}

void checkPaint(CheckContext& ctx) {
  std::unique_ptr<host::PlacedModule> holder;
  // Each pass gets a fresh module, since a module already opened one way could not show how
  // painting works after the other.
  for (const bool initialised : {false, true}) {
    host::PlacedModule& placed = placedWithPanel(ctx, holder);
    placed.open(initialised);
    for (int round = 0; round < ctx.scaled(6); ++round) {
      for (const PanelSize& size : kPaintSizes) {
        ctx.stage("paint at " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                  ", round " + std::to_string(round + 1) +
                  (initialised ? ", opened initialised" : ""));
        paintAt(*placed.panel(), size);
      }
      // Covers all eight paints of the round at once, so a report says "while painting" without
      // naming a size.
      checkPanelWrites(ctx, placed, "while painting");
      randomSettings(ctx, placed);
      // The new settings may make the panel write pins in reply; dropping those calls keeps them
      // from being blamed on the next round's painting.
      placed.panel()->clearCalls();
    }
  }
}

void checkGdiObjects(CheckContext& ctx) {
  std::unique_ptr<host::PlacedModule> holder;
  host::PlacedModule& placed = placedWithPanel(ctx, holder);
  std::string why;
  // The result is not tested here, since the object count asked for below decides whether the
  // check can run.
  hooks::install(ctx.libraryPath(), &why);
  std::string how;
  if (!hooks::gdiObjectCount(&how)) ctx.skip("no GDI object count on this build: " + how);
  placed.open(ctx.hasStartValues());  // started from given values: as a saved patch
  for (int round = 0; round < ctx.scaled(4); ++round) {
    for (const PanelSize& size : kPaintSizes) {
      // Created before the first count and destroyed after the second, so its own bitmap and
      // device context are in both and cancel out.
      PaintTarget target(size.width, size.height);
      placed.panel()->size = size;
      const std::string where =
          "paint at " + std::to_string(size.width) + " x " + std::to_string(size.height);
      ctx.stage(where);
      // The three readings before the paint pair with three after it. Anything that makes or frees
      // GDI objects between the two sets would be charged to the panel.
      const long before = *hooks::gdiObjectCount(nullptr);
      const std::map<std::string, long> kindsBefore = hooks::gdiLiveKinds();
      const long deletedWhileSelected = hooks::gdiDeletedWhileSelected();
      placed.panel()->paint(target.deviceContext());
      // Taken before the logs and selections are cleared below. The later test is for inequality,
      // so a paint that ends with fewer objects than it began with fails as well.
      const long after = *hooks::gdiObjectCount(nullptr);
      // "1 brush, 2 pens": what a patch author looks for in the paint code.
      std::string kinds;
      for (const auto& [kind, live] : hooks::gdiLiveKinds()) {
        const auto was = kindsBefore.find(kind);
        // A kind with 2 alive before and 5 now gives 3; a kind not seen before counts from 0.
        // Kinds that did not grow are left out. The ending follows the count and the last letter:
        // "1 pen", "3 pens", "3 brushes".
        const long left = live - (was == kindsBefore.end() ? 0 : was->second);
        if (left > 0)
          kinds += (kinds.empty() ? "" : ", ") + std::to_string(left) + " " + kind +
                   (left == 1            ? ""
                    : kind.back() == 'h' ? "es"
                                         : "s");
      }
      // Subtracting the earlier reading leaves the deletions of this paint alone, which can
      // explain why an object survived.
      const long stillSelected = hooks::gdiDeletedWhileSelected() - deletedWhileSelected;
      forgetDrawing();
      hooks::forgetGdiSelections();
      if (after != before)
        ctx.fail(
            where + " left " + std::to_string(after - before) + " GDI object" +
            (after - before == 1 ? "" : "s") + " behind" + (kinds.empty() ? "" : ": " + kinds) +
            (stillSelected > 0
                 ? " (" + std::to_string(stillSelected) +
                       " deleted while still selected into the device context, which leaves it alive)"
                 : "") +
            " (counted by " + how + ")");
    }
    randomSettings(ctx, placed);
  }
  ctx.note("counted by " + how);
}

void checkMouse(CheckContext& ctx) {
  std::unique_ptr<host::PlacedModule> holder;
  host::PlacedModule& placed = placedWithPanel(ctx, holder);
  placed.open(ctx.hasStartValues());  // started from given values: as a saved patch
  host::PanelInstance& panel = *placed.panel();
  panel.clearCalls();
  const int steps = ctx.scaled(600);
  // Tracks whether a press came before the release. Releases without a press are sent as well, but
  // capture is not judged for them.
  bool down = false;
  for (int k = 0; k < steps; ++k) {
    if (k % 100 == 0)
      ctx.stage("mouse event " + std::to_string(k + 1) + " of " + std::to_string(steps));
    // The panel gets no call to tell it of the new size; it finds it at its next event or paint.
    // Sides may be 0.
    if (ctx.chance(0.02)) panel.size = PanelSize{ctx.uniform(0, 800), ctx.uniform(0, 800)};
    // Mostly inside the panel, sometimes well outside it.
    const int x =
        ctx.chance(0.9) ? ctx.uniform(0, std::max(1, panel.size.width)) : ctx.uniform(-5000, 5000);
    // The upper bound is included, so a point can lie one pixel past the edge. max() keeps the
    // range valid for a side of 0, which gives 0 or 1.
    const int y =
        ctx.chance(0.9) ? ctx.uniform(0, std::max(1, panel.size.height)) : ctx.uniform(-5000, 5000);
    const int keys =
        (ctx.chance(0.2) ? MOUSE_KEY_SHIFT : 0) | (ctx.chance(0.2) ? MOUSE_KEY_CONTROL : 0);
    // Of the ten values, 0 and 1 press, 2 to 6 move, 7 and 8 release and 9 paints, so presses and
    // releases may come doubled or out of order.
    const int action = ctx.uniform(0, 9);
    if (action < 2) {
      panel.mouseDown(x, y, keys);
      down = true;
    } else if (action < 7) {
      panel.mouseMove(x, y, keys);
    } else if (action < 9) {
      panel.mouseUp(x, y, keys);
      if (down && panel.mouseCaptured())
        ctx.issue("the mouse is still captured after the button went up at (" + std::to_string(x) +
                  ", " + std::to_string(y) + ")");
      down = false;
    } else {
      paintAt(panel, panel.size);
    }
    checkPanelWrites(ctx, placed, "during the mouse sequence");
    if (ctx.failed()) return;
    trimCalls(placed.audio());
  }
}

void checkMessages(CheckContext& ctx) {
  std::unique_ptr<host::PlacedModule> holder;
  host::PlacedModule& placed = placedWithPanel(ctx, holder);
  placed.open(true);
  host::PanelInstance& panel = *placed.panel();
  const int count = ctx.scaled(200);
  for (int k = 0; k < count; ++k) {
    // An empty message and a bare "O" first, then any bytes.
    std::string bytes = k == 1 ? "O" : "";
    // Message 0 is empty and message 1 is "O"; from message 2 on, up to 64 bytes of any value are
    // added, zero bytes included.
    const int n = k < 2 ? 0 : ctx.uniform(0, 64);
    for (int b = 0; b < n; ++b) bytes += static_cast<char>(ctx.uniform(0, 255));
    // Some later messages are replaced by "O" or by "O" and a zero byte. The zero needs
    // std::string(1, '\0'), because a "\0" literal would convert to an empty string.
    if (k >= 2 && ctx.chance(0.2))
      bytes = std::string("O") + (ctx.chance(0.5) ? std::string(1, '\0') : "");
    ctx.stage("GM_AUDIO_MESSAGE of " + std::to_string(bytes.size()) + " bytes " + quoted(bytes));
    panel.audioMessage(bytes, ctx.uniform(-1, 1));
    checkPanelWrites(ctx, placed, "after an audio message");
    if (ctx.failed()) return;
  }
  ctx.stage("GM_PIN_CHANGED for every pin");
  // Each pin is announced, outputs and pins that are not the panel's included, but only panel
  // inputs get a new value first.
  for (const host::PinInfo& p : placed.pins()) {
    if (p.isPanel() && p.isInput()) placed.setValue(p.descriptionIndex, randomValue(ctx, p));
    panel.pinChanged(p.descriptionIndex);
  }
  checkPanelWrites(ctx, placed, "after pin changes");
}

}  // namespace

// The four panel checks skip themselves through placedWithPanel, so the table can be the same for
// libraries with and without a panel.
std::vector<Check> panelChecks() {
  return {
      {"texts.malformed", 5, 180, &checkTexts,
       "malformed, huge and binary texts on every text input"},
      {"panel.paint", 5, 120, &checkPaint,
       "paints at many sizes, 0 x 0 included, with settings at random"},
      {"panel.gdi-objects", 5, 120, &checkGdiObjects, "no GDI object left behind after a paint"},
      {"panel.mouse", 5, 120, &checkMouse, "random mouse sequences; capture released on button up"},
      {"panel.messages", 5, 60, &checkMessages, "random audio-part messages and pin changes"},
  };
}

}  // namespace validate
