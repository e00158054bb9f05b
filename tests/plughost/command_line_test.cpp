// The command line as a user meets it: the version, the usage line, one
// message prefix, "did you mean", a JSON error's place given once, and the
// kind of a file that is not a plug-in of this build.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plughost/commands/cli.h"
#include "plughost/patch/patch.h"
#include "plughost/patch/suggestion.h"
#include "tool/version.h"
#include "tests/plughost/plughost_run.h"
#include "host/plugin_lookup.h"
#include "validate/hooks.h"

using namespace plughost_test;

namespace {
// The search resumes one character after the start of a hit, not after its end, so overlapping
// hits count: "aa" occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
}  // namespace

TEST(CommandLine, VersionIsPrintedAndIsZeroExit) {
  const RunResult r = runPlughost({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("plughost ") + tool::kVersion + "\n");
}

TEST(CommandLine, TheUsageLineSaysPlughostHoweverItWasStarted) {
  for (const char* self : {"plughost", "/work/build/native/bin/plughost",
                           R"(Z:\work\build\windows\bin\plughost.exe)"}) {
    const char* argv[] = {self, "--help"};
    std::ostringstream out, err;
    EXPECT_EQ(plughost::runCommandLine(2, argv, out, err), 0);
    EXPECT_NE(out.str().find("Usage: plughost [OPTIONS] SUBCOMMAND"), std::string::npos)
        << out.str();
    // A path in argv[0] must not reach the help text. The plain name does belong there, so for it
    // the check looks for "Usage: /" instead.
    EXPECT_EQ(out.str().find(self == std::string("plughost") ? "Usage: /" : self),
              std::string::npos)
        << out.str();
  }
}

TEST(CommandLine, EveryErrorBeginsWithThePrefixAndExitsByItsCause) {
  const fs::path dir = scratch();
  // The modules array is opened and then closed by a brace, so the JSON itself is broken and the
  // render case below ends with status 4. none.json is not written at all and gets the same
  // status.
  const std::string bad =
      writeFile(dir / "bad1.json", R"({"libraries": {"a": "tempoclock"}, "modules": [}])");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Status 2 is for a command line that cannot be understood, 3 for a plug-in that is not found, 4
  // for a patch that cannot be read. Suggestions are expected for mistyped commands as well as for
  // options.
  const std::vector<Case> cases = {
      {{}, 2, "plughost: A subcommand is required"},
      {{"rendr", "x.json"}, 2, "plughost: no command \"rendr\"; did you mean \"render\"?"},
      {{"infos"}, 2, "did you mean \"info\"?"},
      {{"render"}, 2, "plughost: patch is required\nRun plughost render --help"},
      {{"info", "--bogus", "x"}, 2, "plughost: The following argument was not expected: --bogus\n"},
      {{"info", "--jsn", "x"}, 2, "not expected: --jsn; did you mean \"--json\"?"},
      {{"render", "x.json", "--sample-rat", "4"},
       2,
       "--sample-rat; did you mean \"--sample-rate\"?"},
      {{"info", "tempoclok"}, 3, "plughost: no plug-in \"tempoclok\" (looked for "},
      {{"render", (dir / "none.json").generic_string()}, 4, "plughost: "},
      {{"render", bad}, 4, "plughost: "},
  };
  for (const Case& c : cases) {
    const RunResult r = runPlughost(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind with position 0 can match at the start of the text alone, so this is a begins-with
    // check: the prefix must come first, not just somewhere.
    EXPECT_EQ(r.err.rfind("plughost: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(CommandLine, AJsonErrorGivesItsPlaceOnce) {
  const fs::path dir = scratch();
  // Column 47 is the second of the two commas, counted from 1: the bracket opens at 41, the 2
  // stands at 45 and its own comma at 46.
  const std::string bad =
      writeFile(dir / "bad1.json", R"({"libraries": {"a": "tempoclock"}, "x": [1, 2,, 3]})");
  const RunResult r = runPlughost({"render", bad});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find(bad + ": line 1, column 47: malformed JSON: syntax error"),
            std::string::npos)
      << r.err;
  // The place is already in the text checked above. A second "column", or the words "parse error",
  // would mean that the parser's own message was passed on beside it.
  EXPECT_EQ(occurrences(r.err, "column"), 1u) << r.err;
  EXPECT_EQ(r.err.find("parse error"), std::string::npos) << r.err;
}

TEST(CommandLine, AMistypedNameGetsTheNearestRealOne) {
  REQUIRE_PLUGINS("tempoclock", "unisonosc");
  struct Case {
    const char* patch;
    const char* says;
  };
  // The cases take one kind of name each: library alias, module in a signal, pin, list label,
  // plug-in. "pulse" is refused although it differs from "Pulse" by case alone, so labels are
  // matched exactly while the suggestion ignores case.
  const std::vector<Case> cases = {
      {R"({"libraries": {"osc": "unisonosc"}, "modules": [{"name": "osc", "library": "oscs"}]})",
       "no library \"oscs\" in /libraries; did you mean \"osc\"?"},
      {R"({"libraries": {"osc": "unisonosc"}, "modules": [{"name": "osc", "library": "osc"}],
           "outputs": {"wav": [{"file": "a.wav", "signals": ["os.Output"]}]}})",
       "no module named \"os\" in /modules; did you mean \"osc\"?"},
      {R"({"libraries": {"osc": "unisonosc"}, "modules": [{"name": "osc", "library": "osc", "pins": {"Pich": 4}}]})",
       "has no pin \"Pich\"; did you mean \"Pitch\"?"},
      {R"({"libraries": {"osc": "unisonosc"}, "modules": [{"name": "osc", "library": "osc", "pins": {"Waveform": "pulse"}}]})",
       "unknown list label \"pulse\"; pin \"Waveform\" takes one of \"Saw\", \"Ramp\", \"Pulse\"; did you mean \"Pulse\"?"},
      {R"({"libraries": {"c": "tempoclok"}, "modules": []})", "did you mean \"tempoclock\"?"},
  };
  const fs::path dir = scratch();
  for (const Case& c : cases) {
    const RunResult r = runPlughost(
        {"render", writeFile(dir / "typo.json", c.patch), "-q", "-o", dir.generic_string()});
    // The table mixes faults in the patch with a plug-in that cannot be found, so no single status
    // is expected.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(Suggestion, OnlyANearNameIsSuggested) {
  const std::vector<std::string> names = {"render", "info", "list", "validate"};
  // Case does not count against a name: RENDER finds render. One dropped letter still matches, as
  // in lst, but x and play are too far from the four names, and informational is refused although
  // it begins with info.
  const std::vector<std::pair<const char*, const char*>> cases = {{"rendr", "render"},
                                                                  {"RENDER", "render"},
                                                                  {"valdate", "validate"},
                                                                  {"lst", "list"},
                                                                  {"x", ""},
                                                                  {"play", ""},
                                                                  {"", ""},
                                                                  {"informational", ""}};
  for (const auto& [given, want] : cases)
    EXPECT_EQ(plughost::closestName(given, names), want) << given;
  // "Source 17" becomes "Source 1" by dropping a character and "Source 16" by changing one. Both
  // are one edit away, and the expected answer is the one listed first.
  EXPECT_EQ(plughost::closestName("Source 17", {"Source 1", "Source 16", "Target 17"}), "Source 1");
  // The text brings its own leading "; ", so a message can append it as it stands. With no near
  // name it is empty and the message stays unchanged.
  EXPECT_EQ(plughost::didYouMean("Pich", {"Pitch"}), "; did you mean \"Pitch\"?");
  EXPECT_EQ(plughost::didYouMean("Volume", {"Pitch"}), "");
}

TEST(CommandLine, ALibraryOfTheOtherBuildOrOfNoKindIsNamedAsSuch) {
  const fs::path dir = scratch();
  // The length is given because the literal holds a zero byte, at which the string would otherwise
  // end. The 200 zero bytes after it make the file longer but not loadable.
  const std::string dll =
      writeFile(dir / "other.dll", std::string("MZ\x90\0", 4) + std::string(200, '\0'));
  // The octal escape ends after three digits. A hex escape would run on into the E, which is a hex
  // digit too.
  const std::string so =
      writeFile(dir / "other.so", std::string("\177ELF", 4) + std::string(200, '\0'));
  const std::string text = writeFile(dir / "README.md", "# not a library\n");
#if defined(_WIN32)
  const RunResult other = runPlughost({"info", so});
  EXPECT_NE(other.err.find(so + " is a Linux shared library: use the native build"),
            std::string::npos)
      << other.err;
  // A DLL the system cannot load: the system's reason, its placeholder filled.
  const RunResult broken = runPlughost({"info", dll});
  EXPECT_EQ(broken.status, 3);
  EXPECT_EQ(broken.err.find("%1"), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find("cannot load " + dll), std::string::npos) << broken.err;
#else
  const RunResult other = runPlughost({"info", dll});
  EXPECT_NE(other.err.find(dll + " is a Windows DLL: use the windows build"), std::string::npos)
      << other.err;
#endif
  EXPECT_EQ(other.status, 3);
  const RunResult none = runPlughost({"info", text});
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.err.find("cannot load " + text + ": not a"), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find("%1"), std::string::npos) << none.err;
}

// validate's report is checked by running the program (its checks run in
// children of the program itself): see CMakeLists.txt.
TEST(CommandLine, TheVersionIsInInfosReport) {
  REQUIRE_PLUGINS("fixture2230");
  const RunResult info = runPlughost({"info", "--json", fixture("fixture2230")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(plughost::Json::parse(info.out)[0]["plughostVersion"], tool::kVersion);
}

#if !defined(_WIN32)
// This program links the command line but not the functions validate's
// checks watch (only plughost and the validator's tests define malloc and
// the rest): watching must refuse, so that a check would skip rather than
// find a library clean because nothing was seen.
TEST(CommandLine, WatchingRefusesWhereTheWatchedFunctionsAreNotDefined) {
  std::string why;
  EXPECT_FALSE(validate::hooks::install(host::pluginPath("fixture2230"), &why));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_NE(why.find("does not define the allocation, lock and sleep functions"), std::string::npos)
      << why;
#endif
  validate::hooks::clearEvents();
  validate::hooks::setArmed(true);
  void* volatile block = std::malloc(64);  // volatile: kept, not folded away
  validate::hooks::setArmed(false);
  std::free(block);
  EXPECT_EQ(validate::hooks::eventCount(), 0);
}
#endif

TEST(CommandLine, LookupsSayWhereTheyLooked) {
  // validate's lookup failure is looked for in standard output, info's in standard error.
  const RunResult validate = runPlughost({"validate", "nosuch"});
  EXPECT_EQ(validate.status, 3);
  EXPECT_NE(
      validate.out.find(
          "plughost: nosuch: no library found (looked for a file or folder nosuch, and the plug-in " +
          host::pluginPath("nosuch") + ")"),
      std::string::npos)
      << validate.out;
  const fs::path dir = scratch();
  const RunResult info = runPlughost({"info", "--plugin-dir", dir.generic_string(), "nosuch"});
  EXPECT_EQ(info.status, 3);
  EXPECT_NE(info.err.find("plughost: no plug-in \"nosuch\" (looked for " + dir.generic_string() +
                          "/nosuch"),
            std::string::npos)
      << info.err;
  EXPECT_NE(info.err.find(host::pluginPath("nosuch")), std::string::npos) << info.err;
}

// info and validate look for a plug-in name in the same places, in the same
// order, and name them alike; a folder where a plug-in file would be stops
// both.
TEST(CommandLine, InfoAndValidateLookForANameInTheSamePlaces) {
  const fs::path dir = scratch();
  const std::string a = (dir / "a").generic_string(), b = (dir / "b").generic_string();
  const std::string suffix = host::kPluginSuffix;
  // A folder that carries a plug-in's full file name, placed in a and not in b.
  fs::create_directories(a + "/infolder" + suffix);
  fs::create_directories(b);
  struct Case {
    std::vector<std::string> dirs;
    std::string name;
    std::string tried;  // the places named, or "" where the search stops at a folder
    std::string fault;
  };
  // Folders are tried in the order given and the usual place comes last. In the last case b has no
  // infolder, so the search goes on to a, meets the folder and stops there with a fault instead of
  // trying the usual place.
  const std::vector<Case> cases = {
      {{}, "nosuch", host::pluginPath("nosuch"), ""},
      {{a}, "nosuch", a + "/nosuch" + suffix + ", " + host::pluginPath("nosuch"), ""},
      {{b, a},
       "nosuch",
       b + "/nosuch" + suffix + ", " + a + "/nosuch" + suffix + ", " + host::pluginPath("nosuch"),
       ""},
      {{b, a},
       "infolder",
       "",
       "cannot load " + a + "/infolder" + suffix + ": is not a regular file (a folder)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> info = {"info"}, validate = {"validate"};
    for (const std::string& d : c.dirs) {
      info.insert(info.end(), {"--plugin-dir", d});
      validate.insert(validate.end(), {"--plugin-dir", d});
    }
    info.push_back(c.name);
    validate.push_back(c.name);
    const RunResult byInfo = runPlughost(info), byValidate = runPlughost(validate);
    EXPECT_EQ(byInfo.status, 3) << c.name;
    EXPECT_EQ(byValidate.status, 3) << c.name;
    if (c.tried.empty()) {
      EXPECT_NE(byInfo.err.find("plughost: " + c.fault + "\n"), std::string::npos) << byInfo.err;
      EXPECT_NE(byValidate.out.find("plughost: " + c.name + ": " + c.fault + "\n"),
                std::string::npos)
          << byValidate.out;
    } else {
      // The closing parenthesis is part of the text looked for, so one more place at the end of
      // the list would fail the check, as would another order.
      EXPECT_NE(byInfo.err.find("(looked for " + c.tried + ")"), std::string::npos) << byInfo.err;
      EXPECT_NE(byValidate.out.find("and the plug-in " + c.tried + ")"), std::string::npos)
          << byValidate.out;
    }
  }
}
