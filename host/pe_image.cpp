/*
 * Parses a PE image held in memory into its export names, imported DLL names and version resource.
 * Image does the bounded reads, and readPeTables collects the sections before any table, because
 * table addresses become file offsets only through them. Damage to the headers, exports or imports
 * ends the parse with a reason, while damage to the resource tree is only noted beside the tables.
 * The overload that takes a path gets its bytes from readLibraryFile and so shares its size limit.
 */
#include "host/pe_image.h"

#include "host/library_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

// Little-endian reads that say whether the bytes were there.
struct Image {
  // Borrowed, not copied: the vector must outlive the Image.
  const std::vector<unsigned char>& bytes;

  // Written without at + n, which could wrap for a huge offset.
  bool has(uint64_t at, uint64_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  // A missing field reads as 0, just like a stored 0, so callers check the range first where the
  // difference matters. memcpy allows a position that is not aligned.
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
    // Counts the characters before the NUL: a name of 4096 passes, one of 4097 fails. On failure
    // `out` is left holding the part read so far.
    constexpr uint64_t kLongest = 4096;
    out.clear();
    for (uint64_t k = at; k < bytes.size() && k - at <= kLongest; ++k) {
      if (bytes[static_cast<size_t>(k)] == 0) return true;
      out.push_back(static_cast<char>(bytes[static_cast<size_t>(k)]));
    }
    return false;
  }
};

