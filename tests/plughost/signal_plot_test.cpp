// Signal plots: drawn from signals and transports made here, checked for
// texts that never overlap, beat lines thinned to the width, evenly stepped
// beat labels, and held to golden pictures (tests/plughost/golden/plots).
// A picture that differs is written beside the test program as
// golden-actual/NAME.png; PLUGHOST_BLESS=1 writes the goldens instead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include <stb/stb_image.h>

#include "plughost/patch/patch.h"
#include "plughost/output/signal_plot.h"
#include "plughost/patch/transport_timeline.h"
#include "tests/plughost/plughost_run.h"

using namespace plughost;
using namespace plughost_test;

namespace {

// One plot case: signals as functions of (seconds, host beat position).
struct PlotCase {
  // Also the file name of the golden picture, and compared by value in the heading test, so
  // renaming a case means renaming its PNG.
  const char* name;
  std::string transport;  // the patch's "transport" object
  std::vector<std::string> labels;
  std::function<float(size_t signal, double seconds, double beat)> signal;
  int width = 1200, height = 0;
  // Each end falls back on its own when negative. They bound only what is plotted: the signals are
  // still computed for the whole transport.
  double fromSeconds = -1, toSeconds = -1;  // -1: the whole render
};

constexpr double kPi = 3.14159265358979323846;

// One period per unit of x, high for the first half. Using floor rather than a cast keeps the
// phase in 0 to 1 for negative x too.
float square(double x) { return x - std::floor(x) < 0.5 ? 0.5f : 0.0f; }

struct Drawn {
  RasterImage image{1, 1, Rgb{0, 0, 0}};
  std::vector<PlotText> texts;
};

// Plays the case as a host would: the transport is cut into blocks, each signal is evaluated per
// frame at its time and beat, and the plot is fed block by block before it is drawn once at the
// end.
Drawn drawCase(const PlotCase& c) {
  const Patch p = parsePatch(
      R"({"libraries": {}, "modules": [], "transport": )" + c.transport + "}", "t.json", ".");
  const TransportTimeline timeline(p.transport, "t.json");
  const double rate = timeline.sampleRate();
  // Seconds become frame numbers: 0.5 to 0.52 at 44100 gives frames 22050 to 22932, a window of
  // 882 frames.
  const int64_t from = c.fromSeconds < 0 ? 0 : std::llround(c.fromSeconds * rate);
  const int64_t to = c.toSeconds < 0 ? timeline.length() : std::llround(c.toSeconds * rate);
  SignalPlot plot(c.labels, from, to, c.width, c.height, rate);
  TransportCursor cursor(timeline);
  const int block = p.transport.blockSize;
  std::vector<std::vector<float>> buffers(c.labels.size(),
                                          std::vector<float>(static_cast<size_t>(block)));
  std::vector<const float*> signals;
  // The plot reads through these pointers in each block, so the buffers must not be resized after
  // this.
  for (const auto& b : buffers) signals.push_back(b.data());
  for (int64_t done = 0; done < timeline.length();) {
    // The last block may be short: 26460 frames in blocks of 256 make 103 full blocks and one of
    // 92.
    const int count = static_cast<int>(std::min<int64_t>(block, timeline.length() - done));
    // The cursor is told only a count and keeps its own place, so it must be asked exactly once
    // per block, in order.
    const std::vector<TransportSegment> segments = cursor.nextBlock(count);
    // Moves only forward as k rises, stopping at the last segment that starts at or before k. A
    // tempo change inside a block thus takes effect on its own frame.
    size_t seg = 0;
    for (int k = 0; k < count; ++k) {
      while (seg + 1 < segments.size() && segments[seg + 1].offset <= k) ++seg;
      const double beat = segments[seg].positionAt(k);
      for (size_t i = 0; i < buffers.size(); ++i)
        buffers[i][static_cast<size_t>(k)] =
            c.signal(i, static_cast<double>(done + k) / rate, beat);
    }
    plot.add(done, count, signals, segments);
    done += count;
  }
  Drawn d;
  d.image = plot.draw(&d.texts);
  return d;
}

// Built once and shared by the tests. The order matters: the ten-minute test picks its case by
// index 1.
const std::vector<PlotCase>& cases() {
  static const std::vector<PlotCase> all = {
      {"clock-two-tempos",
       R"({"sampleRate": 2000, "blockSize": 100, "tempo": 120, "length": {"beats": 16},
           "changes": [{"at": {"beats": 8}, "tempo": 150}]})",
       {"clock.Pulse Out", "clock.Bar Start", "osc.Output"},
       [](size_t i, double s, double beat) {
         // Four pulses a beat, each high for an eighth of a beat. They follow the beat, so they
         // crowd together when the tempo rises to 150, while the sine below depends on seconds
         // alone.
         if (i == 0) return square(beat * 4.0);
         // High for the first 0.05 beat of every four: beat 8.03 leaves 0.03 and is high, beat 9
         // leaves 1 and is low.
         if (i == 1) return beat - 4.0 * std::floor(beat / 4.0) < 0.05 ? 0.5f : 0.0f;
         return static_cast<float>(0.4 * std::sin(2.0 * kPi * 3.0 * s));
       }},
      {"ten-minutes",
       R"({"sampleRate": 1000, "blockSize": 1000, "tempo": 120, "length": 600})",
       {"clock.Bar Start", "osc.Output"},
       [](size_t i, double s, double beat) {
         if (i == 0) return beat - 4.0 * std::floor(beat / 4.0) < 0.05 ? 0.5f : 0.0f;
         return static_cast<float>(std::sin(2.0 * kPi * s / 60.0));
       }},
      {"close-up-without-beats",
       R"({"sampleRate": 44100, "blockSize": 256, "tempo": 120, "position": 0.1, "length": 0.6})",
       {"osc.Output"},
       [](size_t, double s, double) {
         // A 220 Hz sawtooth from -1 to 1, about 4.4 cycles in the window. The window spans only
         // 0.04 beat, and the transport's starting position keeps its left edge, 0.5 s in, from
         // falling exactly on a beat.
         return static_cast<float>(2.0 * (s * 220.0 - std::floor(s * 220.0)) - 1.0);
       },
       1200,
       300,
       0.5,
       0.52},
      {"crowded-lanes",
       R"({"sampleRate": 1000, "blockSize": 100, "tempo": 90, "length": 8})",
       {"a.Ten", "b.One", "c.Tenth", "d.Big", "e.Flat", "f.Tiny", "g.Negative", "h.Ramp"},
       [](size_t i, double s, double) {
         const double w = std::sin(2.0 * kPi * s);
         // Indexed by lane. The zeros at 4 and 7 only hold their places: those lanes are a
         // constant 1 and a ramp of the seconds.
         const double scales[] = {10.0, 1.0, 0.1, 123456789.0, 0.0, 1e-6, -5.0, 0.0};
         if (i == 7) return static_cast<float>(s);
         return static_cast<float>(i == 4 ? 1.0 : scales[i] * w);
       },
       600,
       300},
  };
  return all;
}

