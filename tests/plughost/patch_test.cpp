// Patch files, the transport timeline, pin values, WAV files, `info`, and
// the errors a wrong patch or command line gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "tool/exit_status.h"
#include "plughost/patch/library_finder.h"
#include "plughost/patch/patch.h"
#include "plughost/patch/pin_values.h"
#include "plughost/patch/transport_timeline.h"
#include "plughost/output/wav_writer.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;
using namespace plughost_test;

namespace {

// Wraps a transport object in a patch with no libraries or modules, so no plug-in is needed.
// Parsing and building the timeline can each throw PatchError, and both are given the name
// "t.json", so a test may catch the error without caring which step found it.
TransportTimeline timelineOf(const std::string& transportJson) {
  const Patch p = parsePatch(
      R"({"libraries": {}, "modules": [], "transport": )" + transportJson + "}", "t.json", ".");
  return TransportTimeline(p.transport, "t.json");
}

// Filled in member order: unit, amount, then text. A reordering of PatchTime's members has to be
// followed here.
PatchTime beats(double b) { return PatchTime{PatchTime::Unit::Beats, b, ""}; }

}  // namespace

TEST(Timeline, BeatsAndLengthFollowTempoChangesGivenInBeats) {
  // 120 bpm at 48 kHz: a beat is 24000 samples; from beat 4 at 60 bpm, 48000.
  const TransportTimeline t = timelineOf(
      R"({"sampleRate": 48000, "tempo": 120, "length": {"beats": 6},
          "changes": [{"at": {"beats": 4}, "tempo": 60}]})");
  // Four beats at 24000 samples make 96000. Beat 5 is already past the change, so it adds 48000
  // and lands on 144000. The length of 6 beats is 96000 + 2 * 48000 = 192000.
  EXPECT_EQ(t.toSample(beats(4)), 96000);
  EXPECT_EQ(t.toSample(beats(5)), 144000);
  EXPECT_EQ(t.length(), 192000);
}

TEST(Timeline, ChangesListedOutOfOrderArePlacedEarliestFirst) {
  // The later change is listed first; the earlier one halves the tempo
  // before it, so beat 6 lies 2 beats at 120 and 4 beats at 60 from the start.
  const TransportTimeline t = timelineOf(
      R"({"sampleRate": 1000, "tempo": 120, "length": 100,
          "changes": [{"at": {"beats": 6}, "position": 0}, {"at": 1.0, "tempo": 60}]})");
  // An assertion rather than an expectation, since the lines below index both events.
  ASSERT_EQ(t.events().size(), 2u);
  // The bare number 1.0 is a time in seconds, so at 1000 Hz the tempo change falls on sample 1000.
  // It comes first here although the patch lists it second.
  EXPECT_EQ(t.events()[0].sample, 1000);
  // One second at 120 bpm covers 2 beats; the other 4 of the 6 take a second each at 60 bpm, or
  // 4000 samples. Working through the changes in listed order would place beat 6 at 3000, with the
  // tempo still 120.
  EXPECT_EQ(t.events()[1].sample, 1000 + 4000);
}

TEST(Timeline, BeatsCountWhileTheTransportIsStopped) {
  // At 60 bpm a beat lasts one second, so 3 beats are 3000 samples. The length in beats is worked
  // out from the tempo alone; if it needed a moving position, this render would have no end.
  const TransportTimeline t =
      timelineOf(R"({"sampleRate": 1000, "tempo": 60, "playing": false, "length": {"beats": 3}})");
  EXPECT_EQ(t.length(), 3000);
}

// Beat 2 is reached at 120 bpm, but from there no beats pass, so beat 8 has no sample. The result
// of timelineOf is dropped because the call has to throw.
TEST(Timeline, ABeatBeyondATempoOfZeroIsAnError) {
  try {
    timelineOf(
        R"({"tempo": 120, "length": {"beats": 8}, "changes": [{"at": {"beats": 2}, "tempo": 0}]})");
    FAIL() << "accepted";
  } catch (const PatchError& e) {
    // The error has to point at the length, the time that cannot be reached, and not at the change
    // that sets the tempo to zero.
    EXPECT_NE(std::string(e.what()).find("/transport/length"), std::string::npos) << e.what();
  }
}

