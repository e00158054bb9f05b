// plughost under patches and plug-ins that try to break it: loops of panel
// wires, plug-ins that crash, hang or throw while it renders, plug-ins that
// call the host with plugs it never gave out, and library files that are
// truncated or corrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <nlohmann/json.hpp>

#include "host/audio_instance.h"
#include "host/pe_image.h"
#include "plughost/patch/library_finder.h"
#include "tests/plughost/plughost_program.h"
#include "tests/plughost/plughost_run.h"
#include "tool/child_process.h"
#include "validate/guarded_library.h"

using namespace plughost_test;

namespace {

// ------------------------------------------------------- hostile plug-ins

std::string hostilePatch(const std::string& fault) {
  return R"({"libraries": {"hostile": ")" +
         fs::path(built::fixturePath("hostileplugin")).generic_string() +
         R"("}, "modules": [{"name": "bad", "library": "hostile", "pins": {"Fault": ")" + fault +
         R"("}}],
    "transport": {"length": 0.5}, "outputs": {"wav": [{"file": "out.wav", "signals": ["bad.Output"]}]}})";
}

// Changes this process's own environment, which programs started afterwards inherit. An empty
// value removes the variable on both platforms: _putenv_s does so by itself, while setenv would
// leave it defined but empty, and the plug-in, which tests getenv only for null, would then try to
// write its file at the root folder.
void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) unsetenv(name);
  else setenv(name, value.c_str(), 1);
#endif
}

// dir/plugins holding a copy of each library under the name given, with
// the system's suffix.
fs::path pluginFolder(const fs::path& dir,
                      const std::vector<std::pair<std::string, std::string>>& copies) {
  const fs::path folder = dir / "plugins";
  fs::create_directories(folder);
  for (const auto& [name, library] : copies)
    fs::copy_file(library, folder / (name + host::kPluginSuffix));
  return folder;
}

// The files a render left in its output folder.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

// The sanitizers' own handlers turn a crash into an exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kCrashed = "ended the process with exit code";
#else
constexpr const char* kCrashed = "crashed";
#endif

TEST(HostilePlugins, AFailureDuringTheRenderIsNamedWithLibraryModuleAndRequest) {
  REQUIRE_PLUGINS("hostileplugin");
  ASSERT_TRUE(fs::exists(plughostProgram())) << plughostProgram();
  const struct Case {
    const char* fault;
    const char* request;
    const char* what;
  } cases[] = {
    {"crash at open", "during a open request", kCrashed},
    {"crash in process", "during a process request", kCrashed},
    {"hang in process", "during a process request", "did not return within 1.5 s"},
#if !defined(_WIN32)
    // A DLL with its own C++ runtime cannot throw into the host: under
    // Windows the throw ends the process, as "exit in process" does.
    {"throw in process", "during a process request",
     "threw an exception: the hostile plug-in threw"},
#else
    {"throw in process", "during a process request", "ended the process"},
#endif
    {"exit in process", "during a process request", "ended the process with exit code 0"},
    {"crash in paint", "during a paint request", kCrashed},
  };
  const fs::path dir = scratch();
  const std::string library = fs::path(built::fixturePath("hostileplugin")).generic_string();
  const fs::path out = dir / "out";
  // The crash in process leaves a temporary file of the render's in `out`.
  setEnvironment("HOSTILE_PLUGIN_LEFTOVERS", out.string());
  for (const Case& c : cases) {
    fs::remove_all(out);
    fs::create_directories(out);
    writeFile(out / "keep.me", "not the render's");
    const std::string patch = writeFile(dir / "hostile.json", hostilePatch(c.fault));
    const double start = tool::secondsNow();
    const RunResult r =
        runProgram({"render", patch, "-q", "-o", out.generic_string(), "--timeout", "1.5"}, dir);
    const double took = tool::secondsNow() - start;
    EXPECT_EQ(r.status, 8) << c.fault << ": " << r.err;
    for (const std::string& m :
         {library, std::string("module \"bad\""), std::string(c.request), std::string(c.what)})
      EXPECT_NE(r.err.find(m), std::string::npos) << c.fault << ": " << m << " in " << r.err;
    EXPECT_LT(took, 30.0) << c.fault;
    const std::vector<std::string> left = filesIn(out);
    for (const std::string& name : left)
      EXPECT_EQ(name.find(".plughost-"), std::string::npos)
          << c.fault << ": a temporary file was left: " << name;
    // Nothing half-written, and nothing else of the folder's removed.
    EXPECT_EQ(left, std::vector<std::string>{"keep.me"}) << c.fault;
  }
  setEnvironment("HOSTILE_PLUGIN_LEFTOVERS", "");
}

