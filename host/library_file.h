// Whether a file may be handed to the system's loader at all. The loaders
// trust what they map: dlopen of a truncated ELF file dies of SIGBUS, and
// wine's loader crashes or hangs on a corrupt export directory. So the file
// is checked first: a regular file, an image of this system's kind, whose
// headers, segments (ELF) or sections and tables (PE) lie inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// No plug-in library comes near this; a larger file (a sparse or runaway
// one, say) is refused before it is read, so no check reads without bound.
constexpr uint64_t kLargestLibraryFile = uint64_t{256} << 20;

// The bytes of a library file that is a regular file of at most
// kLargestLibraryFile bytes; nullopt, with the reason in `why` ("is not a
// regular file", "cannot be read: ...", "is N bytes: ..."), otherwise.
std::optional<std::vector<unsigned char>> readLibraryFile(const std::string& path,
                                                          std::string* why);

// "" if the file may be loaded; otherwise why not ("is not a regular file",
// "truncated: ...", "not an ELF shared object").
std::string libraryFileProblem(const std::string& path);

}  // namespace host
