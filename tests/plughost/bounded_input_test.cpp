// Inputs plughost reads are bounded: files that never end, never arrive or
// are far larger than any real one are refused with the reason instead of
// being read into memory (or waited for) without end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/library_file.h"
#include "host/plugin_lookup.h"
#include "tests/plughost/plughost_program.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost_test;

namespace {

// A sparse file named like a plug-in, far larger than any library: every
// command that meets it refuses it from its size, without reading it.
TEST(BoundedInputs, ALibraryFileLargerThanAnyPlugInIsRefusedUnread) {
  const fs::path dir = scratch();
  const fs::path big = dir / (std::string("big") + host::kPluginSuffix);
  { std::ofstream(big, std::ios::binary); }
#if defined(_WIN32)
  // The 32-bit C++ runtime sizes a file within 32 bits.
  const uint64_t size = host::kLargestLibraryFile + 1;
#else
  const uint64_t size = uint64_t{100} << 30;
#endif
  fs::resize_file(big, size);
  const std::string reason = "larger than a plug-in library can be";
  const std::string patch =
      writeFile(dir / "big.json", R"({"libraries": {"big": ")" + big.generic_string() + R"("},
    "modules": [{"name": "b", "library": "big"}], "transport": {"length": 0.1},
    "outputs": {"wav": [{"file": "b.wav", "signals": ["b.Output"]}]}})");
  const struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"info", big.generic_string()}, 3},
      {{"list", "--plugin-dir", dir.generic_string()}, 0},
      {{"validate", big.generic_string()}, 3},
      {{"render", patch, "-q", "-o", (dir / "out").generic_string()}, 3},
  };
  for (const Case& c : cases) {
    const RunResult r = runProgram(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << c.args[0] << ": " << r.err;
  }
  std::string why;
  EXPECT_FALSE(host::readLibraryFile(big.string(), &why));
  EXPECT_NE(why.find(std::to_string(size) + " bytes"), std::string::npos) << why;
}

}  // namespace
