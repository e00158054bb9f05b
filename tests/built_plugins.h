// Where the build puts the plug-ins a test loads: the deliverables beside
// the test programs (their names listed in deliverables.txt there), the
// fixtures, plug-ins made for tests only, in the fixtures folder beside them,
// where plughost, which looks for plug-ins by name beside itself, does not
// meet them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "host/plugin_library.h"

namespace built {

// The folder this program was built into, with its separator at the end.
inline std::string binFolder() {
  const std::string beside = host::pluginPath("x");
  return beside.substr(0, beside.find_last_of("\\/") + 1);
}

// The fixture `name` (no suffix), or one in a folder of the fixtures folder.
inline std::string fixturePath(const std::string& name, const std::string& folder = "") {
  const std::string beside = host::pluginPath(name);
  const size_t slash = beside.find_last_of("\\/");
  const std::string sep = beside.substr(slash, 1);
  return beside.substr(0, slash) + sep + "fixtures" + (folder.empty() ? "" : sep + folder) +
         beside.substr(slash);
}

// Every deliverable the build made, as the build recorded them; empty if
// the list is missing.
inline std::vector<std::string> deliverables() {
  std::ifstream in(binFolder() + "deliverables.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

}  // namespace built
