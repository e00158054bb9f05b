// The stand-in host loads real plug-in files and reports what it cannot load.
#include <gtest/gtest.h>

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
TEST(Loading, DllExportsExactlyTheTwoEntriesAndNeedsOnlySystemDlls) {
  auto tables = host::readPeTables(host::pluginPath("fixture2230"));
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->exports, (std::vector<std::string>{"getModuleProperties", "makeModule"}));
  for (const std::string& dll : tables->imports) {
    std::string lower;
    for (char c : dll) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lower == "kernel32.dll" || lower == "msvcrt.dll" || lower == "user32.dll" ||
                lower == "gdi32.dll" || lower.rfind("api-ms-win-", 0) == 0)
        << dll;
  }
}
#endif
