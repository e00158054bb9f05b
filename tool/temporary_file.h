// Temporary files a process hands to a child of its own: the child writes
// its report there, and the parent reads it and removes it.
#pragma once

#include <string>

namespace tool {

// A new empty file in the system's temporary folder; the caller removes it.
// Throws std::runtime_error if none can be made.
std::string newTemporaryFile();
void removeFile(const std::string& path);

}  // namespace tool