// info and list run each library's code in a watched child as render does:
// one that crashes or hangs while it tells its identity is named, and list
// goes on with the files after it.
TEST(HostilePlugins, InfoAndListNameALibraryThatCrashesOrHangsAndListGoesOn) {
  REQUIRE_PLUGINS("hostileplugin", "tempoclock", "unisonosc");
  const fs::path dir = scratch();
  const fs::path folder = pluginFolder(dir, {{"a_good", host::pluginPath("tempoclock")},
                                             {"b_bad", built::fixturePath("hostileplugin")},
                                             {"c_good", host::pluginPath("unisonosc")}});
  const std::string suffix = host::kPluginSuffix;
  const std::string bad = (folder / ("b_bad" + suffix)).generic_string();
  const struct Case {
    const char* fault;
    const char* what;
  } cases[] = {
      {"crash", kCrashed},
      {"hang", "did not return within 1 s"},
  };
  for (const Case& c : cases) {
    setEnvironment("HOSTILE_PLUGIN_IDENTITY", c.fault);
    const RunResult listed = runProgram(
        {"list", "--json", "--timeout", "1", "--plugin-dir", folder.generic_string()}, dir);
    EXPECT_EQ(listed.status, 0) << c.fault << ": " << listed.err;
    nlohmann::json entries;
    try {
      entries = nlohmann::json::parse(listed.err.substr(listed.err.find('[')));
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.fault << ": " << e.what() << ": " << listed.err;
      continue;
    }
    ASSERT_GE(entries.size(), 3u) << listed.err;
    EXPECT_EQ(entries[0]["name"], "BPM Clock2") << c.fault;
    EXPECT_EQ(entries[1]["plugin"], "b_bad") << c.fault;
    EXPECT_NE(entries[1].value("error", "").find(c.what), std::string::npos) << entries[1].dump();
    EXPECT_EQ(entries[2]["name"], "Talvo Unison Osc") << c.fault;
    const RunResult info = runProgram({"info", "--timeout", "1", bad}, dir);
    EXPECT_EQ(info.status, 8) << c.fault << ": " << info.err;
    EXPECT_NE(info.err.find(bad + ": during a load request: " + c.what), std::string::npos)
        << c.fault << ": " << info.err;
  }
  setEnvironment("HOSTILE_PLUGIN_IDENTITY", "");
}