bool overlap(const PlotText& a, const PlotText& b) {
  // Strict comparisons let boxes share an edge: one ending at 10 and one starting at 10 do not
  // overlap.
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Columns of the beat tick row (just above the plot) drawn in ink.
std::vector<int> beatTicks(const RasterImage& image) {
  std::vector<int> xs;
  const int y = SignalPlot::kTop - 3;
  for (int x = SignalPlot::kLeft; x < image.width(); ++x) {
    const Rgb p = image.pixel(x, y);
    // Matches the exact ink colour, so a change of that colour or of the tick row in the plot must
    // be made here too.
    if (p.r == 40 && p.g == 40 && p.b == 40) xs.push_back(x);
  }
  return xs;
}

}  // namespace

TEST(SignalPlot, NoTwoTextsOverlapAndEveryTextSitsOnItsBacking) {
  for (const PlotCase& c : cases()) {
    const Drawn d = drawCase(c);
    ASSERT_FALSE(d.texts.empty()) << c.name;
    for (size_t i = 0; i < d.texts.size(); ++i)
      for (size_t j = i + 1; j < d.texts.size(); ++j)
        EXPECT_FALSE(overlap(d.texts[i], d.texts[j]))
            << c.name << ": \"" << d.texts[i].text << "\" and \"" << d.texts[j].text << "\"";
    // Every lane keeps its name.
    size_t names = 0;
    for (const PlotText& t : d.texts) names += t.kind == PlotText::Kind::LaneName;
    EXPECT_EQ(names, c.labels.size()) << c.name;
  }
}

