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

void removeFile(const std::string& path) { DeleteFileA(path.c_str()); }

#else

std::string newTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/plughost-validate-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot make a temporary file in " + pattern);
  close(fd);
  return path.data();
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

#endif

}  // namespace tool
