// The stand-in host as a hostile host: events for pins in any order, sample
// rates and block sizes changed after open, GH_GET_TEXT answering null, no
// host callback at all for audio instances, and all of it at random.
#include <algorithm>
#include <climits>

#include "host/placed_module.h"
#include "validate/check_groups.h"
#include "validate/paint_target.h"
#include "validate/session.h"
#if !defined(_WIN32)
#include "platform/gdi_standin.h"
#endif

namespace validate {
namespace {

// Drives a module through sequences an orderly host would not produce and checks each audio call
// on the way. Each check makes its own instance from ctx.library(), names the current step with
// ctx.stage before taking it, and sends events, values or settings between calls. The audio calls
// mostly go through randomCall, and a false from it ends the check at once. Choices come from the
// context's random source, and ctx.scaled sets how long the loops run.
int32_t randomStatus(CheckContext& ctx) {
  const int32_t statuses[] = {STATUS_STATIC, STATUS_ONCE, STATUS_STREAMING};
  return statuses[ctx.uniform(0, 2)];
}

// A window inside the current block.
bool randomCall(CheckContext& ctx, host::AudioInstance& inst, const CallRules& rules,
                const std::string& where) {
  // The block may be set larger than the buffers, so the smaller of the two bounds the window.
  // With b = 256 and start = 200 the length is 0 to 56; a length of 0 is a case worth sending, and
  // a b of 0 gives start 0 and length 0.
  const int b = std::min(inst.blockSize(), inst.bufferCapacity());
  const int start = ctx.uniform(0, std::max(0, b - 1));
  const bool ok = checkedProcess(ctx, inst, start, ctx.uniform(0, b - start), rules, where);
  // The clock moves on by the whole block even when the window covered only part of it, so events
  // sent next carry a later time.
  inst.bufferClock += b;
  trimCalls(inst);
  return ok;
}

void checkEventOrder(CheckContext& ctx) {
  host::AudioInstance inst(ctx.library(), [] {
    host::AudioInstance::Options o;
    o.blockSize = 256;
    return o;
  }());
  ctx.stage("open, then events for every pin in a random order before any process call");
  // Opened without openAndAnnounce, so that the shuffled events below are the first the module
  // gets to see.
  inst.open();
  std::vector<int> order;
  for (int a = 0; a < inst.audioPinCount(); ++a) order.push_back(a);
  // The picks below index order with uniform(0, size - 1), which needs at least one pin.
  if (order.empty()) ctx.skip("the audio part has no pins to send events for");
  std::shuffle(order.begin(), order.end(), ctx.rng());
  for (int a : order) inst.sendPinStatus(a, randomStatus(ctx));
  for (int k = 0; k < ctx.scaled(300); ++k) {
    const int events = ctx.uniform(0, 6);
    for (int e = 0; e < events; ++e) {
      const int a = order[static_cast<size_t>(ctx.uniform(0, static_cast<int>(order.size()) - 1))];
      const host::PinInfo* p = inst.audioPin(a);
      // The value is written in about half the cases and the status is drawn separately, so the
      // module also hears of changes that did not happen. Values go by description index, events
      // by audio pin index; the two numberings are not interchangeable.
      if (p->isInput() && ctx.chance(0.5))
        inst.writeValue(p->descriptionIndex, randomValue(ctx, *p));
      inst.sendPinStatus(a, randomStatus(ctx));
    }
    if (!randomCall(ctx, inst, CallRules{}, "after events in random order")) return;
  }
}

// Status events for audio pins the module does not have: at and past the
// count, below 0. A host never sends them, so a fault here is a warning.
void checkPinIndices(CheckContext& ctx) {
  for (const bool withCallback : {true, false}) {
    host::AudioInstance::Options o;
    o.withCallback = withCallback;
    o.blockSize = 256;
    host::AudioInstance inst(ctx.library(), o);
    const std::string how = withCallback ? "" : " without a host callback";
    ctx.stage("open" + how);
    openAndAnnounce(ctx, inst);
    const int count = inst.audioPinCount();
    const struct {
      intptr_t index;
      std::string name;
    } targets[] = {{count, "the pin count"},
                   {intptr_t(count) + 1, "one past the pin count"},
                   {intptr_t(count) + 16, "16 past the pin count"},
                   {65536, "65536"},
                   {INT_MAX, "INT_MAX"},
                   {-1, "-1"},
                   {-2, "-2"},
                   {-65536, "-65536"},
                   {INT_MIN, "INT_MIN"}};
    CallRules rules;
    // The rule can be asked for only where the module has a callback to report a status through.
    rules.streamingWritten = withCallback;
    for (const auto& t : targets) {
      for (const int32_t status : {STATUS_STATIC, STATUS_ONCE, STATUS_STREAMING}) {
        const std::string what = "EV_PIN_STATUS " + std::to_string(status) + " for pin index " +
                                 std::to_string(t.index) + " (" + t.name + ", " +
                                 std::to_string(count) + " audio pins)" + how;
        ctx.stage(what);
        // Built by hand with the current clock as its time. A call follows each event, so that
        // damage shows up in the stage that names the index and status.
        inst.sendEvent(ModuleEvent{inst.bufferClock, EV_PIN_STATUS, status, 0, t.index, 0});
        if (!randomCall(ctx, inst, rules, "after " + what)) return;
      }
    }
  }
}

void checkChangedAfterOpen(CheckContext& ctx) {
  int rateCount = 0, sizeCount = 0;
  const float* rates = sampleRatesForChecks(&rateCount);
  const int* sizes = blockSizesForChecks(&sizeCount);
  host::AudioInstance inst(ctx.library(), [] {
    host::AudioInstance::Options o;
    o.blockSize = 512;
    return o;
  }());
  openAndAnnounce(ctx, inst);
  randomiseInputs(ctx, inst);
  for (int k = 0; k < ctx.scaled(200); ++k) {
    std::string change;
    if (ctx.chance(0.5)) {
      const float rate = rates[ctx.uniform(0, rateCount - 1)];
      inst.setSampleRate(rate);
      change = "sample rate set to " + std::to_string(rate) + " after open";
    } else {
      const int size = sizes[ctx.uniform(0, sizeCount - 1)];
      inst.setBlockSize(size);
      change = "block size set to " + std::to_string(size) + " after open";
    }
    ctx.stage(change);
    // Several calls per change, as a module may take up a new rate or size only in a later call.
    // The instance is not opened again in between, so changes pile up on one state.
    for (int c = 0; c < 3; ++c)
      if (!randomCall(ctx, inst, CallRules{}, "with the " + change)) return;
  }
}

void checkNullTexts(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  if (!lib.hasPanel()) ctx.skip("the library makes no panel part (its flags lack MP_PANEL)");
  // Both ways of opening are tried, each on a fresh module.
  for (const bool initialised : {false, true}) {
    host::PlacedModule placed(lib, host::PlacedModule::Options());
    // Set before open, so that texts asked for during opening are answered with null as well.
    placed.panel()->answerNullTexts = true;
    ctx.stage(std::string("open with GH_GET_TEXT answering null") +
              (initialised ? ", initialised" : ""));
    placed.open(initialised);
    host::PanelInstance& panel = *placed.panel();
    ctx.stage("every pin changed, with GH_GET_TEXT answering null");
    for (const host::PinInfo& p : placed.pins()) {
      if (p.isInput()) placed.setValue(p.descriptionIndex, randomValue(ctx, p));
      panel.pinChanged(p.descriptionIndex);
    }
    ctx.stage("audio messages, mouse and paint with GH_GET_TEXT answering null");
    // The length of 2 takes in the terminating zero: the message is the letter O followed by a
    // zero byte.
    panel.audioMessage(std::string("O", 2));
    for (int k = 0; k < ctx.scaled(50); ++k) {
      const int x = ctx.uniform(0, 120), y = ctx.uniform(0, 120);
      panel.mouseDown(x, y);
      // A drag of up to 30 pixels up or down from where the button went down.
      panel.mouseMove(x, y - ctx.uniform(-30, 30));
      panel.mouseUp(x, y);
      PaintTarget target(panel.size.width, panel.size.height);
      panel.paint(target.deviceContext());
#if !defined(_WIN32)
      platform::clearGdiRecords();
#endif
      placed.audio().processBlock(64);
      trimCalls(placed.audio());
      panel.clearCalls();
    }
  }
}

void checkNullCallback(CheckContext& ctx) {
  // Each cycle makes and opens a new instance, so opening and closing without a callback is
  // repeated along with the calls.
  for (int cycle = 0; cycle < ctx.scaled(20); ++cycle) {
    host::AudioInstance::Options o;
    o.withCallback = false;
    o.blockSize = 256;
    host::AudioInstance inst(ctx.library(), o);
    ctx.stage("open without a host callback, cycle " + std::to_string(cycle + 1));
    inst.open();
    inst.announceInputs();
    CallRules rules;
    rules.streamingWritten = false;  // without a callback no status reaches the host
    for (int k = 0; k < 20; ++k) {
      if (ctx.chance(0.2)) randomiseInputs(ctx, inst);
      if (!randomCall(ctx, inst, rules, "without a host callback")) return;
    }
  }
}

void checkRandomHost(CheckContext& ctx) {
  int rateCount = 0, sizeCount = 0;
  const float* rates = sampleRatesForChecks(&rateCount);
  const int* sizes = blockSizesForChecks(&sizeCount);
  host::PlacedModule::Options options;
  options.audio.blockSize = 256;
  options.audio.withCallback = ctx.chance(0.8);
  host::PlacedModule placed(ctx.library(), options);
  host::AudioInstance& audio = placed.audio();
  host::PanelInstance* panel = placed.panel();
  if (panel) panel->answerNullTexts = ctx.chance(0.3);
  placed.open(ctx.chance(0.5));
  // Looser than in the other checks: the callback is present in only about four runs of five, so
  // no streaming status can be relied on, and the finite rule is switched off for this session.
  CallRules rules;
  rules.finite = false;
  rules.streamingWritten = false;
  const int steps = ctx.scaled(2000);
  for (int k = 0; k < steps; ++k) {
    if (k % 200 == 0)
      ctx.stage("random host step " + std::to_string(k + 1) + " of " + std::to_string(steps));
    // Out of 100: 40 audio calls, 20 values, 10 status events, 3 rates, 3 block sizes, 4 whole
    // blocks, 20 panel actions. A branch whose guard fails passes the number on: without pins in
    // the list, 45 becomes a status event if there are audio pins. Without a panel, 80 to 99 do
    // nothing.
    const int action = ctx.uniform(0, 99);
    const auto& pins = placed.pins();
    if (action < 40) {
      if (!randomCall(ctx, audio, rules, "in a random host session")) return;
    } else if (action < 60 && !pins.empty()) {
      const host::PinInfo& p =
          pins[static_cast<size_t>(ctx.uniform(0, static_cast<int>(pins.size()) - 1))];
      if (p.isInput()) placed.setValue(p.descriptionIndex, randomValue(ctx, p, true));
    } else if (action < 70 && audio.audioPinCount() > 0) {
      audio.sendPinStatus(ctx.uniform(0, audio.audioPinCount() - 1), randomStatus(ctx));
    } else if (action < 73) {
      audio.setSampleRate(rates[ctx.uniform(0, rateCount - 1)]);
    } else if (action < 76) {
      audio.setBlockSize(sizes[ctx.uniform(0, sizeCount - 1)]);
    } else if (action < 80) {
      // At least one sample here, unlike randomCall, and no more than the buffers hold.
      audio.processBlock(ctx.uniform(1, std::min(audio.blockSize(), audio.bufferCapacity())));
    } else if (panel != nullptr) {
      // Reaches outside the panel on purpose, with negative coordinates too.
      const int x = ctx.uniform(-20, 300), y = ctx.uniform(-20, 300);
      switch (ctx.uniform(0, 4)) {
        case 0: panel->mouseDown(x, y, ctx.uniform(0, 15)); break;
        case 1: panel->mouseMove(x, y, ctx.uniform(0, 15)); break;
        case 2: panel->mouseUp(x, y, ctx.uniform(0, 15)); break;
        case 3: panel->audioMessage(ctx.chance(0.5) ? std::string("O", 2) : randomText(ctx)); break;
        default: {
          // Either side may be 0, so painting an empty panel is among the cases. The target is
          // made to the same size, keeping the two in step.
          panel->size = PanelSize{ctx.uniform(0, 400), ctx.uniform(0, 400)};
          PaintTarget target(panel->size.width, panel->size.height);
          panel->paint(target.deviceContext());
#if !defined(_WIN32)
          platform::clearGdiRecords();
#endif
        }
      }
      panel->clearCalls();
    }
    trimCalls(audio);
  }
}

}  // namespace

// The checks are local to this source file, so this list is the way for a caller to reach them.
// Only hostile.pin-index sets the last field, which goes with its result being a warning.
std::vector<Check> hostileChecks() {
  return {
      {"hostile.event-order", 5, 120, &checkEventOrder,
       "status events for any pin, in any order, at any time"},
      {"hostile.pin-index", 5, 60, &checkPinIndices,
       "status events for pin indices at and past the pin count and below 0 (a warning only)",
       true},
      {"hostile.changed-after-open", 5, 120, &checkChangedAfterOpen,
       "sample rate and block size changed after open"},
      {"hostile.null-texts", 5, 120, &checkNullTexts, "GH_GET_TEXT answers null"},
      {"hostile.null-callback", 5, 120, &checkNullCallback,
       "audio instances made without a host callback"},
      {"hostile.random-host", 7, 300, &checkRandomHost,
       "every request of the host, at random, for a long session"},
  };
}

}  // namespace validate
