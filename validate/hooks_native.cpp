// Native watching: this file's definitions of the C and C++ allocation
// functions and of the lock and sleep functions take the place of the C
// library's for every library in the program (the program exports them; see
// CMakeLists.txt). Each forwards to the C library and, while armed, records
// what was called and the return addresses that led there.
#include "validate/hooks.h"

#if !defined(_WIN32)

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/gdi_standin.h"

#if defined(__SANITIZE_ADDRESS__)
#define VALIDATE_NATIVE_HOOKS 0
#else
#define VALIDATE_NATIVE_HOOKS 1
#endif

// Keeps this file in every program that links the validator (see the link
// options in CMakeLists.txt).
extern "C" {
int validateNativeHooksAnchor = 0;
}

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
void setEntry(const void* function, const void*) { currentEntry = reinterpret_cast<uintptr_t>(function); }
bool armed() { return armedFlag; }
int eventCount() { return count; }
const Event& event(int k) { return events[k]; }
void clearEvents() { count = 0; }
long liveAllocations() { return live.load(std::memory_order_relaxed); }

std::optional<long> gdiObjectCount(std::string* how) {
  if (how) *how = "the GDI stand-in's count of live objects";
  return platform::gdiLiveObjects();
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

// Used by the definitions below.
void noteCall(const char* function, size_t size) { record(function, size); }
void noteAllocated(void* p) {
  if (p) live.fetch_add(1, std::memory_order_relaxed);
}
void noteFreed(void* p) {
  if (p) live.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace validate::hooks

#if VALIDATE_NATIVE_HOOKS

using validate::hooks::noteAllocated;
using validate::hooks::noteCall;
using validate::hooks::noteFreed;

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) noexcept {
  noteCall("malloc", n);
  void* p = __libc_malloc(n);
  noteAllocated(p);
  return p;
}

void free(void* p) noexcept {
  if (p != nullptr) noteCall("free", 0);
  noteFreed(p);
  __libc_free(p);
}

void* calloc(size_t count, size_t size) noexcept {
  noteCall("calloc", count * size);
  void* p = __libc_calloc(count, size);
  noteAllocated(p);
  return p;
}

void* realloc(void* old, size_t n) noexcept {
  noteCall("realloc", n);
  void* p = __libc_realloc(old, n);
  if (old == nullptr) noteAllocated(p);
  else if (n == 0 && p == nullptr) noteFreed(old);
  return p;
}

void* memalign(size_t alignment, size_t n) noexcept {
  noteCall("memalign", n);
  void* p = __libc_memalign(alignment, n);
  noteAllocated(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t n) noexcept {
  noteCall("aligned_alloc", n);
  void* p = __libc_memalign(alignment, n);
  noteAllocated(p);
  return p;
}

int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  noteCall("posix_memalign", n);
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  noteAllocated(p);
  *out = p;
  return 0;
}

void* valloc(size_t n) noexcept {
  noteCall("valloc", n);
  void* p = __libc_memalign(4096, n);
  noteAllocated(p);
  return p;
}
}  // extern "C"

namespace {
void* newBlock(const char* what, size_t n, size_t alignment, bool nothrow) {
  noteCall(what, n);
  if (n == 0) n = 1;
  void* p = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, n) : __libc_malloc(n);
  if (p == nullptr && !nothrow) throw std::bad_alloc();
  noteAllocated(p);
  return p;
}

void deleteBlock(void* p) {
  if (p != nullptr) noteCall("operator delete", 0);
  noteFreed(p);
  __libc_free(p);
}
}  // namespace

void* operator new(size_t n) { return newBlock("operator new", n, 0, false); }
void* operator new[](size_t n) { return newBlock("operator new[]", n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return newBlock("operator new", n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return newBlock("operator new[]", n, 0, true); }
void* operator new(size_t n, std::align_val_t a) { return newBlock("operator new", n, static_cast<size_t>(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return newBlock("operator new[]", n, static_cast<size_t>(a), false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return newBlock("operator new", n, static_cast<size_t>(a), true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return newBlock("operator new[]", n, static_cast<size_t>(a), true);
}
void operator delete(void* p) noexcept { deleteBlock(p); }
void operator delete[](void* p) noexcept { deleteBlock(p); }
void operator delete(void* p, size_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, size_t) noexcept { deleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deleteBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { deleteBlock(p); }

// Locks and sleeps: record, then the C library's own, found once. No
// function-local statics here: their guard would take a lock.
#define VALIDATE_FORWARD(ret, name, params, args, ...)                                 \
  namespace {                                                                          \
  ret(*real_##name) params = nullptr;                                                  \
  }                                                                                    \
  extern "C" ret name params __VA_ARGS__ {                                             \
    noteCall(#name, 0);                                                                \
    if (real_##name == nullptr)                                                        \
      real_##name = reinterpret_cast<ret(*) params>(dlsym(RTLD_NEXT, #name));          \
    return real_##name args;                                                           \
  }

VALIDATE_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m), noexcept)
VALIDATE_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t), noexcept)
VALIDATE_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), noexcept)
VALIDATE_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), noexcept)
VALIDATE_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * l), (l), noexcept)
VALIDATE_FORWARD(int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VALIDATE_FORWARD(int, pthread_cond_timedwait,
                 (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
VALIDATE_FORWARD(int, sem_wait, (sem_t * s), (s))
VALIDATE_FORWARD(int, nanosleep, (const struct timespec* t, struct timespec* r), (t, r))
VALIDATE_FORWARD(int, clock_nanosleep,
                 (clockid_t c, int f, const struct timespec* t, struct timespec* r), (c, f, t, r))
VALIDATE_FORWARD(int, usleep, (useconds_t u), (u))
VALIDATE_FORWARD(unsigned, sleep, (unsigned s), (s))
VALIDATE_FORWARD(int, sched_yield, (), (), noexcept)

#endif  // VALIDATE_NATIVE_HOOKS

#endif  // !_WIN32