// A library that prints on the standard output as it loads, even a line
// that looks like one of list's own entries or info's description, changes
// no entry and no description: what it prints is passed on to the standard
// error, which keeps the standard output the report's alone.
TEST(HostilePlugins, WhatALibraryPrintsAsItLoadsChangesNoEntryOrDescription) {
  REQUIRE_PLUGINS("hostileplugin", "tempoclock", "unisonosc");
  const fs::path dir = scratch();
  // "-d_talks": a name that only the "--" before it keeps from being read as an option.
  const fs::path folder = pluginFolder(dir, {{"a_good", host::pluginPath("tempoclock")},
                                             {"b_talks", built::fixturePath("hostileplugin")},
                                             {"c_good", host::pluginPath("unisonosc")},
                                             {"-d_talks", built::fixturePath("hostileplugin")}});
  const std::string suffix = host::kPluginSuffix;
  const std::string talks = (folder / ("b_talks" + suffix)).generic_string();
  const std::string pluginDir = folder.generic_string();
  const char* lines[] = {
      "hello from the plug-in",
      R"({"plugin": "spoofed", "name": "I am not here", "file": "/etc/passwd"})",
      R"({"plugin": "spoofed", "name": 5, "file": "/etc/passwd", "frameworkVersion": "x"})",
      R"([{"file": "spoofed", "name": "I am not here"}])",
  };
  const std::vector<std::pair<std::string, std::string>> listed = {{"-d_talks", "Hostile"},
                                                                   {"a_good", "BPM Clock2"},
                                                                   {"b_talks", "Hostile"},
                                                                   {"c_good", "Talvo Unison Osc"}};
  for (const char* line : lines) {
    setEnvironment("HOSTILE_PLUGIN_PRINT", line);
    const RunResult list = runProgram({"list", "--json", "--plugin-dir", pluginDir}, dir, true);
    EXPECT_EQ(list.status, 0) << line << ": " << list.err;
    EXPECT_NE(list.err.find(line), std::string::npos) << line << ": " << list.err;
    const nlohmann::json entries = nlohmann::json::parse(list.out, nullptr, false);
    ASSERT_TRUE(entries.is_array()) << line << ": " << list.out;
    std::vector<std::pair<std::string, std::string>> inFolder;
    for (const nlohmann::json& e : entries) {
      EXPECT_NE(e.value("plugin", ""), "spoofed") << line;
      if (e.value("folder", "") == pluginDir)
        inFolder.emplace_back(e.value("plugin", ""), e.value("name", "(none)"));
    }
    EXPECT_EQ(inFolder, listed) << line << ": " << list.out;

    const RunResult table = runProgram({"list", "--plugin-dir", pluginDir}, dir, true);
    EXPECT_EQ(table.status, 0) << line << ": " << table.err;
    EXPECT_NE(table.out.find("  b_talks   Hostile"), std::string::npos)
        << line << ": " << table.out;
    EXPECT_EQ(table.out.find("spoofed"), std::string::npos) << line << ": " << table.out;

    const RunResult info = runProgram({"info", "--json", talks}, dir, true);
    EXPECT_EQ(info.status, 0) << line << ": " << info.err;
    EXPECT_NE(info.err.find(line), std::string::npos) << line << ": " << info.err;
    const nlohmann::json described = nlohmann::json::parse(info.out, nullptr, false);
    ASSERT_TRUE(described.is_array() && described.size() == 1) << line << ": " << info.out;
    EXPECT_EQ(described[0].value("name", ""), "Hostile") << line;

    const RunResult infoTable = runProgram(
        {"info", "--plugin-dir", pluginDir, "--timeout", "10", "--", "-d_talks"}, dir, true);
    EXPECT_EQ(infoTable.status, 0) << line << ": " << infoTable.err;
    EXPECT_NE(infoTable.out.find("  name          Hostile"), std::string::npos)
        << line << ": " << infoTable.out;
    EXPECT_EQ(infoTable.out.find(line), std::string::npos) << line << ": " << infoTable.out;
  }
  setEnvironment("HOSTILE_PLUGIN_PRINT", "");
}

// validate's checks run the library in children that share validate's
// streams: what it prints goes to the standard error there too, and the
// JSON report on the standard output stays JSON.
TEST(HostilePlugins, WhatALibraryPrintsInACheckLeavesValidatesReportAlone) {
  REQUIRE_PLUGINS("hostileplugin");
  const fs::path dir = scratch();
  const std::string line = R"({"plugin": "spoofed"})";
  setEnvironment("HOSTILE_PLUGIN_PRINT", line);
  const RunResult r = runProgram(
      {"validate", "--json", "--only", "abi.exports", fixture("hostileplugin")}, dir, true);
  setEnvironment("HOSTILE_PLUGIN_PRINT", "");
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << r.out;
  EXPECT_EQ(report.value("exitCode", -1), r.status) << r.out;
  EXPECT_EQ(report["libraries"].size(), 1u) << r.out;
}

