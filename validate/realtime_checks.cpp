// Real-time safety: a process call allocates nothing, takes no lock and does
// not sleep. Reported with the function called and the library's functions
// that led to it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include "validate/binary_image.h"
#include "validate/check_groups.h"
#include "validate/guarded_library.h"
#include "validate/hooks.h"
#include "validate/loaded_image.h"
#include "validate/session.h"

namespace validate {
namespace {

// "Fn+0x1c <- Caller+0x30": the return addresses that lie in the library.
std::string chainInLibrary(const hooks::Event& e, const SymbolTable& symbols, uintptr_t base) {
  std::string chain, previous;
  int named = 0;
  // The function the host called ends the chain: above it lies the host.
  const std::string entry = e.entry >= base ? symbols.nameAt(e.entry - base) : "";
  for (int k = 0; k < e.frameCount && named < 4; ++k) {
    const uintptr_t pc = e.frames[k];
    if (pc < base) continue;
    // A return address points after the call; step back into it.
    const uint64_t offset = pc - base - 1;
    if (offset < symbols.low() || offset >= symbols.high()) continue;
    // A function's own first byte is a function pointer left on the stack
    // (Windows scans the stack), never a return address.
    const std::string at = symbols.nameAt(pc - base);
    if (!at.empty() && at.find('+') == std::string::npos) continue;
    const std::string name = symbols.nameAt(offset);
    if (name.empty()) continue;
    // A second address in the function just named is a stale word of its
    // frame (Windows scans the stack), not a caller.
    const std::string function = name.substr(0, name.rfind('+'));
    if (function == previous) continue;
    previous = function;
    chain += (chain.empty() ? "" : " <- ") + name;
    ++named;
    if (!entry.empty() && function == entry) break;
  }
  return chain;
}

// A link of the chain in the language runtime compiled into the library
// (operator new, std::vector's growth and the like) rather than the module's
// own code: its qualified name, before any template or argument list, is in
// namespace std or is an operator new or delete.
bool isRuntimeLink(const std::string& link) {
  const std::string head = link.substr(0, link.find_first_of("<("));
  return head.rfind("operator new", 0) == 0 || head.rfind("operator delete", 0) == 0 ||
         head.rfind("std::", 0) == 0 || head.find(" std::") != std::string::npos ||
         head.rfind("__gnu_cxx::", 0) == 0 || head.find(" __gnu_cxx::") != std::string::npos;
}

// Where the module's own code made the call: the first link of the chain
// outside the runtime. Paths through the runtime differ with the optimiser
// (a vector's growth has more than one call of operator new), so one line of
// the module gives one site whatever way the runtime took.
std::string callSite(const std::string& chain) {
  size_t begin = 0;
  while (begin < chain.size()) {
    const size_t end = chain.find(" <- ", begin);
    const std::string link =
        chain.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!isRuntimeLink(link)) return link;
    if (end == std::string::npos) break;
    begin = end + 4;
  }
  return chain;
}

void checkProcessCalls(CheckContext& ctx) {
  const host::PluginLibrary& real = ctx.library();
  std::string why;
  if (!hooks::install(ctx.libraryPath(), &why)) ctx.skip(why);
  GuardedLibrary guarded(real, ctx.libraryPath());
  guarded.watchProcessCalls(true);
  hooks::clearEvents();
  ctx.stage("a session with every process call watched");
  exercise(ctx, guarded.library(), ctx.scaled(600));
  guarded.watchProcessCalls(false);

  const int count = hooks::eventCount();
  if (count == 0) return;
  const SymbolTable symbols = SymbolTable::read(ctx.libraryPath());
  const uintptr_t base = loadedImageBase(ctx.libraryPath());
  // One line per function and call site, in the order first seen, with the
  // sizes asked for there and the first chain that led to it.
  struct Site {
    std::string function, site, chain;
    size_t smallest, largest;
    int times;
  };
  std::vector<Site> seen;
  for (int k = 0; k < count && k < hooks::kMaxEvents; ++k) {
    const hooks::Event& e = hooks::event(k);
    std::string chain = chainInLibrary(e, symbols, base);
    if (chain.empty() && e.entry >= base && e.entry - base >= symbols.low() &&
        e.entry - base < symbols.high())
      chain = symbols.nameAt(e.entry - base) + " (its last call, which leaves no return address)";
    if (chain.empty()) chain = "outside the library's own code";
    const std::string site = callSite(chain);
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Site& s) {
      return s.function == e.function && s.site == site;
    });
    if (it == seen.end()) {
      seen.push_back(Site{e.function, site, chain, e.size, e.size, 1});
    } else {
      it->smallest = std::min(it->smallest, e.size);
      it->largest = std::max(it->largest, e.size);
      ++it->times;
    }
  }
  for (const Site& s : seen) {
    const std::string sizes =
        s.largest == 0 ? ""
        : s.smallest == s.largest
            ? " of " + std::to_string(s.largest) + " bytes"
            : " of " + std::to_string(s.smallest) + " to " + std::to_string(s.largest) + " bytes";
    ctx.issue(s.function + sizes + " inside a process call, from " + s.chain +
              (s.times > 1 ? " (" + std::to_string(s.times) + " times)" : ""));
  }
  if (count > hooks::kMaxEvents) ctx.note(std::to_string(count) + " such calls in all");
}

