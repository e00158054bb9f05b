// play on a machine without a sound card says so once, in its own note:
// the sound library's own lines do not reach the error stream.
#include <gtest/gtest.h>

#include <string>

#include "tests/plughost/plughost_program.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost_test;

namespace {

TEST(SoundDevice, PlayWithoutOneGivesItsOwnNoteOnly) {
#if defined(_WIN32)
  GTEST_SKIP() << "the native build's sound library";
#else
  REQUIRE_PLUGINS("unisonosc");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "osc.json", R"({"libraries": {"osc": "unisonosc"},
    "modules": [{"name": "osc", "library": "osc"}], "transport": {"length": 1},
    "outputs": {"wav": [{"file": "m.wav", "signals": ["osc.Output"]}]}})");
  const RunResult r = runProgram({"play", patch, "--for", "0.2"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("played 0.200 s"), std::string::npos) << r.err;
#endif
}

}  // namespace
