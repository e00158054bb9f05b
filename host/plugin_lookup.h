// Where a plug-in is: the file suffix of this build's plug-ins, the folders
// a plug-in name ("tempoclock") is looked for in, and the lookup itself, one
// for every program (plughost's commands and validate).
#pragma once

#include <string>
#include <vector>

namespace host {

#if defined(_WIN32)
inline constexpr const char* kPluginSuffix = ".dll";
#else
inline constexpr const char* kPluginSuffix = ".so";
#endif

// A plug-in name, looked for in the plug-in folders, rather than a path:
// no folder separator and no file suffix.
bool isPluginName(const std::string& entry);

// The running program's own folder.
std::string programFolder();

// The path of plug-in `name` in the running program's folder.
std::string pluginPath(const std::string& name);

// Natively, where an installed kit keeps its plug-ins: lib/patchloom/plugins
// beside the program's own folder (bin), if that folder is there; else "".
// On Windows the kit keeps them next to the program.
std::string installedPluginFolder();

// The folders plug-in names are looked for in, in order: `pluginDirs`, the
// program's own folder, then the installed kit's plug-in folder if any.
std::vector<std::string> pluginFolders(const std::vector<std::string>& pluginDirs);

// What stands at `path` if it is not a regular file ("no such file", "is not
// a regular file (a folder)", ...; a link counts as what it leads to), or ""
// for a regular file. Opening a FIFO or a device to read it could wait
// forever, so only regular files are opened.
std::string notARegularFile(const std::string& path);

// The same said of an opened file (what a name led to when it was opened;
// under wine the name of a device or a FIFO reads as a regular file).
#if defined(_WIN32)
std::string notARegularOpenedFile(void* handle);
#else
std::string notARegularOpenedFile(int fd);
#endif

// Where a plug-in name led. The first candidate that is there ends the
// search: `path` is set, and `fault` says why it is no plug-in file if it is
// not a regular file. Nothing there: `path` is empty.
struct PluginLookup {
  std::string path;
  std::string fault;
  std::vector<std::string> tried;  // every candidate looked at, in order
  bool found() const { return !path.empty() && fault.empty(); }
};
PluginLookup lookUpPlugin(const std::string& name, const std::vector<std::string>& pluginDirs);

// The candidates a lookup tried, as messages name them: "A, B".
std::string triedList(const std::vector<std::string>& tried);

// The regular files with the plug-in suffix in `folder`, in name order; the
// drawing stand-in the plug-ins link against (natively) is not one of them.
std::vector<std::string> pluginFilesIn(const std::string& folder);

}  // namespace host
