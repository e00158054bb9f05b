// Watching what a plug-in calls: heap allocation, locks and sleeps (which a
// process call must not do), live heap blocks, and GDI objects.
//  - native: the validator program itself defines malloc, free, operator
//    new and delete and the lock and sleep functions, so every library in
//    the process reaches them; they forward to the C library.
//  - Windows: the loaded DLL's import address table is redirected to our own
//    functions for its allocation, synchronisation and GDI imports.
// Events are recorded only while armed, into fixed storage, so watching
// allocates nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace validate::hooks {

struct Event {
  const char* function;  // "malloc", "operator new", "pthread_mutex_lock", "Sleep", ...
  size_t size;           // bytes asked for, for allocations
  uintptr_t frames[12];  // return addresses, innermost first
  int frameCount;
  uintptr_t entry;  // the library's function the host called (setEntry)
};
constexpr int kMaxEvents = 32;

// Prepares watching the library at `path`, already loaded. False, with the
// reason, where this build cannot watch.
bool install(const std::string& path, std::string* why);

void setArmed(bool armed);
bool armed();
// The library function the host is calling, kept with each event: a call
// the function makes as its last step leaves no return address of its own.
// `stackTop` is the host's frame making the call: on Windows, where the
// stack is scanned for return addresses, nothing above it is the library's.
void setEntry(const void* function, const void* stackTop = nullptr);

// Events while armed: eventCount() may exceed kMaxEvents; only the first
// kMaxEvents are kept.
int eventCount();
const Event& event(int k);
void clearEvents();

// Heap blocks allocated and not yet freed: natively by the whole process, on
// Windows by the watched library.
long liveAllocations();

// GDI objects alive by the best count this build has (how it counts in
// `how`), or nullopt with the reason if it has none.
std::optional<long> gdiObjectCount(std::string* how);
// The GDI objects the library made and has not deleted, by kind ("brush",
// "pen", "font", "bitmap", "region", "device context"), as far as they are
// known (on Windows: the library's own calls, once watched).
std::map<std::string, long> gdiLiveKinds();

// DeleteObject calls for an object still selected into a device context,
// which leave it alive (natively the GDI stand-in refuses them; on Windows
// they are counted whatever DeleteObject answers).
long gdiDeletedWhileSelected();
// The device context the library painted into is gone: what it selected
// there no longer keeps anything alive.
void forgetGdiSelections();

// The type of the last C++ exception the library threw (its mangled name),
// where this build can see it ("" where not): on Windows an exception that
// leaves the library's own runtime cannot be caught, only seen being thrown.
void watchThrows(const std::string& path);
const char* lastThrownType();

}  // namespace validate::hooks
