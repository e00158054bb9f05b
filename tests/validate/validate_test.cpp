// The validator passes a well-behaved plug-in, fails each fault of the faulty
// plug-ins in the check that names it, and keeps its promises about exit
// codes, reports and reproduction. This program is also the validator's
// child: every check it starts runs in a copy of it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/plugin_library.h"
#include "plughost/commands/validate_values.h"
#include "tests/built_plugins.h"
#include "validate/binary_image.h"
#include "validate/check.h"
#include "tool/child_process.h"
#include "tool/temporary_file.h"
#include "validate/user_paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#include "validate/validate.h"

namespace {

using tool::exitCode;
using tool::ExitStatus;

// What one run leaves for a test to look at: its exit code and the two text streams, kept apart
// because a JSON report must be parsed without other text around it. The code starts at -1 and is
// replaced when the run returns.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs the validator inside this process and catches what it prints. With o.json set, out holds
// the JSON report and the summary and error texts are found in err; otherwise the report lines and
// the summary are in out.
Outcome validateWith(validate::Options o) {
  std::ostringstream out, err;
  Outcome r;
  r.code = validate::runValidate(o, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Options for one fixture, named without folder or suffix. An empty only leaves the choice of
// checks to the default level. Tests that need a library from elsewhere call this for the seed and
// the checks and then replace libraries.
validate::Options optionsFor(const std::string& plugin, std::vector<std::string> only = {}) {
  validate::Options o;
  o.libraries = {built::fixturePath(plugin)};
  o.only = std::move(only);
  // A constant seed keeps runs repeatable. The tests of the reproduce command and of the JSON
  // report expect this very number, so change them together.
  o.seed = 20240611;
  return o;
}

// Binary mode, since on Windows a text stream would translate line ends and stop at some bytes,
// and two different libraries could then compare equal.
std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Trailing newlines go first, so "a\nb\n\n" gives "b". Text without a line break comes back whole,
// and empty text stays empty.
std::string lastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  // After the loop this newline, if there is one, separates the last line from the one before it.
  const size_t nl = t.find_last_of('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// The report line of one check.
std::string lineOf(const std::string& text, const std::string& check) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // A report line starts with the status and then the check's name. Comparing the whole second
    // word keeps a check from matching a longer name or a mention of it in another line's message.
    // With several libraries in one report the first match wins.
    std::istringstream words(line);
    std::string status, name;
    words >> status >> name;
    if (name == check) return line;
  }
  // Empty for a check without a line. Tests that look for a part in it then fail, but a test that
  // a part is absent would pass, so it needs a positive expectation beside it.
  return "";
}

// The pattern must match the whole summary, so a warning count at its end fails this test as a
// failed check would. Skipped checks are allowed.
TEST(Validate, WellBehavedFixturePassesEveryCheckOfTheDefaultLevel) {
  const Outcome r = validateWith(optionsFor("fixture2230"));
  EXPECT_EQ(r.code, exitCode(ExitStatus::Ok)) << r.out;
  EXPECT_TRUE(
      std::regex_match(lastLine(r.out), std::regex("[0-9]+ passed, 0 failed(, [0-9]+ skipped)?")))
      << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

TEST(Validate, AModuleThatSchedulesItsOwnCallsPassesEveryCheckOfTheDefaultLevel) {
  validate::Options o = optionsFor("clicks2230");
  o.json = true;
  const Outcome r = validateWith(o);
  EXPECT_EQ(r.code, exitCode(ExitStatus::Ok)) << r.err;
  const nlohmann::json report = nlohmann::json::parse(r.out);
  // Guards the loop: a report without an events.added entry would otherwise pass with nothing
  // compared.
  bool seen = false;
  ASSERT_EQ(report["libraries"].size(), 1u);
  for (const auto& c : report["libraries"][0]["checks"]) {
    if (c["name"] != "events.added") continue;
    seen = true;
    EXPECT_EQ(c["status"], "pass") << c.dump();
    // Its note counts the clicks that came back: every one of them.
    const std::string notes = c["notes"].dump();
    // The match keeps iterators into the searched string, which is why notes is a named variable
    // that outlives it and not a temporary.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(notes, m, std::regex("([0-9]+) events added, ([0-9]+) delivered")))
        << notes;
    // More than 100 events, so that the comparison below says something: with 200 added, 199
    // delivered pass and 198 fail.
    EXPECT_GT(std::stoi(m[1]), 100);
    EXPECT_GE(std::stoi(m[2]) + 1, std::stoi(m[1]));  // the last click may still wait
  }
  EXPECT_TRUE(seen) << r.out;
}

// Each fault fails the check that is about it, with a reason naming it.
struct Fault {
  // The fixture's name, turned into a path by optionsFor. Together with check it also makes the
  // name of the test, so a pair may stand in the table once.
  const char* plugin;
  // The full name of the check, used both to select it and to find its line in the report.
  const char* check;
  const char* reason;  // a part of the failure line
};

// AddressSanitizer owns the allocator and the fault signals: the allocation
// hooks are off (realtime.process skips, heap blocks go uncounted) and a crash
// is its report, without our code address.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWatching = false;
#else
// Stays true under ThreadSanitizer, which turns off the time budget row below but not the rows
// that rely on the allocation hooks or on crash reports.
constexpr bool kWatching = true;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The two checks whose rows rest on the allocation hooks: one reports allocations inside a process
// call, the other counts heap blocks left behind. A row for a further check of that kind needs its
// name added here.
bool needsWatching(const std::string& check) {
  return check == "realtime.process" || check == "lifecycle.open-close";
}

// Holds no state of its own; it is there to hand each row of the table to the test body as its
// parameter.
class FailsItsCheck : public ::testing::TestWithParam<Fault> {};

// Runs one fixture through the one check that should catch it. Besides the reason, the line must
// carry the seed and the command to repeat the failure.
TEST_P(FailsItsCheck, NamingTheFault) {
  const Fault& f = GetParam();
  if (!kWatching && needsWatching(f.check))
    GTEST_SKIP() << "no allocation hooks under AddressSanitizer";
  if (kSanitized && f.check == std::string("realtime.budget"))
    GTEST_SKIP() << "the time budget is not checked under a sanitizer, whose own cost swamps it";
  // Selecting one check still runs abi.load before it, which is where the one pass in the expected
  // summary comes from.
  validate::Options o = optionsFor(f.plugin, {f.check});
  o.timeoutSeconds = 30;
  const Outcome r = validateWith(o);
  EXPECT_EQ(r.code, exitCode(ExitStatus::ChecksFailed)) << r.out;
  const std::string line = lineOf(r.out, f.check);
  // Searching backwards from position 0 can match at the start alone, so this is a test for the
  // prefix. The same form is used throughout the file.
  EXPECT_EQ(line.rfind("FAIL", 0), 0u) << r.out;
  EXPECT_NE(line.find(f.reason), std::string::npos) << line;
  EXPECT_NE(line.find("seed "), std::string::npos) << line;
  EXPECT_NE(line.find("reproduce: "), std::string::npos) << line;
  EXPECT_EQ(lastLine(r.out), "1 passed, 1 failed")
      << r.out;  // abi.load passes, only the check fails
}

#if defined(_WIN32)
// Names as the report prints them, which differ between the platforms. They are macros and not
// constants because rows join them to neighbouring literals, as in WAIT " inside a process call".
#define ALLOCATION "malloc"
#define LOCK "EnterCriticalSection"
#define SLEEP "Sleep"
#define WAIT "WaitForSingleObject"
#define ALLOCATION_OF_GROWTH "malloc"
#else
#define ALLOCATION "operator new[]"
#define LOCK "pthread_mutex_lock"
#define SLEEP "nanosleep"
#define WAIT "sem_wait"
// Apart from ALLOCATION because a growing std::vector gets its storage through std::allocator,
// which calls the plain operator new and not the array form.
#define ALLOCATION_OF_GROWTH "operator new"
#endif

// One row per fixture and fault. The reasons are literal parts of the validator's messages, down
// to pin numbers and sample counts, so a change of wording there must be followed here. The
// unconditional rows end without a comma, and each conditional block brings its own before its
// row.
INSTANTIATE_TEST_SUITE_P(
    Validate, FailsItsCheck,
    ::testing::Values(
        Fault{"faultyplugin", "abi.exports",
              "exports \"faultyExtraExport\" beside the two entry points"},
        Fault{"faultyplugin", "processing.window", "outside"},
        Fault{"faultyplugin", "realtime.process", ALLOCATION},
        Fault{"faultyplugin", "panel.gdi-objects", "left 1 GDI object behind: 1 brush"},
        Fault{"faulty_gdi_selected", "panel.gdi-objects",
              "left 1 GDI object behind: 1 pen (1 deleted while still selected into the device "
              "context"},
        Fault{"faulty_lock", "realtime.process", LOCK},
        Fault{"faulty_sleep", "realtime.process", SLEEP},
        // A std::mutex of the library's own runtime, statically linked on Windows.
        Fault{"faulty_mutex", "realtime.process", "pthread_mutex_lock inside a process call"},
        Fault{"faulty_wait", "realtime.process", WAIT " inside a process call"},
        Fault{"faulty_nan", "processing.finite", "is nan"},
        Fault{"faulty_unwritten", "processing.window", "announced streaming but sample"},
        Fault{"faulty_call_state", "abi.call-state", "changed the MXCSR control bits"},
        Fault{"faulty_split", "processing.block-split", "pin 4 \"Out\": calls of 1"},
        Fault{"faulty_random", "processing.deterministic", "two runs with one seed differ"},
        Fault{"faulty_sample_rate", "lifecycle.sample-rates", "crashed"},
        Fault{"faulty_identity", "abi.identity", "name is empty"},
        Fault{"faulty_pins", "pins.descriptions", "AM_DESCRIBE_PIN(-1) answered 1, below 0"},
        Fault{"faulty_past_last_pin", "pins.descriptions",
              "AM_DESCRIBE_PIN(6) answered 1, past its last pin (5 pins, 0 to 4)"},
        Fault{"faulty_lists", "pins.lists", "mixes items with and without values"},
        Fault{"faulty_members", "pins.members", "their members overlap"},
        Fault{"faulty_leak", "lifecycle.open-close", "heap blocks left allocated"},
        Fault{"faulty_capture", "panel.mouse", "still captured after the button went up"},
        Fault{"faulty_null_text", "hostile.null-texts", "crashed"},
        Fault{"faulty_null_host", "hostile.null-callback", "crashed"},
        Fault{"faulty_event_order", "hostile.event-order", "crashed"},
        Fault{"faulty_block_size", "hostile.changed-after-open", "outside"},
        Fault{"faulty_text", "texts.malformed", "crashed"},
        Fault{"faulty_route_slots", "texts.malformed", "crashed"},
        Fault{"faulty_message", "panel.messages", "crashed"},
        Fault{"faulty_paint", "panel.paint", "crashed"},
        Fault{"faulty_pool", "lifecycle.instances", "makeModule(0, 1) answered null"},
        Fault{"faulty_list_value", "processing.list-values", "is nan"},
        Fault{
            "faulty_boundary", "processing.finite",
            "is nan in process(0, 64) with pin 1 \"Mode\" = 3, pin 3 \"Second Mode\" = 2; pin 0 \"In\" = -1"},
        Fault{"faulty_extreme", "processing.extreme-inputs", "crashed"},
        Fault{"faulty_poisoned", "processing.recovers",
              "(call 1 with finite inputs after pin 0 \"In\" was"},
        Fault{"faulty_never_announces", "processing.status",
              "before it announced any status, where the host holds 0"},
        Fault{"faulty_static_status", "processing.status",
              "while its status was STATUS_STATIC (announced for clock 0), where the host holds 0"},
        Fault{
            "faulty_sleeps", "processing.status",
            "slept while streaming: asked to sleep (AH_SLEEP) in call 1, process(0, 128) while pin "
            "4 \"Out\" was announced STATUS_STREAMING"},
        Fault{"faulty_sleeps_holding", "processing.status",
              "slept while streaming: asked to sleep (AH_SLEEP) in call 1 while pin 0 \"In\" "
              "streamed, and pin 4 \"Out\" changed to"},
        Fault{"faulty_late_stamp", "processing.block-split",
              "pin 4 \"Out\": calls of 1 with the transport stopped announce STATUS_STREAMING for "
              "clock 1 as status 1 where calls of 512 announce STATUS_STREAMING for clock 512"},
        Fault{"faulty_tempo", "processing.finite",
              "is nan in process(0, 512) with the host's tempo at nan, transport playing"},
        Fault{"faulty_slow_text", "realtime.budget", "bytes) a process call of 512 samples takes"},
        Fault{"faulty_event_flood", "events.added",
              "added events without bound: the host's queue of 4096 was full"}
#if defined(__i386__)
        ,
        Fault{"faulty_stack", "abi.call-state", "stack pointer moved by 12 bytes"}
#endif
#if defined(_WIN32)
        ,
        Fault{"faulty_srw", "realtime.process", "AcquireSRWLockExclusive inside a process call"}
#endif
        ),
    [](const ::testing::TestParamInfo<Fault>& info) {
      // GoogleTest wants test names that are unique and made of letters, digits and underscores.
      // "faulty_nan" with "processing.finite" becomes "faulty_nan_processing_finite".
      std::string n = std::string(info.param.plugin) + "_" + info.param.check;
      // The cast to unsigned char is needed because std::isalnum is undefined for negative values,
      // which a plain char can hold.
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// What a patch author would want to know, though no fault: a warning on the
// check's line, the exit status left alone.
struct Warning {
  // A finished path and not a fixture name as in Fault, because one of the rows takes a plug-in
  // from host::pluginPath.
  std::string library;  // a path
  const char* check;
  // Several parts, since a message can hold measured values between its constant pieces. Each part
  // is looked for by itself, so their order is not checked.
  std::vector<std::string> reasons;  // parts of the line
};

class WarnsInItsCheck : public ::testing::TestWithParam<Warning> {};

// A warning must show on the line with its reasons and a command to repeat it, and yet leave the
// exit code at Ok.
TEST_P(WarnsInItsCheck, NamingWhatToLookAt) {
  const Warning& w = GetParam();
  validate::Options o = optionsFor("fixture2230", {w.check});
  // Replaces the fixture that optionsFor filled in, keeping its seed and the selected check.
  o.libraries = {w.library};
  const Outcome r = validateWith(o);
  EXPECT_EQ(r.code, exitCode(ExitStatus::Ok)) << r.out;
  const std::string line = lineOf(r.out, w.check);
  EXPECT_EQ(line.rfind("warning", 0), 0u) << r.out;
  for (const std::string& reason : w.reasons)
    EXPECT_NE(line.find(reason), std::string::npos) << reason << "\n" << line;
  EXPECT_NE(line.find("reproduce: "), std::string::npos) << line;
  // The pass is abi.load. A check that warns is counted under warnings and not among the passed
  // ones, so the two numbers do not overlap.
  EXPECT_EQ(lastLine(r.out), "1 passed, 0 failed, 1 warning") << r.out;
}

// The second row splits its message in two because the differing sample values stand between the
// parts. Pin numbers and names in both rows follow the plug-ins, so adding a pin before them
// changes the expected text.
INSTANTIATE_TEST_SUITE_P(
    Validate, WarnsInItsCheck,
    ::testing::Values(
        Warning{built::fixturePath("faulty_name_twice"),
                "pins.descriptions",
                {"pin 3 \"Mode\" has the name of pin 1: a patch addresses pins by name and cannot "
                 "reach pin 3"}},
        // The oscillator reads its controls once per call, by design.
        Warning{host::pluginPath("unisonosc"),
                "processing.block-split",
                {"pin 12 \"Output\": calls of 1 with the transport stopped and every signal input "
                 "changing every sample give",
                 ": with inputs that change, what it makes depends on how the host splits its "
                 "calls; right for a module that reads its inputs once per call"}}),
    [](const ::testing::TestParamInfo<Warning>& info) {
      // The stem drops the folder and the suffix, so the test's name does not depend on where the
      // build put the library.
      std::string n =
          std::filesystem::path(info.param.library).stem().string() + "_" + info.param.check;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// An output that never says what it does is warned of besides its fault.
TEST(Validate, AnOutputThatNeverAnnouncesIsWarnedOf) {
  // The same fixture and check as a row of the fault table. That row reads the failure from the
  // text line; here the JSON entry is read, where warnings have a list of their own.
  validate::Options o = optionsFor("faulty_never_announces", {"processing.status"});
  o.json = true;
  const nlohmann::json j = nlohmann::json::parse(validateWith(o).out);
  std::vector<std::string> warnings;
  for (const auto& c : j["libraries"][0]["checks"])
    if (c["name"] == "processing.status") warnings = c["warnings"].get<std::vector<std::string>>();
  // Fatal, because the next expectation reads the first element and an empty list has none.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("pin 4 \"Out\" never announced a status (AH_SET_PIN_STATUS)"),
            std::string::npos)
      << warnings[0];
}

// A host never sends an event for a pin the module lacks, so a module that
// trusts that is warned, and the exit status stays that of the other checks.
TEST(Validate, EventPastThePinCountIsAWarningNotAFailure) {
  // The fixture trusts the pin index of an event. The line must say that a real host never sends
  // such an index, so that its reader can tell the warning from a fault.
  const Outcome r = validateWith(optionsFor("faulty_pin_index", {"hostile.pin-index"}));
  EXPECT_EQ(r.code, exitCode(ExitStatus::Ok)) << r.out;
  const std::string line = lineOf(r.out, "hostile.pin-index");
  EXPECT_EQ(line.rfind("warning", 0), 0u) << r.out;
  EXPECT_NE(line.find("a host never does this, so a module may trust it"), std::string::npos)
      << line;
  EXPECT_NE(line.find("for pin index"), std::string::npos) << line;
  EXPECT_NE(line.find("reproduce: "), std::string::npos) << line;
  EXPECT_EQ(lastLine(r.out), "1 passed, 0 failed, 1 warning") << r.out;

  // Both checks run on both libraries. The first one's warning must not hide the failure of the
  // second, so the exit code is that of failed checks.
  validate::Options both = optionsFor("faulty_pin_index", {"hostile.pin-index", "abi.exports"});
  both.libraries.push_back(built::fixturePath("faultyplugin"));
  EXPECT_EQ(validateWith(both).code,
            exitCode(ExitStatus::ChecksFailed));  // faultyplugin's third export still fails
}

TEST(Validate, HeaderCountsTheChecksThatRun) {
  // Level 5 is the default, as the reproduce command shows, and level 1 selects by another level,
  // so the header's number must follow the level and not be a constant.
  for (const int level : {1, 5}) {
    validate::Options o = optionsFor("fixture2230");
    o.level = level;
    o.only.clear();
    // A name without a dot takes out a whole group, while abi.call-state takes out a single check.
    // What is left is quick to run and enough to compare the two counts.
    o.skip = {"lifecycle", "processing", "realtime", "hostile", "panel", "texts", "abi.call-state"};
    const Outcome r = validateWith(o);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.out, m, std::regex("level [0-9]+, ([0-9]+) checks per library")))
        << r.out;
    int lines = 0;
    std::istringstream in(r.out);
    // Skipped checks have a line and belong to the header's number, so they are counted with
    // passes and failures. A line that starts with "warning" is not counted, so the fixture must
    // stay free of warnings in the checks left here.
    for (std::string l; std::getline(in, l);)
      lines += l.rfind("pass", 0) == 0 || l.rfind("FAIL", 0) == 0 || l.rfind("skipped", 0) == 0;
    EXPECT_EQ(std::stoi(m[1]), lines) << r.out;
  }
}

// Faults at the C boundary itself, each named where it happened.
struct BoundaryFault {
  // The library's name within the boundary folder. It is also the test's name as it stands, so it
  // must be unique in the table and hold nothing but letters, digits and underscores.
  const char* plugin;
  const char* check;
  // Given per row because the outcome differs: a library that crashes while it is loaded ends with
  // LibraryFailed, while one that loads and then breaks the boundary ends with ChecksFailed.
  int code;
  std::vector<std::string> reasons;  // parts of the check's line
};

// Passes one row to the test below; it adds no setup.
class NamesTheBoundaryFault : public ::testing::TestWithParam<BoundaryFault> {};

// The libraries of hostile_exports.cpp, in their own folder.
std::string boundaryLibrary(const std::string& name) {
  // The second argument picks the subfolder, which optionsFor does not do. Tests on these
  // libraries therefore set libraries themselves after calling it.
  return built::fixturePath(name, "boundary");
}

// Expects the fault on the line of the check in the row and compares the exit code too. The
// summary is not compared, since the number of checks that still run depends on how far the
// library got.
TEST_P(NamesTheBoundaryFault, OnItsLine) {
  const BoundaryFault& f = GetParam();
  if (!kWatching && std::string(f.plugin) == "hostile_crash_at_entry")
    GTEST_SKIP() << "AddressSanitizer reports the crash itself";
  // abi.exports is selected beside the row's check, so a run also has a check that does not call
  // into the library. For the rows about abi.load it is the one further check.
  validate::Options o = optionsFor(f.plugin, {"abi.exports", f.check});
  o.libraries = {boundaryLibrary(f.plugin)};
  // Short, as these libraries either answer at once or fail at once.
  o.timeoutSeconds = 10;
  const Outcome r = validateWith(o);
  EXPECT_EQ(r.code, f.code) << r.out;
  const std::string line = lineOf(r.out, f.check);
  EXPECT_EQ(line.rfind("FAIL", 0), 0u) << r.out;
  for (const std::string& part : f.reasons)
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
}

// The throwing getModuleProperties does so for index 1 alone. Loading asks for index 0 and gets
// its answer, so the exception shows up in abi.identity and not in abi.load. The bad plug is the
// address 0xDEADBEEF, which the validator must find unreadable before it follows the pointer.
INSTANTIATE_TEST_SUITE_P(
    Validate, NamesTheBoundaryFault,
    ::testing::Values(
        BoundaryFault{
            "hostile_crash_at_entry",
            "abi.load",
            exitCode(ExitStatus::LibraryFailed),
            {"crashed",
             "during getModuleProperties(0), in getModuleProperties (hostile_crash_at_entry",
             "last stage: loading the library"}},
        BoundaryFault{
            "hostile_bad_plug",
            "abi.load",
            exitCode(ExitStatus::ChecksFailed),
            {"makeModule(0, 1) answered the plug 0xDEADBEEF, which is not readable memory"}},
        BoundaryFault{"hostile_throws_make",
                      "abi.load",
                      exitCode(ExitStatus::ChecksFailed),
                      {"a C++ exception (std::runtime_error",
                       "crossed the C boundary out of makeModule(0, 1)"}},
        BoundaryFault{"hostile_throws_properties",
                      "abi.identity",
                      exitCode(ExitStatus::ChecksFailed),
                      {"a C++ exception (std::runtime_error",
                       "crossed the C boundary out of getModuleProperties(1)"}}),
    [](const ::testing::TestParamInfo<BoundaryFault>& info) {
      return std::string(info.param.plugin);
    });

// makeModule of this library spins for ever, while its properties can still be read. The hang is
// charged to abi.load, and checks that would call makeModule again must be skipped with that as
// their reason.
TEST(Validate, AfterMakeModuleHangsTheChecksThatNeedAnInstanceAreSkipped) {
  if (!kWatching) GTEST_SKIP() << "AddressSanitizer keeps the stop signal's report to itself";
  validate::Options o =
      optionsFor("hostile_hangs_make", {"abi.exports", "lifecycle.instances", "processing.window"});
  o.libraries = {boundaryLibrary("hostile_hangs_make")};
  o.timeoutSeconds = 3;
  const double started = tool::secondsNow();
  const Outcome r = validateWith(o);
  EXPECT_LT(tool::secondsNow() - started, 20.0) << r.out;  // one time limit, not one per check
  // Not LibraryFailed: the library itself was loaded, and the stopped makeModule call counts as a
  // failed check.
  EXPECT_EQ(r.code, exitCode(ExitStatus::ChecksFailed)) << r.out;
  EXPECT_NE(lineOf(r.out, "abi.load").find("hung: no result within 3 s"), std::string::npos)
      << r.out;
  EXPECT_EQ(lineOf(r.out, "abi.exports").rfind("pass", 0), 0u) << r.out;  // reads only the file
  // The status word and the name are searched together, so a line that merely mentions the skipped
  // check does not satisfy this.
  for (const char* check : {"lifecycle.instances", "processing.window"})
    EXPECT_NE(lineOf(r.out, check).find("skipped " + std::string(check)), std::string::npos)
        << r.out;
  EXPECT_NE(lineOf(r.out, "processing.window")
                .find("needs an instance, and makeModule(0, 1) did not return"),
            std::string::npos)
      << r.out;
}

// The crash must be told apart from a plain access fault and be put down to the recursing
// function, which means the report is made although the module's stack is used up.
TEST(Validate, StackOverflowIsNamedWithTheFunctionThatRecursed) {
  if (!kWatching) GTEST_SKIP() << "AddressSanitizer reports the crash itself";
  const Outcome r = validateWith(optionsFor("faulty_stack_overflow", {"lifecycle.block-sizes"}));
  const std::string line = lineOf(r.out, "lifecycle.block-sizes");
  EXPECT_NE(line.find("stack overflow"), std::string::npos) << line;
  EXPECT_NE(line.find("deepRecursion"), std::string::npos) << line;
  // An absent text is also absent from an empty line; the two expectations above make sure that
  // there is a line to look at.
  EXPECT_EQ(line.find("0x00000000C"), std::string::npos) << line;  // one number format for the code
}

// Gone by the time the validator answers, or soon after (at most a zombie
// waiting for its reaper).
bool processEnds(unsigned long pid) {
#if defined(_WIN32)
  // SYNCHRONIZE is the one right that waiting for the end of a process needs.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // A failed open is taken as the end of the process, since an id that is no longer in use cannot
  // be opened.
  if (h == nullptr) return true;
  // Waits up to 5 seconds. A process still running by then gives a timeout instead of
  // WAIT_OBJECT_0, and the answer is false.
  const bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  bool alive = true;
  // Up to 200 looks with 10 ms between them, so about 2 seconds of patience before the process
  // counts as alive.
  for (int k = 0; k < 200 && alive; ++k) {
    // The file vanishes with the process. It then cannot be opened, the text stays empty, and the
    // process counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The line has the form "4711 (name) S 1 ...". The name may itself contain spaces and
    // parentheses, so the last closing one is searched, and the state letter stands two places
    // after it. For "4711 (sh) Z 1" that is position 8, and the letter at 10 is Z.
    const size_t close = text.rfind(')');
    alive = !text.empty() && close != std::string::npos && text.size() > close + 2 &&
            text[close + 2] != 'Z';
    if (alive) tool::sleepMilliseconds(10);
  }
  return !alive;
#endif
}

// The fixture starts a process during the check and writes its id to a file named by the
// environment. The test waits until the validator is done, reads the id and expects that process
// to end as well.
TEST(Validate, ProcessesACheckStartsEndWithIt) {
  // In the check's process group, and in a session of its own (on Windows:
  // asking to break away from the check's job, detached from its console).
  for (const bool ownSession : {false, true}) {
    const std::string file = tool::newTemporaryFile();
#if defined(_WIN32)
    _putenv_s("PLUG_VALIDATE_FORK_FILE", file.c_str());
    if (ownSession) _putenv_s("PLUG_VALIDATE_FORK_SESSION", "1");
#else
    // The plug-in runs in a child of this process, which inherits the environment; that is how the
    // file name gets from the test to the fixture.
    setenv("PLUG_VALIDATE_FORK_FILE", file.c_str(), 1);
    if (ownSession) setenv("PLUG_VALIDATE_FORK_SESSION", "1", 1);
#endif
    // The outcome is dropped on purpose, because this test is about the started process and not
    // about how the check ended.
    validateWith(optionsFor("faulty_fork", {"processing.window"}));
#if defined(_WIN32)
    // Setting a variable to an empty text removes it on Windows. Without this, later runs in this
    // process would pass the request on to their children too.
    _putenv_s("PLUG_VALIDATE_FORK_FILE", "");
    _putenv_s("PLUG_VALIDATE_FORK_SESSION", "");
#else
    unsetenv("PLUG_VALIDATE_FORK_FILE");
    unsetenv("PLUG_VALIDATE_FORK_SESSION");
#endif
    std::ifstream in(file);
    unsigned long pid = 0;
    in >> pid;
    // Closed before the removal, since Windows does not normally delete a file that is still open.
    in.close();
    tool::removeFile(file);
    // An empty file leaves pid at 0, and processEnds would then report an end for a process that
    // never existed. The fatal check keeps that from counting as a pass.
    ASSERT_GT(pid, 0u) << "the fixture started no process";
    EXPECT_TRUE(processEnds(pid)) << "process " << pid << " outlived its check"
                                  << (ownSession ? " (in a session of its own)" : "");
  }
}

// Wants both halves of a crash report: the module's function from the symbol table and the sample
// rate being tried, which the child noted as its stage before it called the module.
TEST(Validate, CrashIsReportedWithTheModuleFunctionItHappenedIn) {
  if (!kWatching) GTEST_SKIP() << "AddressSanitizer reports the crash itself";
  const Outcome r = validateWith(optionsFor("faulty_sample_rate", {"lifecycle.sample-rates"}));
  const std::string line = lineOf(r.out, "lifecycle.sample-rates");
  EXPECT_NE(line.find("FaultyModule::onOpen"), std::string::npos) << line;
  EXPECT_NE(line.find("12345.7 Hz"), std::string::npos) << line;  // the last stage
}

// The row for this check in the fault table asks for the name of the allocating function, such as
// malloc; here the caller inside the module must be named too.
TEST(Validate, AllocationIsReportedWithTheModuleFunctionThatMadeIt) {
  if (!kWatching) GTEST_SKIP() << "no allocation hooks under AddressSanitizer";
  const Outcome r = validateWith(optionsFor("faultyplugin", {"realtime.process"}));
  EXPECT_NE(lineOf(r.out, "realtime.process").find("FaultyModule::process"), std::string::npos)
      << r.out;
}

// A vector growing in the process function: one allocating line, many sizes,
// and the module freeing its own blocks; one issue per call site, each
// naming the library's functions.
TEST(Validate, AllocationReportsGiveOneIssuePerCallSite) {
  if (!kWatching) GTEST_SKIP() << "no allocation hooks under AddressSanitizer";
  validate::Options o = optionsFor("faulty_grows", {"realtime.process"});
  o.json = true;
  const nlohmann::json j = nlohmann::json::parse(validateWith(o).out);
  std::vector<std::string> issues;
  // Picks the issues of the one check from the report. They are separate strings there, while the
  // text report puts a check on a single line.
  for (const auto& c : j["libraries"][0]["checks"])
    if (c["name"] == "realtime.process") issues = c["issues"].get<std::vector<std::string>>();
  ASSERT_FALSE(issues.empty());
  int allocating = 0;
  for (const std::string& i : issues) {
    // Holds for the issues about freed blocks as well as for the allocating one: both must be
    // traced back to the module's process function.
    EXPECT_EQ(i.find("outside the library's own code"), std::string::npos) << i;
    EXPECT_NE(i.find("FaultyModule::process"), std::string::npos) << i;
    // Issues that begin with the allocating function are counted, and the rest, such as those for
    // frees, are left out of the count. Several sizes from one call site must be merged into a
    // range with " to " in it.
    if (i.rfind(ALLOCATION_OF_GROWTH " of ", 0) == 0) {
      ++allocating;
      EXPECT_NE(i.find(" to "), std::string::npos) << i;  // the sizes as one range
    }
  }
  // Exactly one: a second would mean that the growing sizes were reported one by one, and none
  // that the growth was not seen.
  EXPECT_EQ(allocating, 1) << ::testing::PrintToString(issues);
}

// The fixture stops answering at one of the block sizes the check goes through. The stage noted
// last, block size 7, tells which one, although the stopped call never returned.
TEST(Validate, HangIsStoppedByTheWatchdogAndNamed) {
  if (!kWatching) GTEST_SKIP() << "AddressSanitizer keeps the stop signal's report to itself";
  validate::Options o = optionsFor("faulty_hang", {"lifecycle.block-sizes"});
  // The number returns in the expected message, so the two must be changed together.
  o.timeoutSeconds = 5;
  const Outcome r = validateWith(o);
  EXPECT_EQ(r.code, exitCode(ExitStatus::ChecksFailed));
  const std::string line = lineOf(r.out, "lifecycle.block-sizes");
  EXPECT_NE(line.find("hung: no result within 5 s"), std::string::npos) << line;
  EXPECT_NE(line.find("block size 7"), std::string::npos) << line;
}

// One process call that never returns is stopped after --timeout, and the
// checks that would run into it are skipped: the whole run costs one time
// limit, not one per check.
TEST(Validate, AHangCostsOneTimeout) {
  if (!kWatching) GTEST_SKIP() << "AddressSanitizer keeps the stop signal's report to itself";
  validate::Options o = optionsFor("faulty_hang");
  // All checks of the default level run here, because the point is how the others act once one has
  // met the hang.
  o.only.clear();
  o.timeoutSeconds = 2;
  o.jobs = 1;  // one check at a time: exactly one meets the hang
  const double started = tool::secondsNow();
  const Outcome r = validateWith(o);
  const double seconds = tool::secondsNow() - started;
  EXPECT_EQ(r.code, exitCode(ExitStatus::ChecksFailed)) << r.out;
  int hung = 0, skipped = 0;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    // Each failing line must be the hang itself, with the limit, the place it was stopped at, the
    // last stage and the command to repeat it. A failure of another kind breaks the test here.
    if (l.rfind("FAIL", 0) == 0) {
      ++hung;
      EXPECT_NE(l.find("hung: no result within 2 s from one process request (--timeout)"),
                std::string::npos)
          << l;
      // Where it was: in the library (a function of its runtime it spins in, on Windows).
      EXPECT_NE(l.find(", stopped "), std::string::npos) << l;
      EXPECT_NE(l.find(" (faulty_hang"), std::string::npos) << l;
      EXPECT_NE(l.find("; last stage: "), std::string::npos) << l;
      EXPECT_NE(l.find("reproduce: "), std::string::npos) << l;
    }
    // The reason is compared too, so checks skipped for some other cause do not help to reach the
    // expected number.
    if (l.rfind("skipped", 0) == 0 &&
        l.find("every check that runs it would meet the same hang") != std::string::npos)
      ++skipped;
  }
  EXPECT_EQ(hung, 1) << r.out;
  // Most of the saving is in these skips: at 2 seconds each, more than ten further hangs would add
  // over 20 seconds and go past the limit below.
  EXPECT_GT(skipped, 10) << r.out;
  EXPECT_LT(seconds, 2.0 + 15.0) << r.out;  // the one time limit, and the checks that pass
}

// A dense routing at half gain, as long texts go: the fixture's fault lies on
// the path only such a text reaches.
std::string denseRouting() {
  // The head gives 16 sources, 16 targets and the number of entries, 16 * 16 = 256. The entries
  // run from (0,0,50.00) to (15,15,50.00), so the count in the head must follow the loops if they
  // change.
  std::string t = "R(16,16,256)";
  for (int source = 0; source < 16; ++source)
    for (int target = 0; target < 16; ++target)
      t += "(" + std::to_string(source) + "," + std::to_string(target) + ",50.00)";
  return t;
}

// --set and --patch give the inputs every check starts from, so that the
// paths those values select are checked; a value the pin does not take is a
// bad argument, named with what the pin takes.
TEST(Validate, StartValuesReachThePathsTheySelect) {
  const std::string patch = tool::newTemporaryFile() + ".json";
  {
    // The inner block closes the stream, and with it writes out the buffer, before the validator
    // opens the file.
    std::ofstream f(patch);
    // In these nested braces a list of pairs that start with a text becomes an object. The
    // additional pair around the module makes "modules" an array with one object in it.
    f << nlohmann::json{{"libraries", {{"f", built::fixturePath("faulty_dense_text")}}},
                        {"modules",
                         {{{"name", "routed"},
                           {"library", "f"},
                           {"pins", {{"Text", denseRouting()}, {"Mode", "2"}}}}}}}
             .dump();
  }
  struct Case {
    // Texts of the form name=value, as they follow --set on the command line.
    std::vector<std::string> set;
    // Empty when the case uses no patch. Otherwise the module of that name in the patch file gives
    // the start values.
    std::string patchModule;
    int code;
    std::string says;  // a part of the output
  };
  // The first case shows that the default values miss the fault, the next two reach it through
  // --set and through the patch. In the fifth, --set replaces the patch's long text with a single
  // entry and the check passes, so --set outranks the patch. The rest are refused with the usage
  // code.
  const std::vector<Case> cases = {
      {{}, "", exitCode(ExitStatus::Ok), "2 passed, 0 failed"},
      {{"Text=" + denseRouting()},
       "",
       exitCode(ExitStatus::ChecksFailed),
       "written outside the window"},
      {{}, "routed", exitCode(ExitStatus::ChecksFailed), "written outside the window"},
      {{"Text=R(16,16,1)(0,0,50.00)"}, "routed", exitCode(ExitStatus::Ok), "2 passed, 0 failed"},
      {{"Mode=7"},
       "",
       exitCode(ExitStatus::Usage),
       "--set Mode=7: pin \"Mode\" takes one of \"1\", \"2\", \"3\", got 7"},
      {{"Volume=1"}, "", exitCode(ExitStatus::Usage), "the module has no input \"Volume\""},
      {{"Out=1"}, "", exitCode(ExitStatus::Usage), "\"Out\" is an output"},
  };
  for (const Case& c : cases) {
    validate::Options o = optionsFor("faulty_dense_text", {"processing.window"});
    o.setValues = c.set;
    if (!c.patchModule.empty()) {
      o.patchFile = patch;
      o.patchModule = c.patchModule;
    }
    const Outcome r = validateWith(o);
    // Just the first 20 characters, since the dense text runs to thousands and would bury the
    // message.
    const std::string name = (c.set.empty() ? "" : c.set.front().substr(0, 20)) + c.patchModule;
    EXPECT_EQ(r.code, c.code) << name << "\n" << r.out << r.err;
    // Both streams are searched because the summary and the failures go to out, while refused
    // arguments are explained in err.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << name << "\n" << r.out << r.err;
    if (c.code == exitCode(ExitStatus::ChecksFailed)) {
      const std::string line = lineOf(r.out, "processing.window");
      // The routing text contains parentheses, which a shell would interpret, so the command must
      // hold it quoted. The value is therefore compared in the form shellQuoted gives it.
      const std::string again =
          c.set.empty() ? " --patch " : " --set " + validate::shellQuoted(c.set.front()) + " ";
      EXPECT_NE(line.find(again), std::string::npos) << line;  // the command repeats the values
    }
  }
  // The checks that run the module through the guarded exports start there too.
  if (kWatching) {
    // The same check twice: it passes with the default values and reports an allocation with the
    // dense text. The pair shows that the start values, and nothing else, lead to the failure.
    validate::Options o = optionsFor("faulty_dense_text", {"realtime.process"});
    const Outcome without = validateWith(o);
    EXPECT_EQ(without.code, exitCode(ExitStatus::Ok)) << without.out;
    o.setValues = {"Text=" + denseRouting()};
    const Outcome with = validateWith(o);
    EXPECT_EQ(with.code, exitCode(ExitStatus::ChecksFailed)) << with.out;
    EXPECT_NE(lineOf(with.out, "realtime.process").find(ALLOCATION), std::string::npos) << with.out;
  }
  // A module name the patch does not have is a bad argument, and the message lists the names it
  // does have.
  validate::Options missing = optionsFor("faulty_dense_text", {"processing.window"});
  missing.patchFile = patch;
  missing.patchModule = "nowhere";
  const Outcome r = validateWith(missing);
  EXPECT_EQ(r.code, exitCode(ExitStatus::Usage));
  EXPECT_NE(r.err.find("has no module \"nowhere\" (its modules: \"routed\")"), std::string::npos)
      << r.err;
  tool::removeFile(patch);
}

TEST(Validate, ReproduceCommandNamesTheCheckSeedLevelAndLibrary) {
  const Outcome r = validateWith(optionsFor("faultyplugin", {"abi.exports"}));
  const std::string line = lineOf(r.out, "abi.exports");
  // "reproduce: " is 11 characters long, so cmd starts at the command itself.
  const std::string cmd = line.substr(line.find("reproduce: ") + 11);
  // The command carries the seed of the whole run, not the one derived for this check, since
  // validate derives that again from the run's seed and the check's name.
  EXPECT_NE(cmd.find(" validate --only abi.exports --seed 20240611 --level 5 "), std::string::npos)
      << cmd;
  EXPECT_NE(cmd.find("faultyplugin"), std::string::npos) << cmd;
}

// The seed depends on the run's seed and the check's name and not on the order of checks. A check
// repeated alone with --only therefore gets the same values as in the full run.
TEST(Validate, OneSeedGivesEachCheckItsOwnRepeatableSeed) {
  EXPECT_EQ(validate::checkSeed(7, "abi.exports"), validate::checkSeed(7, "abi.exports"));
  EXPECT_NE(validate::checkSeed(7, "abi.exports"), validate::checkSeed(7, "abi.identity"));
  EXPECT_NE(validate::checkSeed(7, "abi.exports"), validate::checkSeed(8, "abi.exports"));
}

TEST(Validate, MissingLibraryIsAnErrorNotAPass) {
  validate::Options o;
  o.libraries = {host::pluginPath("no_such_plugin")};
  const Outcome r = validateWith(o);
  EXPECT_EQ(r.code, exitCode(ExitStatus::LibraryFailed));
  EXPECT_NE(r.out.find("no library found"), std::string::npos) << r.out;
  // Nothing was run, so nothing is counted as failed. The exit code and the message are what sets
  // this apart from a good result, which is why both are tested.
  EXPECT_EQ(lastLine(r.out), "0 passed, 0 failed");
}

#if !defined(_WIN32)
// A FIFO named as a library is never opened (a read would wait for a
// writer) and is said to be one, as info says it.
TEST(Validate, ALibraryNameThatIsNoRegularFileSaysWhatIsThere) {
  const std::string unique = tool::newTemporaryFile();
  // The suffix makes the name look like a library's. The temporary file itself stays in place
  // until the end to keep the name taken.
  const std::string fifo = unique + ".so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  validate::Options o;
  o.libraries = {fifo};
  const Outcome r = validateWith(o);
  std::remove(fifo.c_str());
  tool::removeFile(unique);
  EXPECT_EQ(r.code, exitCode(ExitStatus::LibraryFailed));
  EXPECT_NE(r.out.find(fifo + ": cannot load " + fifo + ": is not a regular file (a FIFO)"),
            std::string::npos)
      << r.out;
}
#endif

// abi.load fails and is the sole check in the counts: without the entry point there is nothing the
// others could call, and they are not listed as skipped either.
TEST(Validate, LibraryThatIsNotAPluginFailsToLoadAndStops) {
  const Outcome r = validateWith(optionsFor("notaplugin"));
  EXPECT_EQ(r.code, exitCode(ExitStatus::LibraryFailed));
  EXPECT_NE(lineOf(r.out, "abi.load").find("does not export getModuleProperties"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(lastLine(r.out), "0 passed, 1 failed");
}

// The first library alone gives ChecksFailed. With a missing one behind it the run must end with
// LibraryFailed, so the worse result wins and not the first.
TEST(Validate, LibraryErrorOutranksFailedChecks) {
  validate::Options o = optionsFor("faultyplugin", {"abi.exports"});
  o.libraries.push_back(host::pluginPath("no_such_plugin"));
  EXPECT_EQ(validateWith(o).code, exitCode(ExitStatus::LibraryFailed));
}

// The whole program's main, on these arguments.
int mainWith(std::vector<std::string> args, std::string* out = nullptr) {
  // Inserted before the pointers are taken: inserting moves the strings, and a pointer to the
  // characters of a moved short string would no longer be valid.
  args.insert(args.begin(), "plughost");
  std::vector<char*> argv;
  // The pointers lead into args, which is a copy owned by this function and lives until
  // validateMain has returned.
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream o, e;
  const int code = validate::validateMain(static_cast<int>(argv.size()), argv.data(), o, e);
  // Error texts are dropped; the callers test the exit code and at most the normal output.
  if (out) *out = o.str();
  return code;
}

TEST(Validate, BadArgumentsHaveTheirOwnExitCode) {
  const std::string lib = built::fixturePath("fixture2230");
  // Each line is wrong in one respect: a level of 11 or 0, an unknown check, a negative seed, no
  // library, a word for a number, and an unknown command.
  const std::vector<std::vector<std::string>> lines = {{"validate", "--level", "11", lib},
                                                       {"validate", "--level", "0", lib},
                                                       {"validate", "--only", "nosuch", lib},
                                                       {"validate", "--seed", "-4", lib},
                                                       {"validate"},
                                                       {"validate", "--jobs", "x", lib},
                                                       {"frobnicate"}};
  for (const auto& words : lines)
    EXPECT_EQ(mainWith(words), exitCode(ExitStatus::Usage)) << words.back();
}

TEST(Validate, OnlyTakesOneNamePerUseSoLibrariesAfterItStayLibraries) {
  // The words after the library are still read as options. The second --only adds two checks with
  // a comma, and --skip pins then takes pins.lists out again.
  std::string out;
  EXPECT_EQ(mainWith({"validate", "--seed", "1", "--only", "abi.exports",
                      built::fixturePath("fixture2230"), "--only", "abi.identity,pins.lists",
                      "--skip", "pins"},
                     &out),
            exitCode(ExitStatus::Ok))
      << out;
  EXPECT_EQ(lastLine(out), "3 passed, 0 failed") << out;  // abi.load, abi.exports, abi.identity
}

TEST(Validate, ListNamesEveryCheckAndExitsCleanly) {
  std::string out;
  // No library is named here, although validate without one is otherwise refused.
  EXPECT_EQ(mainWith({"validate", "--list"}, &out), exitCode(ExitStatus::Ok));
  EXPECT_NE(out.find("realtime.process  (level 4)"), std::string::npos) << out;
}

// Plug-in names are looked for as plughost looks for them: in each
// --plugin-dir folder in the order given, then next to the program. The
// first file of the name is validated; a folder of that name stops the
// search as one that cannot be loaded.
TEST(Validate, PluginNamesAreLookedForInThePluginFoldersFirst) {
  namespace fs = std::filesystem;
  const std::string unique = tool::newTemporaryFile();  // a name no other run uses
  const fs::path root = unique + "-lookup";
  // Forward slashes on Windows too, because the expected paths and messages below are put together
  // from these texts with "/".
  const std::string a = (root / "a").generic_string(), b = (root / "b").generic_string();
  fs::create_directories(a);
  fs::create_directories(b);
  const std::string fixture = optionsFor("fixture2230").libraries.front();
  const std::string suffix = host::kPluginSuffix;
  // lookup_first lies in both folders, so the order of the folders decides which copy is used.
  // lookup_second lies in b alone and is found after a had no file of that name.
  for (const std::string& copy : {a + "/lookup_first", b + "/lookup_first", b + "/lookup_second"})
    fs::copy_file(fixture, copy + suffix);
  // A folder with a plug-in's file name in a, and a real plug-in of that name in b: the search
  // must stop at the folder and not go on to the good copy.
  fs::create_directories(a + "/lookup_folder" + suffix);
  fs::copy_file(fixture, b + "/lookup_folder" + suffix);

  struct Case {
    std::vector<std::string> dirs;
    std::string name;
    std::string validated;  // the file validated, or "" for none
    std::string says;       // a part of the output
  };
  // The place next to the program, which is searched last. It has no such file, but the message
  // must list it among the places looked in.
  const std::string besideProgram = host::pluginPath("lookup_second");
  const std::vector<Case> cases = {
      {{a, b}, "lookup_first", a + "/lookup_first" + suffix, "2 passed, 0 failed"},
      {{b, a}, "lookup_first", b + "/lookup_first" + suffix, "2 passed, 0 failed"},
      {{a, b}, "lookup_second", b + "/lookup_second" + suffix, "2 passed, 0 failed"},
      {{a},
       "lookup_second",
       "",
       "lookup_second: no library found (looked for a file or folder lookup_second, and the plug-in " +
           a + "/lookup_second" + suffix + ", " + besideProgram + ")"},
      {{a, b},
       "lookup_folder",
       "",
       "lookup_folder: cannot load " + a + "/lookup_folder" + suffix +
           ": is not a regular file (a folder)"},
  };
  for (const Case& c : cases) {
    validate::Options o = optionsFor("fixture2230", {"abi.exports"});
    // A bare name and not a path, so that the search through the folders takes place at all.
    o.libraries = {c.name};
    o.pluginDirs = c.dirs;
    // The JSON report tells which file was validated. Messages and the summary then come through
    // err, which is why says is looked for there.
    o.json = true;
    const Outcome r = validateWith(o);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
    // Even when no library was found, out must hold a complete JSON report, with an empty list of
    // libraries.
    if (c.validated.empty()) {
      EXPECT_EQ(r.code, exitCode(ExitStatus::LibraryFailed)) << c.name;
      EXPECT_TRUE(j["libraries"].empty()) << c.name;
      continue;
    }
    EXPECT_EQ(r.code, exitCode(ExitStatus::Ok)) << c.name << "\n" << r.err;
    ASSERT_EQ(j["libraries"].size(), 1u) << c.name;
    // The report gives an absolute path in the form for the user's shell, so the expected one goes
    // through the same two steps.
    EXPECT_EQ(j["libraries"][0]["path"], validate::userPath(fs::absolute(c.validated).string()))
        << c.name;
  }

  // The option, as a user gives it: once per folder.
  EXPECT_EQ(mainWith({"validate", "--seed", "1", "--only", "abi.exports", "--plugin-dir", a,
                      "--plugin-dir", b, "lookup_second"}),
            exitCode(ExitStatus::Ok));
  fs::remove_all(root);
  tool::removeFile(unique);
}

TEST(Validate, JsonReportHoldsEveryCheckAndTheCounts) {
  // "abi" selects the whole group, so passing checks stand beside the one that fails and both
  // counts are put to the test.
  validate::Options o = optionsFor("faultyplugin", {"abi"});
  o.json = true;
  const Outcome r = validateWith(o);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  // Seeds as text: a JSON number past 2^53 would be rounded by its readers.
  EXPECT_EQ(j["seed"], "20240611");

  ASSERT_EQ(j["libraries"].size(), 1u);
  int failed = 0;
  for (const auto& c : j["libraries"][0]["checks"]) {
    if (c["status"] == "fail") {
      ++failed;
      EXPECT_EQ(c["name"], "abi.exports");
      EXPECT_TRUE(c.contains("reproduce"));
      // The entry holds the check's own seed, derived from the run's seed, while the field at the
      // top of the report holds the run's seed itself.
      EXPECT_EQ(c["seed"], std::to_string(validate::checkSeed(20240611, "abi.exports")));
    }
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(j["failed"], 1);
  EXPECT_EQ(j["exitCode"], exitCode(ExitStatus::ChecksFailed));
  // The number of passes is read from the report and not written out, so a new check in the group
  // does not break this test. What counts is that the summary and the report agree.
  EXPECT_EQ(lastLine(r.err), std::to_string(j["passed"].get<int>()) + " passed, 1 failed");
}

// Under wine the user's shell is a Unix one: paths and the command that
// repeats a failure are given in its form.
TEST(Validate, PathsAndCommandsAreInTheFormOfTheUsersShell) {
  validate::Options o = optionsFor("faultyplugin", {"abi.exports"});
  o.json = true;
  const nlohmann::json j = nlohmann::json::parse(validateWith(o).out);
  const std::string path = j["libraries"][0]["path"];
  EXPECT_EQ(path, validate::userPath(built::fixturePath("faultyplugin")));
  std::string reproduce;
  for (const auto& c : j["libraries"][0]["checks"])
    if (c["name"] == "abi.exports") reproduce = c["reproduce"];
  EXPECT_NE(reproduce.find(" validate --only abi.exports "), std::string::npos) << reproduce;
  EXPECT_NE(reproduce.find(path), std::string::npos) << reproduce;
  if (validate::runningUnderWine()) {
    // A Unix path starts at the root, without a drive letter. The next expectation looks for the
    // colon and backslash of a drive in the whole command.
    EXPECT_EQ(path.rfind('/', 0), 0u) << path;
    EXPECT_EQ(reproduce.find(":\\"), std::string::npos) << reproduce;
    // "wine" must come before the first space, that is, within the command's first word.
    EXPECT_LT(reproduce.find("wine"), reproduce.find(' ')) << reproduce;  // the wrapper first
  }
}

TEST(Validate, JunitReportNamesTheFailure) {
  validate::Options o = optionsFor("faultyplugin", {"abi.exports", "abi.identity"});
  o.junitPath = tool::newTemporaryFile();
  validateWith(o);
  std::ifstream in(o.junitPath);
  const std::string xml((std::istreambuf_iterator<char>(in)), {});
  tool::removeFile(o.junitPath);
  EXPECT_NE(xml.find("<testsuite name=\"faultyplugin"), std::string::npos) << xml;
  // Three tests: the two selected and abi.load, which runs in any case. The failure is the
  // additional export.
  EXPECT_NE(xml.find("tests=\"3\" failures=\"1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase classname=\"faultyplugin"), std::string::npos) << xml;
  // The message stands in an attribute delimited by double quotes, so the quotes within it must be
  // escaped or the file would not be valid XML.
  EXPECT_NE(xml.find("<failure message=\"exports &quot;faultyExtraExport&quot;"), std::string::npos)
      << xml;
}

// The JUnit report never replaces a file validate reads: a library under
// test (named, in a folder named, by another spelling or through a link) or
// the --patch file. Refused as a bad argument before any check runs.
TEST(Validate, TheJunitReportMayNotNameALibraryUnderTestOrThePatch) {
  namespace fs = std::filesystem;
  const std::string unique = tool::newTemporaryFile();  // a name no other run uses
  const fs::path root = unique + "-reads";
  fs::create_directories(root);
  const fs::path library = root / ("lib" + std::string(host::kPluginSuffix));
  fs::copy_file(optionsFor("fixture2230").libraries.front(), library);
  const fs::path patch = root / "p.json";
  std::ofstream(patch) << nlohmann::json{{"libraries", {{"f", library.generic_string()}}},
                                         {"modules", {{{"name", "m"}, {"library", "f"}}}}}
                              .dump();
  // Creating a link can be refused, on Windows for lack of a privilege. The error is kept instead
  // of thrown, and the case with the link is then left out.
  std::error_code noLink;
  fs::create_symlink(library, root / "link.xml", noLink);
  struct Case {
    std::vector<std::string> libraries;
    fs::path junit;
    bool withPatch;
    const char* says;
  };
  // The same file in several disguises: its plain path, a path with "." in it, and a library found
  // by naming its folder. Comparing path texts would miss some of them. The last case protects the
  // patch file.
  std::vector<Case> cases = {
      {{library.string()}, library, false, "a library under test"},
      {{library.string()}, root / "." / library.filename(), false, "a library under test"},
      {{root.string()}, library, false, "a library under test"},
      {{library.string()}, patch, true, "the patch --patch reads"},
  };
  if (!noLink)
    cases.push_back({{library.string()}, root / "link.xml", false, "a library under test"});
  // The contents before the runs, to show afterwards that a refusal also left the files untouched.
  const std::string libraryBytes = readFileBytes(library.string());
  const std::string patchBytes = readFileBytes(patch.string());
  for (const Case& c : cases) {
    validate::Options o;
    o.libraries = c.libraries;
    o.only = {"abi.exports"};
    o.junitPath = c.junit.string();
    if (c.withPatch) {
      o.patchFile = patch.string();
      o.patchModule = "m";
    }
    const Outcome r = validateWith(o);
    const std::string what = c.junit.string();
    EXPECT_EQ(r.code, exitCode(ExitStatus::Usage)) << what << ": " << r.err;
    EXPECT_NE(r.err.find("plughost: --junit: expected a file name of its own; "), std::string::npos)
        << what << ": " << r.err;
    EXPECT_NE(r.err.find(std::string(" is ") + c.says + ", which the report would replace"),
              std::string::npos)
        << what << ": " << r.err;
    // The name of the check would appear in the report if it had run; the refusal has to come
    // first.
    EXPECT_EQ(r.out.find("abi.exports"), std::string::npos) << what << ": no check runs";
    // A plain truth test, because EXPECT_EQ would print both libraries byte by byte on a
    // difference.
    EXPECT_TRUE(readFileBytes(library.string()) == libraryBytes) << what << ": library replaced";
    EXPECT_EQ(readFileBytes(patch.string()), patchBytes) << what;
  }
  // A report of its own is written as before.
  validate::Options o;
  o.libraries = {library.string()};
  o.only = {"abi.exports"};
  // In the same folder as the library and the patch, so it is the file itself that is refused
  // above and not its surroundings.
  o.junitPath = (root / "report.xml").string();
  EXPECT_EQ(validateWith(o).code, exitCode(ExitStatus::Ok));
  EXPECT_TRUE(fs::exists(root / "report.xml"));
  std::error_code ec;
  // The form with an error code reports trouble while removing instead of throwing, so leftovers
  // do not fail the test.
  fs::remove_all(root, ec);
  tool::removeFile(unique);
}

TEST(Validate, ExportReaderSeesExactlyWhatTheLibraryExports) {
  std::string why;
  const auto good = validate::exportedNames(built::fixturePath("fixture2230"), &why);
  ASSERT_TRUE(good) << why;
  // Compared as sets, so the order of names in the library does not matter. The additional
  // parentheses keep the macro from splitting its argument at the comma.
  EXPECT_EQ(std::set<std::string>(good->begin(), good->end()),
            (std::set<std::string>{"getModuleProperties", "makeModule"}));
  const auto faulty = validate::exportedNames(built::fixturePath("faultyplugin"), &why);
  ASSERT_TRUE(faulty) << why;
  // The two entry points and faultyExtraExport.
  EXPECT_EQ(faulty->size(), 3u);
  // A file that is not there gives an empty result and no exception, so callers must test the
  // result before they use the names.
  EXPECT_FALSE(validate::exportedNames(tool::currentExecutable() + ".missing", &why));
}

TEST(Validate, SymbolTableNamesTheFunctionsOfAPlugin) {
  const auto table = validate::SymbolTable::read(built::fixturePath("faultyplugin"));
  ASSERT_FALSE(table.empty());
  // The lowest address must lie below the highest, which a table without real addresses would not
  // satisfy.
  EXPECT_LT(table.low(), table.high());
}

}  // namespace

// This program plays two parts. As the validator's child it runs a check and must leave with that
// result before GoogleTest starts, or each child would run the tests and start children of its
// own. A negative answer from runValidateChild means that it was started as the test program. The
// patch values are set up before that branch, so both parts have them.
int main(int argc, char** argv) {
  validate::usePatchValues(plughost::validatePatchValues());  // for --set and --patch
  const int child = validate::runValidateChild(argc, argv);
  if (child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
