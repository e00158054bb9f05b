// `plughost list`: every plug-in file in the folders plug-in names are
// looked for in, with its module's name and versions.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plughost/patch/library_finder.h"
#include "plughost/patch/patch.h"

namespace plughost {

// One entry per plug-in file, folder by folder, files in name order:
// {"folder", "plugin", "file", "name", "version", "frameworkVersion"}, or
// {"folder", "plugin", "file", "error"} for a file that does not load.
Json listPlugins(const std::vector<std::string>& pluginDirs);
// The plug-in files listPlugins looks at, in its order: (folder, file).
std::vector<std::pair<std::string, std::string>> pluginFiles(
    const std::vector<std::string>& pluginDirs);
// The entry of one of them, loaded through `finder`.
Json listEntry(const std::string& folder, const std::string& file, LibraryFinder& finder);
// The entry a watched child gave for `file`, rebuilt with only the fields an
// entry has, each of its type: one that lacks them says it does not load.
Json checkedListEntry(const Json& given, const std::string& folder, const std::string& file);
void printPluginList(std::ostream& out, const Json& list, const std::vector<std::string>& folders);

// The module's own version: the first word of the about text's first line
// that is "v" and a digit onwards ("v1.0.1"); empty if there is none.
std::string moduleVersion(const std::string& about);

}  // namespace plughost
