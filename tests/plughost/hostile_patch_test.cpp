// Patches written to break out of the output folder, to make two outputs
// overwrite each other, or to hold numbers and keys that do not fit: each
// gives its exit status and a message that names the place, and leaves
// exactly the files it should, inside the output folder and outside it.
#include <gtest/gtest.h>

#include <set>

#include "tests/plughost/plughost_run.h"

using namespace plughost_test;

namespace {

// Every file and folder under `root`, relative, "/"-separated.
std::set<std::string> entriesUnder(const fs::path& root) {
  // Folders are listed as well as files, so an empty folder left behind is noticed. The set sorts
  // the names, which makes comparisons independent of the order the file system gives.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(entry.path(), root).generic_string());
  return out;
}

// The last two fields have defaults, so most cases stop after left. Each text in mentions must
// appear in the error output, and left must match the output folder exactly.
struct HostilePatch {
  const char* what;
  std::string patch;  // "$LIBS" and "$MODS" stand for the usual libraries and modules
  int status;
  std::vector<const char*> mentions;
  std::set<std::string> left;               // what the output folder holds afterwards
  std::vector<std::string> setUp = {};      // folders made in the output folder first
  std::vector<std::string> extraArgs = {};  // "$DIR" is the test's folder
};

// The search goes on after the inserted text, so a replacement that itself contains the searched
// text is not expanded again: "X" to "XX" in "aXb" gives "aXXb" and ends.
std::string expand(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The case that expects column 140 depends on the length of this text and the next. Their 61 and
// 50 characters put the minus sign of -1e400 there; change either length and that column moves.
const char* kLibs = R"("libraries": {"clock": "tempoclock", "editor": "matrixpanel"})";
const char* kMods = R"("modules": [{"name": "clock", "library": "clock"}])";

// The outputs are pasted in as JSON text. The result still holds "$LIBS", and "$MODS" unless other
// modules are given, so it must go through expand before it is a patch. The length of 0.05 keeps
// the accepted renders short.
std::string withOutputs(const std::string& outputs, const std::string& modules = "$MODS") {
  return "{$LIBS, " + modules + R"(, "transport": {"length": 0.05}, "outputs": )" + outputs + "}";
}
const char* kClockAndEditor =
    R"("modules": [{"name": "clock", "library": "clock"}, {"name": "editor", "library": "editor"}])";
// The file argument is a JSON string with its quotes, so a case controls the escapes: two
// backslashes between s and a.wav in the patch are read as one in the name.
std::string wav(const std::string& file) {
  return R"({"file": )" + file + R"(, "signals": ["clock.Pulse Out"]})";
}
// The text is the same as wav gives; the list the entry is put in, wav or plots, decides its kind
// and the extension asked for.
std::string plot(const std::string& file) {
  return R"({"file": )" + file + R"(, "signals": ["clock.Pulse Out"]})";
}
// No outputs are listed, because a panel's picture is named after its module: the name "editor"
// alone yields editor-panel.png. That is why a module name has to obey the rules for file names.
std::string panelNamed(const std::string& name) {
  return R"({$LIBS, "modules": [{"name": )" + name +
         R"(, "library": "editor"}], "transport": {"length": 0.05}})";
}

#if defined(_WIN32)
// On Windows, names that differ by case alone mean one file, so Mix.wav and mix.WAV clash and end
// with status 5; elsewhere both are written.
constexpr bool kCaseBlind = true;
#else
constexpr bool kCaseBlind = false;
#endif

}  // namespace

// Each case is a whole patch rendered in a folder of its own. Besides status and message the test
// compares complete listings, so a file in the wrong place fails even where the message is right.
// Cases with two outputs also show that the first is not written when the second is refused.
TEST(HostilePatches, AreRefusedWithTheirPlaceAndLeaveNothingBehind) {
  // Status 4 is for a patch that cannot be read, 5 for one that reads but asks for something
  // refused, 6 for an output that cannot be written. Among the numbers, 18446744073709551616 is 2
  // to the 64th and does not fit, status 4; one less fits and fails the block size range, status
  // 5. 1e39 fits a double but not a float, which ends near 3.4e38. 1e-400 becomes zero and is
  // accepted, while -1e400 is refused.
  REQUIRE_PLUGINS("tempoclock", "matrixpanel");
  // clang-format off
  const std::vector<HostilePatch> cases = {
      // Module names become panel picture names.
      {"a module named as a path outside", panelNamed(R"("../outside/x")"), 5,
       {"/modules/0/name", "folder separator"}, {}},
      {"a module named as an absolute path", panelNamed(R"("/some/where/OUTSIDE")"), 5,
       {"/modules/0/name", "folder separator"}, {}},
      {"a module named as a Windows path", panelNamed(R"("..\\outside\\x")"), 5,
       {"/modules/0/name", "folder separator"}, {}},
      {"a module named as a device", panelNamed(R"("CON")"), 5, {"/modules/0/name", "\"CON\" is a Windows device name"}, {}},
      {"a module named as a device in lower case", panelNamed(R"("nul")"), 5, {"/modules/0/name", "device name"}, {}},
      {"a module named as a numbered device", panelNamed(R"("com7")"), 5, {"/modules/0/name", "device name"}, {}},
      {"a module name with a drive colon", panelNamed(R"("c:x")"), 5, {"/modules/0/name", "colon"}, {}},
      {"a module name with a trailing space", panelNamed(R"("editor ")"), 5, {"/modules/0/name", "trailing dot or space"}, {}},
      {"a module name with a control character", panelNamed(R"("ed\u0007itor")"), 5,
       {"/modules/0/name", "control character", "\\u0007"}, {}},
      {"a module named well paints its panel", panelNamed(R"("editor")"), 0, {}, {"editor-panel.png"}},
      // Output names.
      {"a WAV outside the folder", withOutputs(R"({"wav": [)" + wav(R"("../outside/x.wav")") + "]}"), 5,
       {"/outputs/wav/0/file", "inside the output folder", "\"..\""}, {}},
      {"a WAV through a folder and out", withOutputs(R"({"wav": [)" + wav(R"("sub/../../outside/x.wav")") + "]}"), 5,
       {"/outputs/wav/0/file", "\"..\""}, {}},
      {"a WAV at an absolute path", withOutputs(R"({"wav": [)" + wav(R"("/tmp/x.wav")") + "]}"), 5,
       {"/outputs/wav/0/file", "absolute path"}, {}},
      {"a WAV on a drive", withOutputs(R"({"wav": [)" + wav(R"("C:\\x.wav")") + "]}"), 5,
       {"/outputs/wav/0/file", "colon"}, {}},
      {"a WAV named as a device", withOutputs(R"({"wav": [)" + wav(R"("NUL.wav")") + "]}"), 5,
       {"/outputs/wav/0/file", "\"NUL\" is a Windows device name"}, {}},
      {"a WAV named as a device, two extensions", withOutputs(R"({"wav": [)" + wav(R"("lpt9.txt.wav")") + "]}"), 5,
       {"/outputs/wav/0/file", "device name"}, {}},
      {"a WAV in a folder named as a device", withOutputs(R"({"wav": [)" + wav(R"("aux/x.wav")") + "]}"), 5,
       {"/outputs/wav/0/file", "device name"}, {}},
      {"a WAV in a stream", withOutputs(R"({"wav": [)" + wav(R"("a.wav:stream")") + "]}"), 5,
       {"/outputs/wav/0/file", "colon"}, {}},
      {"a WAV with a trailing dot", withOutputs(R"({"wav": [)" + wav(R"("a.wav.")") + "]}"), 5,
       {"/outputs/wav/0/file", "trailing dot"}, {}},
      {"a WAV with a trailing space", withOutputs(R"({"wav": [)" + wav(R"("a.wav ")") + "]}"), 5,
       {"/outputs/wav/0/file", "trailing dot or space"}, {}},
      {"a WAV named as a picture", withOutputs(R"({"wav": [)" + wav(R"("a.png")") + "]}"), 5,
       {"/outputs/wav/0/file", "ending in \".wav\"", "\"a.png\""}, {}},
      {"a plot named as a WAV", withOutputs(R"({"plots": [)" + plot(R"("p.wav")") + "]}"), 5,
       {"/outputs/plots/0/file", "ending in \".png\""}, {}},
      {"a panel picture without an extension", withOutputs(R"({"panels": {"editor": "editor"}})", kClockAndEditor), 5,
       {"/outputs/panels/editor", "ending in \".png\""}, {}},
      {"a WAV in a new folder", withOutputs(R"({"wav": [)" + wav(R"("sub/deeper/x.WAV")") + "]}"), 0,
       {}, {"sub", "sub/deeper", "sub/deeper/x.WAV"}},
      // Two outputs, one file.
      {"two WAV files of one name",
       withOutputs(R"({"wav": [)" + wav(R"("a.wav")") + ", " + wav(R"("a.wav")") + "]}"), 5,
       {"/outputs/wav/1/file", "of its own", "/outputs/wav/0/file"}, {}},
      {"two WAV files of one name, one written with a backslash",
       withOutputs(R"({"wav": [)" + wav(R"("s/a.wav")") + ", " + wav(R"("s\\a.wav")") + "]}"), 5,
       {"/outputs/wav/1/file", "of its own"}, {}},
      {"two WAV files whose names differ in case",
       withOutputs(R"({"wav": [)" + wav(R"("Mix.wav")") + ", " + wav(R"("mix.WAV")") + "]}"), kCaseBlind ? 5 : 0,
       {}, kCaseBlind ? std::set<std::string>{} : std::set<std::string>{"Mix.wav", "mix.WAV"}},
      {"a plot and a panel of one name",
       withOutputs(R"({"plots": [)" + plot(R"("p.png")") + R"(], "panels": {"editor": "p.png"}})", kClockAndEditor),
       5, {"/outputs/panels/editor", "/outputs/plots/0/file"}, {}},
      {"a plot named as a module's own panel picture",
       withOutputs(R"({"plots": [)" + plot(R"("editor-panel.png")") + "]}", kClockAndEditor),
       5, {"/modules/1/name", "/outputs/plots/0/file"}, {}},
      {"a WAV file and a folder of one name",
       withOutputs(R"({"wav": [)" + wav(R"("a.wav")") + R"(], "plots": [)" + plot(R"("a.wav/p.png")") + "]}"), 5,
       {"/outputs/plots/0/file", "needs a folder"}, {}},
      {"a saved patch written over an output",
       withOutputs(R"({"wav": [)" + wav(R"("a.wav")") + "]}"), 5, {"--save-patch", "/outputs/wav/0/file"}, {}, {},
       {"--save-patch", "$DIR/out/a.wav"}},
      // Outputs that cannot be written are found before the render.
      {"a plot whose file is a folder",
       withOutputs(R"({"wav": [)" + wav(R"("a.wav")") + R"(], "plots": [)" + plot(R"("p.png")") + "]}"), 6,
       {"out/p.png", "Is a directory"}, {"p.png"}, {"p.png"}},
      {"a WAV file in a folder that is a file",
       withOutputs(R"({"wav": [)" + wav(R"("a.wav")") + ", " + wav(R"("a.wav/b.wav")") + "]}"), 5,
       {"/outputs/wav/1/file"}, {}},
      {"a saved patch into a missing folder", withOutputs(R"({"wav": [)" + wav(R"("a.wav")") + "]}"), 6,
       {"missing/saved.json", "No such file or directory"}, {}, {}, {"--save-patch", "$DIR/missing/saved.json"}},
      // Keys and wires given twice.
      {"a library alias given twice", R"({"libraries": {"clock": "tempoclock", "clock": "matrixpanel"}, "modules": []})",
       5, {"/libraries/clock", "given twice"}, {}},
      {"a pin given twice",
       R"({$LIBS, "modules": [{"name": "clock", "library": "clock", "pins": {"Pulse Divide": "4", "Pulse Divide": "8"}}]})",
       5, {"/modules/0/pins/Pulse Divide", "given twice"}, {}},
      {"a key given twice deep in an array",
       withOutputs(R"({"wav": [)" + wav(R"("a.wav")") + R"(, {"file": "b.wav", "file": "c.wav", "signals": []}]})"), 5,
       {"/outputs/wav/1/file", "given twice"}, {}},
      {"a wire given twice",
       R"({"libraries": {"osc": "unisonosc", "mixer": "matrixmixer"},
           "modules": [{"name": "osc", "library": "osc"}, {"name": "mixer", "library": "mixer"}],
           "wires": [{"from": "osc.Output", "to": "mixer.Source 1"}, {"from": "osc.Output", "to": "mixer.Source 1"}]})",
       5, {"/wires/1", "the same wire as /wires/0"}, {}},
      // Numbers that do not fit.
      {"a number beyond a double", R"({$LIBS, $MODS, "transport": {"tempo": -1e400}})", 4,
       {"line 1, column 140", "-1e400", "beyond the range of a double"}, {}},
      {"a whole number beyond 64 bits", R"({$LIBS, $MODS,
  "transport": {"blockSize": 18446744073709551616}})", 4,
       {"line 2, column 30", "does not fit in 64 bits"}, {}},
      {"the largest unsigned 64-bit number", R"({$LIBS, $MODS, "transport": {"blockSize": 18446744073709551615}})", 5,
       {"/transport/blockSize", "from 1 to 8192", "got 18446744073709551615"}, {}},
      {"a list value beyond 64 bits as text",
       R"({$LIBS, "modules": [{"name": "clock", "library": "clock", "pins": {"Pulse Divide": "99999999999999999999"}}]})",
       5, {"/modules/0/pins/Pulse Divide", "unknown list label"}, {}},
      {"a float pin beyond a float",
       R"({$LIBS, "modules": [{"name": "editor", "library": "editor", "pins": {"Max Value": 1e39}}]})", 5,
       {"/modules/0/pins/Max Value", "fits a 32-bit float"}, {}},
      {"an int pin beyond 32 bits",
       R"({$LIBS, "modules": [{"name": "editor", "library": "editor", "pins": {"Bkgd RGB": 9223372036854775808}}]})", 5,
       {"/modules/0/pins/Bkgd RGB", "32-bit whole number"}, {}},
      {"a tiny number is zero", R"({$LIBS, $MODS, "transport": {"position": 1e-400, "length": 0.05}})", 0, {}, {}},
  };
  // clang-format on
  for (const HostilePatch& c : cases) {
    // The folder must start empty for each case, since the last check lists everything in it.
    const fs::path dir = scratch();
    fs::create_directories(dir / "out");
    // This is a sibling of out and really exists, so a name such as "../outside/x.wav" would find
    // its folder and leave a file there if it were followed.
    fs::create_directories(dir / "outside");
    // A folder named p.png, for instance, makes the plot of that name impossible to write. That
    // case expects no a.wav either, which shows the fault is found before the first output is
    // made.
    for (const std::string& folder : c.setUp) fs::create_directories(dir / "out" / folder);
    std::string text = expand(expand(c.patch, "$LIBS", kLibs), "$MODS", kMods);
    const std::string file = writeFile(dir / "patch.json", text);
    std::vector<std::string> args{"render", file, "-q", "-o", (dir / "out").generic_string()};
    // "$DIR" is filled in here because the folder is not known when the table is built.
    for (const std::string& a : c.extraArgs)
      args.push_back(expand(a, "$DIR", dir.generic_string()));
    const RunResult r = runPlughost(args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    // A patch fault names the patch; an output fault names the output file (a mention).
    if (c.status == 4 || c.status == 5) {
      EXPECT_NE(r.err.find(file), std::string::npos) << c.what << ": " << r.err;
    }
    for (const char* m : c.mentions)
      EXPECT_NE(r.err.find(m), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << c.what << ": " << r.err;
    // Equality works both ways: an expected output that is missing fails just as a stray one does.
    EXPECT_EQ(entriesUnder(dir / "out"), c.left) << c.what;
    EXPECT_EQ(entriesUnder(dir / "outside"), std::set<std::string>{}) << c.what;
    // Listing the whole test folder catches files written beside out, which the two checks above
    // cannot see. Names in left are relative to out, so sub/deeper is entered as out/sub/deeper.
    std::set<std::string> everything{"out", "outside", "patch.json"};
    for (const std::string& e : c.left) everything.insert("out/" + e);
    EXPECT_EQ(entriesUnder(dir), everything) << c.what;
  }
}

// The render command's values are read as a patch's are: a number that does
// not fit is refused with the option it came from, never an internal error.
TEST(HostilePatches, CommandLineValuesThatDoNotFitAreRefusedWithTheirOption) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  // The empty outputs object asks for no files, so the option is the one thing wrong in each run.
  const std::string patch = writeFile(
      dir / "patch.json", expand(expand(withOutputs("{}"), "$LIBS", kLibs), "$MODS", kMods));
  // Option values are read as JSON, which is how {"beats": 1, "beats": 2} comes to hold a repeated
  // key. In the messages the option and its value stand where a patch fault would name the patch.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--length", "1e400"}, "--length 1e400: the number 1e400 is beyond the range of a double"},
      {{"--block-size", "18446744073709551616"}, "does not fit in 64 bits"},
      {{"--set", "clock.Pulse Divide=-1e400"},
       "--set clock.Pulse Divide=-1e400: the number -1e400 is beyond"},
      {{"--length", R"({"beats": 1, "beats": 2})"},
       R"(--length {"beats": 1, "beats": 2}/beats: this key is given twice)"},
  };
  for (const auto& [options, says] : cases) {
    std::vector<std::string> args{"render", patch, "-q", "-o", (dir / "out").generic_string()};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = runPlughost(args);
    // The status is 5 here, whereas a number beyond a double inside a patch file gives 4: this
    // patch was read without trouble and the option is at fault.
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  // A text that merely holds digits stays a text.
  const RunResult text = runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string(),
                                      "--set", "clock.Pulse Divide=x99999999999999999999999"});
  // The leading x keeps the value from being read as a number, so it gets as far as the pin and is
  // refused there as a label the list does not have.
  EXPECT_EQ(text.status, 5) << text.err;
  EXPECT_NE(text.err.find("unknown list label"), std::string::npos) << text.err;
}
