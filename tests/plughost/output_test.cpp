// Output files: where they may go, how they are named while being written,
// and what is left when a render fails.
#include <gtest/gtest.h>

#include "plughost/output_file.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;
using namespace plughost_test;

TEST(TemporaryOutputName, IsAHiddenSiblingNamedAfterTheFileAndTheProcess) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mix.wav", ".mix.wav.plughost-42.tmp"},
      {"out/mix.wav", "out/.mix.wav.plughost-42.tmp"},
      {"/abs/out/sub/p.png", "/abs/out/sub/.p.png.plughost-42.tmp"},
      {"C:\\out\\mix.wav", "C:\\out\\.mix.wav.plughost-42.tmp"},
  };
  for (const auto& [final, temporary] : cases) EXPECT_EQ(temporaryOutputName(final, 42), temporary) << final;
  EXPECT_EQ(temporaryOutputName("a.wav", 1234567), ".a.wav.plughost-1234567.tmp");
  EXPECT_GT(currentProcessId(), 0);
}
