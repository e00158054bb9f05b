/*
 * Drives an audio instance for the checks and judges or collects what comes out. Values and texts
 * drawn through CheckContext go to the pins; checkedProcess compares the signal buffers before and
 * after a single call, while render and HostView::render cut a run into blocks and append the
 * outputs to a Rendering. HostView gathers status changes through the instance's callback and
 * applies them at their clocks. exercise mixes blocks, values and panel events on a placed module,
 * once it is open and its inputs are announced.
 */
#include "validate/session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/placed_module.h"
#include "validate/paint_target.h"

namespace validate {
namespace {

// Samples are compared by their bits, since the unwritten pattern is a NaN and a NaN is unequal
// even to itself; == would never find it.
uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float floatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

bool isSignal(const host::PinInfo* p) { return p && p->desc.dataType == PT_SIGNAL; }

}  // namespace

std::string pinLabel(const host::PinInfo& pin) {
  return "pin " + std::to_string(pin.descriptionIndex) + " " + quoted(pin.name);
}

std::string describeSample(float v) {
  if (bitsOf(v) == kUnwrittenBits) return "unwritten";
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// Works in two passes around the call: the first fills the outputs and copies the inputs, the
// second compares. A fault does not end the second pass, but each sample loop stops at its first
// one, which keeps one broken buffer from flooding the report.
bool checkedProcess(CheckContext& ctx, host::AudioInstance& inst, int start, int count,
                    const CallRules& rules, const std::string& where) {
  const int capacity = inst.bufferCapacity();
  const int n = inst.audioPinCount();
  const float unwritten = floatOf(kUnwrittenBits);
  std::vector<std::vector<float>> inputs(static_cast<size_t>(n));
  for (int a = 0; a < n; ++a) {
    const host::PinInfo* pin = inst.audioPin(a);
    float* b = inst.buffer(a);
    if (!isSignal(pin) || b == nullptr) continue;
    if (pin->desc.direction == PIN_OUT) std::fill(b, b + capacity, unwritten);
    else inputs[static_cast<size_t>(a)].assign(b, b + capacity);
  }
  const std::string call = "process(" + std::to_string(start) + ", " + std::to_string(count) + ")" +
                           (where.empty() ? "" : " " + where);
  inst.process(start, count);

  bool clean = true;
  auto fault = [&](const std::string& text) {
    ctx.issue(text + " in " + call);
    clean = false;
  };
  for (int a = 0; a < n; ++a) {
    const host::PinInfo* pin = inst.audioPin(a);
    const float* b = inst.buffer(a);
    if (!isSignal(pin) || b == nullptr) continue;
    if (!inst.guardsIntact(a))
      fault(pinLabel(*pin) + ": written outside its buffer (guard zone damaged)");
    if (pin->desc.direction != PIN_OUT) {
      const auto& before = inputs[static_cast<size_t>(a)];
      for (int k = 0; k < capacity; ++k) {
        if (bitsOf(b[k]) != bitsOf(before[static_cast<size_t>(k)])) {
          fault(pinLabel(*pin) + ": input buffer written at sample " + std::to_string(k));
          break;
        }
      }
      continue;
    }
    for (int k = 0; k < capacity; ++k) {
      // With start 16, count 8 and capacity 64, samples 0 to 15 and 24 to 63 must still hold the
      // pattern.
      if ((k < start || k >= start + count) && bitsOf(b[k]) != kUnwrittenBits) {
        fault(pinLabel(*pin) + ": sample " + std::to_string(k) + " written outside the window [" +
              std::to_string(start) + ", " + std::to_string(start + count) + ")");
        break;
      }
    }
    // Streaming from the clock it was announced at, which may lie inside the call.
    const host::AudioInstance::OutputStatus& status = inst.outputStatus()[static_cast<size_t>(a)];
    // Subtracting bufferClock turns a clock into a buffer index: streaming announced at 1010 in a
    // buffer that starts at 1000 is owed from sample 10 on. An earlier clock gives a negative
    // index, so the whole window is owed; any other status gives capacity, which k never reaches.
    const int streamingFrom =
        status.status == STATUS_STREAMING ? status.clock - inst.bufferClock : capacity;
    for (int k = start; k < start + count && k < capacity; ++k) {
      const float v = b[k];
      // Looked at before the finite rule because the pattern is itself a NaN. An unwritten sample
      // that no streaming status covers passes without an issue.
      if (bitsOf(v) == kUnwrittenBits) {
        if (rules.streamingWritten && k >= streamingFrom) {
          fault(pinLabel(*pin) + ": announced streaming but sample " + std::to_string(k) +
                " was not written");
          break;
        }
      } else if (rules.finite && !std::isfinite(v)) {
        fault(pinLabel(*pin) + ": sample " + std::to_string(k) + " is " + describeSample(v));
        break;
      }
    }
  }
  return clean;
}

std::vector<int> listValues(const host::PinInfo& pin) {
  const host::ListText list = host::parseListText(pin.listText);
  std::vector<int> values;
  if (list.isRange) {
    // The size test caps a wide range: 0 to 9999 yields 0 to 4095. A range whose low end exceeds
    // its high end yields nothing, which randomValue turns into 0.
    for (long v = list.rangeLow; v <= list.rangeHigh && values.size() < 4096; ++v)
      values.push_back(static_cast<int>(v));
  } else {
    for (const host::ListItem& item : list.items) values.push_back(item.value);
  }
  return values;
}

namespace {
// Reserving the full length avoids regrowing texts that reach megabytes: 11 characters a million
// times make 11 MB. times must not be negative, as it is cast to an unsigned size.
std::string repeated(const std::string& item, long times) {
  std::string out;
  out.reserve(item.size() * static_cast<size_t>(times));
  for (long k = 0; k < times; ++k) out += item;
  return out;
}
}  // namespace

const std::vector<std::string>& textSamples() {
  static const std::vector<std::string> samples = [] {
    std::vector<std::string> s = {
        "",
        "R",
        "A",
        "(",
        ")",
        "R(",
        "R(16,16,1)",
        "R(16,16,1)(0,0,100.00)",
        "R(2,2,1)(0,1,50.00)",
        "R(0,0,1)(0,0,1.00)",
        "R(17,17,1)(0,0,1.00)",
        "R(-1,-1,1)(0,0,1.00)",
        "R(16,16,-5)(0,0,1.00)",
        "R(16,16,3)(15,15,100.00)(16,16,100.00)(-1,-1,100.00)",
        "R(16,16,2)(99999999,99999999,1.00)(-99999999,0,1.00)",
        "R(16,16,2)(0,0,1e38)(1,1,-1e38)",
        "R(16,16,2)(0,0,nan)(1,1,inf)",
        "R(16,16,4)(0,0,1.00)(1,1,",
        "R(16,16,4)(0,0,1.00",
        "R(16,16,4)((((((((,,,,,,))))))",
        "R(16,16,100000)(0,0,1.00)",
        "R(1,1,2147483647)(0,0,1.00)",
        "A(0,0,1.00)(1,1,2.00)",
        "A",
        "A)))(((",
        "(4,4,2)(0,0,5.00)(1,1,5.00)",
        "(2,2,1)(1,1,-100.00)",
        "(16,16,256)",
        "(2,2,3)(0,0,1)(5,5,1)(-3,-3,1)",
        "(2,2,1)(99999999,-99999999,1)",
        "(,,)(,,)",
        "((((((((((",
        "))))))))))",
        "(2,2,1)(0,0,1e39)",
        "(2,2,1)(0,0,-nan)",
        "X(1,2,3)",
        "\x01\x02\x7F\x80\xFF",
        "R(16,16,1) (0, 0, 50.00)",
        "   R(2,2,1)(0,0,1.00)",
    };
    s.push_back(std::string(1499, '(') + ")");
    s.push_back("R(16,16,256)" + std::string(6000, ','));
    std::string many = "R(16,16,256)";
    for (int t = 0; t < 16; ++t)
      for (int k = 0; k < 16; ++k)
        many += "(" + std::to_string(k) + "," + std::to_string(t) + ",-100.00)";
    s.push_back(many);
    s.push_back(std::string(100000, 'A'));
    // Announced counts far above any capacity a module may reserve, each
    // backed by that many items, so that a reader that trusts its
    // reservation runs far past it; and an append message as long.
    for (const long count : {4097L, 65536L, 1000000L}) {
      const std::string header = "R(16,16," + std::to_string(count) + ")";
      s.push_back(header + repeated("(1,2,50.00)", count));
      s.push_back(header + repeated("()", count));
    }
    s.push_back("R(16,16,2147483647)" + repeated("(0,0,1)", 1000000));
    s.push_back("A" + repeated("(3,4,-25.00)", 100000));
    // Lengths at and around every limit a text may meet on its way: a
    // panel's message, a page, a 16-bit length.
    for (const size_t length : {1499u, 1500u, 1501u, 4095u, 4096u, 4097u, 65535u, 65536u, 65537u}) {
      // Filled with whole items up to or past the length, then cut to it, which may split the last
      // item: for 1499, a header of 15 characters and 124 items of 12 make 1503, and the cut
      // leaves (15,15,1 at the end.
      std::string t = "R(16,16,100000)";
      while (t.size() < length) t += "(15,15,1.00)";
      t.resize(length);
      s.push_back(t);
    }
    return s;
  }();
  return samples;
}

std::string randomMatrixText(CheckContext& ctx) {
  const int n = ctx.uniform(1, 24);
  std::string text = "R(16,16," + std::to_string(n) + ")";
  for (int k = 0; k < n; ++k) {
    char item[64];
    std::snprintf(item, sizeof item, "(%d,%d,%.2f)", ctx.uniform(0, 15), ctx.uniform(0, 15),
                  ctx.uniformReal(-100.0, 100.0));
    text += item;
  }
  return text;
}

std::string randomText(CheckContext& ctx) {
  const auto& samples = textSamples();
  switch (ctx.uniform(0, 3)) {
    case 0: {
      // The megabyte ones are for texts.malformed, not for every random value.
      const std::string& t =
          samples[static_cast<size_t>(ctx.uniform(0, static_cast<int>(samples.size()) - 1))];
      // The limit includes 100000, so the run of that many letters A still passes; anything longer
      // gives way to the first sample.
      return t.size() <= 100000 ? t : samples.front();
    }
    case 1: return randomMatrixText(ctx);
    case 2: {
      // Characters of the matrix grammar, in any order.
      static const char alphabet[] = "RA(),.-+e0123456789 ";
      std::string t;
      const int n = ctx.uniform(0, 200);
      for (int k = 0; k < n; ++k)
        t += alphabet[ctx.uniform(0, static_cast<int>(sizeof alphabet) - 2)];
      return t;
    }
    default: {
      std::string t;
      const int n = ctx.uniform(0, 64);
      // Starting at 1 leaves out the zero byte, which would end the text early for a reader of C
      // strings.
      for (int k = 0; k < n; ++k) t += static_cast<char>(ctx.uniform(1, 255));
      return t;
    }
  }
}

float extremeValue(CheckContext& ctx) {
  // 1e30 is finite but its square overflows a float; 1e-40 lies below the smallest normal float,
  // about 1.18e-38, and is therefore a denormal.
  static const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 1e30f,
                                 -1e30f,
                                 std::numeric_limits<float>::denorm_min(),
                                 1e-40f,
                                 -0.0f,
                                 1e6f,
                                 -1e6f,
                                 100.0f,
                                 -100.0f};
  return values[ctx.uniform(0, static_cast<int>(sizeof values / sizeof values[0]) - 1)];
}

host::PinValue randomValue(CheckContext& ctx, const host::PinInfo& pin, bool hostileTexts) {
  host::PinValue v;
  switch (pin.desc.dataType) {
    case PT_LIST: {
      const std::vector<int> values = listValues(pin);
      v.bits =
          values.empty()
              ? 0
              : values[static_cast<size_t>(ctx.uniform(0, static_cast<int>(values.size()) - 1))];
      break;
    }
    case PT_SIGNAL: v.setReal(static_cast<float>(ctx.uniformReal(-1.0, 1.0))); break;
    case PT_FLOAT: v.setReal(static_cast<float>(ctx.uniformReal(-1000.0, 1000.0))); break;
    case PT_BOOL: v.bits = ctx.uniform(0, 1); break;
    case PT_INT: v.bits = ctx.uniform(0, 0xFFFFFF); break;
    case PT_TEXT: v.text = hostileTexts ? randomText(ctx) : randomMatrixText(ctx); break;
    default: break;
  }
  return v;
}

void randomiseInputs(CheckContext& ctx, host::AudioInstance& inst, bool hostileTexts) {
  for (const host::PinInfo& p : inst.pins()) {
    if (!p.isInput()) continue;
    const host::PinValue v = randomValue(ctx, p, hostileTexts);
    if (p.audioIndex >= 0 && inst.isOpen()) inst.changeValue(p.descriptionIndex, v);
    else inst.writeValue(p.descriptionIndex, v);
  }
}

void openAndAnnounce(CheckContext& ctx, host::AudioInstance& inst) {
  inst.open();
  announceInputs(ctx, inst);
}

void announceInputs(CheckContext& ctx, host::AudioInstance& inst) {
  for (int a = 0; a < inst.audioPinCount(); ++a)
    if (inst.audioPin(a)->isInput())
      inst.setInputStatus(a, ctx.chance(0.5) ? STATUS_STREAMING : STATUS_STATIC);
  inst.announceInputs();
}

// Row k of the result belongs to the k-th signal output in audio pin order. HostView uses the same
// order, so the two renderings can be compared row by row.
Rendering render(host::AudioInstance& inst, int total, const std::function<int()>& nextSize) {
  std::vector<int> outputs;
  for (int a = 0; a < inst.audioPinCount(); ++a)
    if (isSignal(inst.audioPin(a)) && inst.audioPin(a)->desc.direction == PIN_OUT)
      outputs.push_back(a);
  Rendering out(outputs.size());
  int done = 0;
  while (done < total) {
    // A block is cut to what is left and to the buffer: nextSize 512 with 100 samples left and
    // capacity 256 gives 100. A size of 0 or less becomes 1, so the loop always advances, and it
    // ends exactly at total.
    const int count =
        std::max(1, std::min(std::min(nextSize(), total - done), inst.bufferCapacity()));
    inst.processBlock(count);
    for (size_t k = 0; k < outputs.size(); ++k) {
      const float* b = inst.buffer(outputs[k]);
      out[k].insert(out[k].end(), b, b + count);
    }
    done += count;
    trimCalls(inst);
  }
  return out;
}

HostView::HostView(host::AudioInstance& inst) : inst_(inst) {
  for (int a = 0; a < inst.audioPinCount(); ++a)
    if (isSignal(inst.audioPin(a)) && inst.audioPin(a)->desc.direction == PIN_OUT) {
      Output o;
      o.audioIndex = a;
      outputs_.push_back(o);
    }
  // Replaces any handler set before and captures this, so the view has to stay at its address for
  // as long as the instance may announce a status.
  inst.onPinStatus = [this](int a, int32_t status, int32_t clock) {
    for (Output& o : outputs_)
      if (o.audioIndex == a) o.pending.emplace_back(clock, status);
  };
}

// Status, held level and pending entries live in outputs_, so a second call goes on where the
// first stopped.
Rendering HostView::render(int total, const std::function<int()>& nextSize) {
  Rendering out(outputs_.size());
  int done = 0;
  while (done < total) {
    const int count =
        std::max(1, std::min(std::min(nextSize(), total - done), inst_.bufferCapacity()));
    // Read before the call, so that sample s below stands at clock base + s whatever processing
    // does to bufferClock.
    const int32_t base = inst_.bufferClock;
    inst_.processBlock(count);
    for (size_t k = 0; k < outputs_.size(); ++k) {
      Output& o = outputs_[k];
      const float* b = inst_.buffer(o.audioIndex);
      size_t next = 0;
      for (int s = 0; s < count; ++s) {
        // Applies entries in the order they were announced and stops at the first one still ahead,
        // which stays queued. With base 1000 and static announced at 1010, samples 0 to 9 keep the
        // former status, and from sample 10 on the output repeats b[10].
        for (; next < o.pending.size() && o.pending[next].first <= base + s; ++next) {
          o.status = o.pending[next].second;
          // A clock before this block would give a negative index; the clamp takes sample 0
          // instead.
          const int at = std::clamp(o.pending[next].first - base, 0, count - 1);
          o.held = b[at];
        }
        const bool follows = o.status == STATUS_STREAMING || o.status == -1;
        out[k].push_back(follows ? b[s] : o.held);
      }
      o.pending.erase(o.pending.begin(), o.pending.begin() + static_cast<long>(next));
    }
    done += count;
    trimCalls(inst_);
  }
  return out;
}

// Past 4096 entries the whole log goes, so a check cannot count on finding early calls after a
// long run.
void trimCalls(host::AudioInstance& inst) {
  if (inst.calls.size() > 4096) inst.clearCalls();
}

void exercise(CheckContext& ctx, const host::PluginLibrary& lib, int calls) {
  host::PlacedModule::Options options;
  options.audio.blockSize = 256;
  host::PlacedModule placed(lib, options);
  host::AudioInstance& audio = placed.audio();
  placed.open(false);
  announceInputs(ctx, audio);
  host::PanelInstance* panel = placed.panel();
  for (int k = 0; k < calls; ++k) {
    // Below 70 a block is processed, from 70 to 84 an input may change, from 85 to 91 the panel
    // paints, and from 92 on the mouse is used. Without a panel, draws from 85 up do nothing, yet
    // still use up one of calls.
    const int action = ctx.uniform(0, 99);
    if (action < 70) {
      audio.processBlock(ctx.uniform(1, audio.blockSize()));
    } else if (action < 85) {
      const auto& pins = placed.pins();
      if (!pins.empty()) {
        const host::PinInfo& p =
            pins[static_cast<size_t>(ctx.uniform(0, static_cast<int>(pins.size()) - 1))];
        if (p.isInput()) placed.setValue(p.descriptionIndex, randomValue(ctx, p));
      }
    } else if (panel != nullptr && action < 92) {
      PaintTarget target(panel->size.width, panel->size.height);
      panel->paint(target.deviceContext());
    } else if (panel != nullptr) {
      // Negative coordinates lie outside the panel. The drag is vertical, up to 50 either way, and
      // the button comes up at the pressed point, not where the move ended.
      const int x = ctx.uniform(-10, 200), y = ctx.uniform(-10, 200);
      panel->mouseDown(x, y);
      panel->mouseMove(x, y - ctx.uniform(-50, 50), ctx.chance(0.3) ? MOUSE_KEY_SHIFT : 0);
      panel->mouseUp(x, y);
    }
    trimCalls(audio);
    if (panel) panel->clearCalls();
  }
}

}  // namespace validate
