#include "validate/user_paths.h"

#include <filesystem>

#include "tool/child_process.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace validate {

#if defined(_WIN32)

namespace {
// Wine's own conversions, found at run time: they do not exist on Windows.
using UnixName = char*(CDECL*)(const WCHAR*);
UnixName unixNameFunction() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  // Through a function type that takes nothing: GetProcAddress's own type
  // fits no function, and this cast says so.
  return kernel ? reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
                      GetProcAddress(kernel, "wine_get_unix_file_name")))
                : nullptr;
}
}  // namespace

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string userPath(const std::string& path) {
  const UnixName unixName = runningUnderWine() ? unixNameFunction() : nullptr;
  if (unixName == nullptr || path.empty()) return path;
  const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (n <= 0) return path;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  char* converted = unixName(wide.c_str());
  if (converted == nullptr) return path;
  std::string out = converted;
  HeapFree(GetProcessHeap(), 0, converted);  // wine allocates it so
  return out;
}

#else

bool runningUnderWine() { return false; }
std::string userPath(const std::string& path) { return path; }

#endif

std::string shellQuoted(const std::string& s) {
  if (!s.empty() && s.find_first_of(" \t\"'\\$`!*?;&|<>()#~") == std::string::npos) return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string userProgramCommand(const std::string& program) {
  if (!runningUnderWine()) return shellQuoted(program);
  // The project's wine wrapper where it stands beside this program (an
  // installed kit) or in the tree it was built in; plain wine otherwise. It
  // is found from the program's own folder, so no build path is compiled in.
  std::string wrapper = "wine";
#if defined(PLUG_WINE_WRAPPER_FROM_PROGRAM)
  const std::filesystem::path folder =
      std::filesystem::path(tool::currentExecutable()).parent_path();
  for (const char* relative : {"wine-run", PLUG_WINE_WRAPPER_FROM_PROGRAM}) {
    if (*relative == '\0') continue;
    const std::filesystem::path candidate = (folder / relative).lexically_normal();
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      wrapper = shellQuoted(userPath(candidate.string()));
      break;
    }
  }
#endif
  return wrapper + " " + shellQuoted(userPath(program));
}

}  // namespace validate
