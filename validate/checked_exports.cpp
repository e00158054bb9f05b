#include "validate/checked_exports.h"

#include <cxxabi.h>

#include <exception>
#include <string>

#include "host/request_watch.h"
#include "validate/binary_image.h"
#include "validate/check.h"
#include "validate/loaded_image.h"
#include "validate/report_file.h"

namespace validate {
namespace {

CheckContext* context = nullptr;
const host::PluginLibrary* library = nullptr;

// The type (and what()) of the exception being handled.
std::string currentException() {
  // Must run inside a handler: a bare throw with no exception in flight ends the process. A
  // std::runtime_error("x") gives "std::runtime_error: x"; one not derived from std::exception
  // gives its type alone.
  std::string text;
  if (const std::type_info* type = abi::__cxa_current_exception_type())
    text = demangle(type->name());
  try {
    throw;
  } catch (const std::exception& e) {
    text += std::string(": ") + e.what();
  } catch (...) {
  }
  return text.empty() ? "of unknown type" : text;
}

// Calls fn as the export `call`, with its stage and its exception named.
template <class Fn>
auto asExport(const std::string& call, host::Request request, Fn fn) {
  const std::string before = context->currentStage();
  context->stage(call);
  setExportCall(call.c_str());
  try {
    // A request of its own, so that the request timer sees it; the
    // exception, if any, stays the module's own for the report.
    struct Scope {
      host::RequestWatch* watch;
      ~Scope() {
        if (watch) watch->leave();
      }
    } scope{host::requestWatch()};
    if (scope.watch) scope.watch->enter(library->path(), "", request);
    auto answer = fn();
    setExportCall("");
    context->stage(before);
    return answer;
  } catch (...) {
    setExportCall("");
    context->fail("a C++ exception (" + currentException() + ") crossed the C boundary out of " +
                  call);
  }
}

int32_t PLUG_CDECL checkedProperties(int32_t index, ModuleProperties* props) {
  return asExport("getModuleProperties(" + std::to_string(index) + ")", host::Request::Load,
                  [&] { return library->getModuleProperties(index, props); });
}

ModulePlug* PLUG_CDECL checkedMake(int32_t index, int32_t type, HostCallback host, void* hostData) {
  const std::string call =
      "makeModule(" + std::to_string(index) + ", " + std::to_string(type) + ")";
  ModulePlug* plug = asExport(call, host::Request::Make,
                              [&] { return library->makeModule(index, type, host, hostData); });
  // The words a host reads first: a panel plug's ten, an audio plug's twelve.
  const size_t words = type == MODULE_TYPE_AUDIO ? sizeof(AudioPlug) : sizeof(PanelPlug);
  if (plug != nullptr && !isReadableMemory(plug, words))
    context->fail(call + " answered the plug " + hex(reinterpret_cast<uintptr_t>(plug)) +
                  ", which is not readable memory of " + std::to_string(words) + " bytes");
  return plug;
}

}  // namespace

std::unique_ptr<host::PluginLibrary> checkedExports(CheckContext& ctx,
                                                    const host::PluginLibrary& real) {
  context = &ctx;
  library = &real;
  return host::PluginLibrary::linked(&checkedProperties, &checkedMake, real.path());
}

}  // namespace validate
