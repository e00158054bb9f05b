// What the validator reads from a plug-in file without running it: the names
// it exports (ELF dynamic symbols or the PE export table) and its function
// symbols, so that a report can name the function at a code address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace validate {

// The defined, visible names a shared object or DLL exports; nullopt (with
// the reason in `why`) if the file is neither ELF nor PE or cannot be read.
std::optional<std::vector<std::string>> exportedNames(const std::string& path, std::string* why);

// Function symbols of one image, by offset from its load address.
class SymbolTable {
 public:
  static SymbolTable read(const std::string& path);

  // "Name+0x1c" for the function holding `offset`, or "" if none does.
  std::string nameAt(uint64_t offset) const;
  bool empty() const { return symbols_.empty(); }
  // Offset of the function of this (undecorated) name, or 0 if none.
  uint64_t offsetOf(const std::string& name) const;
  // Offset range of code the table covers, [low, high).
  uint64_t low() const { return low_; }
  uint64_t high() const { return high_; }

 private:
  struct Symbol {
    uint64_t start, size;
    std::string name;
    bool label = false;  // a code label without a function type
  };
  std::vector<Symbol> symbols_;
  uint64_t low_ = 0, high_ = 0;
};

// A readable C++ name for a mangled one (the name itself if it is not).
std::string demangle(const std::string& name);

}  // namespace validate
