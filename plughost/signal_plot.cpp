/*
 * Reduces signals to one small record per pixel column while they are rendered, then draws them as
 * stacked lanes over a shared time axis. Memory therefore depends on the plot's width and the
 * number of signals, not on the length of the render. add() takes each block with its transport
 * and keeps every column's lowest, highest, first and last sample, plus the beat position where
 * the column starts. draw() reads those records without changing them, laying down lanes, then
 * grid lines, then traces.
 */
#include "plughost/signal_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plughost {

namespace {
const Rgb kPaper{255, 255, 255}, kLane{246, 246, 246}, kGrid{222, 222, 222}, kBar{140, 140, 190},
    kInk{40, 40, 40}, kZero{190, 190, 190};
const Rgb kTraces[] = {{31, 119, 180}, {214, 39, 40}, {44, 160, 44}, {255, 127, 14},
                       {148, 103, 189}, {140, 86, 75}, {227, 119, 194}, {127, 127, 127}};

std::string number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double niceStep(double span, int ticks) {
  // A span of 3 with 10 ticks gives 0.3, which is raised to 0.5 and so to six steps. The span must
  // be above zero for the logarithm.
  const double raw = span / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  // Reached when the raw step is above 5 times the power: 0.7 becomes 1.
  return 10.0 * power;
}
}  // namespace

// The range is at least one sample and the plot at least 10 pixels wide, as both are used as
// divisors or sizes later. A height of 0 or less means 150 pixels for each signal plus the
// margins, but at least 300. The height reads labels_, since the parameter has already been moved
// from.
SignalPlot::SignalPlot(std::vector<std::string> labels, int64_t from, int64_t to, int width, int height,
                       double sampleRate)
    : labels_(std::move(labels)),
      from_(from),
      to_(std::max(to, from + 1)),
      width_(width),
      height_(height > 0 ? height : std::max(300, kTop + kBottom + 150 * static_cast<int>(labels_.size()))),
      plotWidth_(std::max(width - kLeft - kRight, 10)),
      sampleRate_(sampleRate) {
  columns_.assign(labels_.size(), std::vector<Column>(static_cast<size_t>(plotWidth_)));
  position_.assign(static_cast<size_t>(plotWidth_), 0.0);
  positionKnown_.assign(static_cast<size_t>(plotWidth_), false);
}

// Maps the range onto columns 0 to plotWidth_ - 1, rounding down: with 1000 samples on 100
// columns, sample 999 falls in column 99. The sample must lie inside the range.
int SignalPlot::columnOf(int64_t sample) const {
  return static_cast<int>((sample - from_) * plotWidth_ / (to_ - from_));
}

void SignalPlot::add(int64_t blockStart, int count, const std::vector<const float*>& signals,
                     const std::vector<TransportSegment>& transport) {
  // Only the part of the block inside the plot's range counts. For a block at 512 and a plot from
  // 600, reading begins at index 88.
  const int64_t first = std::max(blockStart, from_), end = std::min(blockStart + count, to_);
  // Moves only forward, so the segments must be in order of their offsets.
  size_t seg = 0;
  for (int64_t s = first; s < end; ++s) {
    const int k = static_cast<int>(s - blockStart);
    const auto c = static_cast<size_t>(columnOf(s));
    while (seg + 1 < transport.size() && transport[seg + 1].offset <= k) ++seg;
    // Only the first sample of a column sets its position.
    if (!positionKnown_[c] && !transport.empty()) {
      position_[c] = transport[seg].positionAt(k);
      positionKnown_[c] = true;
    }
    for (size_t i = 0; i < signals.size(); ++i) {
      const float v = signals[i][k];
      // NaN and infinity are skipped, since one of them would spoil the lane's range.
      if (!std::isfinite(v)) continue;
      Column& col = columns_[i][c];
      if (!col.any) {
        col.low = col.high = col.first = v;
        col.any = true;
      }
      col.low = std::min(col.low, v);
      col.high = std::max(col.high, v);
      col.last = v;
    }
  }
}

