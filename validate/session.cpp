/*
 * Drives an audio module as a host would and judges what it does with its pins. StatusWatch and
 * HostView hang themselves on the instance's callbacks: the first reports outputs that change
 * against their announced status, the second renders what a host would hear. checkedProcess makes
 * a single call and looks for stray, missing or non-finite samples. Both it and StatusWatch fill
 * outputs with the bit pattern kUnwrittenBits beforehand, so that a sample still holding it counts
 * as not written. The rest makes values and texts, from ordinary to malformed, and exercise mixes
 * them with processing, painting and mouse input.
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

// Comparing bits tells apart what == does not, such as 0 and -0, and lets a NaN match itself.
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

// The sample clock wraps: how far `to` lies after `from`.
int32_t clockDistance(int32_t from, int32_t to) {
  // Subtracting as unsigned is defined on wrap-around: from 2147483647 to -2147483648 gives 1. A
  // negative result means `to` lies before `from`.
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// A NaN that stays NaN is no change, and neither is 0 turning into -0.
bool sameSample(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// Gives audio pin indices in ascending order; the channels of a Rendering follow this same order.
std::vector<int> signalOutputs(const host::AudioInstance& inst) {
  std::vector<int> outputs;
  for (int a = 0; a < inst.audioPinCount(); ++a)
    if (isSignal(inst.audioPin(a)) && inst.audioPin(a)->desc.direction == PIN_OUT)
      outputs.push_back(a);
  return outputs;
}

std::string statusName(int32_t status) {
  switch (status) {
    case STATUS_STATIC: return "STATUS_STATIC";
    case STATUS_ONCE: return "STATUS_ONCE";
    case STATUS_STREAMING: return "STATUS_STREAMING";
    default: return "status " + std::to_string(status);
  }
}

// Chains onto the instance's four callbacks, keeping the earlier ones and calling them too. The
// lambdas hold `this`, so the watch must stay at its address until the destructor puts the earlier
// callbacks back.
StatusWatch::StatusWatch(CheckContext& ctx, host::AudioInstance& inst) : ctx_(ctx), inst_(inst) {
  for (int a : signalOutputs(inst)) {
    Output o;
    o.audioIndex = a;
    o.pending.reserve(64);  // announcements arrive inside process calls
    outputs_.push_back(std::move(o));
  }
  previousStatus_ = inst.onPinStatus;
  previousSleep_ = inst.onSleep;
  previousBefore_ = inst.beforeProcess;
  previousAfter_ = inst.afterProcess;
  inst.onPinStatus = [this](int a, int32_t status, int32_t clock) {
    if (previousStatus_) previousStatus_(a, status, clock);
    for (Output& o : outputs_)
      if (o.audioIndex == a) {
        o.announced = true;
        // Only queued here, because the clock may lie further on in the block; judge applies it
        // when it reaches that sample.
        o.pending.emplace_back(clock, status);
      }
  };
  inst.onSleep = [this] {
    if (previousSleep_) previousSleep_();
    sleepAsked_ = true;
  };
  // The earlier callback runs first here but last in afterProcess, so the pattern is filled and
  // judged right around the module's call, with no earlier callback's work in between.
  inst.beforeProcess = [this](int start, int count) {
    if (previousBefore_) previousBefore_(start, count);
    before(start, count);
  };
  inst.afterProcess = [this](int start, int count) {
    after(start, count);
    if (previousAfter_) previousAfter_(start, count);
  };
}

// Puts back what the constructor found, so watches and views on one instance must end in the
// reverse order of their making; otherwise a callback into a destroyed object could be restored.
StatusWatch::~StatusWatch() {
  inst_.onPinStatus = previousStatus_;
  inst_.onSleep = previousSleep_;
  inst_.beforeProcess = previousBefore_;
  inst_.afterProcess = previousAfter_;
}

// Outputs that announced nothing since this watch was made; earlier announcements don't count.
std::vector<const host::PinInfo*> StatusWatch::silentOutputs() const {
  std::vector<const host::PinInfo*> silent;
  for (const Output& o : outputs_)
    if (!o.announced) silent.push_back(inst_.audioPin(o.audioIndex));
  return silent;
}

// Prepares one call: numbers it from 1, forgets the last call's sleep request and fills the
// outputs' part of the window with the pattern.
void StatusWatch::before(int start, int count) {
  ++calls_;
  sleepAsked_ = false;
  if (asleepSince_ != 0 && !inst_.sleeping()) asleepSince_ = 0;  // an event woke it
  // What the module writes shows against a pattern it never computes.
  const float unwritten = floatOf(kUnwrittenBits);
  // Keeps the window inside the buffer: start 8 and count 16 with capacity 20 fill samples 8 to
  // 19. A negative count fills nothing.
  const int end = std::min(start + std::max(count, 0), inst_.bufferCapacity());
  for (const Output& o : outputs_)
    if (float* b = inst_.buffer(o.audioIndex))
      for (int k = std::max(start, 0); k < end; ++k) b[k] = unwritten;
}

void StatusWatch::after(int start, int count) {
  const std::string call = "call " + std::to_string(calls_) + ", process(" + std::to_string(start) +
                           ", " + std::to_string(count) + ")";
  // Judged before the sleep request is looked at, since judge brings each status up to date with
  // the announcements that fell due in this call.
  for (Output& o : outputs_) judge(o, start, count, call);
  // Sleeping while streaming is reported once per watch, be it here or from judge.
  if (!sleepAsked_ || sleepReported_) return;
  for (const Output& o : outputs_) {
    if (o.status != STATUS_STREAMING) continue;
    sleepReported_ = true;
    ctx_.issue("slept while streaming: asked to sleep (AH_SLEEP) in " + call + " while " +
               pinLabel(*inst_.audioPin(o.audioIndex)) + " was announced STATUS_STREAMING" +
               (ctx_.currentStage().empty() ? "" : " (stage: " + ctx_.currentStage() + ")"));
    return;
  }
  // Already asleep from an earlier call, so that call's number and inputs are kept for the
  // message.
  if (asleepSince_ != 0) return;
  std::string streaming;
  for (int a = 0; a < inst_.audioPinCount(); ++a) {
    const host::PinInfo* p = inst_.audioPin(a);
    if (isSignal(p) && p->isInput() && inst_.sentStatus(a) == STATUS_STREAMING)
      streaming += (streaming.empty() ? "" : ", ") + pinLabel(*p);
  }
  // Sleeping while inputs stream is no fault by itself. It is only remembered, and judge reports
  // it if an output then changes while the module still sleeps.
  if (streaming.empty()) return;
  asleepSince_ = calls_;
  streamingInputs_ = streaming;
}

// Walks the window sample by sample, first applying the announcements due, then comparing what was
// written with the level the host holds. At most one change is reported per output, but its status
// is followed further, since after() relies on it.
void StatusWatch::judge(Output& o, int start, int count, const std::string& call) {
  const float* b = inst_.buffer(o.audioIndex);
  if (b == nullptr) return;
  const int32_t base = inst_.bufferClock + start;
  const int end = std::min(start + std::max(count, 0), inst_.bufferCapacity());
  size_t next = 0;
  for (int k = std::max(start, 0); k < end; ++k) {
    const int32_t clock = base + (k - start);
    // Takes announcements in the order they came and stops at the first not yet due. If sample 0
    // has clock 1000 and a static status is announced for 1010, samples 0 to 9 fall under the old
    // status and sample 10 is the first under the new one.
    for (; next < o.pending.size() && clockDistance(o.pending[next].first, clock) >= 0; ++next) {
      o.status = o.pending[next].second;
      o.since = o.pending[next].first;
      // Any status but streaming clears this, so the next written sample sets a new level.
      o.levelTaken = o.status == STATUS_STREAMING;
    }
    const float v = b[k];
    // A sample left unwritten is no change: an output that isn't streaming need not be written
    // again.
    if (o.reported || o.status == STATUS_STREAMING || bitsOf(v) == kUnwrittenBits) continue;
    if (!o.levelTaken) {
      o.level = v;  // the level the host takes at the announced clock
      o.levelTaken = true;
      continue;
    }
    if (sameSample(v, o.level)) continue;
    o.reported = true;
    const std::string pin = pinLabel(*inst_.audioPin(o.audioIndex));
    const std::string stage =
        ctx_.currentStage().empty() ? "" : " (stage: " + ctx_.currentStage() + ")";
    // The module had gone to sleep in an earlier call and wasn't woken, so the change is put down
    // to the sleep, not to the status.
    if (asleepSince_ != 0 && asleepSince_ < calls_) {
      sleepReported_ = true;
      ctx_.issue("slept while streaming: asked to sleep (AH_SLEEP) in call " +
                 std::to_string(asleepSince_) + " while " + streamingInputs_ + " streamed, and " +
                 pin + " changed to " + describeSample(v) + " at sample " + std::to_string(k) +
                 " of " + call + stage);
      continue;
    }
    const std::string inForce = o.status < 0
                                    ? "before it announced any status"
                                    : "while its status was " + statusName(o.status) +
                                          " (announced for clock " + std::to_string(o.since) + ")";
    ctx_.issue(pin + ": sample " + std::to_string(k) + " of " + call + " changed to " +
               describeSample(v) + " " + inForce + ", where the host holds " +
               describeSample(o.level) + stage);
  }
  // Announcements for later clocks stay queued for the call that reaches them. Erasing keeps the
  // vector's reserved room, so queuing inside process calls needs no allocation while few are
  // pending.
  o.pending.erase(o.pending.begin(), o.pending.begin() + static_cast<long>(next));
}

std::string pinLabel(const host::PinInfo& pin) {
  return "pin " + std::to_string(pin.descriptionIndex) + " " + quoted(pin.name);
}

std::string describeSample(float v) {
  if (bitsOf(v) == kUnwrittenBits) return "unwritten";
  char text[48];
  // Nine significant digits tell any two different floats apart: 0.1f prints as 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// Makes one process call and checks each signal pin that has a buffer: intact guard zones, inputs
// left as they were, outputs written only inside the window and, as `rules` ask, finite and
// complete while streaming. Returns true if nothing was reported.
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
    // The whole buffer is filled, not just the window, so that writes outside the window show as
    // well.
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
        // Compared by bits, so that a NaN in the input doesn't read as changed and a 0 overwritten
        // by -0 does.
        if (bitsOf(b[k]) != bitsOf(before[static_cast<size_t>(k)])) {
          fault(pinLabel(*pin) + ": input buffer written at sample " + std::to_string(k));
          // The first bad sample is enough; going on could add an issue for each sample of the
          // buffer.
          break;
        }
      }
      continue;
    }
    for (int k = 0; k < capacity; ++k) {
      // With start 8 and count 16, samples 0 to 7 and those from 24 on must still hold the
      // pattern.
      if ((k < start || k >= start + count) && bitsOf(b[k]) != kUnwrittenBits) {
        fault(pinLabel(*pin) + ": sample " + std::to_string(k) + " written outside the window [" +
              std::to_string(start) + ", " + std::to_string(start + count) + ")");
        break;
      }
    }
    // Streaming from the clock it was announced at, which may lie inside the call.
    const host::AudioInstance::OutputStatus& status = inst.outputStatus()[static_cast<size_t>(a)];
    // Turns the announced clock into a buffer index: clock 1040 with bufferClock 1024 gives 16, so
    // samples before 16 may stay unwritten. An earlier clock gives a negative index and covers the
    // whole window; without streaming, `capacity` puts the start past every sample.
    const int streamingFrom =
        status.status == STATUS_STREAMING ? status.clock - inst.bufferClock : capacity;
    for (int k = start; k < start + count && k < capacity; ++k) {
      const float v = b[k];
      // Tested before finiteness, so that the pattern itself is not judged as a value the module
      // wrote.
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

// The values a list pin accepts, from its list text. Ranges stop after 4096 values, so a huge
// range can't exhaust memory; one whose low end lies above its high end gives none.
std::vector<int> listValues(const host::PinInfo& pin) {
  const host::ListText list = host::parseListText(pin.listText);
  std::vector<int> values;
  if (list.isRange) {
    for (long v = list.rangeLow; v <= list.rangeHigh && values.size() < 4096; ++v)
      values.push_back(static_cast<int>(v));
  } else {
    for (const host::ListItem& item : list.items) values.push_back(item.value);
  }
  return values;
}

namespace {
std::string repeated(const std::string& item, long times) {
  std::string out;
  out.reserve(item.size() * static_cast<size_t>(times));
  for (long k = 0; k < times; ++k) out += item;
  return out;
}
}  // namespace

// Built on the first call and shared from then on, so the long texts are made only once. The first
// entry must stay short, as randomText falls back on it.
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
    // 1499 opening brackets and a closing one, 1500 characters in all.
    s.push_back(std::string(1499, '(') + ")");
    s.push_back("R(16,16,256)" + std::string(6000, ','));
    // A full, well-formed matrix: 16 sources by 16 targets give the 256 items its header
    // announces.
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
      // The header tells the true number of items here; at 1000000 the 11-character item alone
      // makes 11 million characters.
      const std::string header = "R(16,16," + std::to_string(count) + ")";
      s.push_back(header + repeated("(1,2,50.00)", count));
      s.push_back(header + repeated("()", count));
    }
    // The opposite case: the header announces far more items than follow.
    s.push_back("R(16,16,2147483647)" + repeated("(0,0,1)", 1000000));
    s.push_back("A" + repeated("(3,4,-25.00)", 100000));
    // Lengths at and around every limit a text may meet on its way: a
    // panel's message, a page, a 16-bit length.
    for (const size_t length : {1499u, 1500u, 1501u, 4095u, 4096u, 4097u, 65535u, 65536u, 65537u}) {
      std::string t = "R(16,16,100000)";
      while (t.size() < length) t += "(15,15,1.00)";
      // Cuts to the exact length, often in mid-item. For 1499, the 15-character header and 124
      // items of 12 make 1503 characters, so the last item loses four and ends as "(15,15,1".
      t.resize(length);
      s.push_back(t);
    }
    return s;
  }();
  return samples;
}

// Makes a well-formed matrix text whose header count matches its items.
std::string randomMatrixText(CheckContext& ctx) {
  // Now and then a dense routing in the order a panel sends it (each target's
  // routes from ascending sources), so that a mixer's paths for such a
  // matrix run too, not only those for a few routes.
  if (ctx.chance(0.25)) {
    std::string text = "R(16,16,256)";
    for (int source = 0; source < 16; ++source)
      for (int target = 0; target < 16; ++target) {
        char item[64];
        std::snprintf(item, sizeof item, "(%d,%d,%.2f)", source, target,
                      ctx.uniformReal(-100.0, 100.0));
        text += item;
      }
    return text;
  }
  // The sparse case: 1 to 24 routes between random pins, where the same pair may come up more than
  // once.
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

// Picks one of four sources: a fixed sample, a well-formed matrix, characters of the matrix
// grammar in random order, or random bytes. The last two may come out empty.
std::string randomText(CheckContext& ctx) {
  const auto& samples = textSamples();
  switch (ctx.uniform(0, 3)) {
    case 0: {
      // The megabyte ones are for texts.malformed, not for every random value.
      const std::string& t =
          samples[static_cast<size_t>(ctx.uniform(0, static_cast<int>(samples.size()) - 1))];
      // Longer samples are replaced by the first one, the empty text; the run of exactly 100000
      // letters still passes.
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
      // Starts at 1, since a zero byte would end the text early for a reader of C strings.
      for (int k = 0; k < n; ++k) t += static_cast<char>(ctx.uniform(1, 255));
      return t;
    }
  }
}

// Values that upset arithmetic: NaN, both infinities, the largest finite floats, two subnormals
// (denorm_min and 1e-40f), negative zero and plain but large levels.
float extremeValue(CheckContext& ctx) {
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

// Draws a value that suits the pin's type. Text pins get malformed texts only if `hostileTexts` is
// set, else well-formed matrices; a type not named here gets the default value.
host::PinValue randomValue(CheckContext& ctx, const host::PinInfo& pin, bool hostileTexts) {
  host::PinValue v;
  switch (pin.desc.dataType) {
    case PT_LIST: {
      // Only values the list offers are drawn, or 0 if it offers none.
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

// Matches by pin name, so pins that share a name all count as given.
bool isStartValue(const host::PluginLibrary& lib, const host::PinInfo& pin) {
  for (const auto& given : lib.startValues())
    if (given.first == pin.name) return true;
  return false;
}

// Gives every input a random value. Audio pins of an open instance get it through changeValue;
// before opening, and for pins without an audio index, it goes through writeValue.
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

// Sets each audio input to streaming or static at even odds, then announces them together, so that
// a module meets mixed statuses.
void announceInputs(CheckContext& ctx, host::AudioInstance& inst) {
  for (int a = 0; a < inst.audioPinCount(); ++a)
    if (inst.audioPin(a)->isInput())
      inst.setInputStatus(a, ctx.chance(0.5) ? STATUS_STREAMING : STATUS_STATIC);
  inst.announceInputs();
}

// Processes `total` samples in blocks and collects the signal outputs exactly as the buffers hold
// them, whatever their status; HostView::render applies the status.
Rendering render(host::AudioInstance& inst, int total, const std::function<int()>& nextSize) {
  const std::vector<int> outputs = signalOutputs(inst);
  Rendering out(outputs.size());
  int done = 0;
  while (done < total) {
    // Clamps the size asked for: with 100 samples left, 256 becomes 100. Zero or less becomes 1,
    // so that the loop moves on at every turn.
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

// Listens to status announcements from its making on, passing each to the earlier callback as
// well. `pending` is used up by render, while announcements_ keeps the full list.
HostView::HostView(host::AudioInstance& inst) : inst_(inst) {
  for (int a : signalOutputs(inst)) {
    Output o;
    o.audioIndex = a;
    outputs_.push_back(o);
  }
  previous_ = inst.onPinStatus;
  inst.onPinStatus = [this](int a, int32_t status, int32_t clock) {
    if (previous_) previous_(a, status, clock);
    for (Output& o : outputs_)
      if (o.audioIndex == a) {
        o.pending.emplace_back(clock, status);
        announcements_.push_back({a, status, clock});
      }
  };
}

// As with StatusWatch, views and watches on one instance must end in reverse order.
HostView::~HostView() { inst_.onPinStatus = previous_; }

// Renders as a host would hear it: a streaming output, or one that has announced nothing, follows
// its buffer, while any other status holds one level. That level carries over into later blocks
// and later calls.
Rendering HostView::render(int total, const std::function<int()>& nextSize,
                           const std::function<void(int count)>& beforeBlock) {
  Rendering out(outputs_.size());
  int done = 0;
  while (done < total) {
    const int count =
        std::max(1, std::min(std::min(nextSize(), total - done), inst_.bufferCapacity()));
    // Read before the block runs, so that it is the clock of the block's first sample.
    const int32_t base = inst_.bufferClock;
    if (beforeBlock) beforeBlock(count);
    inst_.processBlock(count);
    for (size_t k = 0; k < outputs_.size(); ++k) {
      Output& o = outputs_[k];
      const float* b = inst_.buffer(o.audioIndex);
      size_t next = 0;
      for (int s = 0; s < count; ++s) {
        // With base 1000, a static status for clock 1010 lets samples 0 to 9 follow the buffer;
        // from sample 10 on, the value at index 10 is repeated.
        for (; next < o.pending.size() && o.pending[next].first <= base + s; ++next) {
          o.status = o.pending[next].second;
          // An announcement for a clock before this block takes its level from the first sample.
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

// Keeps the record of calls from growing without bound in long runs. It is emptied whole, so after
// a render only the latest calls may be left in it.
void trimCalls(host::AudioInstance& inst) {
  if (inst.calls.size() > 4096) inst.clearCalls();
}

// Opens the module with its panel, if it has one, and takes `calls` random steps: 70 in 100
// process a block, 15 pick a pin to change, 7 paint and 8 drag the mouse. Without a panel the last
// two kinds do nothing. It reports no issue itself.
void exercise(CheckContext& ctx, const host::PluginLibrary& lib, int calls) {
  host::PlacedModule::Options options;
  options.audio.blockSize = 256;
  host::PlacedModule placed(lib, options);
  host::AudioInstance& audio = placed.audio();
  placed.open(ctx.hasStartValues());  // started from given values: as a saved patch
  announceInputs(ctx, audio);
  host::PanelInstance* panel = placed.panel();
  for (int k = 0; k < calls; ++k) {
    const int action = ctx.uniform(0, 99);
    if (action < 70) {
      audio.processBlock(ctx.uniform(1, audio.blockSize()));
    } else if (action < 85) {
      const auto& pins = placed.pins();
      if (!pins.empty()) {
        const host::PinInfo& p =
            pins[static_cast<size_t>(ctx.uniform(0, static_cast<int>(pins.size()) - 1))];
        // An output may be picked too; that step then changes nothing.
        if (p.isInput()) placed.setValue(p.descriptionIndex, randomValue(ctx, p));
      }
    } else if (panel != nullptr && action < 92) {
      PaintTarget target(panel->size.width, panel->size.height);
      panel->paint(target.deviceContext());
    } else if (panel != nullptr) {
      // Points may lie outside the panel, at negative positions or past its edge. The drag moves
      // up or down by at most 50, sometimes with shift held, and the button is released back where
      // it was pressed.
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
