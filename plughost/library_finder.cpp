#include "plughost/library_finder.h"

#include <filesystem>
#include <fstream>

#include "plughost/exit_status.h"
#include "plughost/suggestion.h"

namespace plughost {

namespace fs = std::filesystem;

const char* pluginSuffix() {
#if defined(_WIN32)
  return ".dll";
#else
  return ".so";
#endif
}

namespace {
bool exists(const std::string& path) { return static_cast<bool>(std::ifstream(path, std::ios::binary)); }

bool isPath(const std::string& entry) {
  return entry.find_first_of("/\\") != std::string::npos || entry.find('.') != std::string::npos;
}
}  // namespace

std::string LibraryFinder::locate(const std::string& entry, const std::string& base) const {
  if (isPath(entry)) {
    const bool absolute = entry[0] == '/' || entry[0] == '\\' || (entry.size() > 1 && entry[1] == ':');
    const std::string path = absolute || base.empty() || base == "." ? entry : base + "/" + entry;
    if (!exists(path)) throw ToolError(ExitStatus::LibraryFailed, "no library file " + path);
    return path;
  }
  std::vector<std::string> tried;
  for (const std::string& dir : dirs_) tried.push_back(dir + "/" + entry + pluginSuffix());
  tried.push_back(host::pluginPath(entry));
  for (const std::string& path : tried)
    if (exists(path)) return path;
  std::string list;
  for (const std::string& path : tried) list += (list.empty() ? "" : ", ") + path;
  std::vector<std::string> present;
  for (const std::string& folder : folders()) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == pluginSuffix()) present.push_back(it->path().stem().string());
  }
  throw ToolError(ExitStatus::LibraryFailed,
                  "no plug-in \"" + entry + "\" (looked for " + list + ")" + didYouMean(entry, present));
}

std::vector<std::string> LibraryFinder::folders() const {
  std::vector<std::string> out = dirs_;
  const std::string own = host::pluginPath("x");  // plughost's folder, then "x" and the suffix
  out.push_back(own.substr(0, own.size() - 2 - std::string(pluginSuffix()).size()));
  return out;
}

const host::PluginLibrary& LibraryFinder::load(const std::string& file) {
  auto it = loaded_.find(file);
  if (it != loaded_.end()) return *it->second;
  try {
    auto lib = host::PluginLibrary::load(file);
    return *(loaded_[file] = std::move(lib));
  } catch (const host::LoadError& e) {
    throw ToolError(ExitStatus::LibraryFailed, e.what());
  }
}

}  // namespace plughost
