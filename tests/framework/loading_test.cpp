// The stand-in host loads real plug-in files and reports what it cannot load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "host/audio_instance.h"
#include "host/pe_image.h"
#include "host/plugin_library.h"
#include "tests/built_plugins.h"

using host::LoadError;
using host::PluginLibrary;

// The pointer from load is used unchecked, because the tests below show that a failed load throws
// LoadError rather than handing back an empty one.
TEST(Loading, LoadsAPluginAndMakesAnInstance) {
  auto lib = PluginLibrary::load(built::fixturePath("fixture2230"));
  EXPECT_STREQ(lib->identity().name, "Fixture");
  EXPECT_EQ(lib->version(), 2230);
  host::AudioInstance inst(*lib);
  inst.open();
  EXPECT_TRUE(inst.isOpen());
}

TEST(Loading, MissingFileIsAnErrorNamingThePath) {
  const std::string path = host::pluginPath("no_such_plugin");
  // FAIL() ends the test as soon as load returns normally. An exception of another type is not
  // caught here, and gtest reports it as a failure.
  try {
    PluginLibrary::load(path);
    FAIL() << "loaded a missing file";
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(Loading, MissingExportIsAnErrorNamingIt) {
  // This file does exist and is a real library, but its one declared export is somethingElse. The
  // load therefore has to fail at the lookup of the entries, and the message must name both the
  // file and the entry.
  const std::string path = built::fixturePath("notaplugin");
  try {
    PluginLibrary::load(path);
    FAIL() << "loaded a library without the exports";
  } catch (const LoadError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(path), std::string::npos) << what;
    EXPECT_NE(what.find("getModuleProperties"), std::string::npos) << what;
  }
}

// The build's list of deliverables names the plug-ins beside the programs,
// each one loadable; the fixtures made for tests are in a folder of their own.
TEST(Loading, EveryListedDeliverableLoadsAndNoFixtureStandsBesideThem) {
  const std::vector<std::string> plugins = built::deliverables();
  // An empty list would let the loop below pass without checking a thing.
  ASSERT_FALSE(plugins.empty()) << "no deliverables.txt in " << built::binFolder();
  for (const std::string& name : plugins) {
    SCOPED_TRACE(name);
    auto lib = PluginLibrary::load(host::pluginPath(name));
    EXPECT_TRUE(lib->version() == 2120 || lib->version() == 2170 || lib->version() == 2230)
        << lib->version();
    host::AudioInstance inst(*lib);
    inst.open();
    EXPECT_TRUE(inst.isOpen());
    // The deliverable's name is looked up in the fixtures folder, where opening it has to fail.
    // Otherwise one name would stand for two different plug-ins.
    std::ifstream fixture(built::fixturePath(name));
    EXPECT_FALSE(fixture.good()) << "a fixture has a deliverable's name";
  }
  for (const char* fixture : {"fixture2230", "clicks2230", "notaplugin"}) {
    SCOPED_TRACE(fixture);
    EXPECT_EQ(std::find(plugins.begin(), plugins.end(), fixture), plugins.end());
    // Without this, the check above would also pass for a fixture that had been renamed or never
    // built.
    EXPECT_TRUE(std::ifstream(built::fixturePath(fixture)).good()) << "not in the fixtures folder";
  }
}

#if defined(_WIN32)
// Every deliverable offers the host exactly the two entries and needs only
// the system's own DLLs.
std::vector<std::string> lowerSortedImports(const std::string& path) {
  auto tables = host::readPeTables(path);
  std::vector<std::string> imports;
  // An unreadable file gives an empty list, which would pass a check against the allowed DLLs. The
  // test below therefore asserts on readPeTables before it walks the imports.
  if (!tables) return imports;
  for (const std::string& dll : tables->imports) {
    std::string lower;
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char ch : dll) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    imports.push_back(lower);
  }
  // Sorting makes the comparison independent of the order in the file's import table.
  std::sort(imports.begin(), imports.end());
  return imports;
}

TEST(Loading, DllsExportExactlyTheTwoEntriesAndNeedOnlySystemDlls) {
  // These four are held to their exact imports. Any other deliverable is held to the allowed list
  // alone, so a plug-in that needs fewer DLLs than that list still passes.
  const struct {
    const char* plugin;
    std::vector<std::string> imports;  // lower case, sorted
  } cases[] = {
      {"tempoclock", {"kernel32.dll", "msvcrt.dll"}},
      {"unisonosc", {"kernel32.dll", "msvcrt.dll"}},
      {"matrixmixer", {"kernel32.dll", "msvcrt.dll"}},
      {"matrixpanel", {"gdi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll"}},
  };
  std::vector<std::string> plugins = built::deliverables();
  ASSERT_FALSE(plugins.empty()) << "no deliverables.txt in " << built::binFolder();
  std::vector<std::string> paths;
  for (const std::string& name : plugins) paths.push_back(host::pluginPath(name));
  paths.push_back(built::fixturePath("fixture2230"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto tables = host::readPeTables(path);
    ASSERT_TRUE(tables);
    // The vectors are compared in order, so the two names must come out alphabetically, with
    // nothing beside them.
    EXPECT_EQ(tables->exports, (std::vector<std::string>{"getModuleProperties", "makeModule"}));
    const std::vector<std::string> allowed = {"gdi32.dll", "kernel32.dll", "msvcrt.dll",
                                              "user32.dll"};
    for (const std::string& dll : lowerSortedImports(path))
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), dll), allowed.end()) << dll;
  }
  EXPECT_EQ(lowerSortedImports(built::fixturePath("fixture2230")),
            (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    // A plug-in dropped from the list would also have escaped the export check in the loop above.
    EXPECT_NE(std::find(plugins.begin(), plugins.end(), c.plugin), plugins.end())
        << "not in deliverables.txt";
    EXPECT_EQ(lowerSortedImports(host::pluginPath(c.plugin)), c.imports);
  }
}
#endif
