// Small patches rendered through the real plug-ins and checked against the
// modules' own numbers: clock edges, oscillator pitch, the mixer following
// the panel, messages carried one by one, saved patches, panel pictures.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "plughost/patch/patch.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;
using namespace plughost_test;

namespace {

// Renders `patch` into the test's scratch folder; the WAV file named `wav`
// comes back.
WavData render(const std::string& patch, const std::string& wav,
               std::vector<std::string> extra = {}) {
  // The scratch folder is emptied on each call, so a second render in one test deletes the files
  // of the first. A test that needs an earlier file again has to call runPlughost itself.
  const fs::path dir = scratch();
  const std::string file = writeFile(dir / "patch.json", patch);
  std::vector<std::string> args{"render", file, "-q", "-o", (dir / "out").generic_string()};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult r = runPlughost(args);
  // A fatal assertion can't be used in a function that returns a value, so a failed render goes on
  // and ends in an empty WavData. Callers therefore assert the channel count or the number of
  // edges before they index samples.
  EXPECT_EQ(r.status, 0) << r.err;
  const auto data = readWav((dir / "out" / wav).generic_string());
  EXPECT_TRUE(data) << wav;
  return data ? *data : WavData{};
}

std::vector<size_t> risingEdges(const std::vector<float>& s) {
  std::vector<size_t> edges;
  for (size_t k = 0; k < s.size(); ++k)
    if (s[k] != 0.0f && (k == 0 || s[k - 1] == 0.0f)) edges.push_back(k);
  return edges;
}

// Gives the index of the first zero sample after a nonzero one, so 0.5, 0.5, 0 gives 2. It begins
// at sample 1 because a fall needs a sample before it.
std::vector<size_t> fallingEdges(const std::vector<float>& s) {
  std::vector<size_t> edges;
  for (size_t k = 1; k < s.size(); ++k)
    if (s[k] == 0.0f && s[k - 1] != 0.0f) edges.push_back(k);
  return edges;
}

// The length of 2.1 s is just enough to hold a second bar start, which at 120 bpm and four beats a
// bar comes at 2.0 s. The position is in beats, and the changes are the text of a JSON array. The
// channels are the pulse, the bar start and the tempo, in that order; tests index them by number.
std::string clockPatch(bool playing, double position, int blockSize,
                       const std::string& changes = "[]") {
  return R"({"libraries": {"clock": "tempoclock"},
    "modules": [{"name": "clock", "library": "clock", "pins": {"Pulse Divide": "4"}}],
    "transport": {"sampleRate": 44100, "tempo": 120, "playing": )" +
         std::string(playing ? "true" : "false") + R"(, "position": )" + std::to_string(position) +
         R"(, "blockSize": )" + std::to_string(blockSize) + R"(, "length": 2.1, "changes": )" +
         changes + R"(},
    "outputs": {"wav": [{"file": "clock.wav", "signals": ["clock.Pulse Out", "clock.Bar Start", "clock.Tempo Out"]}]}})";
}

