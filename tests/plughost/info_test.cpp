// `plughost info` with a panel's built-in settings, and `plughost list`.
#include <gtest/gtest.h>

#include "plughost/patch/patch.h"
#include "plughost/commands/plugin_list.h"
#include "tests/built_plugins.h"
#include "tests/plughost/plughost_program.h"
#include "tests/plughost/plughost_run.h"
#include "tool/version.h"

using namespace plughost;
using namespace plughost_test;

// Runs the `info` and `list` commands on known plug-ins and compares what they print with expected
// values. The JSON runs assert a zero status before parsing, then look pins or entries up by name
// or by position. The same data is also checked in the text tables, by searching for whole pieces
// of a line. The last case needs no plug-in and calls moduleVersion directly on sample about
// texts.
TEST(Info, APanelPinWithoutADefaultShowsWhatANewlyPlacedPanelWrites) {
  REQUIRE_PLUGINS("matrixpanel");
  const RunResult r = runPlughost({"info", "--json", "matrixpanel"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json pins = Json::parse(r.out)[0]["pins"];
  // The editor's built-in settings, in the pins' own forms.
  const std::vector<std::pair<const char*, Json>> builtIn = {
      {"# Sources", 2},         {"# Targets", 2},
      {"Font", "Courier New"},  {"Font Size", "12"},
      {"Vertical Spacing", 20}, {"Horizontal Spacing", 30},
      {"Min Value", -100.0},    {"Max Value", 100.0},
      {"Default Value", 0.0},   {"Number Width (chars)", 3},
      {"Decimal Places", "0"},  {"Leading Zeros", false},
      {"Hide Zeros", false},    {"Horiz Lines", true}};
  for (const auto& [name, value] : builtIn) {
    // Without this flag a pin that is missing or renamed would pass, because the inner loop would
    // then compare nothing.
    bool found = false;
    for (const Json& p : pins)
      if (p["name"] == name) {
        found = true;
        EXPECT_EQ(p["builtIn"], value) << name;
      }
    EXPECT_TRUE(found) << name;
  }
  // Not written by a new panel: the colours, the store, and the output it sends on.
  for (const Json& p : pins) {
    if (p["name"] == "Bkgd RGB" || p["name"] == "Text RGB" || p["name"] == "Matrix Value Store" ||
        p["name"] == "Matrix Values") {
      EXPECT_TRUE(p["builtIn"].is_null()) << p["name"];
    }
  }

  const RunResult table = runPlughost({"info", "matrixpanel"});
  // The spaces are the table's column padding, so a change of column widths has to be made here
  // too.
  EXPECT_NE(table.out.find("Font Size             in         list   built-in \"12\""),
            std::string::npos)
      << table.out;
}

TEST(Info, PinsWithADefaultTextKeepItAndHaveNoBuiltInValue) {
  REQUIRE_PLUGINS("unisonosc");
  const RunResult r = runPlughost({"info", "--json", "unisonosc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json all = Json::parse(r.out);  // kept: the loop runs over a part of it
  for (const Json& p : all[0]["pins"]) EXPECT_TRUE(p["builtIn"].is_null()) << p["name"];
}

#if defined(_WIN32)
// A DLL's file version is the project's; a DLL without a version resource
// says it has none.
TEST(Info, ShowsADllsFileVersion) {
  const std::string expected = std::string(tool::kVersion) + ".0";
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::string& name : built::deliverables()) cases.push_back({name, expected});
  ASSERT_FALSE(cases.empty());
  cases.push_back({built::fixturePath("fixture2230"), "(none)"});
  for (const auto& [plugin, shown] : cases) {
    SCOPED_TRACE(plugin);
    const RunResult table = runPlughost({"info", plugin});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("\n  file version  " + shown + "\n"), std::string::npos) << table.out;
    const RunResult json = runPlughost({"info", "--json", plugin});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json version = Json::parse(json.out)[0]["fileVersion"];
    EXPECT_EQ(version, shown == "(none)" ? Json(nullptr) : Json(shown));
  }
}
#endif

TEST(List, ShowsEveryPlugInOnThePathWithItsNameAndVersions) {
  REQUIRE_PLUGINS("matrixpanel", "tempoclock");
  const fs::path dir = scratch();
  const std::string suffix = host::kPluginSuffix;
  // The copy gets a new file name, which shows that "plugin" comes from the file while "name" and
  // "version" come from the module inside it.
  fs::copy_file(host::pluginPath("matrixpanel"), dir / ("editor" + suffix));
  // A file with the right suffix that cannot be loaded must become an entry with an error, and the
  // command must still end with status 0.
  writeFile(dir / ("broken" + suffix), "not a library");
  writeFile(dir / "notes.txt", "not a plug-in file");
  const RunResult r = runPlughost({"list", "--json", "--plugin-dir", dir.generic_string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json list = Json::parse(r.out);
  // The plug-in folder first, in name order; then plughost's own folder.
  ASSERT_GE(list.size(), 4u);
  // "broken" sorts before "editor", which fixes the two indexes used here.
  EXPECT_EQ(list[0]["plugin"], "broken");
  EXPECT_TRUE(list[0].contains("error"));
  EXPECT_EQ(list[1]["plugin"], "editor");
  EXPECT_EQ(list[1]["name"], "ZR_MatrixInput");
  EXPECT_EQ(list[1]["version"], "v1.0.1");
  EXPECT_EQ(list[1]["frameworkVersion"], 2170);
  bool clock = false;
  for (const Json& e : list)
    if (e["plugin"] == "tempoclock") {
      clock = true;
      EXPECT_EQ(e["name"], "BPM Clock2");
      EXPECT_EQ(e["version"], "");  // its about text names no version
      EXPECT_EQ(e["frameworkVersion"], 2230);
    }
  EXPECT_TRUE(clock);

  const RunResult table = runPlughost({"list", "--plugin-dir", dir.generic_string()});
  ASSERT_EQ(table.status, 0) << table.err;
  // The count of 2 includes the file that does not load but not notes.txt, which lacks the plug-in
  // suffix.
  EXPECT_NE(table.out.find(dir.generic_string() + ": 2 plug-ins\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("  editor  ZR_MatrixInput  v1.0.1  framework 2170\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("  broken  (does not load: "), std::string::npos) << table.out;
}

// A library named like an option is read as a name after "--".
TEST(Info, ALibraryNamedLikeAnOptionIsDescribedAfterTheEndOfOptions) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  const fs::path before = fs::current_path();
  fs::current_path(dir);  // the name as given, not a path that starts with a folder
  for (const std::string name : {"-x", "--json"}) {
    const std::string file = name + host::kPluginSuffix;
    fs::copy_file(host::pluginPath("tempoclock"), file, fs::copy_options::overwrite_existing);
    // The program itself: its info reads the library in a watched child.
    const RunResult r = runProgram({"info", "--", file}, dir);
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    EXPECT_NE(r.err.find("BPM Clock2"), std::string::npos) << file << ": " << r.err;
  }
  fs::current_path(before);
}

// The report file is the watched child's: named on a user's command line
// it is refused, and the file it names is left as it was.
TEST(Info, AReportFileOnTheCommandLineIsRefusedAndWritesNothing) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  const fs::path library = dir / ("clock" + std::string(host::kPluginSuffix));
  fs::copy_file(host::pluginPath("tempoclock"), library);
  const std::string bytes = readFile(library);
  const std::vector<std::vector<std::string>> cases = {
      {"info", "--json", "--report-file", library.string(), library.string()},
      {"list", "--report-file", library.string(), "--plugin-dir", dir.string()},
  };
  for (const std::vector<std::string>& args : cases) {
    const RunResult r = runProgram(args, dir);
    EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("--report-file is plughost's own"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(library), bytes) << args[0];
  }
}

// The program's own folder holds the deliverables and, natively, the drawing
// stand-in they link against: that one is no plug-in and is not listed.
TEST(List, TheProgramsFolderListsOnlyPlugInsThatLoad) {
  REQUIRE_PLUGINS("matrixpanel");
  const RunResult r = runPlughost({"list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json list = Json::parse(r.out);
  bool panel = false;
  for (const Json& e : list) {
    EXPECT_FALSE(e.contains("error")) << e.dump();
    panel = panel || e["plugin"] == "matrixpanel";
  }
  EXPECT_TRUE(panel) << r.out;
}

// A part the library claims but cannot make says why, in the table and
// the JSON.
TEST(Info, APartThatCannotBeMadeSaysWhy) {
  REQUIRE_PLUGINS("hostileplugin");
#if defined(_WIN32)
  _putenv_s("HOSTILE_PLUGIN_NO_PANEL", "1");
#else
  setenv("HOSTILE_PLUGIN_NO_PANEL", "1", 1);
#endif
  const RunResult table = runPlughost({"info", fixture("hostileplugin")});
  const RunResult json = runPlughost({"info", "--json", fixture("hostileplugin")});
#if defined(_WIN32)
  _putenv_s("HOSTILE_PLUGIN_NO_PANEL", "");
#else
  unsetenv("HOSTILE_PLUGIN_NO_PANEL");
#endif
  ASSERT_EQ(table.status, 0) << table.err;
  const size_t row = table.out.find("panel part    no (");
  EXPECT_NE(row, std::string::npos) << table.out;
  ASSERT_EQ(json.status, 0) << json.err;
  const Json all = Json::parse(json.out);
  EXPECT_EQ(all[0]["panelPart"], false);
  ASSERT_TRUE(all[0].contains("panelPartProblem")) << json.out;
  const std::string why = all[0]["panelPartProblem"].get<std::string>();
  EXPECT_FALSE(why.empty());
  EXPECT_NE(table.out.find("panel part    no (" + why + ")"), std::string::npos) << table.out;
}

// A word counts when a "v" is followed by a version number, so "v" alone gives nothing. The search
// ends with the first line: "v2.0" on the second line is not found.
TEST(List, TheModuleVersionIsTheFirstWordOfTheAboutLineThatLooksLikeOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"ZR_MatrixInput v1.0.1\nCopyright", "v1.0.1"},
      {"Talvo Unison Oscillator v1.0", "v1.0"},
      {"BPM Clock2, written by the team", ""},
      {"first line\nv2.0 on the second line", ""},
      {"", ""},
      {"v", ""},
  };
  for (const auto& [about, version] : cases) EXPECT_EQ(moduleVersion(about), version) << about;
}

// What a watched child gave for a file is taken field by field: one that
// lacks a field or has one of another type does not load, and no field it
// adds, nor its own idea of the file, reaches the list.
TEST(List, AnEntryAChildGaveIsTakenOnlyWithItsFieldsOfTheirTypes) {
  const Json good = Json::parse(
      R"({"plugin": "x", "file": "elsewhere.so", "name": "Osc", "version": "v1", "frameworkVersion": 2230, "extra": 1})");
  const struct Case {
    const char* given;
    const char* error;  // "" if the entry loads
  } cases[] = {
      {R"({"name": "Osc", "version": "v1", "frameworkVersion": 2230})", ""},
      {R"({"error": "cannot load it"})", "cannot load it"},
      {R"({"name": 5, "version": "v1", "frameworkVersion": 2230})", "malformed"},
      {R"({"name": "Osc", "frameworkVersion": 2230})", "malformed"},
      {R"({"name": "Osc", "version": "v1", "frameworkVersion": "2230"})", "malformed"},
      {R"({"name": "Osc", "version": "v1", "frameworkVersion": 2230.5})", "malformed"},
      {R"({"name": "Osc", "version": "v1", "frameworkVersion": 4294967296})", "malformed"},
      {R"({"name": "Osc", "version": "v1", "frameworkVersion": 18446744073709551615})",
       "malformed"},
      {R"({"name": "Osc", "version": "v1", "frameworkVersion": -2147483649})", "malformed"},
      {R"({"error": 3})", "malformed"},
      {R"([1, 2])", "malformed"},
      {R"("text")", "malformed"},
      {"null", "malformed"},
  };
  for (const Case& c : cases) {
    const Json entry = checkedListEntry(Json::parse(c.given), "dir", "dir/b_lib.so");
    EXPECT_EQ(entry["folder"], "dir") << c.given;
    EXPECT_EQ(entry["plugin"], "b_lib") << c.given;
    EXPECT_EQ(entry["file"], "dir/b_lib.so") << c.given;
    if (*c.error == '\0') {
      EXPECT_EQ(entry.size(), 6u) << entry.dump();
      EXPECT_EQ(entry["name"], "Osc");
    } else {
      ASSERT_TRUE(entry.contains("error")) << c.given;
      EXPECT_NE(entry["error"].get<std::string>().find(c.error), std::string::npos) << c.given;
      EXPECT_EQ(entry.size(), 4u) << entry.dump();
    }
    // Every entry prints.
    std::ostringstream table;
    EXPECT_NO_THROW(printPluginList(table, Json::array({entry}), {"dir"})) << c.given;
  }
  const Json taken = checkedListEntry(good, "dir", "dir/b_lib.so");
  EXPECT_FALSE(taken.contains("extra"));
  EXPECT_EQ(taken["file"], "dir/b_lib.so");
}
