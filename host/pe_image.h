// Reads the export and import tables and the version resource of a Windows
// PE file (32 or 64 bit) from its bytes, so a test or plughost can check what
// a DLL offers, what it needs and which version it is on any system. Every offset, count and name
// is checked against the file: a truncated or corrupt file is refused with the reason, never read
// past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

// The version resource: the fixed numbers and the texts of its first string
// table (UTF-8, in the order the file has them).
struct PeVersion {
  uint16_t file[4] = {0, 0, 0, 0};     // major, minor, patch, build
  uint16_t product[4] = {0, 0, 0, 0};  // the same for the product
  std::vector<std::pair<std::string, std::string>> strings;

  // "1.2.0.0" from the fixed numbers.
  std::string fileText() const;
  // The text stored under `key` ("FileDescription"), or "" if none.
  std::string text(const std::string& key) const;
};

struct PeTables {
  std::vector<std::string> exports;  // exported names, in table order
  std::vector<std::string> imports;  // imported DLL names
  // Absent when the file has no version resource; a damaged one is absent
  // too, with the reason in versionProblem (the tables above still stand).
  std::optional<PeVersion> version;
  std::string versionProblem;
};

// The tables of the PE image in `bytes`; nullopt, with the reason in `why`,
// if it is not a PE image or its headers or tables do not fit in it.
std::optional<PeTables> readPeTables(const std::vector<unsigned char>& bytes,
                                     std::string* why = nullptr);
// The same for a file; nullopt also when it cannot be read.
std::optional<PeTables> readPeTables(const std::string& path, std::string* why = nullptr);

}  // namespace host
