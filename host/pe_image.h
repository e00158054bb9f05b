// Reads the export and import tables of a Windows PE file (32 or 64 bit)
// from its bytes, so a test or plughost can check what a DLL offers and what
// it needs on any system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

struct PeTables {
  std::vector<std::string> exports;  // exported names, in table order
  std::vector<std::string> imports;  // imported DLL names
};

// nullopt if the file cannot be read or is not a PE image.
std::optional<PeTables> readPeTables(const std::string& path);

}  // namespace host
