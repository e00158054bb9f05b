// What plughost shows on a terminal holds no control byte and no stray
// byte from a name it was given: each is shown escaped (\x1b), while line
// ends, carriage returns, tabs and well-formed UTF-8 pass as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plughost/commands/terminal_text.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost_test;

namespace {

TEST(TerminalText, EscapesControlAndStrayBytesAndPassesTheRest) {
  const struct Case {
    std::string given, shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"line\nend\r\ttab", "line\nend\r\ttab"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {"title\x1b]0;x\x07", "title\\x1b]0;x\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\xc2\\x9b2J"},  // U+009B: a control sequence introducer
      {"stray \xff\xfe", "stray \\xff\\xfe"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"cut short \xe2\x80", "cut short \\xe2\\x80"},
      {"lone \x80 continuation", "lone \\x80 continuation"},
      {"\xe2\x80"
       "A",
       "\\xe2\\x80A"},
  };
  for (const Case& c : cases) EXPECT_EQ(plughost::terminalText(c.given), c.shown) << c.shown;
}

// Names with control bytes from each place a name comes from: the command
// line, a patch's library, module, pin and list label.
TEST(TerminalText, NamesFromTheCommandLineAndPatchesReachTheErrorStreamEscaped) {
  REQUIRE_PLUGINS("unisonosc");
  const fs::path dir = scratch();
  auto patchWith = [&](const std::string& name, const std::string& json) {
    return writeFile(dir / (name + ".json"), json);
  };
  const std::string esc = "\\u001b[2J";
  const std::vector<std::vector<std::string>> cases = {
      {"\x1b[2Jrender"},
      {"render", patchWith("library", R"({"libraries": {"a": "no)" + esc + R"(such"},
          "modules": [{"name": "m", "library": "a"}]})")},
      {"render", patchWith("module", R"({"libraries": {"osc": "unisonosc"},
          "modules": [{"name": "m)" + esc +
                                         R"(", "library": "nope"}]})")},
      {"render", patchWith("pin", R"({"libraries": {"osc": "unisonosc"},
          "modules": [{"name": "m", "library": "osc", "pins": {"Pitch)" +
                                      esc + R"(": 1}}]})")},
      {"render", patchWith("label", R"({"libraries": {"osc": "unisonosc"},
          "modules": [{"name": "m", "library": "osc", "pins": {"Waveform": "Saw)" +
                                        esc + R"("}}]})")},
      {"render", patchWith("stray",
                           "{\"libraries\": {\"osc\": \"unisonosc\"}, \"modules\": "
                           "[{\"name\": \"m\xff\", \"library\": \"osc\"}]}")},
  };
  for (const std::vector<std::string>& args : cases) {
    const RunResult r = runPlughost(args);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\xff'), std::string::npos) << r.err;
    const bool escaped = r.err.find("\\x1b") != std::string::npos ||
                         r.err.find("\\u001b") != std::string::npos ||
                         r.err.find("\\xff") != std::string::npos;
    EXPECT_TRUE(escaped) << r.err;
  }
}

}  // namespace
