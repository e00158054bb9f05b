// Real-time safety: a process call allocates nothing, takes no lock and does
// not sleep. Reported with the function called and the library's functions
// that led to it.
#include <algorithm>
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
  std::string chain;
  int named = 0;
  for (int k = 0; k < e.frameCount && named < 4; ++k) {
    const uintptr_t pc = e.frames[k];
    if (pc < base) continue;
    // A return address points after the call; step back into it.
    const uint64_t offset = pc - base - 1;
    if (offset < symbols.low() || offset >= symbols.high()) continue;
    const std::string name = symbols.nameAt(offset);
    if (name.empty()) continue;
    chain += (chain.empty() ? "" : " <- ") + name;
    ++named;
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
  // One line per distinct function and call site, in the order first seen.
  std::vector<std::pair<std::string, int>> seen;
  for (int k = 0; k < count && k < hooks::kMaxEvents; ++k) {
    const hooks::Event& e = hooks::event(k);
    std::string chain = chainInLibrary(e, symbols, base);
    std::string text = std::string(e.function) + (e.size ? " of " + std::to_string(e.size) + " bytes" : "") +
                       " inside a process call, from " + (chain.empty() ? "outside the library's own code" : chain);
    auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == text; });
    if (it == seen.end()) seen.emplace_back(text, 1);
    else ++it->second;
  }
  for (const auto& [text, times] : seen) ctx.issue(text + (times > 1 ? " (" + std::to_string(times) + " times)" : ""));
  if (count > hooks::kMaxEvents) ctx.note(std::to_string(count) + " such calls in all");
}

}  // namespace

std::vector<Check> realtimeChecks() {
  return {
      {"realtime.process", 4, 120, &checkProcessCalls,
       "no heap allocation, lock or sleep inside a process call"},
  };
}

}  // namespace validate