TEST(Timeline, SegmentsSplitABlockWhereTheTransportChanges) {
  // 60 bpm at 1000 Hz: a thousandth of a beat per sample. A jump to beat 10
  // at sample 100 and a stop at sample 150, inside one block of 200.
  const TransportTimeline t = timelineOf(
      R"({"sampleRate": 1000, "tempo": 60, "position": 2, "length": 1,
          "changes": [{"at": {"samples": 100}, "position": 10}, {"at": {"samples": 150}, "playing": false}]})");
  TransportCursor cursor(t);
  // The two changes cut the 200 samples into runs starting at 0, 100 and 150. A change takes
  // effect on its own sample, which opens the new run.
  const auto segments = cursor.nextBlock(200);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[1].offset, 100);
  EXPECT_EQ(segments[2].offset, 150);
  // 2 beats plus 50 samples at a thousandth of a beat each.
  EXPECT_DOUBLE_EQ(segments[0].positionAt(50), 2.05);
  EXPECT_DOUBLE_EQ(segments[1].positionAt(100),
                   10.0);  // as the host reports it: element 0 refers back
  // positionAt takes an offset from the start of the block, not of the segment: 149 is 49 samples
  // after the jump, so 10 + 0.049. Passing a segment-relative offset would give a wrong position
  // in every segment but the first.
  EXPECT_DOUBLE_EQ(segments[1].positionAt(149), 10.049);
  EXPECT_FALSE(segments[2].transport.playing);
  // The stop freezes the position reached by then: 50 samples after the jump to 10, hence 10.05.
  EXPECT_DOUBLE_EQ(segments[2].transport.beatPosition, 10.05);
  // The cursor remembers where the last block ended, so this one starts at sample 200 and has to
  // carry over the stopped state.
  const auto next = cursor.nextBlock(10);
  EXPECT_DOUBLE_EQ(next[0].transport.beatPosition, 10.05);  // stopped: it stays
}

// A list pin's text has three forms, each tried here: labels with explicit values, a numeric
// range, and bare labels. The last two arguments of pinValueFromJson are the file name and JSON
// path for its errors.
TEST(PinValues, ListPinsTakeLabelsOrItemValuesAndRefuseOthers) {
  host::PinInfo pin;
  pin.name = "Waveform";
  pin.desc.dataType = PT_LIST;
  // Values start at 1, so an item's value differs from its position and a mix-up of the two shows:
  // "Pulse" is at position 2 but must give 3.
  pin.listText = "Saw=1,Ramp=2,Pulse=3";
  EXPECT_EQ(pinValueFromJson(pin, "Pulse", "p", "/x").bits, 3);
  EXPECT_EQ(pinValueFromJson(pin, 2, "p", "/x").bits, 2);
  EXPECT_THROW(pinValueFromJson(pin, "Sine", "p", "/x"), PatchError);
  // A number has to be the value of some item; 4 is one past the last.
  EXPECT_THROW(pinValueFromJson(pin, 4, "p", "/x"), PatchError);
  // Saving turns the value back into its label, so a saved patch holds "Ramp" and not 2.
  EXPECT_EQ(pinValueToJson(pin, pinValueFromJson(pin, "Ramp", "p", "/x")), "Ramp");

  // A range has no labels, so a string is read as a number. Both ends belong to it: 16 is accepted
  // and 17 refused.
  pin.listText = "range 2,16";
  EXPECT_EQ(pinValueFromJson(pin, 16, "p", "/x").bits, 16);
  EXPECT_EQ(pinValueFromJson(pin, "5", "p", "/x").bits, 5);
  EXPECT_THROW(pinValueFromJson(pin, 17, "p", "/x"), PatchError);

  pin.listText = "0,1,2";  // labels only: the member gets the position
  EXPECT_EQ(pinValueFromJson(pin, "1", "p", "/x").bits, 1);
}

TEST(PinValues, SignalInputsAreGivenInVoltsAndSaveBackExactly) {
  host::PinInfo pin;
  pin.name = "Pitch";
  pin.desc.dataType = PT_SIGNAL;
  for (double volts : {5.0, 4.0, -3.3, 0.1, 7.123456}) {
    const host::PinValue v = pinValueFromJson(pin, volts, "p", "/x");
    // One volt is 0.1 inside the pin, so 5 V becomes 0.5. The product is taken in double and
    // narrowed once; multiplying in float could round differently and fail this exact comparison.
    EXPECT_EQ(v.real(), static_cast<float>(volts * 0.1));
    // Compares bits, with no tolerance: the volts written to JSON must lead back to the very same
    // float, or saving and reloading a patch would shift its values.
    EXPECT_EQ(pinValueFromJson(pin, pinValueToJson(pin, v), "p", "/x").bits, v.bits) << volts;
  }
}

