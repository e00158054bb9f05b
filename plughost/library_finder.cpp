#include "plughost/library_finder.h"

#include <filesystem>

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

namespace fs = std::filesystem;

// What stands at `path` if it is not a regular file (a link counts as what
// it leads to), or "" for a regular file. Opening a FIFO or a device to read
// it could wait forever, so only regular files are opened.
std::string notAFile(const std::string& path) {
  std::error_code ec;
  switch (fs::status(path, ec).type()) {
    case fs::file_type::regular: return "";
    case fs::file_type::not_found: return "no such file";
    case fs::file_type::directory: return "is not a regular file (a folder)";
    case fs::file_type::fifo: return "is not a regular file (a FIFO)";
    case fs::file_type::block:
    case fs::file_type::character: return "is not a regular file (a device)";
    case fs::file_type::socket: return "is not a regular file (a socket)";
    default: return ec ? ec.message() : "is not a regular file";
  }
}

bool isPath(const std::string& entry) {
  return entry.find_first_of("/\\") != std::string::npos || entry.find('.') != std::string::npos;
}
}  // namespace

std::string LibraryFinder::locate(const std::string& entry, const std::string& base) const {
  if (isPath(entry)) {
    const bool absolute = entry[0] == '/' || entry[0] == '\\' || (entry.size() > 1 && entry[1] == ':');
    std::string path = absolute || base.empty() || base == "." ? entry : base + "/" + entry;
#if !defined(_WIN32)
    // The loader looks for a name without a slash in the system's library
    // folders, not here.
    if (path.find('/') == std::string::npos) path = "./" + path;
#endif
    const std::string fault = notAFile(path);
    if (fault == "no such file") throw ToolError(ExitStatus::LibraryFailed, "no library file " + path);
    if (!fault.empty()) throw ToolError(ExitStatus::LibraryFailed, "cannot load " + path + ": " + fault);
    return path;
  }
  std::vector<std::string> tried;
  for (const std::string& dir : dirs_) tried.push_back(dir + "/" + entry + pluginSuffix());
  tried.push_back(host::pluginPath(entry));
  for (const std::string& path : tried) {
    const std::string fault = notAFile(path);
    if (fault.empty()) return path;
    if (fault != "no such file") throw ToolError(ExitStatus::LibraryFailed, "cannot load " + path + ": " + fault);
  }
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
  // The key is the path as written, so two spellings of one file count as two. The reference
  // returned stays valid as long as the finder lives.
  auto it = loaded_.find(file);
  if (it != loaded_.end()) return *it->second;
  try {
    auto lib = host::PluginLibrary::load(file);
    // The entry is made only after the load succeeded, so a failure leaves no null library behind.
    return *(loaded_[file] = std::move(lib));
  } catch (const host::LoadError& e) {
    throw ToolError(ExitStatus::LibraryFailed, e.what());
  }
}

}  // namespace plughost
