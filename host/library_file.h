// Whether a file may be handed to the system's loader at all. The loaders
// trust what they map: dlopen of a truncated ELF file dies of SIGBUS, and
// wine's loader crashes or hangs on a corrupt export directory. So the file
// is checked first: a regular file, an image of this system's kind, whose
// headers, segments (ELF) or sections and tables (PE) lie inside it.
#pragma once

#include <string>

namespace host {

// "" if the file may be loaded; otherwise why not ("is not a regular file",
// "truncated: ...", "not an ELF shared object").
std::string libraryFileProblem(const std::string& path);

}  // namespace host