// Without a watched child (no temporary file for it, say), the work runs in
// plughost's own process and says that it has no watchdog. (A render's
// watch slot has other places to go: see the next test.)
TEST(HostilePlugins, AWatchedChildThatCannotStartIsNotedAndTheWorkRunsHere) {
  REQUIRE_PLUGINS("hostileplugin");
  const fs::path dir = scratch();
  const char* kTemporaryFolders[] = {"TMPDIR", "TMP", "TEMP"};
  for (const char* name : kTemporaryFolders)
    setEnvironment(name, (dir / "no such folder").string());
  const struct Case {
    std::vector<std::string> args;
    const char* work;
  } cases[] = {
      {{"info", fixture("hostileplugin")}, "info"},
      {{"list"}, "list"},
  };
  std::vector<RunResult> results;
  for (const Case& c : cases) results.push_back(runProgram(c.args, dir));
  for (const char* name : kTemporaryFolders) setEnvironment(name, "");
  for (size_t k = 0; k < results.size(); ++k) {
    EXPECT_EQ(results[k].status, 0) << cases[k].work << ": " << results[k].err;
    EXPECT_NE(results[k].err.find(std::string("plughost: note: cannot start the watched ") +
                                  cases[k].work + " process ("),
              std::string::npos)
        << results[k].err;
    EXPECT_NE(results[k].err.find("without its watchdog"), std::string::npos) << results[k].err;
  }
}

// A temporary folder that cannot be used (a stale TMPDIR) does not cost the
// render its watchdog: the watch slot goes to the system's /tmp or, on
// Windows, into the output folder, hidden and removed with the render.
TEST(HostilePlugins, AnUnusableTemporaryFolderLeavesTheRenderItsWatchdog) {
  REQUIRE_PLUGINS("hostileplugin");
  const fs::path dir = scratch();
  const fs::path out = dir / "out";
  fs::create_directories(out);
  writeFile(out / "keep.me", "not the render's");
  const std::string patch = writeFile(dir / "hostile.json", hostilePatch("crash in process"));
  const char* kTemporaryFolders[] = {"TMPDIR", "TMP", "TEMP"};
  for (const char* name : kTemporaryFolders)
    setEnvironment(name, (dir / "no such folder").string());
  const RunResult r = runProgram({"render", patch, "-q", "-o", out.generic_string()}, dir);
  for (const char* name : kTemporaryFolders) setEnvironment(name, "");
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_NE(r.err.find("during a process request: " + std::string(kCrashed)), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("without its watchdog"), std::string::npos) << r.err;
  EXPECT_EQ(filesIn(out), std::vector<std::string>{"keep.me"});
}

// A plug-in that kills the process watching it (or the process group they
// share) is refused: the watcher lives to give its report.
TEST(HostilePlugins, APlugInCannotKillTheProcessThatWatchesIt) {
  REQUIRE_PLUGINS("hostileplugin");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "fine.json", hostilePatch("none"));
  const struct Case {
    const char* kill;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
    {"parent", {"render", patch, "-q", "-o", (dir / "out").generic_string()}, "wrote "},
#if !defined(_WIN32)
    {"group", {"render", patch, "-q", "-o", (dir / "out").generic_string()}, "wrote "},
#endif
    {"parent",
     // A fixed seed: the fixture's Fault pin takes the checks' random values, and
     // some of them hang (a timeout each) or crash.
     {"validate", "--seed", "20240611", "--only", "processing.block-split",
      fixture("hostileplugin")},
     " passed, "},
  };
#if defined(_WIN32)
  // An inheritable handle to this test program: no child below it may get it.
  HANDLE self = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                              PROCESS_ALL_ACCESS, TRUE, 0));
#endif
  for (const Case& c : cases) {
    setEnvironment("HOSTILE_PLUGIN_KILL_PARENT", c.kill);
    const RunResult r = runProgram(c.args, dir);
    setEnvironment("HOSTILE_PLUGIN_KILL_PARENT", "");
    // Not ended by the plug-in (which SIGKILL gives as no exit code): done,
    // or for validate its report of what the checks found.
    EXPECT_TRUE(r.status == 0 || (c.args[0] == "validate" && r.status == 1))
        << c.args[0] << " " << c.kill << ": status " << r.status << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << " " << c.kill << ": " << r.err;
  }
