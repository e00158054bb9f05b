// The play tests' program: every play test file linked into one, on one
// virtual display for all of them.
#include <gtest/gtest.h>

#include "tests/plughost/play_fixture.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new play_test::VirtualDisplay);
  return RUN_ALL_TESTS();
}