// The oscillator into "Source 1" and the editor's text into the mixer.
std::string mixerPatch(
    const std::string& editorPins, const std::string& actions, double seconds = 0.5,
    const std::string& signals = R"("mixer.Target 1", "mixer.Target 2", "osc.Output")") {
  return R"({"libraries": {"osc": "unisonosc", "editor": "matrixpanel", "mixer": "matrixmixer"},
    "modules": [{"name": "osc", "library": "osc", "pins": {"Pitch": 5}},
                {"name": "editor", "library": "editor", "pins": )" +
         editorPins + R"(},
                {"name": "mixer", "library": "mixer"}],
    "wires": [{"from": "osc.Output", "to": "mixer.Source 1"},
              {"from": "editor.Matrix Values", "to": "mixer.Matrix Array In"}],
    "transport": {"sampleRate": 44100, "blockSize": 256, "length": )" +
         std::to_string(seconds) + R"(},
    "actions": )" +
         actions + R"(,
    "outputs": {"wav": [{"file": "mix.wav", "signals": [)" +
         signals + R"(]}]}})";
}

}  // namespace

// The clock's own numbers: 120 bpm, 4 pulses per beat at 44100 Hz.
struct ClockCase {
  const char* what;
  bool playing;
  double position;
  int blockSize;
  // Only the first edges are listed; the render has more, and those are not compared.
  std::vector<size_t> rising, falling;
  size_t secondBarStart;
};

TEST(ClockRender, PulsesAndBarStartsFallOnTheExpectedSamples) {
  REQUIRE_PLUGINS("tempoclock");
  // A beat is 22050 samples and a quarter of it 5512.5, so edges fall on the next whole sample:
  // rises at 0, 5513 and 11025, and falls half a pulse later, 2756.25 becoming 2757. Starting 0.1
  // beat in moves everything 2205 samples earlier: 5512.5 - 2205 = 3307.5 gives 3308, and the bar
  // at 88200 moves to 85995. The stopped clock is expected to give the same edges as one playing
  // from 0.
  const std::vector<ClockCase> cases = {
      {"stopped", false, 0.0, 4096, {0, 5513, 11025}, {2757, 8269, 13782}, 88200},
      {"playing from 0", true, 0.0, 512, {0, 5513, 11025}, {2757, 8269, 13782}, 88200},
      {"playing from 0.1 beat", true, 0.1, 512, {0, 3308, 8820}, {552, 6064}, 85995},
  };
  for (const ClockCase& c : cases) {
    const WavData wav = render(clockPatch(c.playing, c.position, c.blockSize), "clock.wav");
    ASSERT_EQ(wav.channels, 3) << c.what;
    const auto rising = risingEdges(wav.samples[0]);
    const auto falling = fallingEdges(wav.samples[0]);
    // The edge counts are checked before the loops below, which index by the length of the
    // expected lists.
    ASSERT_GE(rising.size(), c.rising.size()) << c.what;
    ASSERT_GE(falling.size(), c.falling.size()) << c.what;
    for (size_t k = 0; k < c.rising.size(); ++k)
      EXPECT_EQ(rising[k], c.rising[k]) << c.what << " rising " << k;
    for (size_t k = 0; k < c.falling.size(); ++k)
      EXPECT_EQ(falling[k], c.falling[k]) << c.what << " falling " << k;
    const auto bars = risingEdges(wav.samples[1]);
    ASSERT_GE(bars.size(), 2u) << c.what;
    // The bar output is nonzero at sample 0 even when playback starts 0.1 beat into the bar, and
    // that counts as the first rise.
    EXPECT_EQ(bars[0], 0u) << c.what;
    EXPECT_EQ(bars[1], c.secondBarStart) << c.what;
    EXPECT_EQ(wav.samples[0][0], 0.5f);
    EXPECT_EQ(wav.samples[2][100], 12.0f) << c.what;  // Tempo Out: tempo x 0.1
  }
}

TEST(ClockRender, ATempoChangeReachesTempoOutAndThePulseSpacing) {
  REQUIRE_PLUGINS("tempoclock");
  // From 60 bpm at 1 s, a pulse lasts 11025 samples.
  const WavData wav =
      render(clockPatch(true, 0.0, 512, R"([{"at": 1.0, "tempo": 60}])"), "clock.wav");
  ASSERT_EQ(wav.channels, 3);
  // The last sample before 1 s still has the old tempo, 120 x 0.1, so the change may not show up
  // early even though blocks of 512 don't end at sample 44100.
  EXPECT_EQ(wav.samples[2][44100 - 1], 12.0f);
  EXPECT_EQ(wav.samples[2].back(), 6.0f);
  const auto rising = risingEdges(wav.samples[0]);
  ASSERT_GE(rising.size(), 3u);
  // The last two pulses are used because both lie after the change. A beat at 60 bpm is 44100
  // samples and a quarter of it is 11025; the margin of one allows for rounding to whole samples.
  const size_t last = rising.size() - 1;
  EXPECT_NEAR(static_cast<double>(rising[last] - rising[last - 1]), 11025.0, 1.0);
}

TEST(ClockRender, ASetActionChangesAPinAtItsTime) {
  REQUIRE_PLUGINS("tempoclock");
  // One pulse per beat from 1 s on: 22050 samples a pulse at 120 bpm.
  std::string patch = clockPatch(false, 0.0, 512);
  // The actions go in ahead of the outputs key, which the replacement repeats at its end so that
  // the JSON stays whole. The count 9 is the length of that key with its quotes.
  patch.replace(
      patch.find(R"("outputs")"), 9,
      R"("actions": [{"at": 1.0, "module": "clock", "set": {"Pulse Divide": "1"}}], "outputs")");
  const WavData wav = render(patch, "clock.wav");
  const auto rising = risingEdges(wav.samples[0]);
  ASSERT_GE(rising.size(), 3u);
  // The first spacing still shows four pulses per beat, 5512.5 rounded up. The last one shows one
  // pulse per beat, so together they prove that the pin changed during the render and not at its
  // start.
  EXPECT_EQ(rising[1] - rising[0], 5513u);
  EXPECT_NEAR(static_cast<double>(rising.back() - rising[rising.size() - 2]), 22050.0, 1.0);
}

TEST(OscillatorRender, PitchMeasuredFromZeroCrossingsFollowsTheVolts) {
  REQUIRE_PLUGINS("unisonosc");
  // One octave per volt, 440 Hz at 5 V.
  for (double volts : {4.0, 5.0, 6.0}) {
    const std::string patch = R"({"libraries": {"osc": "unisonosc"},
      "modules": [{"name": "osc", "library": "osc", "pins": {"Pitch": )" +
                              std::to_string(volts) +
                              R"(, "Waveform": "Saw", "Voices": "1"}}],
      "transport": {"sampleRate": 44100, "blockSize": 300, "length": 1.0},
      "outputs": {"wav": [{"file": "osc.wav", "signals": ["osc.Output"]}]}})";
    const WavData wav = render(patch, "osc.wav");
    ASSERT_EQ(wav.channels, 1);
    const std::vector<float>& s = wav.samples[0];
    // The mean is taken off first, so that a constant offset in the output can't shift or hide the
    // crossings.
    double mean = 0.0;
    for (float v : s) mean += v;
    mean /= static_cast<double>(s.size());
    // Upward crossings of the mean, placed between samples by interpolation.
    std::vector<double> crossings;
    // The first 4410 samples, a tenth of a second, are left out of the search, so the pitch is
    // measured on the part after the start.
    for (size_t k = 4410; k < s.size(); ++k) {
      const double a = s[k - 1] - mean, b = s[k] - mean;
      // The crossing lies where a straight line between the two samples meets zero. With a = -1
      // and b = 3 the fraction is -1 / -4 = 0.25, a quarter of the way from k - 1 to k. As a is
      // below zero and b is not, the divisor can't be zero.
      if (a < 0.0 && b >= 0.0) crossings.push_back(static_cast<double>(k - 1) + a / (a - b));
    }
    ASSERT_GE(crossings.size(), 10u) << volts;
    // N crossings enclose N - 1 periods, so the count less one is divided by the time from the
    // first to the last. Measuring over many periods makes the error of a single crossing small.
    const double hz = 44100.0 * static_cast<double>(crossings.size() - 1) /
                      (crossings.back() - crossings.front());
    // This gives 220, 440 and 880 Hz for 4, 5 and 6 V, each allowed to be off by 0.2 percent,
    // which is 0.88 Hz at 440.
    const double want = 440.0 * std::pow(2.0, volts - 5.0);
    EXPECT_NEAR(hz, want, want * 0.002) << volts << " V";
  }
}

TEST(ScheduledCallsRender, ClicksOfAModuleThatSchedulesItsOwnCallsLandOnTheirSamples) {
  REQUIRE_PLUGINS("clicks2230");
  // 2000 samples; a click every 100 or 37, in blocks that never meet them.
  for (int interval : {100, 37}) {
    // Most clicks fall inside a block and not at its start: with an interval of 37 and blocks of
    // 61, the click at sample 74 is 13 samples into the second block. A click rounded to a block
    // boundary would show up as a wrong index.
    for (int blockSize : {1, 61, 99, 512}) {
      SCOPED_TRACE(testing::Message() << "interval " << interval << ", blocks of " << blockSize);
      const std::string patch = R"({"libraries": {"clicks": ")" + fixture("clicks2230") + R"("},
        "modules": [{"name": "clicks", "library": "clicks", "pins": {"Interval": )" +
                                std::to_string(interval) + R"(}}],
        "transport": {"sampleRate": 8000, "blockSize": )" +
                                std::to_string(blockSize) + R"(, "length": 0.25},
        "outputs": {"wav": [{"file": "clicks.wav", "signals": ["clicks.Click"]}]}})";
      const WavData wav = render(patch, "clicks.wav");
      ASSERT_EQ(wav.channels, 1);
      ASSERT_EQ(wav.frames(), 2000u);
      std::vector<size_t> clicks, expected;
      for (size_t k = 0; k < wav.frames(); ++k)
        if (wav.samples[0][k] != 0.0f) clicks.push_back(k);
      // The first click is at sample 0. An interval of 100 gives 20 clicks, and 37 gives 55, the
      // last at 1998.
      for (size_t k = 0; k < 2000; k += static_cast<size_t>(interval)) expected.push_back(k);
      // Comparing whole lists catches missing, doubled and moved clicks alike; the loop after it
      // checks that each has the full height of 1.
      EXPECT_EQ(clicks, expected);
      for (size_t k : clicks) EXPECT_EQ(wav.samples[0][k], 1.0f) << k;
    }
  }
}

// A drag on "Source 1" / "Target 1" at 0.25 s and the gain the mixer then
// applies: one step per pixel, a tenth with Control, ten with Shift.
struct DragCase {
  // The text of a JSON array, put into the action as it stands; "[]" means that no key is held.
  const char* keys;
  int pixels;
  double cell;  // the value the panel stores, two decimals
};

TEST(MixerRender, TheMixerFollowsADragOnTheEditor) {
  REQUIRE_PLUGINS("unisonosc", "matrixmixer", "matrixpanel");
  // The editor starts all zero, so the mixer routes nothing and goes to
  // sleep; the drag's messages wake it, and from the next block boundary
  // Target 1 is the oscillator times the cell's gain.
  const std::vector<DragCase> cases = {
      {"[]", 50, 50.0}, {R"(["control"])", 50, 5.0}, {R"(["shift"])", 4, 40.0}};
  for (const DragCase& c : cases) {
    // The action is timed at 0.25 s, sample 11025, which lies inside a block of 256. The three
    // drags should leave 50 x 1 = 50, 50 x 0.1 = 5 and 4 x 10 = 40 in the cell.
    const std::string drag =
        R"([{"at": 0.25, "module": "editor", "drag": {"source": 1, "target": 1, "pixels": )" +
        std::to_string(c.pixels) + R"(, "keys": )" + c.keys + "}}]";
    const WavData wav = render(mixerPatch("{}", drag), "mix.wav");
    ASSERT_EQ(wav.channels, 3);
    // A cell is a percentage, so 50 means a gain of 0.5. The product uses the float value of 0.01
    // and is then rounded to float, which keeps the expected gain in single precision like the
    // samples.
    const float gain = static_cast<float>(c.cell * static_cast<double>(0.01f));
    // Block 43 starts at 11008, before the drag, and block 44 at 44 x 256 = 11264. The value
    // depends on the block size and the action time in the patch, so a change to either needs a
    // new number here.
    const size_t boundary = 11264;  // the first multiple of 256 from 11025 on
    size_t mismatches = 0;
    for (size_t k = 0; k < wav.frames(); ++k) {
      const double want = k < boundary ? 0.0 : static_cast<double>(wav.samples[2][k] * gain);
      // Before the boundary Target 1 must be silent, and after it the oscillator times the gain,
      // within 1e-6. Target 2 must be exactly zero throughout, which shows that the drag touched
      // only its own cell.
      if (std::fabs(wav.samples[0][k] - want) > 1e-6 || wav.samples[1][k] != 0.0f) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << c.keys;
    // An oscillator that gave only zeros would pass the comparison above, so one sample after the
    // boundary has to be nonzero.
    EXPECT_NE(wav.samples[0][boundary + 10], 0.0f) << c.keys;
  }
}

TEST(MixerRender, ADoubleClickSetsTheCellBackToItsDefault) {
  REQUIRE_PLUGINS("unisonosc", "matrixmixer", "matrixpanel");
  const WavData wav = render(
      mixerPatch(
          R"x({"Matrix Value Store": "(2,2,1)(0,0,50.00)"})x",
          R"([{"at": 0.25, "module": "editor", "doubleClick": {"source": 1, "target": 1}}])"),
      "mix.wav");
  ASSERT_EQ(wav.channels, 3);
  // Sample 11000 is just before the double click at 11025, so the stored 50 still applies as a
  // gain of one half. Without this check, a store that was never read would also pass the silence
  // test below.
  EXPECT_EQ(wav.samples[0][11000], wav.samples[2][11000] * 0.5f);
  // The default of the cell is 0, so the mixer must be exactly silent from the first block that
  // starts after the click.
  for (size_t k = 11264; k < wav.frames(); ++k) ASSERT_EQ(wav.samples[0][k], 0.0f) << k;
}

TEST(MixerRender, EveryMessageOfALongMatrixReachesTheMixerInTurn) {
  REQUIRE_PLUGINS("unisonosc", "matrixmixer", "matrixpanel");
  // 16 x 16 cells of -100 travel as three messages, items by target: the
  // route of "Source 1" to "Target 1" is in the first message, the one to
  // "Target 16" in the third.
  std::string store = "(16,16,256)";
  // Targets are the outer loop, so the items of one target stand together: the first 16 items
  // belong to "Target 1" and the last 16 to "Target 16". The header's 256 has to match the 16 x 16
  // items written here.
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 16; ++s)
      store += "(" + std::to_string(s) + "," + std::to_string(t) + ",-100.00)";
  const std::string pins =
      R"({"# Sources": 16, "# Targets": 16, "Matrix Value Store": ")" + store + R"("})";
  // The signals differ from the usual ones: channel 0 is the first target, channel 1 the last, and
  // channel 2 the oscillator they are compared with.
  const WavData wav =
      render(mixerPatch(pins, "[]", 0.1, R"("mixer.Target 1", "mixer.Target 16", "osc.Output")"),
             "mix.wav");
  ASSERT_EQ(wav.channels, 3);
  size_t mismatches = 0;
  // A cell of -100 is a gain of -1, so both targets must be the oscillator upside down. The check
  // starts at sample 0, so the last message has to be in force for the first block too.
  for (size_t k = 0; k < wav.frames(); ++k)
    if (wav.samples[0][k] != -wav.samples[2][k] || wav.samples[1][k] != -wav.samples[2][k])
      ++mismatches;
  EXPECT_EQ(mismatches, 0u);
  // Guards against a silent oscillator, for which the comparison above would hold with nothing
  // routed at all.
  EXPECT_NE(wav.samples[2][1000], 0.0f);
}

TEST(SavedPatch, KeepsWhatThePanelStoredAndRendersTheSameSamples) {
  REQUIRE_PLUGINS("unisonosc", "matrixmixer", "matrixpanel");
  // The helper called below clears this same folder before it renders. That does no harm here,
  // since saved.json is written only during that render.
  const fs::path dir = scratch();
  const std::string saved = (dir / "saved.json").generic_string();
  const WavData first = render(
      mixerPatch(
          "{}",
          R"([{"at": 0, "module": "editor", "drag": {"source": 1, "target": 2, "pixels": 25}}])"),
      "mix.wav", {"--save-patch", saved});
  const Json patch = Json::parse(readFile(saved));
  // The effect of the drag is already in the saved pin values. If the action were saved too,
  // loading the patch would drag the cell a second time.
  EXPECT_FALSE(patch.contains("actions"));
  const Json& editor = patch["modules"][1];
  EXPECT_EQ(editor["initialised"], true);
  // The drag on source 1 and target 2 becomes indices 0 and 1, and 25 pixels at one per pixel
  // become 25.00.
  EXPECT_EQ(editor["pins"]["Matrix Value Store"], "(2,2,1)(0,1,25.00)");
  // The patch never sets this pin, so the saved file also holds values that the module had by
  // default.
  EXPECT_EQ(editor["pins"]["# Sources"], 2);
  EXPECT_FALSE(patch["modules"][2]["pins"].contains("Matrix Array In"));  // fed by the wire

  // The runner is called directly here because the render helper would clear the folder and delete
  // saved.json before reading it.
  const RunResult again =
      runPlughost({"render", saved, "-q", "-o", (dir / "again").generic_string()});
  ASSERT_EQ(again.status, 0) << again.err;
  const auto second = readWav((dir / "again" / "mix.wav").generic_string());
  ASSERT_TRUE(second);
  ASSERT_EQ(second->frames(), first.frames());
  EXPECT_EQ(second->samples, first.samples);
  EXPECT_NE(first.samples[1][5000], 0.0f);  // the drag routed the oscillator to Target 2
}

TEST(PanelPicture, IsPaintedByTheModuleAtThePanelsSize) {
  REQUIRE_PLUGINS("unisonosc", "matrixmixer", "matrixpanel");
  const fs::path dir = scratch();
  std::string patch = mixerPatch(R"({"Bkgd RGB": "0x0000FF", "Text RGB": "0x00FF00"})", "[]", 0.05);
  // Puts the panel picture and the plot in front of the existing WAV entry. The count 12 covers
  // the key and its opening brace, which the replacement writes again, so the rest of the object
  // still fits.
  patch.replace(
      patch.find(R"("outputs": {)"), 12,
      R"("outputs": {"panels": {"editor": "editor.png"}, "plots": [{"file": "plot.png", "signals": ["osc.Output"], "width": 400, "height": 240}], )");
  const std::string file = writeFile(dir / "patch.json", patch);
  const RunResult r = runPlughost({"render", file, "-q", "-o", (dir / "out").generic_string()});
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0, n = 0;
  // The last argument makes stb_image return three bytes per pixel whatever the file holds, so the
  // offsets below multiply by 3. The file's own channel count goes to n, which is not used
  // further.
  unsigned char* png =
      stbi_load((dir / "out" / "editor.png").generic_string().c_str(), &w, &h, &n, 3);
  ASSERT_NE(png, nullptr);
  // The panel asks for 100 x 100; a picture the user did not size is enlarged twice.
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 200);
  // Colour values hold red in the low byte: 0x0000FF is pure red.
  const unsigned char* corner = png + (199 * 200 + 199) * 3;
  // The pixel is the bottom right one, column 199 of row 199, where only background is expected.
  // stb_image gives red, green and blue in that order; a swap of red and blue would put 0xFF in
  // the third byte.
  EXPECT_EQ(corner[0], 0xFF);
  EXPECT_EQ(corner[1], 0x00);
  EXPECT_EQ(corner[2], 0x00);
  // The picture belongs to the caller and has to be released with stb_image's own function, here
  // before the plot is loaded.
  stbi_image_free(png);
  unsigned char* plot =
      stbi_load((dir / "out" / "plot.png").generic_string().c_str(), &w, &h, &n, 3);
  ASSERT_NE(plot, nullptr);
  // The plot was given a size in the patch, so it must come out at exactly that and is not
  // enlarged like the panel.
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 240);
  stbi_image_free(plot);
}