#if defined(_WIN32)
  CloseHandle(self);
#endif
}

TEST(HostilePlugins, APlugInThatBehavesRendersAsBeforeInItsChild) {
  REQUIRE_PLUGINS("hostileplugin");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "fine.json", hostilePatch("none"));
  const RunResult r =
      runProgram({"render", patch, "-q", "-o", (dir / "out").generic_string()}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // The line about the written file is expected even though -q was given.
  EXPECT_NE(r.err.find("wrote "), std::string::npos) << r.err;
  const auto wav = plughost::readWav((dir / "out" / "out.wav").generic_string());
  ASSERT_TRUE(wav);
  // The patch asks for 0.5 s; at 44100 frames a second that is 22050.
  ASSERT_EQ(wav->frames(), 22050u);
  // 1 throughout: every call with a plug the host never gave out got 0.
  for (float v : wav->samples[0]) ASSERT_EQ(v, 1.0f);
}

// Loads the plug-in into this process twice, once with the host's callback and once behind the
// validator's, because both have to refuse the strange plugs. Pin 1 is the plug-in's output. Its
// level never returns to 1 after a wrong answer, so a failure during open still shows in the block
// processed later, and one sample is enough to see it.
TEST(HostilePlugins, UnknownAndNullPlugsGetZeroFromTheHostAndFromValidatesHost) {
  REQUIRE_PLUGINS("hostileplugin");
  const std::string path = built::fixturePath("hostileplugin");
  const auto lib = host::PluginLibrary::load(path);
  {
    // The block closes this instance before the guarded library is put around the same loaded
    // plug-in.
    host::AudioInstance inst(*lib);
    inst.open();
    inst.processBlock(64);
    EXPECT_EQ(inst.buffer(1)[0], 1.0f);
  }
  validate::GuardedLibrary guarded(*lib, path);
  host::AudioInstance inst(guarded.library());
  inst.open();
  inst.processBlock(64);
  EXPECT_EQ(inst.buffer(1)[0], 1.0f);
}

TEST(HostilePlugins, AThrowInTheHostsOwnProcessIsAPluginFailure) {
#if defined(_WIN32)
  // GTEST_SKIP returns from the test, so nothing below runs under Windows, though it is still
  // compiled.
  GTEST_SKIP() << "a DLL with its own C++ runtime cannot throw into the host";
#endif
  REQUIRE_PLUGINS("hostileplugin");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "throw.json", hostilePatch("throw in process"));
  const RunResult r = runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string()});
  // The same status 8 as when the render is isolated, so a caller can't tell from the status which
  // way the plug-in was run.
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_NE(r.err.find("module \"bad\": during a process request: threw an exception"),
            std::string::npos)
      << r.err;
}

// ------------------------------------------------------------ library files

// A small 32-bit DLL image: one section at 0x1000 (file offset 0x200) with
// an export directory naming two functions and an import directory naming
// KERNEL32.dll.
constexpr size_t kExportDirectory = 0x200, kNamePointers = 0x240, kImportDirectory = 0x300;
// The optional header starts at 0x58 and the PE32 data directories 96 bytes into it, so the export
// entry is at 0xB8. Entries are 8 bytes, address then size, which puts the import entry at +8.
constexpr size_t kExportRvaField = 0x58 + 96;

