/*
 * Turns a library entry into a file path and keeps each loaded library under its path for reuse.
 * An entry that is not a plug-in name is resolved as a path and checked on disk; a plug-in name is
 * looked up in the folders. The loader's LoadError is rethrown as ToolError, so callers handle one
 * type for both steps.
 */
#include "plughost/patch/library_finder.h"

#include <filesystem>

#include "tool/exit_status.h"
#include "plughost/patch/suggestion.h"

namespace plughost {

namespace fs = std::filesystem;

std::string LibraryFinder::locate(const std::string& entry, const std::string& base) const {
  if (!host::isPluginName(entry)) {
    // A leading slash or backslash, or a colon in second place as in "C:x", keeps the entry from
    // being joined to base.
    const bool absolute =
        entry[0] == '/' || entry[0] == '\\' || (entry.size() > 1 && entry[1] == ':');
    std::string path = absolute || base.empty() || base == "." ? entry : base + "/" + entry;
#if !defined(_WIN32)
    // The loader looks for a name without a slash in the system's library
    // folders, not here.
    if (path.find('/') == std::string::npos) path = "./" + path;
#endif
    const std::string fault = host::notARegularFile(path);
    if (fault == "no such file")
      throw tool::ToolError(tool::ExitStatus::LibraryFailed, "no library file " + path);
    if (!fault.empty())
      throw tool::ToolError(tool::ExitStatus::LibraryFailed, "cannot load " + path + ": " + fault);
    return path;
  }
  const host::PluginLookup lookup = host::lookUpPlugin(entry, dirs_);
  if (lookup.found()) return lookup.path;
  // A path without success means a file was found but cannot be used, so its own fault is reported
  // instead of the places tried.
  if (!lookup.path.empty())
    throw tool::ToolError(tool::ExitStatus::LibraryFailed,
                          "cannot load " + lookup.path + ": " + lookup.fault);
  std::vector<std::string> present;
  for (const std::string& folder : folders())
    for (const std::string& file : host::pluginFilesIn(folder))
      present.push_back(fs::path(file).stem().string());
  throw tool::ToolError(tool::ExitStatus::LibraryFailed,
                        "no plug-in \"" + entry + "\" (looked for " +
                            host::triedList(lookup.tried) + ")" + didYouMean(entry, present));
}

std::vector<std::string> LibraryFinder::folders() const { return host::pluginFolders(dirs_); }

const host::PluginLibrary& LibraryFinder::load(const std::string& file) {
  auto it = loaded_.find(file);
  if (it != loaded_.end()) return *it->second;
  try {
    auto lib = host::PluginLibrary::load(file);
    // The map entry is made only after loading succeeded, so a failed file is tried again next
    // time. Entries own the library through a pointer, so returned references survive later
    // insertions.
    return *(loaded_[file] = std::move(lib));
  } catch (const host::LoadError& e) {
    throw tool::ToolError(tool::ExitStatus::LibraryFailed, e.what());
  }
}

}  // namespace plughost