TEST(SignalPlot, BeatLinesAreThinnedToTheWidthAndLabelsStepEvenly) {
  for (const PlotCase& c : cases()) {
    const Drawn d = drawCase(c);
    const std::vector<int> ticks = beatTicks(d.image);
    for (size_t k = 1; k < ticks.size(); ++k)
      EXPECT_GE(ticks[k] - ticks[k - 1], SignalPlot::kMinLineGap - 2)
          << c.name << " at x = " << ticks[k];
    std::vector<long> beats;
    for (const PlotText& t : d.texts)
      if (t.kind == PlotText::Kind::Beat) beats.push_back(std::stol(t.text));
    // The first step sets the measure for the rest, so fewer than three labels leave nothing to
    // compare.
    for (size_t k = 2; k < beats.size(); ++k)
      EXPECT_EQ(beats[k] - beats[k - 1], beats[1] - beats[0]) << c.name;
  }
}

TEST(SignalPlot, TheBeatsHeadingShowsOnlyWhereABeatFalls) {
  for (const PlotCase& c : cases()) {
    const Drawn d = drawCase(c);
    bool heading = false;
    for (const PlotText& t : d.texts) heading = heading || t.text == "beats";
    EXPECT_EQ(heading, !beatTicks(d.image).empty()) << c.name;
    // Pins which case has no beats; otherwise a plot that lost both its heading and its ticks
    // would still pass.
    EXPECT_EQ(heading, std::string(c.name) != "close-up-without-beats") << c.name;
  }
}

TEST(SignalPlot, TenMinutesShowsGroupsOfBarsWithRoundLabels) {
  const Drawn d = drawCase(cases()[1]);
  // 1200 beats in 1088 columns: 8 beats would stand 7.3 pixels apart, so
  // lines come every 16 beats (four bars), at 16 to 1184; labels at multiples of 128.
  const std::vector<int> ticks = beatTicks(d.image);
  // 1184 / 16 = 74: neither beat 0 nor beat 1200, the two ends, is counted.
  EXPECT_EQ(ticks.size(), 74u);
  std::vector<std::string> labels;
  for (const PlotText& t : d.texts)
    if (t.kind == PlotText::Kind::Beat) labels.push_back(t.text);
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(labels[0], "128");
  EXPECT_EQ(labels[1], "256");
}

TEST(SignalPlot, MatchesItsGoldenPicture) {
  const fs::path goldenDir = fs::path(PLUGHOST_TESTS_DIR) / "golden" / "plots";
  const char* bless = std::getenv("PLUGHOST_BLESS");
  for (const PlotCase& c : cases()) {
    const Drawn d = drawCase(c);
    const fs::path golden = goldenDir / (std::string(c.name) + ".png");
    // Blessing compares nothing, so such a run passes whatever was drawn; look at the new pictures
    // before keeping them.
    if (bless && std::string(bless) == "1") {
      fs::create_directories(goldenDir);
      ASSERT_TRUE(writePng(golden.generic_string(), d.image)) << golden;
      continue;
    }
    int w = 0, h = 0, n = 0;
    // The final 3 makes stb return three bytes a pixel whatever the file holds, to line up with
    // the drawn image's bytes.
    unsigned char* want = stbi_load(golden.generic_string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(want, nullptr) << golden << " is missing; run with PLUGHOST_BLESS=1 to write it";
    size_t differing = 0;
    // Sizes are compared first because the loop runs over the drawn bytes and would read past a
    // smaller golden. On a mismatch the count stays 0, which is why the verdict tests the sizes
    // again.
    if (w == d.image.width() && h == d.image.height()) {
      const std::vector<uint8_t>& got = d.image.bytes();
      for (size_t k = 0; k < got.size(); ++k) differing += got[k] != want[k];
    }
    stbi_image_free(want);
    const bool same = w == d.image.width() && h == d.image.height() && differing == 0;
    if (!same) {
      fs::create_directories("golden-actual");
      writePng("golden-actual/" + std::string(c.name) + ".png", d.image);
    }
    EXPECT_TRUE(same) << c.name << ": " << w << " x " << h << " golden against " << d.image.width()
                      << " x " << d.image.height() << ", " << differing
                      << " bytes differ; the picture drawn is in "
                      << (fs::current_path() / "golden-actual").generic_string();
  }
}
