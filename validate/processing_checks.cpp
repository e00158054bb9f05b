// Processing checks: what a process call writes and where, what it writes
// for every list value and for extreme inputs, the same output whatever the
// host's call sizes, and the same bytes from the same seed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "validate/boundary_values.h"
#include "validate/check_groups.h"
#include "validate/session.h"

namespace validate {
namespace {

// Exercises a loaded module's process call and reports where its output breaks a rule. Each check
// opens instances of its own from the library in the context and takes its random choices from the
// context's generator, so the order of draws decides what a run does. The window, finite, list,
// extreme and recovery checks judge single calls through checkedProcess, with a CallRules saying
// which rules apply. The block-split and determinism checks collect whole renderings and compare
// them sample by sample. The table at the end hands the checks to the caller.
constexpr int kBlock = 512;

// The size bounds every window: callers keep start plus count within what they pass here, 512
// unless they ask for less.
host::AudioInstance::Options blockOptions(int blockSize = kBlock) {
  host::AudioInstance::Options o;
  o.blockSize = blockSize;
  return o;
}

// Random windows of the block, empty ones included, with inputs changing now
// and then.
void randomWindows(CheckContext& ctx, const CallRules& rules) {
  host::AudioInstance inst(ctx.library(), blockOptions());
  StatusWatch watch(ctx, inst);
  ctx.stage("open");
  openAndAnnounce(ctx, inst);
  const int calls = ctx.scaled(300);
  for (int k = 0; k < calls; ++k) {
    if (k % 50 == 0) ctx.stage("call " + std::to_string(k + 1) + " of " + std::to_string(calls));
    if (ctx.chance(0.1)) randomiseInputs(ctx, inst);
    const int start = ctx.uniform(0, kBlock - 1);
    const int count = ctx.chance(0.05) ? 0 : ctx.uniform(1, kBlock - start);
    if (!checkedProcess(ctx, inst, start, count, rules, "")) return;
    inst.bufferClock += kBlock;  // each call in a buffer of its own: the clock runs forward
    trimCalls(inst);
  }
}

void checkWindow(CheckContext& ctx) {
  CallRules rules;
  // Leaves NaN and infinity to checkFinite, which runs the same random windows with that rule on.
  rules.finite = false;
  randomWindows(ctx, rules);
}

void checkFinite(CheckContext& ctx) {
  CallRules rules;
  rules.streamingWritten = false;
  {
    host::AudioInstance inst(ctx.library(), blockOptions());
    StatusWatch watch(ctx, inst);
    ctx.stage("open");
    openAndAnnounce(ctx, inst);
    bool clean = true;
    forEachBoundary(ctx, inst, static_cast<size_t>(ctx.scaled(128)), [&](const std::string& where) {
      clean = checkedProcess(ctx, inst, 0, 64, rules, where) &&
              checkedProcess(ctx, inst, 64, 64, rules, where);
      inst.bufferClock += kBlock;
      return clean;
    });
    if (!clean) return;
  }
  // A host's time information is outside input too: a tempo that is not a
  // positive number (a host between songs, a broken sync source) must not
  // reach the outputs.
  const double tempos[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 0.0, -120.0};
  for (const bool playing : {true, false}) {
    for (const double tempo : tempos) {
      host::AudioInstance inst(ctx.library(), blockOptions());
      StatusWatch watch(ctx, inst);
      inst.transport.playing = playing;
      inst.transport.tempo = tempo;
      const std::string where = "with the host's tempo at " +
                                describeSample(static_cast<float>(tempo)) +
                                (playing ? ", transport playing" : ", transport stopped");
      ctx.stage("open " + where);
      openAndAnnounce(ctx, inst);
      for (int k = 0; k < 8; ++k) {
        if (!checkedProcess(ctx, inst, 0, kBlock, rules, where)) return;
        inst.bufferClock += kBlock;
        inst.transport.beatPosition += 1.0;  // the position keeps moving: only the tempo is off
        trimCalls(inst);
      }
    }
  }
  randomWindows(ctx, rules);
}

void checkListValues(CheckContext& ctx) {
  host::AudioInstance inst(ctx.library(), blockOptions(256));
  StatusWatch watch(ctx, inst);
  openAndAnnounce(ctx, inst);
  for (const host::PinInfo& p : inst.pins()) {
    if (p.desc.dataType != PT_LIST || p.audioIndex < 0 || !p.isInput()) continue;
    std::vector<int> values = listValues(p);
    std::shuffle(values.begin(), values.end(), ctx.rng());
    if (values.size() > 64) values.resize(64);
    for (int v : values) {
      ctx.stage(pinLabel(p) + " = " + std::to_string(v));
      host::PinValue value;
      value.bits = v;
      inst.changeValue(p.descriptionIndex, value);
      const std::string where = "with " + pinLabel(p) + " = " + std::to_string(v);
      if (!checkedProcess(ctx, inst, 0, 256, CallRules{}, where) ||
          !checkedProcess(ctx, inst, 17, 100, CallRules{}, where))
        return;
      trimCalls(inst);
    }
  }
  ctx.stage("every input at a random value at once");
  for (int k = 0; k < ctx.scaled(100); ++k) {
    randomiseInputs(ctx, inst);
    if (!checkedProcess(ctx, inst, 0, 256, CallRules{}, "with every input random")) return;
    trimCalls(inst);
  }
}

void checkExtremeInputs(CheckContext& ctx) {
  host::AudioInstance inst(ctx.library(), blockOptions(256));
  openAndAnnounce(ctx, inst);
  CallRules rules;
  rules.finite = false;  // what extreme inputs give is the module's own affair
  std::vector<int> inputs;
  for (int a = 0; a < inst.audioPinCount(); ++a)
    if (inst.audioPin(a)->desc.dataType == PT_SIGNAL && inst.audioPin(a)->isInput())
      inputs.push_back(a);
  if (inputs.empty()) ctx.note("no signal inputs; list and text inputs at random instead");
  for (int k = 0; k < ctx.scaled(200); ++k) {
    if (k % 50 == 0) ctx.stage("extreme inputs, call " + std::to_string(k + 1));
    // Half the calls hold one extreme value per input throughout, the other half draw a new one
    // for every sample.
    const bool constant = ctx.chance(0.5);
    for (int a : inputs) {
      float* b = inst.buffer(a);
      const float c = extremeValue(ctx);
      // Fills the buffer to its full capacity, not just the window chosen below, so samples read
      // outside the window are extreme too.
      for (int s = 0; s < inst.bufferCapacity(); ++s) b[s] = constant ? c : extremeValue(ctx);
      // Sent only now and then, so in other calls the samples change under whatever status the pin
      // last had.
      if (ctx.chance(0.3)) inst.sendPinStatus(a, ctx.chance(0.5) ? STATUS_STREAMING : STATUS_ONCE);
    }
    // With no signal inputs this runs before every call and is the only source of variation;
    // otherwise in about one call in five.
    if (inputs.empty() || ctx.chance(0.2)) randomiseInputs(ctx, inst, true);
    const int start = ctx.uniform(0, 255);
    // The count may be 0 here: start 255 leaves 0 or 1.
    if (!checkedProcess(ctx, inst, start, ctx.uniform(0, 256 - start), rules,
                        "with extreme inputs"))
      return;
    trimCalls(inst);
  }
}

// Streaming signal inputs take a slow wave round their value, the same
// function of the sample clock in every run.
void fillStreamingInputs(host::AudioInstance& inst, int count) {
  for (int a = 0; a < inst.audioPinCount(); ++a) {
    const host::PinInfo* p = inst.audioPin(a);
    float* b = inst.buffer(a);
    if (p->desc.dataType != PT_SIGNAL || !p->isInput() || b == nullptr ||
        inst.sentStatus(a) != STATUS_STREAMING)
      continue;
    const float centre = inst.value(p->descriptionIndex).real();
    for (int k = 0; k < count && k < inst.bufferCapacity(); ++k) {
      const double clock = static_cast<double>(inst.bufferClock + k);
      b[k] = centre + static_cast<float>(0.05 * std::sin(clock * 0.0123 + a));
    }
  }
}

// The same patch, rendered in calls of other sizes. A module may read its
// controls once per call and align to the host's position at a call's first
// edge, so inputs stay constant and the transport is stopped or absent.
void checkBlockSplit(CheckContext& ctx) {
  const host::PluginLibrary& lib = ctx.library();
  host::AudioInstance probe(lib, blockOptions());
  std::vector<host::PinValue> patch;
  for (const host::PinInfo& p : probe.pins())
    patch.push_back(!p.isInput()           ? host::PinValue{}
                    : isStartValue(lib, p) ? probe.value(p.descriptionIndex)
                                           : randomValue(ctx, p));
  std::vector<int32_t> statuses;
  for (int a = 0; a < probe.audioPinCount(); ++a)
    statuses.push_back(ctx.chance(0.5) ? STATUS_STREAMING : STATUS_STATIC);
  const uint64_t sizesSeed = ctx.rng()();
  const int total = kBlock * 12;
  const std::vector<int> outputs = signalOutputs(probe);

  // The third pass streams every signal input, changing every sample: a
  // module that reads its inputs once per call gives other samples in other
  // splits, which a patch author may want to know (a warning, not a fault).
  enum class Pass { stopped, absent, changing };
  for (const Pass pass : {Pass::stopped, Pass::absent, Pass::changing}) {
    const bool transportAbsent = pass == Pass::absent;
    const bool changing = pass == Pass::changing;
    const std::string transport =
        transportAbsent ? "without time information"
        : changing      ? "with the transport stopped and every signal input changing every sample"
                        : "with the transport stopped";
    std::vector<bool> warned(outputs.size(), false);  // one warning per output
    const auto report = [&](size_t pin, const std::string& what) {
      if (!changing) return ctx.issue(what);
      if (warned[pin]) return;
      warned[pin] = true;
      ctx.warn(what +
               ": with inputs that change, what it makes depends on how the host splits its "
               "calls; right for a module that reads its inputs once per call (or at a call's "
               "edges), wrong for one meant to follow every sample (it reads the wrong ones)");
    };
    struct Run {
      Rendering samples;
      std::vector<HostView::Announcement> announcements;
    };
    auto run = [&](const std::function<int()>& nextSize) {
      host::AudioInstance inst(lib, blockOptions());
      HostView view(inst);
      inst.transport.available = !transportAbsent;
      inst.transport.playing = false;
      for (const host::PinInfo& p : inst.pins())
        if (p.isInput())
          inst.writeValue(p.descriptionIndex, patch[static_cast<size_t>(p.descriptionIndex)]);
      inst.open();
      for (int a = 0; a < inst.audioPinCount(); ++a) {
        const host::PinInfo* p = inst.audioPin(a);
        if (!p->isInput()) continue;
        const bool streams = changing ? p->desc.dataType == PT_SIGNAL
                                      : statuses[static_cast<size_t>(a)] == STATUS_STREAMING;
        inst.setInputStatus(a, streams ? STATUS_STREAMING : STATUS_STATIC);
      }
      inst.announceInputs();
      Run r;
      r.samples = view.render(total, nextSize, [&](int count) {
        if (changing) fillStreamingInputs(inst, count);
      });
      r.announcements = view.announcements();
      return r;
    };
    ctx.stage("reference run in calls of " + std::to_string(kBlock) + ", " + transport);
    const Run reference = run([] { return kBlock; });
    std::mt19937_64 sizes(sizesSeed);
    const struct {
      std::string name;
      std::function<int()> next;
    } splits[] = {
        {"calls of 1", [] { return 1; }},
        {"calls of 7", [] { return 7; }},
        {"calls of 64", [] { return 64; }},
        {"calls of 61", [] { return 61; }},
        {"calls of random sizes", [&] { return static_cast<int>(sizes() % kBlock) + 1; }}};
    const std::string inBlocks = "calls of " + std::to_string(kBlock);
    for (const auto& split : splits) {
      ctx.stage(split.name + ", " + transport);
      const Run got = run(split.next);
      for (size_t pin = 0; pin < reference.samples.size(); ++pin) {
        const std::string label = pinLabel(*probe.audioPin(outputs[pin]));
        const std::vector<float>& want = reference.samples[pin];
        float peak = 1.0f;
        for (float v : want)
          if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
        // The rounding a 4-wide and a plain path of one module may differ by.
        const float tolerance = 1e-5f * peak;
        for (size_t s = 0; s < want.size(); ++s) {
          const float a = want[s], b = got.samples[pin][s];
          const bool same =
              (std::isnan(a) && std::isnan(b)) || a == b || std::fabs(a - b) <= tolerance;
          if (!same) {
            report(pin, label + ": " + split.name + " " + transport + " give " + describeSample(b) +
                            " at sample " + std::to_string(s) + " where " + inBlocks + " give " +
                            describeSample(a));
            break;
          }
        }
        // The statuses the host was told, kind and clock, as well.
        const auto announced = [&](const Run& r) {
          std::vector<HostView::Announcement> own;
          for (const HostView::Announcement& n : r.announcements)
            if (n.audioIndex == outputs[pin]) own.push_back(n);
          return own;
        };
        const auto wanted = announced(reference), seen = announced(got);
        for (size_t k = 0; k < std::max(wanted.size(), seen.size()); ++k) {
          const auto phrase = [](const HostView::Announcement& n) {
            return statusName(n.status) + " for clock " + std::to_string(n.clock);
          };
          if (k < wanted.size() && k < seen.size() && wanted[k].status == seen[k].status &&
              wanted[k].clock == seen[k].clock)
            continue;
          const std::string number = "status " + std::to_string(k + 1);
          report(pin, label + ": " + split.name + " " + transport + " announce " +
                          (k < seen.size() ? phrase(seen[k]) : "nothing") + " as " + number +
                          " where " + inBlocks + " announce " +
                          (k < wanted.size() ? phrase(wanted[k]) : "nothing") +
                          (seen.size() == wanted.size()
                               ? ""
                               : " (" + std::to_string(seen.size()) + " statuses against " +
                                     std::to_string(wanted.size()) + ")"));
          break;
        }
      }
    }
  }
  ctx.note(
      "compared as the host takes each output (a level announced as changed once holds until the next), "
      "with constant inputs and a stopped or absent transport, within 1e-5 of each output's peak; "
      "the statuses announced, kind and clock, exactly; then with every signal input changing "
      "every sample, where a difference is a warning");
}

// What a host believes of each output is what the module announced: an
// output that changes while announced static or changed once, or before it
// announced anything, is heard wrong downstream, and a module that sleeps
// while its inputs stream stops following them. Inputs stream and change
// every sample, then hold still, then take random values; the module is
// called even after it asked to sleep, so that what it would write shows.
void checkStatus(CheckContext& ctx) {
  constexpr int kCall = 128;
  host::AudioInstance inst(ctx.library(), blockOptions(kCall));
  StatusWatch watch(ctx, inst);
  inst.transport.playing = true;
  ctx.stage("open");
  inst.open();
  std::vector<int> signals;
  for (int a = 0; a < inst.audioPinCount(); ++a) {
    const bool isSignalInput =
        inst.audioPin(a)->desc.dataType == PT_SIGNAL && inst.audioPin(a)->isInput();
    if (isSignalInput) signals.push_back(a);
    inst.setInputStatus(a, isSignalInput ? STATUS_STREAMING : STATUS_STATIC);
  }
  inst.announceInputs();
  auto calls = [&](int n) {
    for (int k = 0; k < n; ++k) {
      fillStreamingInputs(inst, kCall);
      inst.processBlock(kCall, true);
      trimCalls(inst);
    }
  };
  ctx.stage("every signal input streaming, changing every sample");
  calls(ctx.scaled(24));
  ctx.stage("every signal input static after streaming");
  for (int a : signals) {
    inst.writeValue(inst.audioPin(a)->descriptionIndex,
                    inst.value(inst.audioPin(a)->descriptionIndex));
    inst.sendPinStatus(a, STATUS_STATIC);
  }
  calls(ctx.scaled(24));
  const int rounds = ctx.scaled(16);
  for (int r = 0; r < rounds; ++r) {
    ctx.stage("random inputs, round " + std::to_string(r + 1) + " of " + std::to_string(rounds));
    randomiseInputs(ctx, inst);
    announceInputs(ctx, inst);
    calls(ctx.uniform(1, 8));
  }
  for (const host::PinInfo* silent : watch.silentOutputs())
    ctx.warn(pinLabel(*silent) +
             " never announced a status (AH_SET_PIN_STATUS): a host takes it as static and "
             "never reads what the module writes there");
  ctx.note("inputs streaming and changing every sample, then static, then " +
           std::to_string(rounds) +
           " rounds of random values; the module called on after it asked to sleep");
}

// One seeded session: values, events, call sizes and transport moves.
Rendering seededSession(CheckContext& ctx, std::vector<std::string>* names = nullptr) {
  host::AudioInstance inst(ctx.library(), blockOptions(256));
  if (names != nullptr)
    for (int a : signalOutputs(inst)) names->push_back(pinLabel(*inst.audioPin(a)));
  inst.transport.playing = true;
  inst.transport.tempo = ctx.uniformReal(40.0, 240.0);
  openAndAnnounce(ctx, inst);
  Rendering all;
  for (int k = 0; k < 40; ++k) {
    if (ctx.chance(0.3)) randomiseInputs(ctx, inst);
    if (ctx.chance(0.1)) inst.transport.beatPosition = ctx.uniformReal(0.0, 64.0);
    if (ctx.chance(0.1)) inst.transport.tempo = ctx.uniformReal(40.0, 240.0);
    Rendering part = render(inst, ctx.uniform(1, 600), [&] { return ctx.uniform(1, 256); });
    all.resize(part.size());
    for (size_t p = 0; p < part.size(); ++p)
      all[p].insert(all[p].end(), part[p].begin(), part[p].end());
  }
  return all;
}

void checkDeterministic(CheckContext& ctx) {
  const std::mt19937_64 saved = ctx.rng();
  ctx.stage("first run");
  std::vector<std::string> names;
  const Rendering first = seededSession(ctx, &names);
  ctx.rng() = saved;
  ctx.stage("second run with the same seed");
  const Rendering second = seededSession(ctx);
  for (size_t p = 0; p < first.size() && p < second.size(); ++p) {
    const auto& a = first[p];
    const auto& b = second[p];
    for (size_t s = 0; s < a.size() && s < b.size(); ++s) {
      if (std::memcmp(&a[s], &b[s], sizeof(float)) != 0) {
        ctx.issue(names[p] + ": two runs with one seed differ at sample " + std::to_string(s) +
                  " (" + describeSample(a[s]) + " and " + describeSample(b[s]) + ")");
        break;
      }
    }
  }
}

// A non-finite input may spoil the call it arrives in, never a later one:
// after a call with NaN or infinity on one signal input, the next calls with
// finite inputs must give finite outputs. Each patch rotates every list pin
// through its values (so that each value appears, and pins whose list lengths
// share no factor meet in every pairing) and gives the other inputs random
// values in range; every signal input is spoiled in turn, over its whole
// buffer and at one sample of the call.
bool outputsFinite(host::AudioInstance& inst, int count) {
  for (int a = 0; a < inst.audioPinCount(); ++a) {
    const host::PinInfo* pin = inst.audioPin(a);
    const float* b = inst.buffer(a);
    // Inputs are passed over because they may hold the spoiled samples themselves. With no signal
    // output to look at, the result is true.
    if (pin->desc.dataType != PT_SIGNAL || pin->isInput() || b == nullptr) continue;
    for (int k = 0; k < count; ++k)
      if (!std::isfinite(b[k])) return false;
  }
  return true;
}

void checkRecovers(CheckContext& ctx) {
  constexpr int kCall = 256;
  constexpr int kCallsAfter = 3;
  const float spoilers[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  const host::PluginLibrary& lib = ctx.library();
  std::vector<int> shifts;  // where each list pin's rotation starts
  bool anySignal = false;
  const host::AudioInstance probe(lib, blockOptions(kCall));
  for (const host::PinInfo& p : probe.pins()) {
    // Drawn for every pin, list or not, so that descriptionIndex can index the shifts.
    shifts.push_back(ctx.uniform(0, 1 << 20));
    anySignal = anySignal || (p.audioIndex >= 0 && p.isInput() && p.desc.dataType == PT_SIGNAL);
  }
  if (!anySignal) ctx.skip("no signal inputs");

  const int patches = ctx.scaled(24);
  int skipped = 0;
  for (int patch = 0; patch < patches; ++patch) {
    const std::string patchName =
        "patch " + std::to_string(patch + 1) + " of " + std::to_string(patches);
    ctx.stage(patchName);
    // List pins depend only on the patch number and their shift, so a replacement instance has the
    // same list settings, while the other inputs get new random values.
    auto opened = [&] {
      auto inst = std::make_unique<host::AudioInstance>(lib, blockOptions(kCall));
      for (const host::PinInfo& p : inst->pins()) {
        if (!p.isInput()) continue;
        host::PinValue v = randomValue(ctx, p);
        const std::vector<int> values =
            p.desc.dataType == PT_LIST ? listValues(p) : std::vector<int>{};
        const size_t shift = static_cast<size_t>(shifts[static_cast<size_t>(p.descriptionIndex)]);
        // With three values and a shift of 7, patches 0, 1 and 2 take values 1, 2 and 0, and patch
        // 3 starts over.
        if (!values.empty()) v.bits = values[(static_cast<size_t>(patch) + shift) % values.size()];
        inst->writeValue(p.descriptionIndex, v);
      }
      openAndAnnounce(ctx, *inst);
      return inst;
    };
    auto run = [](host::AudioInstance& inst) {
      inst.process(0, kCall);
      inst.bufferClock += kCall;
    };
    std::unique_ptr<host::AudioInstance> inst = opened();
    run(*inst);
    // Without this screening, a patch that gives NaN by itself would be blamed on the spoiled
    // input.
    if (!outputsFinite(*inst, kCall)) {
      ++skipped;  // outputs not finite for finite inputs: processing.finite's affair
      continue;
    }
    CallRules after;
    after.streamingWritten = false;
    for (int a = 0; a < inst->audioPinCount(); ++a) {
      const host::PinInfo pin = *inst->audioPin(a);  // a copy: the instance may be replaced
      if (pin.desc.dataType != PT_SIGNAL || !pin.isInput()) continue;
      const int d = pin.descriptionIndex;
      const host::PinValue finite = inst->value(d);
      // One number codes both choices: half of it picks the spoiler, and its parity picks the
      // whole call (even) or one sample (odd). Shape 3 is positive infinity at one sample; at is
      // -1 for the whole call.
      for (int shape = 0; shape < 2 * 3; ++shape) {
        const float spoiler = spoilers[shape / 2];
        const int at = shape % 2 == 0 ? -1 : ctx.uniform(0, kCall - 1);
        const std::string spoiled =
            pinLabel(pin) + " was " + describeSample(spoiler) +
            (at < 0 ? " for one call" : " at sample " + std::to_string(at) + " of one call");
        ctx.stage(spoiled + ", " + patchName);
        if (at < 0) {
          host::PinValue v;
          v.setReal(spoiler);
          inst->changeValue(d, v, STATUS_STREAMING);
        } else {
          // Writing into the buffer tells the module nothing, so the status is sent separately;
          // changeValue in the other branch is given it as an argument.
          inst->buffer(a)[at] = spoiler;
          inst->sendPinStatus(a, STATUS_STREAMING);
        }
        run(*inst);  // what this call gives is the module's own affair
        // Must come before the judged calls, or they would still be reading a spoiled input.
        inst->changeValue(d, finite, STATUS_STREAMING);
        bool clean = true;
        // Looks at up to three calls, since a bad value kept in the module's state may reach an
        // output later than the very next call. Stops at the first failure.
        for (int call = 1; clean && call <= kCallsAfter; ++call) {
          clean = checkedProcess(ctx, *inst, 0, kCall, after,
                                 "(call " + std::to_string(call) + " with finite inputs after " +
                                     spoiled + ", " + patchName + ")");
          inst->bufferClock += kCall;
        }
        trimCalls(*inst);
        if (!clean) inst = opened();  // the next input is judged on a clean instance
      }
    }
  }
  if (skipped > 0)
    ctx.note(std::to_string(skipped) + " of " + std::to_string(patches) +
             " patches left out: their outputs were not finite before any input was spoiled");
  ctx.note(
      "every signal input spoiled with NaN and both infinities, for a call and at one sample, in " +
      std::to_string(patches) + " patches, " + std::to_string(kCallsAfter) +
      " calls with finite inputs after each");
}

}  // namespace

std::vector<Check> processingChecks() {
  return {
      {"processing.window", 3, 120, &checkWindow,
       "writes only its window of its outputs, inside the buffers; streaming outputs written in full"},
      {"processing.finite", 3, 120, &checkFinite,
       "no NaN or infinity in outputs for inputs in their ranges, their boundaries in combination included"},
      {"processing.list-values", 4, 120, &checkListValues,
       "every value of every list pin processes cleanly"},
      {"processing.extreme-inputs", 4, 120, &checkExtremeInputs,
       "NaN, infinite, huge and denormal inputs neither crash nor leave the window"},
      {"processing.status", 3, 120, &checkStatus,
       "each output keeps to the status it announced, and the module sleeps only when its "
       "outputs are settled"},
      {"processing.block-split", 5, 180, &checkBlockSplit,
       "the same output in calls of 1, 7, 64, 61 and random sizes"},
      {"processing.deterministic", 4, 120, &checkDeterministic,
       "two runs with one seed give identical bytes"},
      {"processing.recovers", 4, 120, &checkRecovers,
       "after a call with a NaN or infinite signal input, finite inputs give finite outputs again"},
  };
}

}  // namespace validate