// The fastest of `calls` process calls of the whole block, in seconds: the
// least a call costs, whatever else the machine is doing.
double fastestCall(host::AudioInstance& inst, int calls) {
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k < calls; ++k) {
    const auto started = std::chrono::steady_clock::now();
    inst.process(0, inst.blockSize());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    best = std::min(best, took.count());
    inst.bufferClock += inst.blockSize();
    trimCalls(inst);
  }
  return best;
}

std::string microseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  return text;
}

// What a process call costs after a text or a value arrives, against what it
// costs with the values the run starts from: a text that makes the module do
// far more work per sample than any real patch needs (a routing that sums a
// million routes) shows here, not in a check of what it computes.
void checkBudget(CheckContext& ctx) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  ctx.skip("a sanitizer's own cost says nothing of the module's");
#endif
  constexpr int kCall = 512;
  // A call may cost this many times its cost with the start values, and at
  // least this share of the time its samples last (a module that does almost
  // nothing by default may do real work later).
  constexpr double kTimes = 100.0, kShareOfRealTime = 0.25;
  host::AudioInstance::Options options;
  options.blockSize = kCall;
  host::AudioInstance inst(ctx.library(), options);
  ctx.stage("calls with the start values");
  openAndAnnounce(ctx, inst);
  fastestCall(inst, 20);  // caches and branch predictors settle first
  const double base = fastestCall(inst, 50);
  const double budget = std::max(kTimes * base, kShareOfRealTime * kCall / inst.sampleRate());
  const std::string withStart = ctx.hasStartValues() ? "with the values given" : "with defaults";
  // Every text the hostile checks send, on every text input, then random
  // values for every input.
  std::vector<std::pair<const host::PinInfo*, host::PinValue>> changes;
  for (const host::PinInfo& p : inst.pins()) {
    if (!p.isInput() || p.audioIndex < 0 || p.desc.dataType != PT_TEXT) continue;
    for (const std::string& t : textSamples()) {
      host::PinValue v;
      v.text = t;
      changes.emplace_back(&p, v);
    }
  }
  for (int k = 0; k < ctx.scaled(40); ++k)
    for (const host::PinInfo& p : inst.pins())
      if (p.isInput() && p.audioIndex >= 0) changes.emplace_back(&p, randomValue(ctx, p));
  double slowest = base;
  for (const auto& [pin, value] : changes) {
    const std::string what =
        pinLabel(*pin) + " = " +
        (pin->desc.dataType == PT_TEXT
             ? quoted(value.text, 40) + " (" + std::to_string(value.text.size()) + " bytes)"
             : describeSample(value.real()));
    ctx.stage("after " + what);
    inst.changeValue(pin->descriptionIndex, value);
    const double t = fastestCall(inst, 5);
    slowest = std::max(slowest, t);
    if (t > budget) {
      ctx.issue("after " + what + " a process call of " + std::to_string(kCall) +
                " samples takes " + microseconds(t) + ", " +
                std::to_string(static_cast<long>(t / base)) + " times its " + microseconds(base) +
                " " + withStart + " (budget " + microseconds(budget) + ")");
      return;
    }
  }
  ctx.note("a process call of " + std::to_string(kCall) + " samples: " + microseconds(base) + " " +
           withStart + ", at most " + microseconds(slowest) + " after " +
           std::to_string(changes.size()) + " texts and values (budget " + microseconds(budget) +
           ")");
}

}  // namespace

std::vector<Check> realtimeChecks() {
  return {
      {"realtime.process", 4, 120, &checkProcessCalls,
       "no heap allocation, lock or sleep inside a process call"},
      {"realtime.budget", 5, 120, &checkBudget,
       "a process call after any text or value costs at most 100 times its cost with the start "
       "values (and at least a quarter of the time its samples last)"},
  };
}

}  // namespace validate
