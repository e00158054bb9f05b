// Between the native watching (hooks_native.cpp) and the definitions that
// take the place of the C library's allocation, lock and sleep functions
// (hook_definitions_native.cpp). The definitions are linked only into a
// program that runs the checks (the `validate` target); any other program
// that links the checks keeps the C library's own, and watching says so.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VALIDATE_NATIVE_HOOKS 0  // the sanitizers define these functions themselves
#else
#define VALIDATE_NATIVE_HOOKS 1
#endif

namespace validate::hooks {

// Called by the definitions.
void noteCall(const char* function, size_t size);
void noteAllocated(void* p);
void noteFreed(void* p);

}  // namespace validate::hooks
