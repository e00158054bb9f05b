/*
 * Answers questions about libraries and memory in the running process, with one set of functions
 * over the Win32 loader and VirtualQuery and another over dlopen and /proc/self/maps. Lookups by
 * path find only what is already loaded and leave its reference count as it was, while mapImage
 * loads the library and keeps its reference. The memory questions go through mappedWith, which
 * walks the mapped regions until the range is covered or one region fails.
 */
#include "validate/loaded_image.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#endif

namespace validate {

#if defined(_WIN32)

uintptr_t loadedImageBase(const std::string& path) {
  return reinterpret_cast<uintptr_t>(GetModuleHandleA(path.c_str()));
}

void* loadedExport(const std::string& path, const char* name) {
  HMODULE h = GetModuleHandleA(path.c_str());
  return h ? reinterpret_cast<void*>(GetProcAddress(h, name)) : nullptr;
}

bool addressInImage(const std::string& path, const void* address) {
  HMODULE owner = nullptr;
  // The flags make the second argument an address inside a module instead of a name, and leave the
  // reference count alone.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &owner))
    return false;
  return owner != nullptr && owner == GetModuleHandleA(path.c_str());
}

namespace {
bool mappedWith(const void* address, size_t size, DWORD protections) {
  const char* p = static_cast<const char*>(address);
  const char* end = p + size;
  // A size that wraps past the top of the address space is refused; a size of 0 passes without a
  // query.
  if (end < p) return false;
  while (p < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(p, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
    // A guard page carries a readable or writable protection too, yet the first touch raises an
    // exception.
    if ((info.Protect & protections) == 0 || (info.Protect & PAGE_GUARD) != 0) return false;
    // Jumps to the end of the region, so a range that spans several regions has each one tested.
    p = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}
}  // namespace

bool isWritableMemory(const void* address, size_t size) {
  return mappedWith(
      address, size,
      PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY);
}

bool isReadableMemory(const void* address, size_t size) {
  return mappedWith(address, size,
                    PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                        PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY);
}

uintptr_t mapImage(const std::string& path) {
  return reinterpret_cast<uintptr_t>(LoadLibraryA(path.c_str()));
}

#else

uintptr_t loadedImageBase(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return 0;
  link_map* map = nullptr;
  uintptr_t base = 0;
  // l_addr is the offset the loader added to the addresses in the file, which equals the start of
  // the image for a library linked at 0.
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) base = map->l_addr;
  dlclose(h);
  return base;
}

void* loadedExport(const std::string& path, const char* name) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h == nullptr) return nullptr;
  void* sym = dlsym(h, name);
  // Gives back only the reference taken above; the symbol stays valid because the library's
  // earlier loader still holds it.
  dlclose(h);
  return sym;
}

bool addressInImage(const std::string& path, const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return false;
  return reinterpret_cast<uintptr_t>(info.dli_fbase) == loadedImageBase(path);
}

namespace {
bool mappedWith(const void* address, size_t size, int permission) {
  const uintptr_t low = reinterpret_cast<uintptr_t>(address);
  const uintptr_t high = low + size;
  if (high < low) return false;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  uintptr_t covered = low;
  char line[512];
  while (covered < high && std::fgets(line, sizeof line, maps)) {
    unsigned long a = 0, b = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &a, &b, perms) != 3) continue;
    // Regions are listed by rising address, so one pass is enough: after a gap no later line
    // contains covered, and the answer is false.
    if (covered >= a && covered < b) {
      if (perms[permission] == '-') break;
      covered = b;
    }
  }
  std::fclose(maps);
  return covered >= high;
}
}  // namespace

// The last argument indexes a permission text such as "rw-p": 0 is read, 1 is write.
bool isWritableMemory(const void* address, size_t size) { return mappedWith(address, size, 1); }
bool isReadableMemory(const void* address, size_t size) { return mappedWith(address, size, 0); }

uintptr_t mapImage(const std::string& path) {
  // As the host loads it, so that its later dlopen finds this one.
  if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) return 0;
  return loadedImageBase(path);
}

#endif

}  // namespace validate
