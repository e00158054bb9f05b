// The stand-in host loads real plug-in files and reports what it cannot load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "host/audio_instance.h"
#include "host/pe_image.h"
#include "host/plugin_library.h"

using host::LoadError;
using host::PluginLibrary;

TEST(Loading, LoadsAPluginAndMakesAnInstance) {
  auto lib = PluginLibrary::load(host::pluginPath("fixture2230"));
  EXPECT_STREQ(lib->identity().name, "Fixture");
  EXPECT_EQ(lib->version(), 2230);
  host::AudioInstance inst(*lib);
  inst.open();
  EXPECT_TRUE(inst.isOpen());
}

TEST(Loading, MissingFileIsAnErrorNamingThePath) {
  const std::string path = host::pluginPath("no_such_plugin");
  try {
    PluginLibrary::load(path);
    FAIL() << "loaded a missing file";
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

TEST(Loading, MissingExportIsAnErrorNamingIt) {
  const std::string path = host::pluginPath("notaplugin");
  try {
    PluginLibrary::load(path);
    FAIL() << "loaded a library without the exports";
  } catch (const LoadError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(path), std::string::npos) << what;
    EXPECT_NE(what.find("getModuleProperties"), std::string::npos) << what;
  }
}

#if defined(_WIN32)
// Every deliverable offers the host exactly the two entries and needs only
// the system's own DLLs.
TEST(Loading, DllsExportExactlyTheTwoEntriesAndNeedOnlySystemDlls) {
  const struct {
    const char* plugin;
    std::vector<std::string> imports;  // lower case, sorted
  } cases[] = {
      {"fixture2230", {"kernel32.dll", "msvcrt.dll"}},
      {"tempoclock", {"kernel32.dll", "msvcrt.dll"}},
      {"unisonosc", {"kernel32.dll", "msvcrt.dll"}},
      {"matrixmixer", {"kernel32.dll", "msvcrt.dll"}},
      {"matrixpanel", {"gdi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    auto tables = host::readPeTables(host::pluginPath(c.plugin));
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->exports, (std::vector<std::string>{"getModuleProperties", "makeModule"}));
    std::vector<std::string> imports;
    for (const std::string& dll : tables->imports) {
      std::string lower;
      for (char ch : dll) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      imports.push_back(lower);
    }
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, c.imports);
  }
}
#endif
