// The request the stand-in host is making of a plug-in, for whoever must
// name it when the plug-in never comes back: a supervisor that watches the
// render from another process, or the error that a throwing plug-in turns
// into. Every call into a plug-in runs inside callPlugin.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace host {

class PluginLibrary;

enum class Request : int32_t {
  None = 0,  // the host's own work
  Load,      // loading the library and asking its identity
  Make,      // makeModule
  Setup,     // sample rate, block size, pin descriptions
  Open,
  Process,
  Event,
  Paint,
  Mouse,
  PinChange,
  AudioMessage,
  Close,
  Other,  // any other dispatcher request
};

// "process", "pin change", ...
const char* requestName(Request r);

// Told of every call into a plug-in, innermost last: a plug-in's call back
// into the host may lead to a request of another module.
class RequestWatch {
 public:
  // `module` names the instance ("" before it has a name).
  virtual void enter(const std::string& library, const std::string& module, Request r) = 0;
  virtual void leave() = 0;

 protected:
  ~RequestWatch() = default;
};

// One watch for the whole process, or none (the default).
void setRequestWatch(RequestWatch* watch);
RequestWatch* requestWatch();

// An exception that came out of a plug-in: which one, and what it was doing.
struct PluginFault : std::runtime_error {
  PluginFault(std::string library, std::string module, Request request, const std::string& what);
  std::string library, module;
  Request request;
};

// Calls fn() as one request of `library` (module `module`): the watch is
// told, and an exception that leaves the plug-in becomes a PluginFault.
template <class Fn>
auto callPlugin(const std::string& library, const std::string& module, Request r, Fn&& fn)
    -> decltype(fn()) {
  struct Scope {
    RequestWatch* watch;
    ~Scope() {
      if (watch) watch->leave();
    }
  } scope{requestWatch()};
  if (scope.watch) scope.watch->enter(library, module, r);
  try {
    return fn();
  } catch (const PluginFault&) {
    throw;  // from a request nested inside this one
  } catch (const std::exception& e) {
    throw PluginFault(library, module, r, std::string("threw an exception: ") + e.what());
  } catch (...) {
    throw PluginFault(library, module, r, "threw an exception that is not a std::exception");
  }
}

}  // namespace host
