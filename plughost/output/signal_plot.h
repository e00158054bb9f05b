// A picture of chosen signals over a chosen span: one lane per signal, each
// scaled to its own range, with seconds along the bottom and the host's beat
// position along the top. Beat lines are thinned to what the width can show
// (every beat, then every bar of four, then groups of bars), and their labels
// step evenly. Every text sits on a backing of its own and no two texts
// overlap, so the picture reads over any signal. Each pixel column keeps the
// lowest, highest, first and last sample that falls in it, so long spans need
// no more memory than short ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plughost/output/raster_image.h"
#include "plughost/patch/transport_timeline.h"

namespace plughost {

// One text of a drawn plot and the box it covers, backing included:
// left <= x < right, top <= y < bottom.
struct PlotText {
  enum class Kind { LaneName, Limit, Seconds, Beat, Heading, NonFinite };
  Kind kind;
  std::string text;
  int left, top, right, bottom;
};

class SignalPlot {
 public:
  // Samples from <= s < to, in a picture of width x height pixels.
  SignalPlot(std::vector<std::string> labels, int64_t from, int64_t to, int width, int height,
             double sampleRate);

  // One block: `signals` hold `count` samples each, for samples blockStart onward.
  void add(int64_t blockStart, int count, const std::vector<const float*>& signals,
           const std::vector<TransportSegment>& transport);
  // `texts`, if given, receives every text drawn, in drawing order.
  RasterImage draw(std::vector<PlotText>* texts = nullptr) const;

  static constexpr int kLeft = 96, kRight = 16, kTop = 40, kBottom = 44;
  // Beat lines stand at least this many pixels apart.
  static constexpr int kMinLineGap = 8;

 private:
  // Samples that are not finite have no place on the scale; they are kept
  // as marks, so stretches of them show in the lane.
  enum NonFinite : uint8_t { kNan = 1, kPlusInfinity = 2, kMinusInfinity = 4 };
  struct Column {
    float low = 0, high = 0, first = 0, last = 0;
    bool any = false;
    uint8_t nonFinite = 0;
  };
  class Texts;
  int columnOf(int64_t sample) const;
  void drawLane(RasterImage& image, Texts& texts, size_t signal, int top, int bottom) const;
  void markNonFinite(RasterImage& image, Texts& texts, size_t signal, int top, int bottom) const;
  void drawSeconds(RasterImage& image, Texts& texts, int plotTop, int plotBottom) const;
  void drawBeats(RasterImage& image, Texts& texts, int plotTop, int plotBottom) const;

  std::vector<std::string> labels_;
  int64_t from_, to_;
  int width_, height_, plotWidth_;
  double sampleRate_;
  std::vector<std::vector<Column>> columns_;  // by signal, then pixel column
  std::vector<double> position_;              // host beat position at each column's first sample
  std::vector<bool> positionKnown_;
};

}  // namespace plughost