// Addresses stored in the image are relative to the loaded module, while the put and text calls
// take file offsets. With the one section, offset = address - 0x1000 + 0x200: the name at address
// 0x1060 is written at 0x260, and the import directory at 0x1100 is at 0x300. Move one and the
// other has to follow.
std::vector<unsigned char> smallDll() {
  std::vector<unsigned char> b(0x400, 0);
  // Copies in the machine's own byte order, which matches the format's little-endian fields on the
  // platforms that run this. `at` is not checked against the 0x400 bytes of the image.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
  auto text = [&](size_t at, const char* s) { std::memcpy(&b[at], s, std::strlen(s) + 1); };
  b[0] = 'M', b[1] = 'Z';
  put32(0x3C, 0x40);
  // Writes three bytes, "PE" and its terminator; the fourth byte of the signature is already zero
  // from the fill.
  text(0x40, "PE");
  put16(0x44, 0x14C);    // i386
  put16(0x46, 1);        // one section
  put16(0x54, 0xE0);     // optional header size
  put16(0x56, 0x2102);   // DLL
  put16(0x58, 0x10B);    // PE32
  put32(0x58 + 92, 16);  // data directories
  put32(kExportRvaField, 0x1000);
  put32(kExportRvaField + 4, 0x100);
  put32(kExportRvaField + 8, 0x1100);
  // 0x28 is 40 bytes, two import descriptors of 20: KERNEL32.dll's and the all-zero one that ends
  // the list, left as the vector was filled.
  put32(kExportRvaField + 12, 0x28);
  // The section table follows the optional header directly: 0x58 + 0xE0 = 0x138. Its single
  // 40-byte entry ends at 0x160, which is why a cut at 0x140 falls inside it.
  const size_t section = 0x58 + 0xE0;
  text(section, ".edata");
  put32(section + 8, 0x200);    // virtual size
  put32(section + 12, 0x1000);  // virtual address
  put32(section + 16, 0x200);   // raw size
  put32(section + 20, 0x200);   // raw offset
  // Number of names, then at +32 the address of their pointer table: 0x1040, which is
  // kNamePointers (0x240) in the file.
  put32(kExportDirectory + 24, 2);
  put32(kExportDirectory + 32, 0x1040);
  put32(kNamePointers, 0x1060);
  put32(kNamePointers + 4, 0x1080);
  text(0x260, "getModuleProperties");
  text(0x280, "makeModule");
  put32(kImportDirectory + 12, 0x1180);
  text(0x380, "KERNEL32.dll");
  return b;
}

// Takes the image by value, so the caller's copy stays intact and can serve for the next
// corruption.
std::vector<unsigned char> with32(std::vector<unsigned char> b, size_t at, uint32_t v) {
  std::memcpy(&b[at], &v, 4);
  return b;
}

// Shortens only if `size` is below the current length; a larger one would pad with zeros.
std::vector<unsigned char> cut(std::vector<unsigned char> b, size_t size) {
  b.resize(size);
  return b;
}

void writeBytes(const fs::path& path, const std::vector<unsigned char>& b) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // anything opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<unsigned char> readBytes(const fs::path& path) {
  const std::string s = readFile(path);
  return std::vector<unsigned char>(s.begin(), s.end());
}

// One damaged file: `what` labels it in failure messages, `reason` is a piece of the text the
// reader must give for refusing it.
struct CorruptImage {
  const char* what;
  std::vector<unsigned char> bytes;
  const char* reason;
};

// Four names that are all one name of 280 characters: more name bytes than
// the file has.
std::vector<unsigned char> sameLongName(std::vector<unsigned char> b) {
  if (b.size() < 0x260 + 281) return b;  // not the small DLL these offsets are for
  std::memset(&b[0x260], 'x', 280);
  b[0x260 + 280] = 0;
  b = with32(b, kExportDirectory + 24, 4);
  for (size_t k = 0; k < 4; ++k) b = with32(b, kNamePointers + 4 * k, 0x1060);
  return b;
}

// Each entry but the shared long name changes a single field or length of the intact image, so the
// reason can only come from that. 1000 names need 4000 bytes of pointers in a 1024-byte file; an
// import directory at 0x11F0 has 16 bytes left, less than one 20-byte descriptor; a cut at 0x300
// removes half of a section whose data runs to 0x400.
std::vector<CorruptImage> corruptDlls() {
  const std::vector<unsigned char> dll = smallDll();
  return {
      {"export directory far outside", with32(dll, kExportRvaField, 0x7FFFFFF0),
       "export directory: it lies outside"},
      {"2^31 export names", with32(dll, kExportDirectory + 24, 0x7FFFFFFF),
       "claims 2147483647 names"},
      {"more names than the file holds", with32(dll, kExportDirectory + 24, 1000),
       "1000 names do not fit"},
      {"a name outside the file", with32(dll, kNamePointers + 4, 0x7FFFFFFF),
       "export name 2 lies outside"},
      {"every name the same long one", sameLongName(dll), "names overlap"},
      {"an import name outside the file", with32(dll, kImportDirectory + 12, 0x90000000),
       "DLL name 1 lies outside"},
      {"import descriptors to the end", with32(dll, kExportRvaField + 8, 0x11F0),
       "import directory: it runs past"},
      {"section cut short", cut(dll, 0x300), "truncated: section 1"},
      {"section table cut short", cut(dll, 0x140), "truncated: the section table"},
      {"PE header cut short", cut(dll, 0x48), "truncated: the PE header"},
      {"no MZ", with32(dll, 0, 0), "not a PE image"},
  };
}

