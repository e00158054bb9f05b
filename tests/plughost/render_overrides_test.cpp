// Render overrides: --sample-rate, --block-size, --length and --set change
// the render as the same values in the patch would, are checked as those
// are, and are what a saved patch holds.
#include <gtest/gtest.h>

#include "plughost/patch/patch.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;
using namespace plughost_test;

namespace {

// Renders patches with command-line overrides and checks the samples, the saved patch and the
// error messages. The clock patch gives each overridden setting a value different from the
// override, so an option that had no effect would show up in the rate, the length or the pulse
// spacing. Each run goes through the real command line into the test's scratch folder, and the WAV
// is read back from there. Bad values are expected to be refused with the option's own text in
// front, in place of a path into the patch.
const char* kClockPatch = R"({"libraries": {"clock": "tempoclock"},
  "modules": [{"name": "clock", "library": "clock", "pins": {"Pulse Divide": "4"}}],
  "transport": {"sampleRate": 44100, "blockSize": 512, "tempo": 120, "length": 1.0},
  "outputs": {"wav": [{"file": "clock.wav", "signals": ["clock.Pulse Out"]}]}})";

// Gives the index of each nonzero sample that follows a zero. A signal already high at sample 0
// counts as an edge there, so 0.5, 0.5, 0, 0.5 gives 0 and 3.
std::vector<size_t> risingEdges(const std::vector<float>& s) {
  std::vector<size_t> edges;
  for (size_t k = 0; k < s.size(); ++k)
    if (s[k] != 0.0f && (k == 0 || s[k - 1] == 0.0f)) edges.push_back(k);
  return edges;
}

}  // namespace

TEST(RenderOverrides, TakeThePlaceOfThePatchsValuesAndAreSaved) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "clock.json", kClockPatch);
  const std::string saved = (dir / "saved.json").generic_string();
  // Each option contradicts the patch: 48000 for 44100 Hz, blocks of 100 for 512, 3 beats for 1
  // second and a divide of 1 for 4. Three beats at 120 bpm are 1.5 s, which at the new rate is
  // 72000 samples; at the old rate it would be 66150.
  const RunResult r =
      runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string(), "--sample-rate",
                   "48000", "--block-size", "100", "--length", R"({"beats": 3})", "--set",
                   "clock.Pulse Divide=1", "--save-patch", saved});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto wav = readWav((dir / "out" / "clock.wav").generic_string());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sampleRate, 48000);
  EXPECT_EQ(wav->frames(), 72000u);  // 3 beats at 120 per minute
  // One pulse per beat: 24000 samples apart at 48 kHz.
  const auto edges = risingEdges(wav->samples[0]);
  // The pulses start at 0, 24000 and 48000; a fourth at 72000 would be one sample past the end.
  // The count is asserted first because the next line indexes the edges.
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[1] - edges[0], 24000u);

  const Json s = Json::parse(readFile(saved));
  EXPECT_EQ(s["transport"]["sampleRate"], 48000);
  EXPECT_EQ(s["transport"]["blockSize"], 100);
  // The length is saved in the form it was given, as beats, and not converted to 1.5 seconds.
  EXPECT_EQ(s["transport"]["length"], Json::parse(R"({"beats": 3})"));
  // The pin value stays a text, "1" and not the number 1, as in the patch it replaces.
  EXPECT_EQ(s["modules"][0]["pins"]["Pulse Divide"], "1");
  // The saved patch renders the same samples without the overrides.
  const RunResult again =
      runPlughost({"render", saved, "-q", "-o", (dir / "again").generic_string()});
  ASSERT_EQ(again.status, 0) << again.err;
  const auto second = readWav((dir / "again" / "clock.wav").generic_string());
  ASSERT_TRUE(second);
  // Equality is exact over all channels: the saved patch has to bring back the same block size and
  // pin values, not just something that sounds alike.
  EXPECT_EQ(second->samples, wav->samples);
}

