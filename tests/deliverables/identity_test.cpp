// Each deliverable's identity as the host reads it with getModuleProperties:
// one row per deliverable of the build's list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "tests/built_plugins.h"

namespace {

// What a line of the about text after the first holds.
enum class Line { credit, rights, web, mail, year, empty };

constexpr int32_t kNotWritten = 0x5A5A5A5A;  // the filler the record starts with

struct Identity {
  const char* library;
  const char* name;
  const char* uniqueId;
  const char* firstLine;  // the about text's first line; null: any one-line credit
  std::vector<Line> furtherLines;
  bool endsWithBreak;  // the last further line ends with "\n" too
  int32_t flags;       // kNotWritten: left as the host passed it
  int32_t sdkVersion;
  bool versionForEveryIndex;  // sdkVersion written for an index other than 0 too
};

const Identity kIdentities[] = {
    {"tempoclock",
     "BPM Clock2",
     "Patchloom BPM Clock V2",
     nullptr,
     {},
     false,
     kNotWritten,
     2230,
     true},
    {"unisonosc",
     "Talvo Unison Osc",
     "Talvo Unison Osc",
     "Talvo Unison Oscillator v1.0",
     {Line::credit, Line::web, Line::year, Line::empty, Line::empty},
     true,
     kNotWritten,
     2120,
     true},
    {"matrixmixer",
     "ZR_Matrix16X16",
     "tolvane ZR_Matrix16X16 ",
     "ZR_Matrix16X16 module v1.0.1",
     {Line::rights, Line::web, Line::mail},
     false,
     MP_PANEL,
     2170,
     false},
    {"matrixpanel",
     "ZR_MatrixInput",
     "tolvane ZR_MatrixInput",
     "ZR_MatrixInput v1.0.1",
     {Line::rights},
     false,
     MP_PANEL | MP_FLAG_80,
     2170,
     true},
};

ModuleProperties filled() {
  ModuleProperties props;
  std::memset(&props, 0x5A, sizeof props);
  return props;
}

bool sameWords(const ModuleProperties& a, const ModuleProperties& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  lines.push_back(text.substr(from));  // after the last break; empty if it ends with one
  return lines;
}

void expectLine(Line kind, const std::string& line, const std::string& where) {
  switch (kind) {
    case Line::credit: EXPECT_FALSE(line.empty()) << where; return;
    case Line::rights: EXPECT_NE(line.find("rights"), std::string::npos) << where; return;
    case Line::web: EXPECT_NE(line.find("://"), std::string::npos) << where; return;
    case Line::mail: EXPECT_NE(line.find('@'), std::string::npos) << where; return;
    case Line::year:
      EXPECT_TRUE(
          line.size() == 4 &&
          std::all_of(line.begin(), line.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
          << where;
      return;
    case Line::empty: EXPECT_TRUE(line.empty()) << where; return;
  }
}

TEST(Identity, EveryDeliverableHasARowAndEveryRowADeliverable) {
  const std::vector<std::string> plugins = built::deliverables();
  ASSERT_FALSE(plugins.empty()) << "no deliverables.txt in " << built::binFolder();
  for (const std::string& name : plugins) {
    EXPECT_TRUE(std::any_of(std::begin(kIdentities), std::end(kIdentities),
                            [&](const Identity& id) { return name == id.library; }))
        << name << ": a deliverable without an identity row";
  }
  for (const Identity& id : kIdentities)
    EXPECT_NE(std::find(plugins.begin(), plugins.end(), id.library), plugins.end())
        << id.library << ": a row for no deliverable";
}

TEST(Identity, EachDeliverableReportsItsOwn) {
  for (const Identity& id : kIdentities) {
    SCOPED_TRACE(id.library);
    auto lib = host::PluginLibrary::load(host::pluginPath(id.library));

    ModuleProperties props = filled();
    ASSERT_EQ(lib->getModuleProperties(0, &props), 1);
    EXPECT_STREQ(props.name, id.name);
    EXPECT_STREQ(props.uniqueId, id.uniqueId);
    EXPECT_EQ(props.flags, id.flags);
    EXPECT_EQ(props.sdkVersion, id.sdkVersion);
    EXPECT_EQ(props.unused3, kNotWritten);  // word 3: never written

    ASSERT_NE(props.about, nullptr);
    const std::vector<std::string> lines = linesOf(props.about);
    if (id.firstLine != nullptr) {
      EXPECT_EQ(lines[0], id.firstLine);
    }
    EXPECT_FALSE(lines[0].empty());
    const size_t further = id.furtherLines.size();
    ASSERT_EQ(lines.size(), 1 + further + (id.endsWithBreak ? 1 : 0)) << props.about;
    for (size_t k = 0; k < further; ++k)
      expectLine(id.furtherLines[k], lines[1 + k], "about line " + std::to_string(k + 2));
    if (id.endsWithBreak) {
      EXPECT_TRUE(lines.back().empty());
    }

    // The texts stay where they are for the library's life: the host may
    // keep the pointers.
    ModuleProperties again = filled();
    ASSERT_EQ(lib->getModuleProperties(0, &again), 1);
    EXPECT_EQ(again.name, props.name);
    EXPECT_EQ(again.uniqueId, props.uniqueId);
    EXPECT_EQ(again.about, props.about);

    // Any other index answers 0, and writes nothing but (for most) the
    // version.
    for (int32_t index : {1, -1, 2}) {
      ModuleProperties other = filled();
      ModuleProperties expected = filled();
      if (id.versionForEveryIndex) expected.sdkVersion = id.sdkVersion;
      EXPECT_EQ(lib->getModuleProperties(index, &other), 0) << index;
      EXPECT_TRUE(sameWords(other, expected)) << index;
    }
  }
}

}  // namespace
