#include "host/pe_image.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

struct Image {
  std::vector<unsigned char> bytes;

  bool has(size_t at, size_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  uint32_t u32(size_t at) const {
    uint32_t v = 0;
    if (has(at, 4)) std::memcpy(&v, &bytes[at], 4);
    return v;
  }
  uint16_t u16(size_t at) const {
    uint16_t v = 0;
    if (has(at, 2)) std::memcpy(&v, &bytes[at], 2);
    return v;
  }
  std::string text(size_t at) const {
    std::string s;
    while (at < bytes.size() && bytes[at] != 0 && s.size() < 4096) s.push_back(static_cast<char>(bytes[at++]));
    return s;
  }
};

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

}  // namespace

std::optional<PeTables> readPeTables(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Image img{std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {})};
  if (!img.has(0, 64) || img.u16(0) != 0x5A4D) return std::nullopt;  // "MZ"
  const size_t pe = img.u32(0x3C);
  if (!img.has(pe, 24) || img.u32(pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
  const uint16_t sectionCount = img.u16(pe + 6);
  const uint16_t optionalSize = img.u16(pe + 20);
  const size_t optional = pe + 24;
  const uint16_t magic = img.u16(optional);
  const size_t directories = optional + (magic == 0x20B ? 112 : 96);
  const size_t sectionTable = optional + optionalSize;

  std::vector<Section> sections;
  for (uint16_t k = 0; k < sectionCount; ++k) {
    const size_t s = sectionTable + 40u * k;
    if (!img.has(s, 40)) return std::nullopt;
    sections.push_back({img.u32(s + 12), img.u32(s + 8), img.u32(s + 20), img.u32(s + 16)});
  }
  auto offsetOf = [&](uint32_t rva) -> size_t {
    for (const Section& s : sections) {
      const uint32_t size = std::max(s.virtualSize, s.rawSize);
      if (rva >= s.virtualAddress && rva < s.virtualAddress + size) return rva - s.virtualAddress + s.rawOffset;
    }
    return SIZE_MAX;
  };

  PeTables tables;
  const uint32_t exportRva = img.u32(directories);
  if (exportRva != 0) {
    const size_t dir = offsetOf(exportRva);
    if (dir != SIZE_MAX && img.has(dir, 40)) {
      const uint32_t names = img.u32(dir + 24);
      const size_t nameTable = offsetOf(img.u32(dir + 32));
      for (uint32_t k = 0; k < names && k < 65536 && nameTable != SIZE_MAX; ++k) {
        const size_t at = offsetOf(img.u32(nameTable + 4u * k));
        if (at != SIZE_MAX) tables.exports.push_back(img.text(at));
      }
    }
  }
  const uint32_t importRva = img.u32(directories + 8);
  if (importRva != 0) {
    size_t desc = offsetOf(importRva);
    for (int k = 0; desc != SIZE_MAX && img.has(desc, 20) && k < 4096; ++k, desc += 20) {
      const uint32_t nameRva = img.u32(desc + 12);
      if (nameRva == 0) break;
      const size_t at = offsetOf(nameRva);
      if (at != SIZE_MAX) tables.imports.push_back(img.text(at));
    }
  }
  return tables;
}

}  // namespace host