TEST(Demo, RendersTheStereoMixThePanelAndThePlots) {
  REQUIRE_PLUGINS("tempoclock", "unisonosc", "matrixmixer", "matrixpanel");
  const fs::path dir = scratch();
  const RunResult r = runPlughost({"render", std::string(PLUGHOST_EXAMPLES_DIR) + "/demo.json",
                                   "-q", "-o", dir.generic_string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file :
       {"demo.wav", "demo-panel.png", "demo-signals.png", "demo-oscillator.png"}) {
    EXPECT_TRUE(fs::exists(dir / file)) << file;
    // Each file must also be named in the printed output, so a file written without being reported
    // fails.
    EXPECT_NE(r.out.find(file), std::string::npos) << r.out;
  }
  const auto wav = readWav((dir / "demo.wav").generic_string());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->channels, 2);
  // Eight beats at 120 bpm take 4 s and eight at 150 take 3.2 s; 7.2 s at 44100 Hz are 317520
  // samples.
  EXPECT_EQ(wav->frames(), 317520u);  // 8 beats at 120 bpm, then 8 at 150
  EXPECT_NE(r.out.find("summary:"), std::string::npos);
}

namespace {

// Sources straight through to targets at gain 1 (cells of 100), each source
// held at the volts given.
std::string throughMixer(const std::string& sources, int bits, const std::string& actions = "[]") {
  // The raw strings use the delimiter x because the stored matrix contains a closing bracket
  // followed by a quote, which would end a plain raw string early. One second at 1000 Hz gives
  // 1000 samples, so sample counts in the tests read directly as milliseconds.
  return R"x({"libraries": {"editor": "matrixpanel", "mixer": "matrixmixer"},
    "modules": [{"name": "editor", "library": "editor", "pins": {"# Sources": 4, "# Targets": 4,
                   "Matrix Value Store": "(4,4,4)(0,0,100.00)(1,1,100.00)(2,2,100.00)(3,3,100.00)"}},
                {"name": "mixer", "library": "mixer", "pins": )x" +
         sources + R"x(}],
    "wires": [{"from": "editor.Matrix Values", "to": "mixer.Matrix Array In"}],
    "transport": {"sampleRate": 1000, "blockSize": 100, "length": 1.0},
    "actions": )x" +
         actions + R"x(,
    "outputs": {"wav": [{"file": "m.wav", "bits": )x" +
         std::to_string(bits) + R"x(,
                         "signals": ["mixer.Target 1", "mixer.Target 2", "mixer.Target 3", "mixer.Target 4"]}],
                "plots": [{"file": "m.png", "width": 1100, "height": 500,
                           "signals": ["mixer.Target 1", "mixer.Target 2", "mixer.Target 3", "mixer.Target 4"]}]}})x";
}