TEST(LibraryFiles, PeTablesAreReadOnlyWhereTheFileHoldsThem) {
  std::string why;
  // The intact image has to be read first: if it were refused too, the refusals below would prove
  // nothing about the damage.
  const auto tables = host::readPeTables(smallDll(), &why);
  ASSERT_TRUE(tables) << why;
  EXPECT_EQ(tables->exports, (std::vector<std::string>{"getModuleProperties", "makeModule"}));
  EXPECT_EQ(tables->imports, (std::vector<std::string>{"KERNEL32.dll"}));
  for (const CorruptImage& c : corruptDlls()) {
    // Cleared so that a reason left from the previous image can't satisfy this one.
    why.clear();
    EXPECT_FALSE(host::readPeTables(c.bytes, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

TEST(LibraryFiles, InfoRefusesTruncatedCorruptAndNonLibraryFilesWithTheReason) {
  REQUIRE_PLUGINS("fixture2230");
  const fs::path dir = scratch();
  const std::string suffix = host::kPluginSuffix;
  const std::vector<unsigned char> real = readBytes(built::fixturePath("fixture2230"));
  std::vector<CorruptImage> cases = {
      {"the first page of a library", cut(real, 4096), "truncated"},
      {"the first 100 bytes", cut(real, 100), "truncated"},
      {"an empty file", {}, "not a"},
      {"a text file", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a"},
  };
#if defined(_WIN32)
  for (CorruptImage& c : corruptDlls()) cases.push_back(std::move(c));
#else
  // This image is well formed, so the refusal has to rest on its being for another platform and
  // not on damage.
  cases.push_back({"a DLL", smallDll(), "is a Windows DLL: use the windows build"});
#endif
  int k = 0;
  std::vector<std::string> validateArgs{"validate", "--only", "abi.load"};
  for (const CorruptImage& c : cases) {
    // Numbered names keep every file on disk, because the validator run after the loop gets them
    // all in one command.
    const fs::path file = dir / ("bad" + std::to_string(k++) + suffix);
    writeBytes(file, c.bytes);
    const RunResult r = runPlughost({"info", file.generic_string()});
    EXPECT_EQ(r.status, 3) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(file.generic_string()), std::string::npos) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    validateArgs.push_back(file.string());
  }
  // The validator loads each in a child of its own: refused there with the
  // same reasons, and "could not be loaded" is its status.
  const RunResult validated = runProgram(validateArgs, dir);
  EXPECT_EQ(validated.status, 3) << validated.err;
  for (const CorruptImage& c : cases)
    EXPECT_NE(validated.err.find(c.reason), std::string::npos) << c.what;
  // Carries the plug-in suffix, so that its name alone gives no ground to refuse it.
  const fs::path folder = dir / ("folder" + suffix);
  fs::create_directories(folder);
  const RunResult r = runPlughost({"info", folder.generic_string()});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find(folder.generic_string()), std::string::npos) << r.err;
#if !defined(_WIN32)  // the Windows build does not find a folder as a file at all
  EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
#endif
}

// `count` matrix editors; `wires` joins them, "a.Matrix Values" style.
std::string editorsPatch(int count, const std::string& wires, const std::string& actions = "") {
  // `wires` and `actions` are ready JSON objects separated by commas, pasted inside their
  // brackets; an empty string gives an empty list. Modules are named e0, e1 and so on, the names
  // valueWire uses, so its numbers have to stay below `count`.
  std::string modules;
  for (int k = 0; k < count; ++k)
    modules += std::string(k ? ", " : "") + R"({"name": "e)" + std::to_string(k) +
               R"(", "library": "editor"})";
  return R"({"libraries": {"editor": "matrixpanel"}, "modules": [)" + modules + R"(], "wires": [)" +
         wires + R"(], "actions": [)" + actions +
         R"(], "transport": {"length": 0.05}, "outputs": {"panels": {}}})";
}

