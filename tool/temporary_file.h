// Temporary files a process hands to a child of its own: the child writes
// its report there, and the parent reads it and removes it.
#pragma once

#include <string>
#include <vector>

namespace tool {

// A new empty file in the system's temporary folder; the caller removes it.
// Throws std::runtime_error if none can be made.
std::string newTemporaryFile();
// The same; if the temporary folder cannot hold it (a TMPDIR naming no
// folder), the system's own /tmp, then each of `otherFolders` in turn,
// where it is hidden (".plughost-watch-XXXXXX").
std::string newTemporaryFile(const std::vector<std::string>& otherFolders);
void removeFile(const std::string& path);

}  // namespace tool
