/*
 * Holds the process-wide pointer to the request watch and the display names of requests.
 * callPlugin takes the pointer once per call and uses it for both enter and leave, so a watch must
 * outlive the calls that began under it, even after it has been replaced.
 */
#include "host/request_watch.h"

#include <utility>

namespace host {
namespace {
// Not owned, and read without a lock.
RequestWatch* current = nullptr;
}  // namespace

const char* requestName(Request r) {
  switch (r) {
    case Request::None: return "no request";
    case Request::Load: return "load";
    case Request::Make: return "makeModule";
    case Request::Setup: return "setup";
    case Request::Open: return "open";
    case Request::Process: return "process";
    case Request::Event: return "event";
    case Request::Paint: return "paint";
    case Request::Mouse: return "mouse";
    case Request::PinChange: return "pin change";
    case Request::AudioMessage: return "audio message";
    case Request::Close: return "close";
    case Request::Other: return "dispatcher";
  }
  // Reached only by a value outside the enumeration, such as a cast integer.
  return "unknown";
}

void setRequestWatch(RequestWatch* watch) { current = watch; }
RequestWatch* requestWatch() { return current; }

PluginFault::PluginFault(std::string lib, std::string mod, Request r, const std::string& what)
    : std::runtime_error(what), library(std::move(lib)), module(std::move(mod)), request(r) {}

}  // namespace host
