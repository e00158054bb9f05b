// Names that become file names: output files, and module names (a panel's
// picture is "<module>-panel.png"). A name that passes names a file inside
// the output folder on every system the host runs on, Windows included:
// Windows reads "NUL.wav" as a device, "a.wav:s" as a stream of "a.wav",
// and drops a trailing dot or space, so those are refused on both builds.
#pragma once

#include <string>

namespace plughost {

// Why `name` cannot be used, or "" if it can. With `folders`, "/" and "\"
// separate relative folder names; without, they are refused.
std::string fileNameFault(const std::string& name, bool folders);

// Equal for two names the file system takes for one file: "\" and "/" alike,
// and case-insensitive on Windows.
std::string sameFileKey(const std::string& name);

// Whether `name` ends in `extension` (".wav"), in any case.
bool hasExtension(const std::string& name, const std::string& extension);

// `name` in double quotes, with control characters and stray bytes escaped,
// for messages.
std::string quotedName(const std::string& name);

}  // namespace plughost
