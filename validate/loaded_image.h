// Questions about the running process's memory that the checks ask: where a
// loaded library lies, its raw exports, and whether an address is writable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace validate {

// Load address of a library this process has loaded, or 0.
uintptr_t loadedImageBase(const std::string& path);
// Raw address of an export of a library this process has loaded, or null.
void* loadedExport(const std::string& path, const char* name);
// True if `address` lies in the code or data of the loaded library `path`.
bool addressInImage(const std::string& path, const void* address);
// True if every byte of [address, address + size) is mapped writable, or
// readable.
bool isWritableMemory(const void* address, size_t size);
bool isReadableMemory(const void* address, size_t size);
// Loads the library at `path` (it stays loaded) and answers its load
// address, or 0: the address is then known before any export runs.
uintptr_t mapImage(const std::string& path);

}  // namespace validate
