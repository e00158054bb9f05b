// Where a library named on the command line or in a patch is: a plug-in
// name ("tempoclock") is looked for in the plug-in folders and then next to
// plughost (host/plugin_lookup.h, as validate looks); anything with a folder
// separator or a file suffix is a path.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_library.h"

namespace plughost {

class LibraryFinder {
 public:
  explicit LibraryFinder(std::vector<std::string> pluginDirs) : dirs_(std::move(pluginDirs)) {}

  // The file `entry` names; relative paths start at `base`. Throws
  // ToolError(LibraryFailed) saying where it looked.
  std::string locate(const std::string& entry, const std::string& base) const;

  // The folders plug-in names are looked for in, in order: the plug-in
  // folders, then plughost's own folder.
  std::vector<std::string> folders() const;

  // Loads each file once. Throws ToolError(LibraryFailed) with the loader's reason.
  const host::PluginLibrary& load(const std::string& file);

 private:
  std::vector<std::string> dirs_;
  std::map<std::string, std::unique_ptr<host::PluginLibrary>> loaded_;
};

}  // namespace plughost