TEST(WavFiles, EachFormatReadsBackWithItsHeaderAndCodes) {
  const fs::path dir = scratch();
  // The samples of 2 and -2 lie beyond full scale: the integer formats clip them, while the 32-bit
  // float format must keep them as they are.
  const float left[] = {0.0f, 0.5f, -1.0f, 2.0f, -0.25f};
  const float right[] = {1.0f, -0.5f, 0.125f, -2.0f, 1e-3f};
  for (int bits : {16, 24, 32}) {
    const std::string path = (dir / ("f" + std::to_string(bits) + ".wav")).generic_string();
    {
      WavWriter w(path, 2, 48000, bits);
      w.write({left, right}, 5);
      // The file appears under its name only once finished, so this has to come before readWav.
      w.finish();
    }
    const auto wav = readWav(path);
    ASSERT_TRUE(wav) << bits;
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->sampleRate, 48000);
    EXPECT_EQ(wav->bits, bits);
    // Of the three sizes only 32 bits holds floats; 16 and 24 are integer codes.
    EXPECT_EQ(wav->isFloat, bits == 32);
    ASSERT_EQ(wav->frames(), 5u);
    // Reading divides by 2^(bits-1), but the largest code is one less. At 16 bits a sample of 1.0
    // is stored as 32767 and reads back as 32767/32768, which is why the expected values go
    // through pcmCode instead of being the samples themselves.
    const double full = std::ldexp(1.0, bits - 1);
    for (size_t k = 0; k < 5; ++k) {
      const float want0 = bits == 32 ? left[k] : static_cast<float>(pcmCode(left[k], bits) / full);
      const float want1 =
          bits == 32 ? right[k] : static_cast<float>(pcmCode(right[k], bits) / full);
      EXPECT_EQ(wav->samples[0][k], want0) << bits << " " << k;
      EXPECT_EQ(wav->samples[1][k], want1) << bits << " " << k;
    }
  }
}

TEST(WavFiles, IntegerCodesAreSymmetricRoundedAndClipped) {
  EXPECT_EQ(pcmCode(1.0f, 16), 32767);
  // Full scale is 32767 on both sides, so negating a sample negates its code. The code -32768,
  // which 16 bits could hold, is not used for -1.
  EXPECT_EQ(pcmCode(-1.0f, 16), -32767);
  EXPECT_EQ(pcmCode(0.5f, 16), 16384);  // 16383.5 rounds away from zero
  // Clipped to 2^23 - 1, the 24-bit full scale.
  EXPECT_EQ(pcmCode(3.0f, 24), 8388607);
  EXPECT_EQ(pcmCode(-3.0f, 24), -8388607);
  // A NaN has no place in the range and passes through a plain comparison unclipped, so it needs a
  // defined result: silence.
  EXPECT_EQ(pcmCode(std::nanf(""), 16), 0);
}

// The code is lround of the clipped sample times full scale: checked at
// every halfway point between two codes (as near as a float gets) and the
// floats either side of it, and across the whole range in steps.
TEST(WavFiles, IntegerCodesRoundHalvesAwayFromZeroAsLroundDoes) {
  for (int bits : {16, 24}) {
    // The multiplier for writing, 32767 at 16 bits, and not the 32768 used when reading back.
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    // The plain reference that pcmCode has to match: clip first, in double, then round. Clipping
    // before lround keeps the product within the code range.
    auto expected = [full](float f) {
      const double x = std::max(-1.0, std::min(1.0, static_cast<double>(f)));
      return static_cast<int32_t>(std::lround(x * full));
    };
    int wrong = 0;
    // Starts one code below the lowest and ends at the highest, so the outermost halfway points
    // lie outside -1 to 1 and test the clipping too: for 16 bits the last is 32767.5/32767.
    for (int32_t k = -static_cast<int32_t>(full) - 1; k <= static_cast<int32_t>(full); ++k) {
      const float half = static_cast<float>((k + 0.5) / full);
      // Narrowing to float may land on either side of the true halfway point, so the neighbours
      // are tried as well. The targets -2 and 2 lie outside all the values used, so one step goes
      // down and the other up for either sign. Each mismatch is counted, but only the first four
      // are printed, lest a broken rounding flood the log.
      for (float f : {std::nextafter(half, -2.0f), half, std::nextafter(half, 2.0f)})
        if (pcmCode(f, bits) != expected(f) && ++wrong < 5)
          ADD_FAILURE() << bits << " bits, sample " << f << ": " << pcmCode(f, bits)
                        << " != " << expected(f);
    }
    // Runs past both ends of the range, to 1.5, to cover samples that clip. The mismatch count
    // carries on from the loop above.
    for (float f = -1.5f; f <= 1.5f; f += 0.000123f)
      if (pcmCode(f, bits) != expected(f) && ++wrong < 5)
        ADD_FAILURE() << bits << " bits, sample " << f << ": " << pcmCode(f, bits)
                      << " != " << expected(f);
    // Catches the mismatches that were counted but not printed.
    EXPECT_EQ(wrong, 0) << bits << " bits";
  }
}

