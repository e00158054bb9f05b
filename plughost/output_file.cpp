/*
 * Builds the temporary name by putting a dot before the last path part and a suffix after it;
 * keeping the folder lets the later rename stay within one directory.
 */
#include "plughost/output_file.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace plughost {

std::string temporaryOutputName(const std::string& finalPath, long pid) {
  const size_t slash = finalPath.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return finalPath.substr(0, nameStart) + "." + finalPath.substr(nameStart) + ".plughost-" + std::to_string(pid) +
         ".tmp";
}

long currentProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

}  // namespace plughost