std::string valueWire(int from, int to) {
  return R"({"from": "e)" + std::to_string(from) + R"(.Matrix Values", "to": "e)" +
         std::to_string(to) + R"(.Matrix Value Store"})";
}

// `path` points at the wire that closes the loop, counted from zero. In the last case wires 0 to 2
// form the chain e0, e1, e2, e3 and wire 3 leads back to e1, so "/wires/3" is named, and e0, which
// only feeds the loop, is not part of it.
TEST(PanelWireLoops, AreRefusedAtLoadNamingTheModulesOfTheLoop) {
  REQUIRE_PLUGINS("matrixpanel");
  const struct Case {
    const char* what;
    int editors;
    std::string wires;
    const char* path;
    const char* loop;
  } cases[] = {
      {"a panel into itself", 1, valueWire(0, 0), "/wires/0", R"("e0" -> "e0")"},
      {"two panels", 2, valueWire(0, 1) + ", " + valueWire(1, 0), "/wires/1",
       R"("e0" -> "e1" -> "e0")"},
      {"three panels after a chain", 4,
       valueWire(0, 1) + ", " + valueWire(1, 2) + ", " + valueWire(2, 3) + ", " + valueWire(3, 1),
       "/wires/3", R"("e1" -> "e2" -> "e3" -> "e1")"},
  };
  const fs::path dir = scratch();
  for (const Case& c : cases) {
    const std::string file = writeFile(dir / "loop.json", editorsPatch(c.editors, c.wires));
    const RunResult r = runPlughost({"render", file, "-q", "-o", (dir / "out").generic_string()});
    EXPECT_EQ(r.status, 5) << c.what << ": " << r.err;
    for (const std::string& m : {file, std::string(c.path), std::string("loop: ") + c.loop})
      EXPECT_NE(r.err.find(m), std::string::npos) << c.what << ": " << r.err;
    // The patch is refused before any output is started, so not even the folder exists.
    EXPECT_FALSE(fs::exists(dir / "out")) << c.what;
  }
}

TEST(PanelWireLoops, AChainDeeperThanTheBoundStopsThereWithANote) {
  REQUIRE_PLUGINS("matrixpanel");
  // Each editor's store is fed by the one before: a drag on the first is
  // carried on to the next from inside the call that made it, and so on.
  const char* drag =
      R"({"at": 0, "module": "e0", "drag": {"source": 1, "target": 1, "pixels": 2}})";
  // 40 editors make 39 wires, more than the 32 nested deliveries allowed; the 20 of the second
  // patch make 19 and stay below it.
  const int editors = 40;
  std::string wires;
  for (int k = 0; k + 1 < editors; ++k) wires += std::string(k ? ", " : "") + valueWire(k, k + 1);
  const fs::path dir = scratch();
  const std::string file = writeFile(dir / "chain.json", editorsPatch(editors, wires, drag));
  const RunResult r = runPlughost({"render", file, "-q", "-o", (dir / "out").generic_string()});
  // Reaching the bound is reported but is no failure: the render still finishes with status 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("32 wire deliveries deep"), std::string::npos) << r.err;

  // A chain within the bound is carried to its end without a note.
  wires.clear();
  for (int k = 0; k + 1 < 20; ++k) wires += std::string(k ? ", " : "") + valueWire(k, k + 1);
  const std::string shortChain = writeFile(dir / "short.json", editorsPatch(20, wires, drag));
  const RunResult ok =
      runPlughost({"render", shortChain, "-q", "-o", (dir / "out").generic_string()});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err.find("deep"), std::string::npos) << ok.err;
}

}  // namespace
