/*
 * Walks a PE image from its DOS header through the optional header and section table to the export
 * and import directories, and collects the names found there. Image does the bounded reads, and
 * the section list turns the image's memory addresses into file offsets. Sections must therefore
 * be gathered before either directory is followed. The first check that fails ends the walk with a
 * reason, and the partly filled tables are dropped.
 */
#include "host/pe_image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

// Little-endian reads that say whether the bytes were there.
struct Image {
  const std::vector<unsigned char>& bytes;

  bool has(uint64_t at, uint64_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  // Gives 0 when the bytes are not in the file, so a caller that must tell a real 0 from a missing
  // field has to check has() first.
  uint32_t u32(uint64_t at) const {
    uint32_t v = 0;
    if (has(at, 4)) std::memcpy(&v, &bytes[static_cast<size_t>(at)], 4);
    return v;
  }
  uint16_t u16(uint64_t at) const {
    uint16_t v = 0;
    if (has(at, 2)) std::memcpy(&v, &bytes[static_cast<size_t>(at)], 2);
    return v;
  }
  // A NUL-terminated name that ends inside the file and is not absurdly long.
  bool name(uint64_t at, std::string& out) const {
    constexpr uint64_t kLongest = 4096;
    out.clear();
    // Testing k against the size also covers a start beyond the end: the loop does not run and the
    // answer is false.
    for (uint64_t k = at; k < bytes.size() && k - at <= kLongest; ++k) {
      if (bytes[static_cast<size_t>(k)] == 0) return true;
      out.push_back(static_cast<char>(bytes[static_cast<size_t>(k)]));
    }
    return false;
  }
};

struct Section {
  uint64_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// No file is this long, so the value cannot be mistaken for a real offset.
constexpr uint64_t kNotInFile = UINT64_MAX;

// `why` may be null when the caller does not want the reason.
bool fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

std::optional<PeTables> readPeTables(const std::vector<unsigned char>& bytes, std::string* why) {
  const Image img{bytes};
  auto refuse = [&](const std::string& reason) -> std::optional<PeTables> {
    fail(why, reason);
    return std::nullopt;
  };
  if (!img.has(0, 64) || img.u16(0) != 0x5A4D) return refuse("not a PE image (no \"MZ\" header)");
  const uint64_t pe = img.u32(0x3C);
  if (!img.has(pe, 24)) return refuse("truncated: the PE header lies beyond the end of the file");
  if (img.u32(pe) != 0x00004550) return refuse("not a PE image (no \"PE\" signature)");
  const uint64_t sectionCount = img.u16(pe + 6);
  const uint64_t optionalSize = img.u16(pe + 20);
  const uint64_t optional = pe + 24;
  // If the file ends right after the PE header, this reads 0 and is refused below as an unknown
  // magic.
  const uint16_t magic = img.u16(optional);
  if (magic != 0x10B && magic != 0x20B) return refuse("not a PE image (unknown optional header)");
  // 0x10B marks the 32-bit header and 0x20B the 64-bit one, whose wider fields push the
  // directories 16 bytes further on.
  const uint64_t directoryCount = img.u32(optional + (magic == 0x20B ? 108 : 92));
  const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  // The 16 bytes are two entries of 8, an address and a size each: exports first, imports second.
  // They must lie within the header's declared size, not merely within the file.
  if (!img.has(optional, optionalSize) || directories + 16 > optional + optionalSize ||
      directoryCount < 2)
    return refuse("truncated: the optional header does not hold the export and import directories");
  const uint64_t sectionTable = optional + optionalSize;
  if (!img.has(sectionTable, 40 * sectionCount))
    return refuse("truncated: the section table lies beyond the end of the file");

  std::vector<Section> sections;
  for (uint64_t k = 0; k < sectionCount; ++k) {
    const uint64_t s = sectionTable + 40 * k;
    // The fields are in the order of Section, not of the file: address at 12, virtual size at 8,
    // raw offset at 20, raw size at 16.
    const Section section{img.u32(s + 12), img.u32(s + 8), img.u32(s + 20), img.u32(s + 16)};
    // A section without raw data, such as one for zeroed variables, has no bytes to check, so its
    // raw offset is ignored.
    if (section.rawSize > 0 && !img.has(section.rawOffset, section.rawSize))
      return refuse("truncated: section " + std::to_string(k + 1) +
                    " ends beyond the end of the file");
    sections.push_back(section);
  }
  // The file offset of an address, if its bytes are in the file.
  auto offsetOf = [&](uint64_t rva, uint64_t length) -> uint64_t {
    for (const Section& s : sections) {
      // The larger of the two sizes decides which section owns the address. With address 0x1000,
      // raw offset 0x400 and raw size 0x200, rva 0x1010 maps to 0x410.
      if (rva < s.virtualAddress || rva - s.virtualAddress >= std::max(s.virtualSize, s.rawSize))
        continue;
      const uint64_t inSection = rva - s.virtualAddress;
      // An address may belong to a section and still have no bytes in the file, when it falls in
      // the part that exists only in memory. In the example above, 0x200 bytes from 0x1010 are
      // refused, as only 0x1F0 remain.
      if (inSection > s.rawSize || length > s.rawSize - inSection) return kNotInFile;
      return s.rawOffset + inSection;
    }
    return kNotInFile;
  };

  PeTables tables;
  const uint64_t exportRva = img.u32(directories);
  if (exportRva != 0) {
    const uint64_t dir = offsetOf(exportRva, 40);
    if (dir == kNotInFile) return refuse("corrupt export directory: it lies outside the file");
    const uint64_t names = img.u32(dir + 24);
    // Ordinals are 16 bits: no table names more.
    if (names > 65536)
      return refuse("corrupt export directory: it claims " + std::to_string(names) + " names");
    const uint64_t nameTable = offsetOf(img.u32(dir + 32), 4 * names);
    // With no names the table address may be 0 and map nowhere, which is not an error.
    if (names > 0 && nameTable == kNotInFile)
      return refuse("corrupt export directory: its " + std::to_string(names) +
                    " names do not fit in the file");
    uint64_t nameBytes = 0;  // each name is in the file once
    for (uint64_t k = 0; k < names; ++k) {
      const uint64_t at = offsetOf(img.u32(nameTable + 4 * k), 1);
      std::string name;
      if (at == kNotInFile || !img.name(at, name))
        return refuse("corrupt export directory: export name " + std::to_string(k + 1) +
                      " lies outside the file");
      // Bounds the memory used: without it, 65536 entries could all point at one 4096-character
      // name and expand a small file into some 268 million bytes.
      nameBytes += name.size() + 1;
      if (nameBytes > bytes.size()) return refuse("corrupt export directory: its names overlap");
      tables.exports.push_back(name);
    }
  }
  const uint64_t importRva = img.u32(directories + 8);
  if (importRva != 0) {
    // Descriptors of 20 bytes up to an all-zero one, each inside the file.
    for (uint64_t k = 0;; ++k) {
      // The sum is 64-bit and does not wrap, so a list with no end marker finally leaves its
      // section and is refused.
      const uint64_t desc = offsetOf(importRva + 20 * k, 20);
      if (desc == kNotInFile)
        return refuse("corrupt import directory: it runs past the end of the file");
      const uint64_t nameRva = img.u32(desc + 12);
      // Only the name field is tested for the end of the list; the other fields of that descriptor
      // are not looked at.
      if (nameRva == 0) break;
      const uint64_t at = offsetOf(nameRva, 1);
      std::string name;
      if (at == kNotInFile || !img.name(at, name))
        return refuse("corrupt import directory: DLL name " + std::to_string(k + 1) +
                      " lies outside the file");
      tables.imports.push_back(name);
    }
  }
  return tables;
}

std::optional<PeTables> readPeTables(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(why, "cannot be read");
    return std::nullopt;
  }
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  return readPeTables(bytes, why);
}

}  // namespace host
