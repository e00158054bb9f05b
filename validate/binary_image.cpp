#include "validate/binary_image.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/library_file.h"
#include "host/pe_image.h"

namespace validate {
namespace {

// Bounds-checked little-endian reads over a whole file.
struct Bytes {
  std::vector<unsigned char> data;

  // Written as a subtraction because at + n could wrap around. With 100 bytes, at 90 and n 20, the
  // test is 20 <= 10 and fails.
  bool has(uint64_t at, uint64_t n) const { return at <= data.size() && n <= data.size() - at; }
  uint64_t read(uint64_t at, int width) const {
    // Outside the file the answer is 0, which callers cannot tell from a stored 0; they use has
    // where the difference matters.
    if (!has(at, static_cast<uint64_t>(width))) return 0;
    uint64_t v = 0;
    // Goes from the highest byte down, so the bytes 4D 5A read as 0x5A4D.
    for (int k = width - 1; k >= 0; --k) v = (v << 8) | data[at + static_cast<uint64_t>(k)];
    return v;
  }
  std::string text(uint64_t at) const {
    std::string s;
    // Ends at a NUL, at the end of the file or after 4096 characters, so a damaged offset cannot
    // yield an endless name.
    while (at < data.size() && data[at] != 0 && s.size() < 4096)
      s.push_back(static_cast<char>(data[at++]));
    return s;
  }
};

std::optional<Bytes> readFile(const std::string& path) {
  std::optional<std::vector<unsigned char>> bytes = host::readLibraryFile(path, nullptr);
  if (!bytes) return std::nullopt;
  return Bytes{std::move(*bytes)};
}

bool isElf(const Bytes& b) { return b.has(0, 16) && std::memcmp(b.data.data(), "\177ELF", 4) == 0; }
// 64 bytes reach just past the four-byte header offset at 0x3C, which SymbolTable::read uses.
bool isPe(const Bytes& b) { return b.has(0, 64) && b.read(0, 2) == 0x5A4D; }

// One ELF symbol, whichever class the file is.
struct ElfSymbol {
  std::string name;
  uint64_t value, size;
  int bind, type, visibility, section;
};

// The symbols of the first section of type `wanted` (2 symtab, 11 dynsym).
std::vector<ElfSymbol> elfSymbols(const Bytes& b, uint32_t wanted) {
  std::vector<ElfSymbol> out;
  // Byte 4 is the ELF class, 2 for 64-bit. It decides the offsets and widths of the fields below.
  const bool wide = b.read(4, 1) == 2;
  if (b.read(5, 1) != 1) return out;  // little-endian only
  const uint64_t shoff = wide ? b.read(0x28, 8) : b.read(0x20, 4);
  const uint64_t shentsize = b.read(wide ? 0x3A : 0x2E, 2);
  const uint64_t shnum = b.read(wide ? 0x3C : 0x30, 2);
  // With an entry size of 0 every section header would lie at the same place.
  if (shentsize == 0 || shnum > 65535) return out;
  // Reads one address-sized field of a section header, given its offset in each class.
  auto field = [&](uint64_t section, int off64, int off32) {
    const uint64_t at = shoff + section * shentsize;
    return wide ? b.read(at + static_cast<uint64_t>(off64), 8)
                : b.read(at + static_cast<uint64_t>(off32), 4);
  };
  for (uint64_t s = 0; s < shnum; ++s) {
    if (b.read(shoff + s * shentsize + 4, 4) != wanted) continue;
    const uint64_t offset = field(s, 0x18, 0x10);
    const uint64_t size = field(s, 0x20, 0x14);
    // For a symbol table, the link field is the index of the section that holds its names.
    const uint64_t link = b.read(shoff + s * shentsize + (wide ? 0x28 : 0x18), 4);
    const uint64_t strings = link < shnum ? field(link, 0x18, 0x10) : 0;
    const uint64_t entry = wide ? 24 : 16;
    // The has test ends the walk at the end of the file even if the section claims to be larger.
    for (uint64_t at = offset; at + entry <= offset + size && b.has(at, entry); at += entry) {
      ElfSymbol sym;
      sym.name = b.text(strings + b.read(at, 4));
      // The 64-bit entry keeps info, visibility and section ahead of the value, the 32-bit one
      // behind the size. An info byte of 0x12 splits into bind 1 and type 2, a global function.
      const uint64_t info = b.read(at + (wide ? 4 : 12), 1);
      sym.bind = static_cast<int>(info >> 4);
      sym.type = static_cast<int>(info & 15);
      sym.visibility = static_cast<int>(b.read(at + (wide ? 5 : 13), 1) & 3);
      sym.section = static_cast<int>(b.read(at + (wide ? 6 : 14), 2));
      sym.value = wide ? b.read(at + 8, 8) : b.read(at + 4, 4);
      sym.size = wide ? b.read(at + 16, 8) : b.read(at + 8, 4);
      out.push_back(sym);
    }
    break;
  }
  return out;
}

}  // namespace

// nullopt means the file could not be read as a library, with the reason in why unless that is
// null. An empty list is a valid answer.
std::optional<std::vector<std::string>> exportedNames(const std::string& path, std::string* why) {
  const auto bytes = readFile(path);
  if (!bytes) {
    if (why) *why = "cannot read " + path;
    return std::nullopt;
  }
  if (isPe(*bytes)) {
    std::string reason;
    const auto tables = host::readPeTables(bytes->data, &reason);
    if (!tables) {
      if (why) *why = path + " is not a readable PE image: " + reason;
      return std::nullopt;
    }
    return tables->exports;
  }
  if (!isElf(*bytes)) {
    if (why) *why = path + " is neither an ELF nor a PE image";
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const ElfSymbol& s : elfSymbols(*bytes, 11)) {
    // Section 0 marks a symbol the file needs from elsewhere.
    const bool defined = s.section != 0;
    // Global, weak and GNU unique binding.
    const bool global = s.bind == 1 || s.bind == 2 || s.bind == 10;
    // Default and protected visibility; hidden and internal symbols cannot be reached from other
    // modules.
    const bool visible = s.visibility == 0 || s.visibility == 3;
    const bool named = !s.name.empty() && s.type != 3 && s.type != 4;  // not SECTION or FILE
    if (defined && global && visible && named) names.push_back(s.name);
  }
  return names;
}

std::string demangle(const std::string& name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // A name that is not a mangled C++ name comes back as it was.
  if (status != 0 || readable == nullptr) return name;
  std::string out(readable);
  // __cxa_demangle allocates its result with malloc, so it is released with free, after the copy.
  std::free(readable);
  return out;
}

// A file that cannot be read, or of neither format, gives an empty table rather than an error.
SymbolTable SymbolTable::read(const std::string& path) {
  SymbolTable table;
  const auto bytes = readFile(path);
  if (!bytes) return table;
  if (isElf(*bytes)) {
    std::vector<ElfSymbol> syms = elfSymbols(*bytes, 2);
    // A stripped library has lost its full symbol table but keeps the dynamic one.
    if (syms.empty()) syms = elfSymbols(*bytes, 11);
    for (const ElfSymbol& s : syms)
      if (s.type == 2 && s.section != 0 && s.value != 0)
        table.symbols_.push_back({s.value, s.size, s.name});
  } else if (isPe(*bytes)) {
    const Bytes& b = *bytes;
    const uint64_t pe = b.read(0x3C, 4);
    const uint64_t sectionCount = b.read(pe + 6, 2);
    const uint64_t symbolTable = b.read(pe + 12, 4);
    const uint64_t symbolCount = b.read(pe + 16, 4);
    // The section headers follow the 4-byte signature, the 20-byte file header and the optional
    // header, whose size is stored at pe + 20.
    const uint64_t sections = pe + 24 + b.read(pe + 20, 2);
    // The string table starts right after the last 18-byte symbol record.
    const uint64_t strings = symbolTable + symbolCount * 18;
    for (uint64_t k = 0; symbolTable != 0 && k < symbolCount && k < 4000000; ++k) {
      const uint64_t at = symbolTable + k * 18;
      if (!b.has(at, 18)) break;
      // Auxiliary records fill the slots after their symbol and must not be read as symbols, so
      // both ways out of the loop body skip them.
      const uint64_t auxCount = b.read(at + 17, 1);
      // Signed, because 0xFFFF stands for -1, an absolute symbol that belongs to no section.
      const int section = static_cast<int16_t>(b.read(at + 12, 2));
      const uint64_t type = b.read(at + 14, 2);
      const uint64_t storage = b.read(at + 16, 1);
      const bool inSection = section > 0 && static_cast<uint64_t>(section) <= sectionCount;
      // Functions, and the labels of code written in assembly (the stack
      // probe ___chkstk_ms, for one), which carry no function type.
      const uint64_t characteristics =
          inSection ? b.read(sections + 40 * static_cast<uint64_t>(section - 1) + 36, 4) : 0;
      const bool code = (characteristics & 0x20000020u) != 0;
      const bool label = type == 0 && (storage == 2 || storage == 3);
      if (inSection && code && (type == 0x20 || label)) {
        std::string name;
        // Four zero bytes mean a long name, stored in the string table at the offset that follows.
        // Otherwise the name is inline, up to 8 bytes, with no NUL when it fills them all.
        if (b.read(at, 4) == 0) {
          name = b.text(strings + b.read(at + 4, 4));
        } else {
          for (int c = 0; c < 8 && b.data[at + static_cast<uint64_t>(c)] != 0; ++c)
            name.push_back(static_cast<char>(b.data[at + static_cast<uint64_t>(c)]));
        }
        // Section names (".text", ".text$x") name no code of their own.
        if (name.empty() || name[0] == '.') {
          k += auxCount;
          continue;
        }
        // 32-bit Windows decorates C and C++ names with one leading underscore.
        if (name.size() > 1 && name[0] == '_') name.erase(0, 1);
        const uint64_t sectionRva =
            b.read(sections + 40 * static_cast<uint64_t>(section - 1) + 12, 4);
        // The value counts from the start of its section: section address 0x1000 and value 0x40
        // give 0x1040. These records give no size, so 0 is stored and replaced below.
        table.symbols_.push_back({sectionRva + b.read(at + 8, 4), 0, name, type != 0x20});
      }
      k += auxCount;
    }
  }
  // By address, a function before a label at the same place, and one name
  // per address.
  std::sort(table.symbols_.begin(), table.symbols_.end(), [](const Symbol& a, const Symbol& b) {
    return a.start != b.start ? a.start < b.start
                              : (a.label != b.label ? !a.label : a.name < b.name);
  });
  // unique keeps the first of each run, which the sort has made the function where there is one.
  table.symbols_.erase(
      std::unique(table.symbols_.begin(), table.symbols_.end(),
                  [](const Symbol& a, const Symbol& b) { return a.start == b.start; }),
      table.symbols_.end());
  // Symbols without a size end where the next one begins.
  for (size_t k = 0; k < table.symbols_.size(); ++k) {
    Symbol& s = table.symbols_[k];
    // With starts 0x1000 and 0x1040 the first gets size 0x40. The last has no successor and gets
    // 64.
    if (s.size == 0)
      s.size = k + 1 < table.symbols_.size() ? table.symbols_[k + 1].start - s.start : 64;
  }
  if (!table.symbols_.empty()) {
    table.low_ = table.symbols_.front().start;
    table.high_ = table.symbols_.back().start + table.symbols_.back().size;
  }
  return table;
}

// Compares names as stored, not demangled; 0 means not found.
uint64_t SymbolTable::offsetOf(const std::string& name) const {
  for (const Symbol& s : symbols_)
    if (s.name == name) return s.start;
  return 0;
}

std::string SymbolTable::nameAt(uint64_t offset) const {
  // Finds the first symbol that starts beyond offset; the one before it is the only candidate.
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), offset,
                             [](uint64_t v, const Symbol& s) { return v < s.start; });
  if (it == symbols_.begin()) return "";
  --it;
  // An offset in the gap after a symbol belongs to none. For a symbol at 0x1000 of size 0x40,
  // offset 0x1010 gives its name with +0x10, while 0x1040 is already outside.
  if (offset >= it->start + it->size) return "";
  const uint64_t delta = offset - it->start;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "+0x%llx", static_cast<unsigned long long>(delta));
  return demangle(it->name) + (delta != 0 ? suffix : "");
}

}  // namespace validate