// The virtual pair places the section in memory, the raw pair in the file. The two sizes may
// differ either way.
struct Section {
  uint64_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// Larger than the size of any file, so Image::has rejects it and a read at it gives 0.
constexpr uint64_t kNotInFile = UINT64_MAX;

// Returning false lets a caller report and fail in one statement; a null `why` just drops the
// reason.
bool fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

// UTF-16LE code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8FromUtf16(const std::vector<uint16_t>& units) {
  std::string out;
  // Appends one code point in one to four bytes: 0x20AC takes the three-byte branch and becomes E2
  // 82 AC.
  auto put = [&](uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (size_t k = 0; k < units.size(); ++k) {
    const uint32_t u = units[k];
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and the extra step skips the second unit.
    if (u >= 0xD800 && u < 0xDC00 && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] < 0xE000) {
      put(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u < 0xE000) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

// One block of a version resource: a 16-bit length, a value length, a type,
// a NUL-terminated UTF-16 key, then the value and the child blocks, each
// starting on 4 bytes. Everything is checked to lie inside [begin, end).
struct VersionBlock {
  uint64_t end = 0;  // one past the block
  std::string key;
  uint64_t value = 0, valueBytes = 0;
  uint64_t children = 0;  // first child block
  bool text = false;      // the value is UTF-16 text
};

// Rounds up relative to `base`, the start of the resource, which need not itself be aligned in the
// file: base + 41 gives base + 44. Needs at >= base.
uint64_t align4(uint64_t at, uint64_t base) { return base + ((at - base + 3) & ~uint64_t{3}); }

bool readVersionBlock(const Image& img, uint64_t at, uint64_t base, uint64_t limit,
                      VersionBlock& block) {
  // Also guarantees that limit - at below cannot wrap.
  if (at + 6 > limit) return false;
  const uint64_t length = img.u16(at);
  // A block shorter than its own three header fields is refused; besides being malformed, it could
  // keep a caller's walk from advancing.
  if (length < 6 || length > limit - at) return false;
  block.end = at + length;
  const uint64_t valueLength = img.u16(at + 2);
  block.text = img.u16(at + 4) == 1;
  std::vector<uint16_t> key;
  uint64_t k = at + 6;
  for (;; k += 2) {
    // The key's terminator must lie inside the block, otherwise the whole block is refused.
    if (k + 2 > block.end) return false;
    const uint16_t unit = img.u16(k);
    if (unit == 0) break;
    key.push_back(unit);
  }
  block.key = utf8FromUtf16(key);
  // Padding after the key may reach past the end of the block, as in a last block without a value.
  // Clamping then leaves an empty value and keeps the subtraction on the next line from wrapping.
  block.value = std::min(align4(k + 2, base), block.end);
  // Text values give their length in 16-bit units, hence the doubling; binary values give it in
  // bytes. An overlong length is cut at the block's end.
  block.valueBytes = std::min(valueLength * (block.text ? 2 : 1), block.end - block.value);
  block.children = std::min(align4(block.value + block.valueBytes, base), block.end);
  return true;
}

// The version resource's numbers and first string table, from its bytes at
// [at, at + size) of the file.
bool readVersionResource(const Image& img, uint64_t at, uint64_t size, PeVersion& version,
                         std::string* why) {
  VersionBlock root;
  if (!readVersionBlock(img, at, at, at + size, root) || root.key != "VS_VERSION_INFO")
    return fail(why, "the version resource does not start with VS_VERSION_INFO");
  if (root.valueBytes < 52 || img.u32(root.value) != 0xFEEF04BD)
    return fail(why, "the version resource has no fixed file information");
  // Each number pair is packed in 32 bits, high half first: 0x00010002 and 0x00030004 give 1, 2,
  // 3, 4.
  auto split = [&](uint64_t high, uint16_t out[4]) {
    const uint32_t ms = img.u32(high), ls = img.u32(high + 4);
    out[0] = static_cast<uint16_t>(ms >> 16);
    out[1] = static_cast<uint16_t>(ms & 0xFFFF);
    out[2] = static_cast<uint16_t>(ls >> 16);
    out[3] = static_cast<uint16_t>(ls & 0xFFFF);
  };
  split(root.value + 8, version.file);
  split(root.value + 16, version.product);
  // Each step moves on by a block's length of at least 6 bytes, so the walk ends.
  for (uint64_t c = root.children; c < root.end;) {
    VersionBlock info;
    // A damaged child ends the walk but not the read: the fixed numbers, and strings already
    // collected, are still returned.
    if (!readVersionBlock(img, c, at, root.end, info)) break;
    if (info.key == "StringFileInfo") {
      VersionBlock table;
      if (readVersionBlock(img, info.children, at, info.end, table)) {
        for (uint64_t s = table.children; s < table.end;) {
          VersionBlock entry;
          if (!readVersionBlock(img, s, at, table.end, entry)) break;
          std::vector<uint16_t> units;
          // Stops at the first NUL or at the end of the value, since the stored length may include
          // the terminator.
          for (uint64_t u = entry.value; u + 2 <= entry.value + entry.valueBytes; u += 2) {
            const uint16_t unit = img.u16(u);
            if (unit == 0) break;
            units.push_back(unit);
          }
          version.strings.emplace_back(entry.key, utf8FromUtf16(units));
          // The aligned position may pass table.end, which simply ends the loop.
          s = align4(entry.end, at);
        }
      }
      // Only the first StringFileInfo block and its first table are used, so texts in further
      // languages are not collected.
      break;
    }
    c = align4(info.end, at);
  }
  return true;
}

}  // namespace

std::string PeVersion::fileText() const {
  return std::to_string(file[0]) + "." + std::to_string(file[1]) + "." + std::to_string(file[2]) +
         "." + std::to_string(file[3]);
}

// Keys are compared exactly, case included, and the first of several equal keys wins. A missing
// key and an empty text give the same answer.
std::string PeVersion::text(const std::string& key) const {
  for (const auto& [k, v] : strings)
    if (k == key) return v;
  return "";
}

std::optional<PeTables> readPeTables(const std::vector<unsigned char>& bytes, std::string* why) {
  const Image img{bytes};
  auto refuse = [&](const std::string& reason) -> std::optional<PeTables> {
    fail(why, reason);
    return std::nullopt;
  };
  if (!img.has(0, 64) || img.u16(0) != 0x5A4D) return refuse("not a PE image (no \"MZ\" header)");
  const uint64_t pe = img.u32(0x3C);
  // 24 bytes are the four-byte signature plus the 20-byte file header, which covers the fields
  // read from `pe` below.
  if (!img.has(pe, 24)) return refuse("truncated: the PE header lies beyond the end of the file");
  if (img.u32(pe) != 0x00004550) return refuse("not a PE image (no \"PE\" signature)");
  const uint64_t sectionCount = img.u16(pe + 6);
  const uint64_t optionalSize = img.u16(pe + 20);
  const uint64_t optional = pe + 24;
  const uint16_t magic = img.u16(optional);
  // Read before the optional header's range is checked: if the bytes are missing, the magic is 0
  // and is refused here.
  if (magic != 0x10B && magic != 0x20B) return refuse("not a PE image (unknown optional header)");
  // The 64-bit form (0x20B) has wider fields, which push the directories back by 16 bytes, from 96
  // to 112.
  const uint64_t directoryCount = img.u32(optional + (magic == 0x20B ? 108 : 92));
  const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  // Two directories of 8 bytes each must fit, so a 64-bit image needs an optional header of at
  // least 112 + 16 = 128 bytes.
  if (!img.has(optional, optionalSize) || directories + 16 > optional + optionalSize ||
      directoryCount < 2)
    return refuse("truncated: the optional header does not hold the export and import directories");
  const uint64_t sectionTable = optional + optionalSize;
  if (!img.has(sectionTable, 40 * sectionCount))
    return refuse("truncated: the section table lies beyond the end of the file");

  std::vector<Section> sections;
  for (uint64_t k = 0; k < sectionCount; ++k) {
    const uint64_t s = sectionTable + 40 * k;
    // The initialisers follow the field order of Section, not the file's, where each size comes
    // before its address.
    const Section section{img.u32(s + 12), img.u32(s + 8), img.u32(s + 20), img.u32(s + 16)};
    // A section without file bytes, such as zero-filled data, is exempt, because its raw offset
    // need not mean anything.
    if (section.rawSize > 0 && !img.has(section.rawOffset, section.rawSize))
      return refuse("truncated: section " + std::to_string(k + 1) +
                    " ends beyond the end of the file");
    sections.push_back(section);
  }
  // The file offset of an address, if its bytes are in the file.
  auto offsetOf = [&](uint64_t rva, uint64_t length) -> uint64_t {
    for (const Section& s : sections) {
      // Raw size may exceed virtual size through padding, and virtual size may exceed raw size
      // through zero-filled data; the larger one decides whether the address belongs here.
      if (rva < s.virtualAddress || rva - s.virtualAddress >= std::max(s.virtualSize, s.rawSize))
        continue;
      const uint64_t inSection = rva - s.virtualAddress;
      // With a section at 0x1000, raw offset 0x400 and raw size 0x200, address 0x1010 gives offset
      // 0x410. A 16-byte read at 0x11F8 fails, as only 8 bytes remain in the file.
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
    // With no names the table's address is ignored, and the loop below never uses the offset.
    if (names > 0 && nameTable == kNotInFile)
      return refuse("corrupt export directory: its " + std::to_string(names) +
                    " names do not fit in the file");
    uint64_t nameBytes = 0;  // each name is in the file once
    for (uint64_t k = 0; k < names; ++k) {
      // Only the first byte is located here; Image::name then checks that the text ends inside the
      // file.
      const uint64_t at = offsetOf(img.u32(nameTable + 4 * k), 1);
      std::string name;
      if (at == kNotInFile || !img.name(at, name))
        return refuse("corrupt export directory: export name " + std::to_string(k + 1) +
                      " lies outside the file");
      nameBytes += name.size() + 1;
      // Bounds the memory used: 65536 entries pointing at one name of 4096 characters would
      // otherwise grow to 256 MiB from a small file.
      if (nameBytes > bytes.size()) return refuse("corrupt export directory: its names overlap");
      tables.exports.push_back(name);
    }
  }
  const uint64_t importRva = img.u32(directories + 8);
  if (importRva != 0) {
    // Descriptors of 20 bytes up to an all-zero one, each inside the file.
    for (uint64_t k = 0;; ++k) {
      const uint64_t desc = offsetOf(importRva + 20 * k, 20);
      if (desc == kNotInFile)
        return refuse("corrupt import directory: it runs past the end of the file");
      const uint64_t nameRva = img.u32(desc + 12);
      // A zero name address is enough to end the list. Without one, the growing offset finally
      // leaves the section and the file is refused.
      if (nameRva == 0) break;
      const uint64_t at = offsetOf(nameRva, 1);
      std::string name;
      if (at == kNotInFile || !img.name(at, name))
        return refuse("corrupt import directory: DLL name " + std::to_string(k + 1) +
                      " lies outside the file");
      tables.imports.push_back(name);
    }
  }

  // The version resource: type 16 in the resource tree, its first name and
  // first language. A damaged tree leaves the version out, not the tables.
  if (directoryCount >= 3 && directories + 24 <= optional + optionalSize &&
      img.u32(directories + 16) != 0) {
    // Assumes damage from the start; the text is replaced or cleared only once the walk has shown
    // something else.
    std::string problem = "the resource directory is damaged";
    const uint64_t rootSize = img.u32(directories + 20);
    const uint64_t root = offsetOf(img.u32(directories + 16), 16);
    // Entries point into the tree by offsets from its start; the tree must
    // hold what they point at.
    enum class Entry { kFound, kAbsent, kDamaged };
    auto entryOf = [&](uint64_t dir, bool wantId, uint32_t id, uint32_t& target) {
      if (!img.has(dir, 16) || dir + 16 > root + rootSize) return Entry::kDamaged;
      const uint64_t named = img.u16(dir + 12), ids = img.u16(dir + 14);
      // Named entries come before numbered ones, so a search by id skips them. Without an id the
      // first entry of either kind is taken.
      for (uint64_t k = wantId ? named : 0; k < named + ids; ++k) {
        const uint64_t e = dir + 16 + 8 * k;
        if (!img.has(e, 8) || e + 8 > root + rootSize) return Entry::kDamaged;
        if (!wantId || img.u32(e) == id) {
          target = img.u32(e + 4);
          return Entry::kFound;
        }
      }
      // A missing id just means that the resource does not exist, but an empty directory further
      // down means a broken tree.
      return wantId ? Entry::kAbsent : Entry::kDamaged;
    };
    uint32_t next = 0;
    Entry type = root == kNotInFile ? Entry::kDamaged : entryOf(root, true, 16, next);
    if (type == Entry::kAbsent) problem.clear();  // no version resource at all
    bool found = type == Entry::kFound;
    // The first pass goes from the type to its first name, the second from that name to its first
    // language, leaving `next` at the data entry.
    for (int level = 0; found && level < 2; ++level) {
      // Two more levels below the type, a directory each (high bit set),
      // so a tree that points back at itself ends here too.
      found = (next & 0x80000000u) != 0 &&
              entryOf(root + (next & 0x7FFFFFFFu), false, 0, next) == Entry::kFound;
    }
    // The high bit must now be clear, as the language has to lead to a 16-byte data entry and not
    // to another directory.
    if (found && (next & 0x80000000u) == 0 && root + next + 16 <= root + rootSize) {
      const uint64_t entry = root + next;
      const uint64_t size = img.u32(entry + 4);
      // Unlike the offsets inside the tree, the data entry holds an image address, so it goes
      // through the sections.
      const uint64_t data = offsetOf(img.u32(entry), size);
      PeVersion version;
      if (data == kNotInFile) {
        problem = "the version resource lies outside the file";
      } else if (readVersionResource(img, data, size, version, &problem)) {
        // Assigned only after a complete read, so a version half filled before a failure never
        // reaches the caller.
        tables.version = version;
        problem.clear();
      }
    }
    // Empty both when the version was read and when the tree has no version type.
    tables.versionProblem = problem;
  }
  return tables;
}

std::optional<PeTables> readPeTables(const std::string& path, std::string* why) {
  const std::optional<std::vector<unsigned char>> bytes = readLibraryFile(path, why);
  if (!bytes) return std::nullopt;
  return readPeTables(*bytes, why);
}

}  // namespace host
