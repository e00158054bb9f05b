// The allocation, lock and sleep functions of the C and C++ libraries,
// defined by the program so that every library in it reaches these (the
// program exports them; see CMakeLists.txt). Each forwards to the C
// library's own and tells the watching (hooks_native.cpp) what was asked.
// Linked only into programs that run the checks: the `validate` target.
#if !defined(_WIN32)

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <new>

#include "validate/hooks_native.h"

// Keeps this file in the program (the link options of `validate`), and
// tells the watching that these definitions are there.
extern "C" {
// Only the address matters: install() compares it with null through a weak declaration and does
// not read the value.
int validateNativeHooksAnchor = 0;
}

#if VALIDATE_NATIVE_HOOKS

using validate::hooks::noteAllocated;
using validate::hooks::noteCall;
using validate::hooks::noteFreed;

extern "C" {
// The C library's own entries under their internal names. Calling these, not malloc or free, keeps
// the definitions below from calling themselves, and no lookup is needed that might itself
// allocate.
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

// The request is noted before the allocation, so one that fails is recorded too; the live count
// rises only if a block came back, as noteAllocated ignores null.
void* malloc(size_t n) noexcept {
  noteCall("malloc", n);
  void* p = __libc_malloc(n);
  noteAllocated(p);
  return p;
}

void free(void* p) noexcept {
  // Freeing null does nothing, so it is not reported as heap work.
  if (p != nullptr) noteCall("free", 0);
  noteFreed(p);
  __libc_free(p);
}

void* calloc(size_t count, size_t size) noexcept {
  // The product serves only as the recorded size; the C library gets both factors and checks them
  // for overflow itself.
  noteCall("calloc", count * size);
  void* p = __libc_calloc(count, size);
  noteAllocated(p);
  return p;
}

void* realloc(void* old, size_t n) noexcept {
  noteCall("realloc", n);
  void* p = __libc_realloc(old, n);
  // The live count changes only when a block appears or goes: null to 100 bytes adds one, and a
  // size of 0 answered with null removes one. Growing from 100 to 200 bytes leaves it alone even
  // if the block moves, and so does a failed growth, since the old block stays alive. noteFreed
  // merely tests the old pointer for null, so passing it after the call is fine.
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
  // The alignment must be a multiple of the pointer size and a power of two. With 8-byte pointers
  // 24 passes the first test, but 24 & 23 is 16, so it is refused. On both error returns `out` is
  // left untouched.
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
// Shared by all forms of operator new. It goes straight to the C library and not through malloc
// above, so one `new` gives one event under its own name and counts as one live block.
void* newBlock(const char* what, size_t n, size_t alignment, bool nothrow) {
  noteCall(what, n);
  // operator new must return a distinct non-null pointer even for size 0. This comes after
  // noteCall, so the event keeps the size really asked for.
  if (n == 0) n = 1;
  // malloc already aligns for max_align_t, so only larger alignments need memalign: where that is
  // 16, a request for 32 goes there, while the 0 passed by the plain forms goes to malloc.
  void* p =
      alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, n) : __libc_malloc(n);
  if (p == nullptr && !nothrow) throw std::bad_alloc();
  noteAllocated(p);
  return p;
}

// The C library's free takes blocks from malloc and memalign alike, so the sized and aligned forms
// of delete can drop their extra arguments and end here.
void deleteBlock(void* p) {
  if (p != nullptr) noteCall("operator delete", 0);
  noteFreed(p);
  __libc_free(p);
}
}  // namespace

void* operator new(size_t n) { return newBlock("operator new", n, 0, false); }
void* operator new[](size_t n) { return newBlock("operator new[]", n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return newBlock("operator new", n, 0, true);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return newBlock("operator new[]", n, 0, true);
}
void* operator new(size_t n, std::align_val_t a) {
  return newBlock("operator new", n, static_cast<size_t>(a), false);
}
void* operator new[](size_t n, std::align_val_t a) {
  return newBlock("operator new[]", n, static_cast<size_t>(a), false);
}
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
#define VALIDATE_FORWARD(ret, name, params, args, ...)                        \
  namespace {                                                                 \
  ret(*real_##name) params = nullptr;                                         \
  }                                                                           \
  extern "C" ret name params __VA_ARGS__ {                                    \
    noteCall(#name, 0);                                                       \
    if (real_##name == nullptr)                                               \
      real_##name = reinterpret_cast<ret(*) params>(dlsym(RTLD_NEXT, #name)); \
    return real_##name args;                                                  \
  }

// Each use defines the function and a pointer to the next definition in search order, looked up at
// the first call. The pointer starts as a constant null, so a lock taken before the program's
// constructors run works too. The last argument must match the system header's declaration: the
// waits and sleeps, which can be cancelled, go without noexcept.
VALIDATE_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m), noexcept)
VALIDATE_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t),
                 (m, t), noexcept)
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