TEST(WavFiles, AnOddDataChunkIsPaddedToAnEvenFileSize) {
  const fs::path dir = scratch();
  // Three mono samples of 3 bytes make 9 bytes of data. RIFF chunks are aligned to even offsets,
  // so one pad byte has to follow.
  const float mono[] = {0.1f, 0.2f, 0.3f};
  const std::string path = (dir / "odd.wav").generic_string();
  {
    WavWriter w(path, 1, 44100, 24);
    w.write({mono}, 3);
    w.finish();
  }
  EXPECT_EQ(fs::file_size(path) % 2, 0u);
  const auto wav = readWav(path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->frames(), 3u);
}

TEST(OutputNames, StayInsideTheOutputFolder) {
  // Covers climbing out directly, climbing out after first going down a folder, and absolute
  // paths. The drive letter and backslash forms are refused on every platform, so a patch is
  // judged alike wherever it is rendered.
  for (const char* bad : {"../x.wav", "/tmp/x.wav", "a/../../x.wav", "C:\\x.wav", "..\\x.wav", ""})
    EXPECT_THROW(checkOutputName("p.json", bad, "/outputs/wav/0/file"), PatchError) << bad;
  // Two dots inside a name, as in "a..b.wav", are not a step to the parent folder; a plain search
  // for ".." would refuse it wrongly.
  for (const char* good : {"x.wav", "renders/x.wav", "a..b.wav"})
    EXPECT_NO_THROW(checkOutputName("p.json", good, "/outputs/wav/0/file")) << good;
}

