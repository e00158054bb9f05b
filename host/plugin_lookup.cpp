/*
 * Turns a plug-in name into a path by building candidates from a fixed order of folders and taking
 * the first at which something stands. What stands at a path comes back as text: empty means a
 * regular file, "no such file" sends the search on, and other texts end it and are kept as the
 * fault. Nothing is kept between calls, so each lookup sees the file system as it is then.
 */
#include "host/plugin_lookup.h"

#include <algorithm>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace host {

namespace fs = std::filesystem;

// A dot anywhere makes it a path: "tempoclock" is a name, "tempoclock.so" and "./tempoclock" are
// not. An empty string passes as a name.
bool isPluginName(const std::string& entry) {
  return entry.find_first_of("/\\.") == std::string::npos;
}

std::string programFolder() {
#if defined(_WIN32)
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string path = self;
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
#else
  char self[4096] = {};
  // readlink adds no terminating zero, so its count gives the length. If it fails, "./x" is used,
  // and cutting at the last slash leaves ".".
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
  return path.substr(0, path.find_last_of('/'));
#endif
}

std::string pluginPath(const std::string& name) {
#if defined(_WIN32)
  return programFolder() + "\\" + name + kPluginSuffix;
#else
  return programFolder() + "/" + name + kPluginSuffix;
#endif
}

std::string installedPluginFolder() {
#if defined(_WIN32)
  return "";
#else
  // Only where it is, so that a build's messages name no folder it lacks.
  const fs::path folder = fs::path(programFolder()).parent_path() / "lib" / "patchloom" / "plugins";
  // With an error code, is_directory returns false for a folder it cannot examine instead of
  // throwing.
  std::error_code ec;
  return fs::is_directory(folder, ec) ? folder.string() : "";
#endif
}

std::vector<std::string> pluginFolders(const std::vector<std::string>& pluginDirs) {
  std::vector<std::string> folders = pluginDirs;
  folders.push_back(programFolder());
  const std::string installed = installedPluginFolder();
  if (!installed.empty()) folders.push_back(installed);
  return folders;
}

namespace {
std::string notARegularFile(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular: return "";
    case fs::file_type::not_found: return "no such file";
    case fs::file_type::directory: return "is not a regular file (a folder)";
    case fs::file_type::fifo: return "is not a regular file (a FIFO)";
    case fs::file_type::block:
    case fs::file_type::character: return "is not a regular file (a device)";
    case fs::file_type::socket: return "is not a regular file (a socket)";
    default: return "is not a regular file";
  }
}
}  // namespace

std::string notARegularFile(const std::string& path) {
  std::error_code ec;
  const fs::file_type type = fs::status(path, ec).type();
  const std::string fault = notARegularFile(type);
  // The system's message replaces only the general text. "no such file" has to stay as it is even
  // when ec is set, because lookUpPlugin compares against it.
  return ec && fault == "is not a regular file" ? ec.message() : fault;
}

#if defined(_WIN32)
std::string notARegularOpenedFile(void* handle) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "";
    case FILE_TYPE_PIPE: return notARegularFile(fs::file_type::fifo);
    case FILE_TYPE_CHAR: return notARegularFile(fs::file_type::character);
    default: return notARegularFile(fs::file_type::unknown);
  }
}
#else
std::string notARegularOpenedFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  const mode_t m = st.st_mode;
  return notARegularFile(S_ISREG(m) ? fs::file_type::regular
                         : S_ISDIR(m) ? fs::file_type::directory
                         : S_ISFIFO(m) ? fs::file_type::fifo
                         : S_ISCHR(m) ? fs::file_type::character
                         : S_ISBLK(m) ? fs::file_type::block
                         : S_ISSOCK(m) ? fs::file_type::socket
                                       : fs::file_type::unknown);
}
#endif

// Follows the folder order of pluginFolders but builds it separately, so a change of order belongs
// in both.
PluginLookup lookUpPlugin(const std::string& name, const std::vector<std::string>& pluginDirs) {
  PluginLookup lookup;
  for (const std::string& dir : pluginDirs)
    lookup.tried.push_back(dir + "/" + name + kPluginSuffix);
  lookup.tried.push_back(pluginPath(name));
  const std::string installed = installedPluginFolder();
  if (!installed.empty()) lookup.tried.push_back(installed + "/" + name + kPluginSuffix);
  // Anything but a missing file ends the search: a folder named like the plug-in file in the first
  // directory becomes the fault, even if a regular file stands in a later one. The list was filled
  // beforehand, so it also names candidates after the one that ended the search.
  for (const std::string& candidate : lookup.tried) {
    const std::string fault = notARegularFile(candidate);
    if (fault == "no such file") continue;
    lookup.path = candidate;
    lookup.fault = fault;
    break;
  }
  return lookup;
}

std::string triedList(const std::vector<std::string>& tried) {
  std::string list;
  for (const std::string& path : tried) list += (list.empty() ? "" : ", ") + path;
  return list;
}

namespace {
// A library the plug-ins link against, installed beside them.
bool isSupportLibrary(const std::string& file) {
#if defined(PLUG_SUPPORT_LIBRARY)
  return file == PLUG_SUPPORT_LIBRARY;
#else
  (void)file;
  return false;
#endif
}
}  // namespace

std::vector<std::string> pluginFilesIn(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be read gives an empty list. is_regular_file writes to the same ec, but
  // the increment sets it anew before the loop tests it, so one unreadable entry is only left out.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == kPluginSuffix && it->is_regular_file(ec) &&
        !isSupportLibrary(it->path().filename().string()))
      files.push_back(it->path());
  // Directory iteration has no set order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  std::vector<std::string> paths;
  for (const fs::path& f : files) paths.push_back(f.string());
  return paths;
}

}  // namespace host
