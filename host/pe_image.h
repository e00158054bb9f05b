// Reads the export and import tables of a Windows PE file (32 or 64 bit)
// from its bytes, so a test or plughost can check what a DLL offers and what
// it needs on any system. Every offset, count and name is checked against
// the file: a truncated or corrupt file is refused with the reason, never
// read past its end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

struct PeTables {
  std::vector<std::string> exports;  // exported names, in table order
  std::vector<std::string> imports;  // imported DLL names
};

// The tables of the PE image in `bytes`; nullopt, with the reason in `why`,
// if it is not a PE image or its headers or tables do not fit in it.
std::optional<PeTables> readPeTables(const std::vector<unsigned char>& bytes,
                                     std::string* why = nullptr);
// The same for a file; nullopt also when it cannot be read.
std::optional<PeTables> readPeTables(const std::string& path, std::string* why = nullptr);

}  // namespace host