TEST(Info, ShowsTheFixturesIdentityAndPanelPart) {
  const RunResult r = runPlughost({"info", fixture("fixture2230")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The run of spaces is part of the match, here and below, so a change to the column width of the
  // listing shows up as a failure.
  EXPECT_NE(r.out.find("name          Fixture"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"fixture module\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0x100 (MP_PANEL)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("framework     2230"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("panel part    yes"), std::string::npos) << r.out;
}

TEST(Info, JsonGivesBothNumberingsDecodedListsAndFlagNames) {
  REQUIRE_PLUGINS("tempoclock", "matrixpanel");
  const RunResult r = runPlughost({"info", "--json", "tempoclock", "matrixpanel"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output must hold the JSON and nothing else, or parsing throws.
  const Json all = Json::parse(r.out);
  // One entry for each plug-in, in the order given on the command line; the indexes below rely on
  // that.
  ASSERT_EQ(all.size(), 2u);
  const Json& divide = all[0]["pins"][4];
  EXPECT_EQ(divide["name"], "Pulse Divide");
  // The default is the pin's text, a string, while the item values below are numbers.
  EXPECT_EQ(divide["default"], "4");
  ASSERT_EQ(divide["list"]["items"].size(), 11u);
  EXPECT_EQ(divide["list"]["items"][0], (Json{{"label", "64"}, {"value", 64}}));
  EXPECT_EQ(all[0]["panelPart"], false);

  const Json& panel = all[1];
  EXPECT_EQ(panel["flags"], 384);
  EXPECT_EQ(panel["panelPart"], true);
  // 99584 is 0x18500, which has four bits set, one for each of the four names on the next line.
  EXPECT_EQ(panel["pins"][0]["flags"], 99584);
  EXPECT_EQ(panel["pins"][0]["flagNames"], "PF_HOST_100|PF_PANEL|PF_PANEL_AND_AUDIO|PF_HOST_10000");
  // A pin's place in this array is one numbering and audioIndex the other. A pin that only the
  // panel has gets null there, which cannot be mistaken for index 0.
  EXPECT_EQ(panel["pins"][0]["audioIndex"], 0);
  EXPECT_TRUE(panel["pins"][2]["audioIndex"].is_null());  // "# Sources" is panel-only
  EXPECT_EQ(panel["pins"][2]["list"]["range"], Json::array({2, 16}));
  EXPECT_EQ(panel["pins"][14]["list"]["items"][1], (Json{{"label", "1"}, {"value", 1}}));
#if defined(_WIN32)
  const Json& imports = panel["imports"];
  EXPECT_NE(std::find(imports.begin(), imports.end(), Json("GDI32.dll")), imports.end())
      << imports.dump();
  // Compares the whole array, so an additional export or another order fails as well.
  EXPECT_EQ(panel["exports"], Json::array({"getModuleProperties", "makeModule"}));
#endif
}

TEST(CommandLine, ExitStatusesAreDistinct) {
  // Status 2 is for a command line that cannot be used, 3 for a plug-in that cannot be loaded, 4
  // for a patch that cannot be read and 6 for output that cannot be written. Scripts can tell them
  // apart only while they stay distinct.
  EXPECT_EQ(runPlughost({}).status, 2);
  EXPECT_EQ(runPlughost({"render"}).status, 2);
  EXPECT_EQ(runPlughost({"--help"}).status, 0);
  EXPECT_EQ(runPlughost({"info", "no_such_plugin"}).status, 3);
  const fs::path dir = scratch();
  EXPECT_EQ(runPlughost({"render", (dir / "missing.json").generic_string()}).status, 4);
  // An output folder that is a file cannot be written into.
  const std::string patch = writeFile(dir / "p.json", R"({"libraries": {}, "modules": []})");
  // The patch itself is valid, though empty, so the only thing that can fail is the output folder.
  const std::string notAFolder = writeFile(dir / "file", "x");
  const RunResult r = runPlughost({"render", patch, "-q", "-o", notAFolder});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_NE(r.err.find(notAFolder), std::string::npos) << r.err;
}

// A patch that is wrong in one place: the exit status, and what the message
// must name (the file, the JSON path and what was expected).
struct BadPatch {
  // Labels the case in failure messages, since all cases run in a single test.
  const char* what;
  const char* patch;
  // 3 for a missing library, 4 for text that is not acceptable JSON, 5 for JSON whose content is
  // wrong.
  int status;
  // Each of these must occur somewhere in the error output; their order does not matter.
  std::vector<const char*> mentions;
};

TEST(PatchErrors, NameTheFileThePlaceAndWhatWasExpected) {
  REQUIRE_PLUGINS("tempoclock", "unisonosc", "matrixmixer");
  // This and the modules below are bare members without the outer braces, so that a case can add
  // its own members after them.
  const char* libs =
      R"("libraries": {"clock": "tempoclock", "osc": "unisonosc", "mixer": "matrixmixer"})";
  const char* mods =
      R"("modules": [{"name": "clock", "library": "clock"}, {"name": "osc", "library": "osc"},
                                     {"name": "mixer", "library": "mixer"}])";
  // The text passed in follows the modules directly, so it has to start with a comma.
  auto with = [&](const std::string& rest) {
    return std::string("{") + libs + ", " + mods + rest + "}";
  };
  // Pairs what is expected with the patch text. In the nesting case the brackets start at column
  // 21, so column 119 is the 99th of them; with the two braces around it that makes 101 levels
  // open. Changing the text before the brackets moves that column.
  const std::vector<std::pair<BadPatch, std::string>> cases = {
      {{"malformed JSON", "", 4, {"line 2, column", "malformed JSON"}},
       "{\"libraries\": {\n  \"clock\" 1}}"},
      {{"too deeply nested", "", 4, {"line 1, column 119", "levels of nested"}},
       "{\"libraries\": {\"x\": " + std::string(110, '[') + std::string(110, ']') + "}}"},
      {{"missing library", "", 3, {"/libraries/clock", "no plug-in \"nosuch\""}},
       R"({"libraries": {"clock": "nosuch"}, "modules": []})"},
      {{"unknown library alias", "", 5, {"/modules/0/library", "no library \"clocks\""}},
       R"({"libraries": {"clock": "tempoclock"}, "modules": [{"name": "c", "library": "clocks"}]})"},
      {{"unknown pin",
        "",
        5,
        {"/modules/0/pins/Pulse Divid", "no pin \"Pulse Divid\"", "\"Pulse Divide\""}},
       R"({"libraries": {"clock": "tempoclock"}, "modules": [{"name": "c", "library": "clock", "pins": {"Pulse Divid": 4}}]})"},
      {{"unknown list label",
        "",
        5,
        {"/modules/0/pins/Waveform", "unknown list label \"Sine\"",
         "\"Saw\", \"Ramp\", \"Pulse\""}},
       R"({"libraries": {"osc": "unisonosc"}, "modules": [{"name": "o", "library": "osc", "pins": {"Waveform": "Sine"}}]})"},
      {{"unknown module in a wire", "", 5, {"/wires/0/from", "no module named \"lfo\""}},
       with(R"(, "wires": [{"from": "lfo.Output", "to": "mixer.Source 1"}])")},
      {{"output to output",
        "",
        5,
        {"/wires/0/to", "expected an input pin", "\"Target 1\" is an output"}},
       with(R"(, "wires": [{"from": "osc.Output", "to": "mixer.Target 1"}])")},
      {{"input as source", "", 5, {"/wires/0/from", "expected an output pin"}},
       with(R"(, "wires": [{"from": "osc.Pitch", "to": "mixer.Source 1"}])")},
      {{"signal to text", "", 5, {"/wires/0", "cannot wire a signal output to a text input"}},
       with(R"(, "wires": [{"from": "osc.Output", "to": "mixer.Matrix Array In"}])")},
      {{"a loop", "", 5, {"/wires", "loop", "\"mixer\""}},
       with(R"(, "wires": [{"from": "mixer.Target 1", "to": "mixer.Source 1"}])")},
      {{"a value on a wired input", "", 5, {"/modules/1/pins/Pitch", "fed by a wire"}},
       std::string("{") + libs + R"(, "modules": [{"name": "clock", "library": "clock"},
          {"name": "osc", "library": "osc", "pins": {"Pitch": 5}}],
          "wires": [{"from": "clock.Tempo Out", "to": "osc.Pitch"}]})"},
      {{"output outside the folder", "", 5, {"/outputs/wav/0/file", "inside the output folder"}},
       with(R"(, "outputs": {"wav": [{"file": "../x.wav", "signals": ["osc.Output"]}]})")},
      {{"a WAV of a text pin", "", 5, {"/outputs/wav/0/signals/0", "expected a signal pin"}},
       with(R"(, "outputs": {"wav": [{"file": "x.wav", "signals": ["mixer.Matrix Array In"]}]})")},
      {{"an unknown key", "", 5, {"/transport/tempoo", "unknown key; did you mean \"tempo\"?"}},
       with(R"(, "transport": {"tempoo": 90})")},
      {{"a mistyped key", "", 5, {"/transport/lenght", "unknown key; did you mean \"length\"?"}},
       with(R"(, "transport": {"lenght": 1})")},
      {{"a key in the singular", "", 5, {"/wire", "unknown key; did you mean \"wires\"?"}},
       with(R"(, "wire": [])")},
      {{"a key like none", "", 5, {"/transport/speed", "unknown key; expected one of"}},
       with(R"(, "transport": {"speed": 2})")},
      {{"a wrong type", "", 5, {"/transport/tempo", "expected a number"}},
       with(R"(, "transport": {"tempo": "fast"})")},
      {{"a drag without a panel", "", 5, {"/actions/0/module", "no panel part"}},
       with(R"(, "actions": [{"at": 0, "module": "osc", "drag": {"x": 1, "y": 1, "pixels": 3}}])")},
  };
  const fs::path dir = scratch();
  for (const auto& [c, text] : cases) {
    // Every case overwrites the same file, so the cases have to run one after another.
    const std::string file = writeFile(dir / "bad.json", text);
    const RunResult r = runPlughost({"render", file, "-q", "-o", (dir / "out").generic_string()});
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(file), std::string::npos) << c.what << ": " << r.err;
    for (const char* m : c.mentions)
      EXPECT_NE(r.err.find(m), std::string::npos) << c.what << ": " << r.err;
  }
}

// A loop is named by the modules on it, not by those it only feeds.
TEST(PatchErrors, ALoopNamesTheModulesOnItOnly) {
  REQUIRE_PLUGINS("unisonosc", "matrixmixer");
  const fs::path dir = scratch();
  // Only "cv" and "osc" feed each other. "mix" hangs off the loop through osc.Output and "after"
  // off "mix"; neither leads back, so a search that reported everything reachable from the loop
  // would name them wrongly.
  const std::string file = writeFile(dir / "loop.json", R"({
    "libraries": {"osc": "unisonosc", "mixer": "matrixmixer"},
    "modules": [{"name": "cv", "library": "mixer"}, {"name": "osc", "library": "osc"},
                {"name": "mix", "library": "mixer"}, {"name": "after", "library": "mixer"}],
    "wires": [{"from": "cv.Target 1", "to": "osc.Pitch"}, {"from": "osc.Output", "to": "cv.Source 1"},
              {"from": "osc.Output", "to": "mix.Source 1"}, {"from": "mix.Target 1", "to": "after.Source 1"}]})");
  const RunResult r = runPlughost({"render", file, "-q", "-o", (dir / "out").generic_string()});
  EXPECT_EQ(r.status, 5) << r.err;
  // The match runs on past the last name to "; expected", so a further module in the list would
  // break it.
  EXPECT_NE(r.err.find("the signal wires form a loop through \"cv\", \"osc\"; expected"),
            std::string::npos)
      << r.err;
}

