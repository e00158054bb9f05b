/*
 * Loads a library file whole, within a size limit, and judges from its bytes whether the system's
 * loader may have it. libraryFileProblem takes the bytes from readLibraryFile, turns away an image
 * built for the other platform, then leaves the verdict to readPeTables on Windows or to
 * elfProblem elsewhere. Each refusal travels as a text, and an empty text means that no problem
 * was found.
 */
#include "host/library_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/pe_image.h"

namespace host {
namespace {

#if !defined(_WIN32)
// Little-endian ELF of either class: the program header table and every
// segment the loader maps or reads lie inside the file.
std::string elfProblem(const std::vector<unsigned char>& b) {
  // Subtracts rather than adds, so a huge offset cannot wrap round: at = 2^64 - 1 with n = 2 fails
  // the first test, where at + n would be 1.
  auto has = [&](uint64_t at, uint64_t n) { return at <= b.size() && n <= b.size() - at; };
  // Builds the number from its highest byte down: bytes 34 12 give 0x1234. Missing bytes read as
  // 0, so ranges are tested with has beforehand.
  auto read = [&](uint64_t at, int width) {
    uint64_t v = 0;
    if (!has(at, static_cast<uint64_t>(width))) return v;
    for (int k = width - 1; k >= 0; --k)
      v = (v << 8) | b[static_cast<size_t>(at) + static_cast<size_t>(k)];
    return v;
  };
  if (!has(0, 16) || std::memcmp(b.data(), "\177ELF", 4) != 0) return "not an ELF shared object";
  const bool wide = b[4] == 2;
  if ((b[4] != 1 && b[4] != 2) || b[5] != 1) return "not a little-endian ELF object";
  const uint64_t headerSize = wide ? 64 : 52;
  if (!has(0, headerSize)) return "truncated: the ELF header is cut short";
  const uint64_t phoff = wide ? read(0x20, 8) : read(0x1C, 4);
  const uint64_t phentsize = read(wide ? 0x36 : 0x2A, 2);
  const uint64_t phnum = read(wide ? 0x38 : 0x2C, 2);
  // A larger entry size is accepted and becomes the stride of the loop; a smaller one would make
  // the field reads run into the next entry.
  if (phnum == 0 || phentsize < (wide ? 56u : 32u))
    return "not a loadable ELF object (no program headers)";
  if (!has(phoff, phentsize * phnum))
    return "truncated: the program headers lie beyond the end of the file";
  for (uint64_t k = 0; k < phnum; ++k) {
    const uint64_t at = phoff + k * phentsize;
    const uint64_t type = read(at, 4);
    if (type != 1 && type != 2) continue;  // PT_LOAD, PT_DYNAMIC
    const uint64_t offset = wide ? read(at + 8, 8) : read(at + 4, 4);
    // This is the segment's size in the file. Its size in memory may be larger, since zero-filled
    // data takes up no file bytes.
    const uint64_t size = wide ? read(at + 32, 8) : read(at + 16, 4);
    if (!has(offset, size))
      return "truncated: segment " + std::to_string(k + 1) + " ends at byte " +
             std::to_string(offset + size) + " of a file of " + std::to_string(b.size()) + " bytes";
  }
  return "";
}
#endif

}  // namespace

std::optional<std::vector<unsigned char>> readLibraryFile(const std::string& path,
                                                          std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return std::nullopt;
  };
  // std::filesystem: 64-bit sizes on the 32-bit build as well.
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec) return refuse("cannot be read: " + ec.message());
  // Comes before the open, because opening a pipe, for example, could block.
  if (!std::filesystem::is_regular_file(st)) return refuse("is not a regular file");
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return refuse("cannot be read: " + ec.message());
  if (size > kLargestLibraryFile)
    return refuse("is " + std::to_string(size) +
                  " bytes: larger than a plug-in library can be (at most " +
                  std::to_string(kLargestLibraryFile >> 20) + " MiB)");
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse("cannot be read");
  // The file may have grown since; no more than the limit is read.
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // A file that has shrunk since gives fewer bytes; cutting the vector to that count makes later
  // checks see the real end instead of zero padding.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

std::string libraryFileProblem(const std::string& path) {
  std::string why;
  const std::optional<std::vector<unsigned char>> read = readLibraryFile(path, &why);
  if (!read) return why;
  const std::vector<unsigned char>& bytes = *read;
  // A library of the other build says so, not only what it lacks.
#if defined(_WIN32)
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\177ELF", 4) == 0)
    return "is a Linux shared library: use the native build";
  if (!readPeTables(bytes, &why)) return why;
  return "";
#else
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z')
    return "is a Windows DLL: use the windows build (plughost.exe, under wine)";
  return elfProblem(bytes);
#endif
}

}  // namespace host
