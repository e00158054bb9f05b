/*
 * Loads a plug-in library, or takes entry points already linked into the program, and hands out an
 * object whose identity has been read. load checks the file, opens it, finds both exports and ends
 * with readIdentity; linked goes straight to that last step. A failure throws LoadError, or
 * PluginFault if the plug-in's own code threw, and the destructor of the half-built object closes
 * a handle that was already opened.
 */
#include "host/plugin_library.h"

#include <cstring>

#include "host/library_file.h"
#include "host/request_watch.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {
namespace {

#if defined(_WIN32)
// The system's text for the last error, its inserts (%1, %2, ...) filled
// with the file's name, as the system's own dialogs fill them.
std::string lastErrorText(const std::string& path) {
  // Taken before anything else, since a later system call may overwrite the thread's last error.
  const DWORD code = GetLastError();
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text - 1, nullptr);
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  // Each search resumes after the text just put in, so a path that itself holds "%1" is not
  // expanded again. With the path "a%1.dll", "%1 is bad" becomes "a%1.dll is bad".
  for (size_t at = s.find('%'); at != std::string::npos && at + 1 < s.size();
       at = s.find('%', at)) {
    if (s[at + 1] >= '1' && s[at + 1] <= '9') {
      s.replace(at, 2, path);
      at += path.size();
    } else {
      at += 2;
    }
  }
  return s.empty() ? "error " + std::to_string(code) : s;
}
#endif

// Null, with the loader's reason in `why`, if it cannot be loaded. The
// library's own start-up code runs here.
void* openLibrary(const std::string& path, std::string& why) {
#if defined(_WIN32)
  HMODULE h = LoadLibraryA(path.c_str());
  if (h == nullptr) why = lastErrorText(path);
  return reinterpret_cast<void*>(h);
#else
  // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
  // keeps the library's symbols out of the lookups of libraries loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* text = dlerror();
    why = text ? text : "unknown reason";
  }
  return h;
#endif
}

void* findExport(void* handle, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

void closeLibrary(void* handle) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path) {
  std::unique_ptr<PluginLibrary> lib(new PluginLibrary());
  lib->path_ = path;
  // Checked while none of the library's code has run. A problem that starts with "is " reads on
  // from the path, others follow "cannot load".
  const std::string problem = libraryFileProblem(path);
  if (!problem.empty())
    throw LoadError(problem.rfind("is ", 0) == 0 ? path + " " + problem
                                                 : "cannot load " + path + ": " + problem);
  std::string why;
  lib->handle_ = callPlugin(path, "", Request::Load, [&] { return openLibrary(path, why); });
  if (lib->handle_ == nullptr) throw LoadError("cannot load " + path + ": " + why);
  lib->properties_ =
      reinterpret_cast<GetModulePropertiesEntry>(findExport(lib->handle_, "getModuleProperties"));
  lib->make_ = reinterpret_cast<MakeModuleEntry>(findExport(lib->handle_, "makeModule"));
  if (lib->properties_ == nullptr || lib->make_ == nullptr) {
    const char* missing = lib->properties_ == nullptr ? "getModuleProperties" : "makeModule";
    throw LoadError(path + " is not a plug-in: it does not export " + std::string(missing));
  }
  lib->readIdentity();
  return lib;
}

std::unique_ptr<PluginLibrary> PluginLibrary::linked(GetModulePropertiesEntry properties,
                                                     MakeModuleEntry make, std::string name) {
  std::unique_ptr<PluginLibrary> lib(new PluginLibrary());
  lib->path_ = std::move(name);
  lib->properties_ = properties;
  lib->make_ = make;
  lib->readIdentity();
  return lib;
}

void PluginLibrary::readIdentity() {
  // Zeroed first, so a field the plug-in leaves alone reads as 0; an unset sdkVersion then makes
  // hasPanel false.
  std::memset(&identity_, 0, sizeof identity_);
  if (callPlugin(path_, "", Request::Load, [&] { return properties_(0, &identity_); }) != 1)
    throw LoadError(path_ + ": getModuleProperties(0) did not answer 1");
}

PluginLibrary::~PluginLibrary() {
  // A linked plug-in has no handle and nothing to close. Closing ends the use of properties_ and
  // make_ and of the code behind their modules, so this object must outlive every module made from
  // it.
  if (handle_ != nullptr) closeLibrary(handle_);
}

}  // namespace host
