#include "tool/temporary_file.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tool {

#if defined(_WIN32)

std::string newTemporaryFile() {
  char dir[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  if (GetTempPathA(MAX_PATH, dir) == 0 || GetTempFileNameA(dir, "plv", 0, path) == 0)
    throw std::runtime_error("cannot make a temporary file");
  return path;
}

std::string newTemporaryFile(const std::vector<std::string>& otherFolders) {
  try {
    return newTemporaryFile();
  } catch (const std::runtime_error&) {
    char path[MAX_PATH] = {};
    for (const std::string& folder : otherFolders)
      if (GetTempFileNameA(folder.c_str(), ".plv", 0, path) != 0) return path;
    throw;
  }
}

void removeFile(const std::string& path) { DeleteFileA(path.c_str()); }

#else

namespace {
// "" if none could be made there.
std::string madeFrom(const std::string& pattern) {
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  if (fd < 0) return "";
  close(fd);
  return path.data();
}
}  // namespace

std::string newTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/plughost-validate-XXXXXX";
  const std::string made = madeFrom(pattern);
  if (made.empty()) throw std::runtime_error("cannot make a temporary file in " + pattern);
  return made;
}

std::string newTemporaryFile(const std::vector<std::string>& otherFolders) {
  try {
    return newTemporaryFile();
  } catch (const std::runtime_error&) {
    std::string made = madeFrom("/tmp/plughost-validate-XXXXXX");
    for (size_t k = 0; made.empty() && k < otherFolders.size(); ++k)
      made = madeFrom(otherFolders[k] + "/.plughost-watch-XXXXXX");
    if (made.empty()) throw;
    return made;
  }
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

#endif

}  // namespace tool
