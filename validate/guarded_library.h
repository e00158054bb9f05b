// The library as the stand-in host sees it, with a guard around every call
// into the plug-in: the exports, the dispatchers, the process functions and
// the event entries. The host is given plugs of our own whose entries are
// the guards; each guard calls the module's entry and checks that
//  - the floating-point control state (x87 control word, MXCSR control bits)
//    is the same afterwards (it is put back if not), and
//  - in the 32-bit build, the stack pointer is where it was (cdecl: the
//    caller removes the arguments), through a small assembly thunk.
// The module's calls back into the host pass through a guard too, so that
// the allocation hooks watch only the module's own work in a process call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/plugin_library.h"

namespace validate {

class GuardedLibrary {
 public:
  // One at a time per process. `path` is where `real` was loaded from.
  GuardedLibrary(const host::PluginLibrary& real, const std::string& path);
  ~GuardedLibrary();
  GuardedLibrary(const GuardedLibrary&) = delete;
  GuardedLibrary& operator=(const GuardedLibrary&) = delete;

  const host::PluginLibrary& library() const { return *wrapped_; }

  // Calls that changed the control state or unbalanced the stack (at most
  // 20 kept), and how many calls were guarded.
  const std::vector<std::string>& callFaults() const;
  long guardedCalls() const;

  // While on, the allocation and lock hooks are armed during process calls
  // (and disarmed while the module calls the host).
  void watchProcessCalls(bool on);
  // The process call being watched, as "process(start, count)".
  static const char* currentCall();

 private:
  std::unique_ptr<host::PluginLibrary> wrapped_;
};

// Whether this build checks the stack pointer (32-bit x86) and the control
// state (x86), for reports.
bool checksStackPointer();
bool checksControlState();

}  // namespace validate
