// Inputs plughost reads are bounded: files that never end, never arrive or
// are far larger than any real one are refused with the reason instead of
// being read into memory (or waited for) without end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/library_file.h"
#include "host/plugin_lookup.h"
#include "plughost/patch/module_node.h"
#include "plughost/patch/patch.h"
#include "tests/plughost/plughost_program.h"
#include "tests/plughost/plughost_run.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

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

// A patch is read only from a regular file of bounded size: a device that
// never ends, a FIFO nobody writes to, a folder and a runaway file are each
// refused at once as unreadable, with what they are.
TEST(BoundedInputs, APatchThatIsNoRegularFileOrTooLargeIsRefusedUnread) {
  const fs::path dir = scratch();
  const fs::path large = dir / "large.json";
  { std::ofstream(large, std::ios::binary) << "{}"; }
  fs::resize_file(large, plughost::kLargestPatchFile + 1);
  struct Case {
    std::string patch;
    std::string reason;
  };
  std::vector<Case> cases = {
      {".", "is not a regular file (a folder)"},
      {dir.generic_string(), "is not a regular file (a folder)"},
      {large.generic_string(), "larger than a patch file can be"},
  };
#if !defined(_WIN32)
  const fs::path fifo = dir / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"/dev/zero", "is not a regular file (a device)"});
  cases.push_back({fifo.generic_string(), "is not a regular file (a FIFO)"});
  // A regular file whose size reads as 0 and whose text goes on far past any
  // patch (a map of the whole address space): the read itself is bounded.
  if (fs::exists("/proc/self/pagemap"))
    cases.push_back({"/proc/self/pagemap", "more than " +
                                               std::to_string(plughost::kLargestPatchFile) +
                                               " bytes: larger than a patch file can be"});
#endif
  for (const Case& c : cases)
    for (const std::string command : {"render", "play"}) {
      const RunResult r = runPlughost({command, c.patch, "--plugin-dir", dir.generic_string()});
      EXPECT_EQ(r.status, 4) << command << " " << c.patch << ": " << r.err;
      EXPECT_EQ(r.err.find("plughost: " + c.patch + ": "), 0u) << command << ": " << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos)
          << command << " " << c.patch << ": " << r.err;
    }
}

// A module that stamps its output statuses far past the render's end: what
// waits for delivery at an input stays bounded, and the rest is noted.
TEST(BoundedInputs, StatusesStampedFarAheadWaitInABoundedQueue) {
  REQUIRE_PLUGINS("hostileplugin", "matrixmixer");
  const fs::path dir = scratch();
  const std::string patch =
      writeFile(dir / "ahead.json", R"({"libraries": {"hostile": ")" + fixture("hostileplugin") +
                                        R"(", "mixer": "matrixmixer"},
    "modules": [{"name": "ahead", "library": "hostile", "pins": {"Fault": "statuses ahead"}},
                {"name": "mix", "library": "mixer"}],
    "wires": [{"from": "ahead.Output", "to": "mix.Source 1"}],
    "transport": {"length": 1, "blockSize": 64},
    "outputs": {"wav": [{"file": "mix.wav", "signals": ["mix.Target 1"]}]}})");
  const RunResult r = runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // 64 a block for 690 blocks, of which 4096 wait.
  const int dropped = 64 * 690 - static_cast<int>(plughost::ModuleNode::kMaxQueuedStatuses);
  EXPECT_NE(r.err.find("note: " + std::to_string(dropped) +
                       " pin statuses for the inputs of \"mix\" came while 4096 were waiting"),
            std::string::npos)
      << r.err;
}

}  // namespace