// Only the status and the texts are of use afterwards: the next call in the same test clears the
// folder with the WAV and the plot in it.
RunResult renderInScratch(const std::string& patch) {
  const fs::path dir = scratch();
  return runPlughost(
      {"render", writeFile(dir / "patch.json", patch), "-q", "-o", (dir / "out").generic_string()});
}

}  // namespace

TEST(Summary, CountsNonFiniteSamplesPerChannelAndNeverPrintsNan) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  // From 0.5 s on, Source 1 is NaN, Source 2 infinite and Source 3 minus infinity.
  const RunResult r = renderInScratch(throughMixer(
      R"({"Source 1": 1, "Source 2": 2, "Source 3": 3, "Source 4": 4})", 32,
      R"([{"at": 0.5, "module": "mixer", "set": {"Source 1": "nan", "Source 2": "inf", "Source 3": "-inf"}}])"));
  ASSERT_EQ(r.status, 0) << r.err;
  // Peak and RMS cover the finite samples only. Source 1 is at 1 V, a sample of 0.1, for the first
  // 500 samples, and 20 x log10(0.1) is -20 dB; the other 500 are counted apart. Each line ends in
  // a newline, so channel 4 is also shown to have no such count.
  const std::vector<std::string> lines = {
      "m.wav channel 1 (mixer.Target 1): peak 0.1000 (-20.0 dBFS), RMS 0.1000 (-20.0 dBFS), 500 NaN samples\n",
      "m.wav channel 2 (mixer.Target 2): peak 0.2000 (-14.0 dBFS), RMS 0.2000 (-14.0 dBFS), 500 infinite samples\n",
      "m.wav channel 3 (mixer.Target 3): peak 0.3000 (-10.5 dBFS), RMS 0.3000 (-10.5 dBFS), 500 infinite samples\n",
      "m.wav channel 4 (mixer.Target 4): peak 0.4000 (-8.0 dBFS), RMS 0.4000 (-8.0 dBFS)\n",
  };
  for (const std::string& line : lines)
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  // The search is case-sensitive: the summary's own word NaN doesn't match, but a NaN printed as a
  // number would.
  EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;

  // With no finite sample left there is nothing to measure, so the peak and RMS are expected as 0
  // and -inf dBFS and not as the result of a division by zero.
  const RunResult allNan = renderInScratch(throughMixer(R"({"Source 1": "nan"})", 32));
  ASSERT_EQ(allNan.status, 0) << allNan.err;
  EXPECT_NE(
      allNan.out.find(
          "channel 1 (mixer.Target 1): peak 0.0000 (-inf dBFS), RMS 0.0000 (-inf dBFS), 1000 NaN samples\n"),
      std::string::npos)
      << allNan.out;
  EXPECT_EQ(allNan.out.find("nan"), std::string::npos) << allNan.out;
}