TEST(Libraries, ANameWithoutASlashLoadsTheFileInTheCurrentFolderOrThePatchsFolder) {
  const fs::path dir = scratch();
  const std::string name = std::string("here") + host::kPluginSuffix;
  fs::copy_file(built::fixturePath("fixture2230"), dir / name);
  writeFile(dir / "patch.json",
            R"({"libraries": {"f": ")" + name + R"("}, "modules": [{"name": "f", "library": "f"}],
                                     "transport": {"length": 0.01}, "outputs": {"panels": {}}})");
  // The current folder belongs to the whole process. It is put back before the results are
  // checked, so that later tests do not run inside this scratch folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  const RunResult info = runPlughost({"info", name});
  // The patch, its library and the output folder are all relative names here, resolved from the
  // scratch folder.
  const RunResult render = runPlughost({"render", "patch.json", "-q", "-o", "out"});
  fs::current_path(before);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Fixture"), std::string::npos) << info.out;
  EXPECT_EQ(render.status, 0) << render.err;
  // The current folder is no longer the one holding the library, so the bare name has to be found
  // beside the patch.
  const RunResult elsewhere = runPlughost({"render", (dir / "patch.json").generic_string(), "-q",
                                           "-o", (dir / "out").generic_string()});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
}

TEST(Libraries, APathThatIsNotARegularFileIsAnErrorNeverAWait) {
  const fs::path dir = scratch();
  // The folder carries the plug-in suffix, so it is turned down for what it is and not for its
  // name.
  fs::create_directories(dir / ("folder" + std::string(host::kPluginSuffix)));
  std::vector<std::pair<std::string, std::string>> cases = {
      {(dir / ("folder" + std::string(host::kPluginSuffix))).generic_string(), "a folder"}};
#if !defined(_WIN32)
  const std::string fifo = (dir / "fifo.so").generic_string();
  // Nothing ever opens this FIFO for writing, so a plain open for reading would block for good.
  // The kind of file has to be checked before it is opened.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, "a FIFO"});
  // Reading this device never reaches an end, so loading it as a file would not finish either.
  cases.push_back({"/dev/zero", "a device"});
#endif
  for (const auto& [library, kind] : cases) {
    const RunResult info = runPlughost({"info", library});
    EXPECT_EQ(info.status, 3) << library << ": " << info.err;
    EXPECT_NE(info.err.find(library + ": is not a regular file (" + kind + ")"), std::string::npos)
        << info.err;
    // No module uses the library, yet the render must still fail: libraries are checked because
    // they are listed.
    const std::string patch = writeFile(
        dir / "patch.json", R"({"libraries": {"x": ")" + library + R"("}, "modules": []})");
    const RunResult render =
        runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string()});
    EXPECT_EQ(render.status, 3) << library << ": " << render.err;
    // A render also says where in the patch the library was named, which info, given the path
    // directly, has no need to do.
    EXPECT_NE(render.err.find("/libraries/x"), std::string::npos) << render.err;
    EXPECT_NE(render.err.find(kind), std::string::npos) << render.err;
  }
}