void SignalPlot::drawTimeAxes(RasterImage& image, int plotTop, int plotBottom) const {
  const double startSeconds = static_cast<double>(from_) / sampleRate_;
  const double spanSeconds = static_cast<double>(to_ - from_) / sampleRate_;
  const double step = niceStep(spanSeconds, 10);
  // Just enough decimals for the step: 0.5 needs one and 0.01 two. The small term keeps rounding
  // error in the logarithm from adding another.
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  // Starts at the first multiple of the step inside the range, so labels are round numbers even
  // when the plot starts between them.
  for (double t = std::ceil(startSeconds / step) * step; t <= startSeconds + spanSeconds + 1e-12; t += step) {
    const int x = kLeft + static_cast<int>(std::lround((t - startSeconds) / spanSeconds * plotWidth_));
    if (x >= kLeft + plotWidth_) break;
    image.verticalLine(x, plotTop, plotBottom, kGrid);
    image.verticalLine(x, plotBottom, plotBottom + 5, kInk);
    const std::string label = number(t, decimals);
    image.text(x - RasterImage::textWidth(label, 2) / 2, plotBottom + 9, label, kInk, 2);
  }
  image.text(kLeft + plotWidth_ - RasterImage::textWidth("seconds", 2), plotBottom + 28, "seconds", kInk, 2);

  // Beats: where the host's position passes a whole beat.
  int lastLabel = -1000;
  for (int c = 1; c < plotWidth_; ++c) {
    const auto k = static_cast<size_t>(c);
    // Both neighbours must be known; with fewer samples than columns, some columns have no
    // position.
    if (!positionKnown_[k] || !positionKnown_[k - 1]) continue;
    const double beat = std::floor(position_[k]);
    // Any change of whole beat draws a line, a jump backwards included.
    if (beat == std::floor(position_[k - 1])) continue;
    const int x = kLeft + c;
    // Counts four beats to a bar from beat 0, so beat 8 gets the bar colour and beat 6 does not.
    const bool bar = std::fmod(beat, 4.0) == 0.0;
    image.verticalLine(x, plotTop, plotBottom, bar ? kBar : kGrid);
    image.verticalLine(x, plotTop - 6, plotTop, kInk);
    const std::string label = number(beat, 0);
    // A label too close to the last one drawn is left out, while its line stays.
    if (x - lastLabel > RasterImage::textWidth(label, 2) + 8) {
      image.text(x - RasterImage::textWidth(label, 2) / 2, plotTop - 22, label, bar ? kBar : kInk, 2);
      lastLabel = x;
    }
  }
  image.text(4, plotTop - 22, "beats", kInk, 2);
}

void SignalPlot::drawLane(RasterImage& image, size_t signal, int top, int bottom) const {
  const auto& cols = columns_[signal];
  float low = 0, high = 0;
  bool any = false;
  for (const Column& c : cols)
    if (c.any) {
      low = any ? std::min(low, c.low) : c.low;
      high = any ? std::max(high, c.high) : c.high;
      any = true;
    }
  double lo = low, hi = high;
  // A constant signal would give a range of zero and a division by it. Widened by one in total, a
  // steady 0.25 spans -0.25 to 0.75 and runs through the middle.
  if (hi - lo < 1e-9) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double pad = (hi - lo) * 0.06;
  lo -= pad;
  hi += pad;
  const int span = std::max(bottom - top - 1, 1);
  // Image rows count downwards, so the lowest value lands on the lane's bottom row and the highest
  // near its top.
  auto yOf = [&](double v) { return bottom - 1 - static_cast<int>(std::lround((v - lo) / (hi - lo) * span)); };

  if (lo < 0.0 && hi > 0.0) image.horizontalLine(yOf(0.0), kLeft, kLeft + plotWidth_ - 1, kZero);
  // Colours repeat after the last one in the table.
  const Rgb ink = kTraces[signal % (sizeof kTraces / sizeof kTraces[0])];
  // Each column spans its lowest to highest sample and is joined to the
  // previous one, so steps stay visible; where samples are sparser than
  // columns, neighbouring samples are joined by straight lines.
  int previous = -1;
  float previousLast = 0;
  for (int c = 0; c < plotWidth_; ++c) {
    const Column& col = cols[static_cast<size_t>(c)];
    if (!col.any) continue;
    if (previous >= 0 && c - previous > 1) {
      image.line(kLeft + previous, yOf(previousLast), kLeft + c, yOf(col.first), ink);
      image.verticalLine(kLeft + c, yOf(col.low), yOf(col.high), ink);
    } else {
      // Stretched to where the previous column ended: after 0.2, a column from 0.5 to 0.8 is drawn
      // from 0.2 to 0.8.
      const float a = previous >= 0 ? std::min(col.low, previousLast) : col.low;
      const float b = previous >= 0 ? std::max(col.high, previousLast) : col.high;
      image.verticalLine(kLeft + c, yOf(a), yOf(b), ink);
    }
    previous = c;
    previousLast = col.last;
  }
  // Decimals follow the padded range, but the labels give the signal's true extremes.
  const int decimals = hi - lo < 0.1 ? 4 : (hi - lo < 10 ? 2 : 0);
  image.text(6, top + 2, number(high, decimals), kInk, 2);
  image.text(6, bottom - 16, number(low, decimals), kInk, 2);
  image.text(kLeft + 6, top + 4, labels_[signal], ink, 2);
}

RasterImage SignalPlot::draw() const {
  RasterImage image(width_, height_, kPaper);
  const int plotTop = kTop, plotBottom = height_ - kBottom;
  const int lanes = static_cast<int>(labels_.size());
  // At least one lane is assumed in the division, so a plot without signals does not divide by
  // zero.
  const int laneHeight = std::max((plotBottom - plotTop) / std::max(lanes, 1), 8);
  // Every lane but the first starts four pixels lower, which leaves a gap between neighbours.
  auto laneTop = [&](int i) { return plotTop + i * laneHeight + (i > 0 ? 4 : 0); };
  auto laneBottom = [&](int i) { return plotTop + (i + 1) * laneHeight; };
  for (int i = 0; i < lanes; ++i) image.fill(kLeft, laneTop(i), kLeft + plotWidth_, laneBottom(i), kLane);
  drawTimeAxes(image, plotTop, plotBottom);
  // The traces over the grid lines.
  for (int i = 0; i < lanes; ++i) drawLane(image, static_cast<size_t>(i), laneTop(i), laneBottom(i));
  return image;
}

}  // namespace plughost