TEST(Summary, CountsClippedSamplesOfIntegerWavsOnly) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  // 10 V is 1.0, full scale and not clipped; 10.5 V and infinity are beyond it.
  const std::string sources =
      R"({"Source 1": 10, "Source 2": 10.5, "Source 3": "-inf", "Source 4": -12})";
  // Integer WAVs of 16 and 24 bits can't hold a sample beyond full scale, so clipping is reported
  // for them. The 32-bit file holds floats and keeps such values, so the same sources must give no
  // clipping text.
  for (int bits : {16, 24, 32}) {
    const RunResult r = renderInScratch(throughMixer(sources, bits));
    ASSERT_EQ(r.status, 0) << r.err;
    const bool integer = bits != 32;
    // The newline right after the RMS means that nothing is added for a channel at exactly 1.0, in
    // all three formats.
    EXPECT_EQ(
        r.out.find("channel 1 (mixer.Target 1): peak 1.0000 (0.0 dBFS), RMS 1.0000 (0.0 dBFS)\n") !=
            std::string::npos,
        true)
        << bits << r.out;
    // Channel 3 is minus infinity throughout. Its peak reads 0.0000, since infinite samples are
    // left out of the peak, yet all its 1000 samples count as clipped in an integer file.
    for (const char* clipped :
         {"channel 2 (mixer.Target 2): peak 1.0500", "channel 3 (mixer.Target 3): peak 0.0000",
          "channel 4 (mixer.Target 4): peak 1.2000"}) {
      const size_t line = r.out.find(clipped);
      ASSERT_NE(line, std::string::npos) << clipped << r.out;
      // Cuts out the one summary line, from the match to its newline, so the clipping text of a
      // neighbouring channel can't satisfy the check.
      const std::string rest = r.out.substr(line, r.out.find('\n', line) - line);
      // Comparing with the flag tests both directions: the text must be there for 16 and 24 bits
      // and absent for 32.
      EXPECT_EQ(rest.find(", 1000 of 1000 samples clipped to full scale") != std::string::npos,
                integer)
          << bits << rest;
    }
  }
}

