// Runs plughost's command line in-process on patch files written to a
// scratch folder, and reads back what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_library.h"
#include "tests/built_plugins.h"
#include "plughost/commands/cli.h"
#include "plughost/output/wav_reader.h"

namespace plughost_test {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out, err;
};

inline RunResult runPlughost(std::vector<std::string> args) {
  args.insert(args.begin(), "plughost");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  RunResult r;
  r.status = plughost::runCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// This process's own scratch folder, so two test runs on one machine never
// share files; removed when the process ends. Defined in one object file: a
// static inside an inline function is laid out by each file that inlines it,
// and the vectorizer pads it in some, which the windows linker warns of.
const fs::path& scratchRoot();

// A fresh folder for one test, named after it.
inline fs::path scratch() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = scratchRoot() / (std::string(info->test_suite_name()) + "." + info->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::string writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path.generic_string();
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fixture's file, with forward slashes (as a patch may name it).
inline std::string fixture(const std::string& name) {
  return fs::path(built::fixturePath(name)).generic_string();
}

inline bool pluginBuilt(const std::string& name) {
  return fs::exists(host::pluginPath(name)) || fs::exists(built::fixturePath(name));
}

}  // namespace plughost_test

// Skips the test while a module it needs has not been built.
#define REQUIRE_PLUGINS(...)                                                              \
  do {                                                                                    \
    for (const char* plugin : {__VA_ARGS__})                                              \
      if (!plughost_test::pluginBuilt(plugin)) GTEST_SKIP() << plugin << " is not built"; \
  } while (0)