TEST(RenderOverrides, SetIsRepeatableTakesTextsAsTheyAreAndLaterWins) {
  REQUIRE_PLUGINS("unisonosc", "matrixmixer", "matrixpanel");
  const fs::path dir = scratch();
  const std::string patch = writeFile(
      dir / "mix.json",
      R"({"libraries": {"osc": "unisonosc", "editor": "matrixpanel", "mixer": "matrixmixer"},
    "modules": [{"name": "osc", "library": "osc", "pins": {"Pitch": 5}},
                {"name": "editor", "library": "editor"}, {"name": "mixer", "library": "mixer"}],
    "wires": [{"from": "osc.Output", "to": "mixer.Source 1"}, {"from": "editor.Matrix Values", "to": "mixer.Matrix Array In"}],
    "transport": {"blockSize": 256, "length": 0.1},
    "outputs": {"wav": [{"file": "mix.wav", "signals": ["mixer.Target 1", "osc.Output"]}]}})");
  // The matrix text and the word Pulse are not JSON and are taken as plain texts. Pitch is 5 in
  // the patch, then set to 4 and to 6, so the result tells which of the three won.
  const RunResult r =
      runPlughost({"render", patch, "-q", "-o", (dir / "out").generic_string(), "--set",
                   "editor.Matrix Value Store=(2,2,1)(0,0,25.00)", "--set", "osc.Waveform=Pulse",
                   "--set", "osc.Pitch=4", "--set", "osc.Pitch=6"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto wav = readWav((dir / "out" / "mix.wav").generic_string());
  ASSERT_TRUE(wav);
  // The stored matrix routes a quarter of the oscillator to Target 1 from the first sample.
  for (size_t k = 0; k < wav->frames(); ++k)
    ASSERT_EQ(wav->samples[0][k], wav->samples[1][k] * 0.25f) << k;
  // Pulse at 6 V, 880 Hz: a period of about 50 samples.
  size_t highs = 0;
  // Counts upward crossings by adding each comparison as 0 or 1. It starts at sample 1 because it
  // looks one sample back.
  for (size_t k = 1; k < wav->frames(); ++k)
    highs += wav->samples[1][k] > 0.0f && wav->samples[1][k - 1] <= 0.0f;
  // One volt is an octave with 440 Hz at 5 V, so 6 V gives 880 Hz and 88 periods in 0.1 s. Had the
  // patch's 5 or the earlier 4 won, about 44 or 22 would be counted, far outside the margin of 2.
  EXPECT_NEAR(static_cast<double>(highs), 88.0, 2.0);
}

TEST(RenderOverrides, AreCheckedAsThePatchsOwnValuesAndNamedByTheirOption) {
  REQUIRE_PLUGINS("tempoclock");
  const fs::path dir = scratch();
  const std::string patch = writeFile(dir / "clock.json", kClockPatch);
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* says;
  };
  // Values that a patch could also hold fail with status 5, the same as a bad patch, while a bad
  // --timeout is a usage error with status 2. Inside an object the key is appended to the option's
  // text, as in {"bars": 2}/bars. Numbers are echoed as parsed, so 1e9 comes back as 1e+09, while
  // 44.1k does not parse as a number and is quoted as a text.
  const std::vector<Case> cases = {
      {{"--sample-rate", "5"},
       5,
       "plughost: --sample-rate 5: expected a number from 1000 to 768000, got 5"},
      {{"--sample-rate", "fast"},
       5,
       "plughost: --sample-rate fast: expected a value as a patch writes it"},
      {{"--block-size", "0"},
       5,
       "plughost: --block-size 0: expected a whole number from 1 to 8192, got 0"},
      {{"--block-size", "64.5"}, 5, "plughost: --block-size 64.5: expected a whole number"},
      {{"--block-size", "1e9"},
       5,
       "plughost: --block-size 1e9: expected a whole number from 1 to 8192, got 1e+09"},
      {{"--length", R"({"bars": 2})"}, 5, "plughost: --length {\"bars\": 2}/bars: unknown key"},
      {{"--length", "-1"},
       5,
       "plughost: --length -1: expected a length from one sample to 3600 seconds, got -1"},
      {{"--length", R"({"seconds": 3601})"},
       5,
       "/seconds: expected a length from one sample to 3600 seconds, got 3601"},
      {{"--sample-rate", "44100.5"},
       5,
       "plughost: --sample-rate 44100.5: expected a whole number of samples per second"},
      {{"--sample-rate", "44.1k"},
       5,
       "plughost: --sample-rate 44.1k: expected a value as a patch writes it (a whole number such "
       "as 48000), got \"44.1k\""},
      {{"--timeout", "nan"}, 2, "plughost: --timeout: expected a number of seconds, 0 or more"},
      {{"--timeout", "inf"}, 2, "plughost: --timeout: expected a number of seconds, 0 or more"},
      {{"--set", "clock.Pulse Divide=5"},
       5,
       "plughost: --set clock.Pulse Divide=5: pin \"Pulse Divide\" takes one of"},
      {{"--set", "clock.Pulse Divid=4"},
       5,
       "has no pin \"Pulse Divid\"; did you mean \"Pulse Divide\"?"},
      {{"--set", "clok.Pulse Divide=4"},
       5,
       "no module named \"clok\" in /modules; did you mean \"clock\"?"},
      {{"--set", "clock.Pulse Out=1"},
       5,
       "plughost: --set clock.Pulse Out=1: pin \"Pulse Out\" is an output"},
      {{"--set", "clock"}, 5, "plughost: --set clock: expected MODULE.PIN=VALUE"},
  };
  for (const Case& c : cases) {
    // The argument list is built anew for each case, so no option of one case carries over into
    // the next.
    std::vector<std::string> args{"render", patch, "-q", "-o", (dir / "out").generic_string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runPlughost(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Matching a part is enough, which lets some cases list only the end of a message whose start
    // is covered by others.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}