TEST(Plots, MarkStretchesOfNanAndInfinityInTheirLane) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  // Lane 1 is NaN and lane 2 infinite from 0.5 s; lane 3 is minus infinity throughout.
  const fs::path dir = scratch();
  const std::string patch = throughMixer(
      R"({"Source 1": 1, "Source 2": 2, "Source 3": "-inf", "Source 4": 4})", 32,
      R"([{"at": 0.5, "module": "mixer", "set": {"Source 1": "nan", "Source 2": "inf"}}])");
  const RunResult r = runPlughost(
      {"render", writeFile(dir / "patch.json", patch), "-q", "-o", (dir / "out").generic_string()});
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0, n = 0;
  unsigned char* png = stbi_load((dir / "out" / "m.png").generic_string().c_str(), &w, &h, &n, 3);
  ASSERT_NE(png, nullptr);
  // 1000 samples over 1000 columns from x = 96; four lanes of 104 pixels from y = 40.
  auto marked = [&](int x, int y) {
    // Pixels are stored row by row with three bytes each, so the offset is (y x width + x) x 3.
    // The casts come before the multiplication, so it is done in size_t.
    const unsigned char* p =
        png + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    // White fails because its green is not below 230, and grey fails because its red is not above
    // its green. What passes is a clear red with equal green and blue.
    return p[0] > 150 && p[1] < 230 && p[1] == p[2] &&
           p[0] > p[1];  // the band's pink or its red edge
  };
  // Gives a row a little below the middle of the lane: 100 for lane 0 and 412 for lane 3.
  auto laneMiddle = [](int lane) { return 40 + lane * 104 + 60; };
  // One column is one sample, so column 250 is 0.25 s, before the values change, and column 750 is
  // 0.75 s, after it. The checks on both sides show that the band covers only the affected
  // stretch.
  EXPECT_FALSE(marked(96 + 250, laneMiddle(0)));
  EXPECT_TRUE(marked(96 + 750, laneMiddle(0)));
  EXPECT_FALSE(marked(96 + 250, laneMiddle(1)));
  EXPECT_TRUE(marked(96 + 750, laneMiddle(1)));
  EXPECT_TRUE(marked(96 + 250, laneMiddle(2)));
  // The last lane stays finite, so the bands of the other lanes must not reach down into it.
  EXPECT_FALSE(marked(96 + 750, laneMiddle(3)));
  stbi_image_free(png);
}

