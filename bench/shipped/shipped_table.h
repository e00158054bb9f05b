// The tables bench/run prints from shipped_bench's results: each row of the
// native build beside the same row of the 32-bit build, and each beside its
// anchor, as ratios with their goals.
#pragma once

#include <string>
#include <vector>

namespace shipped {

// args: "table", then "--native" and "--windows", each followed by result
// files of that build; a row's time is its fastest in any of the files.
// Returns 0, or 1 when a file cannot be read.
int printTables(const std::vector<std::string>& args);

}  // namespace shipped
