// Native watching: records what the allocation, lock and sleep functions
// were asked while armed, with the return addresses that led there. The
// functions themselves are defined in hook_definitions_native.cpp, which
// only a program that runs the checks links; without them nothing is seen,
// and install() says so.
#include "validate/hooks.h"

#if !defined(_WIN32)

#include <execinfo.h>

#include <atomic>

#include "platform/gdi_standin.h"
#include "validate/hooks_native.h"

// Weak: zero in a program that does not link the definitions.
extern "C" int validateNativeHooksAnchor __attribute__((weak));

namespace validate::hooks {
namespace {
bool armedFlag = false;
uintptr_t currentEntry = 0;
int inside = 0;  // a hook that records calls nothing that records again
int count = 0;
Event events[kMaxEvents];
std::atomic<long> live{0};

void record(const char* function, size_t size) {
  if (!armedFlag || inside > 0) return;
  ++inside;
  if (count < kMaxEvents) {
    Event& e = events[count];
    e.function = function;
    e.size = size;
    e.entry = currentEntry;
    e.frameCount = backtrace(reinterpret_cast<void**>(e.frames), 12);
  }
  ++count;
  --inside;
}
}  // namespace

bool install(const std::string&, [[maybe_unused]] std::string* why) {
#if VALIDATE_NATIVE_HOOKS
  if (&validateNativeHooksAnchor == nullptr) {
    if (why)
      *why =
          "this program does not define the allocation, lock and sleep functions (it links validate_core, not validate)";
    return false;
  }
  // The unwinder loads itself (and allocates) on first use: do that now.
  void* frames[4];
  backtrace(frames, 4);
  return true;
#else
  if (why) *why = "allocation hooks are off in a build with AddressSanitizer";
  return false;
#endif
}

void setArmed(bool on) { armedFlag = on; }
void setEntry(const void* function, const void*) {
  currentEntry = reinterpret_cast<uintptr_t>(function);
}
bool armed() { return armedFlag; }
int eventCount() { return count; }
const Event& event(int k) { return events[k]; }
void clearEvents() { count = 0; }
long liveAllocations() { return live.load(std::memory_order_relaxed); }

std::optional<long> gdiObjectCount(std::string* how) {
  if (how) *how = "the GDI stand-in's count of live objects";
  return platform::gdiLiveObjects();
}

std::map<std::string, long> gdiLiveKinds() {
  std::map<std::string, long> kinds;
  for (const std::string& k : platform::gdiLiveObjectKinds()) ++kinds[k];
  return kinds;
}

long gdiDeletedWhileSelected() {
  long refused = 0;
  for (const platform::GdiRecord& r : platform::gdiRecordsOf(platform::GdiOp::DeleteObject))
    refused += r.succeeded ? 0 : 1;  // the stand-in refuses only selected or unknown objects
  return refused;
}

void forgetGdiSelections() {}
void watchThrows(const std::string&) {}  // natively such an exception is caught and named
const char* lastThrownType() { return ""; }

// Called by the definitions.
void noteCall(const char* function, size_t size) { record(function, size); }
void noteAllocated(void* p) {
  if (p) live.fetch_add(1, std::memory_order_relaxed);
}
void noteFreed(void* p) {
  if (p) live.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace validate::hooks

#endif  // !_WIN32