// A patch saved at the edge of every range loads again, renders the same
// samples, and saves again to the same patch: each value read back is the
// value that was held.
TEST(SavedPatch, AtTheEdgesOfEveryRangeLoadsAgainAndSavesTheSameValues) {
  REQUIRE_PLUGINS("matrixmixer", "matrixpanel");
  // Sources at the largest float, the smallest subnormal, a NaN and -infinity
  // (volts are ten times the sample); the panel's float pins at -1e30 (which
  // a float holds as a number below -1e30) and at the largest float.
  const std::string sources =
      R"({"Source 1": 3.4028234663852886e39, "Source 2": -1.4012984643248171e-44,
                                  "Source 3": "nan", "Source 4": "-inf"})";
  std::string patch = throughMixer(sources, 32);
  // The count 14 is the length of the replaced text. The edge values come in right after it, in
  // the editor's pins, and the stored matrix after them stays as it was.
  patch.replace(
      patch.find(R"("# Sources": 4)"), 14,
      R"x("# Sources": 4, "Min Value": -1e30, "Max Value": 3.4028234663852886e38, "Bkgd RGB": "0xFFFFFFFF", "Text RGB": -2147483648,
                   "Vertical Spacing": 100, "Number Width (chars)": 1)x");
  const fs::path dir = scratch();
  const std::string first = (dir / "first.json").generic_string(),
                    second = (dir / "second.json").generic_string();
  const RunResult a = runPlughost({"render", writeFile(dir / "patch.json", patch), "-q", "-o",
                                   (dir / "a").generic_string(), "--save-patch", first});
  ASSERT_EQ(a.status, 0) << a.err;
  // The second render starts from the saved file and not from the original patch, so a value that
  // changed on its way through the file would show in the second save or in the samples.
  const RunResult b = runPlughost(
      {"render", first, "-q", "-o", (dir / "b").generic_string(), "--save-patch", second});
  ASSERT_EQ(b.status, 0) << b.err;
  const Json saved = Json::parse(readFile(first));
  EXPECT_EQ(saved["modules"], Json::parse(readFile(second))["modules"]);
  const Json& editor = saved["modules"][0]["pins"];
  // The float nearest to -1e30 is not -1e30 itself, so the saved number has to be the double of
  // that float. The text's own value would fail this comparison.
  EXPECT_EQ(editor["Min Value"].get<double>(), static_cast<double>(-1e30f));
  EXPECT_EQ(editor["Max Value"].get<double>(), static_cast<double>(FLT_MAX));
  // The colour is held as a signed 32-bit number, in which 0xFFFFFFFF reads as -1.
  EXPECT_EQ(editor["Bkgd RGB"], -1);
  EXPECT_EQ(editor["Text RGB"], INT32_MIN);
  const Json& mixer = saved["modules"][1]["pins"];
  // JSON has no number for NaN or infinity, so these pins are saved as the same texts that a patch
  // uses to set them.
  EXPECT_EQ(mixer["Source 3"], "nan");
  EXPECT_EQ(mixer["Source 4"], "-inf");

  const auto wavA = readWav((dir / "a" / "m.wav").generic_string()),
             wavB = readWav((dir / "b" / "m.wav").generic_string());
  ASSERT_TRUE(wavA && wavB);
  ASSERT_EQ(wavA->samples.size(), wavB->samples.size());
  // A NaN is not equal to itself, so comparing the floats would fail on channel 3 even for
  // identical files. The bit patterns are compared instead, which also tells -0 from 0. Copying
  // the bytes is the allowed way to read a float as an integer.
  auto bits = [](const std::vector<float>& s) {
    std::vector<uint32_t> out(s.size());
    std::memcpy(out.data(), s.data(), s.size() * sizeof(float));
    return out;
  };
  for (size_t c = 0; c < wavA->samples.size(); ++c)
    EXPECT_EQ(bits(wavA->samples[c]), bits(wavB->samples[c])) << c;
  // Ten volts are a sample of 1, so 3.4028234663852886e39 V is the largest float, and the gain of
  // 1 leaves it unchanged.
  EXPECT_EQ(wavA->samples[0][500], FLT_MAX);
  // The smallest subnormal has to come through as well; a path that flushed such numbers to zero
  // would give 0 here.
  EXPECT_EQ(wavA->samples[1][500], -std::numeric_limits<float>::denorm_min());
}
