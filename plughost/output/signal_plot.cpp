#include "plughost/output/signal_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plughost {

namespace {
const Rgb kPaper{255, 255, 255}, kLane{246, 246, 246}, kGrid{222, 222, 222}, kBar{140, 140, 190},
    kInk{40, 40, 40}, kZero{190, 190, 190};
const Rgb kTraces[] = {{31, 119, 180},  {214, 39, 40}, {44, 160, 44},   {255, 127, 14},
                       {148, 103, 189}, {140, 86, 75}, {227, 119, 194}, {127, 127, 127}};

// Room around a text on its backing, and the least space between two texts.
constexpr int kPad = 2, kTextGap = 2;

std::string number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A tick step of 1, 2 or 5 times a power of ten giving about `ticks` ticks.
double niceStep(double span, int ticks) {
  const double raw = span / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10.0 * power;
}

bool isMultiple(double beat, double step) { return std::fmod(beat, step) == 0.0; }
}  // namespace

// The texts of one picture: each is drawn on a backing of paper, and one
// that would overlap a text already drawn is left out.
class SignalPlot::Texts {
 public:
  explicit Texts(RasterImage& image) : image_(image) {}

  bool place(PlotText::Kind kind, const std::string& text, int x, int y, int scale, Rgb ink) {
    const PlotText box{kind,
                       text,
                       x - kPad,
                       y - kPad,
                       x + RasterImage::textWidth(text, scale) + kPad,
                       y + RasterImage::textHeight(text, scale) + kPad};
    if (!free(box)) return false;
    image_.fill(box.left, box.top, box.right, box.bottom, kPaper);
    image_.text(x, y, text, ink, scale);
    placed_.push_back(box);
    return true;
  }

  // A lane's name: a swatch of the trace's colour, then the name in ink, in
  // a frame of that colour.
  void placeName(const std::string& text, int x, int y, int scale, Rgb colour) {
    const int h = std::max(RasterImage::textHeight(text, scale), 7 * scale);
    const int swatch = 4 * scale;
    const PlotText box{PlotText::Kind::LaneName,
                       text,
                       x - kPad - 1,
                       y - kPad - 1,
                       x + swatch + 2 * kPad + RasterImage::textWidth(text, scale) + kPad + 1,
                       y + h + kPad + 1};
    if (!free(box)) return;
    image_.fill(box.left, box.top, box.right, box.bottom, colour);
    image_.fill(box.left + 1, box.top + 1, box.right - 1, box.bottom - 1, kPaper);
    image_.fill(x, y + (h - swatch) / 2, x + swatch, y + (h - swatch) / 2 + swatch, colour);
    image_.text(x + swatch + 2 * kPad, y, text, kInk, scale);
    placed_.push_back(box);
  }

  const std::vector<PlotText>& placed() const { return placed_; }

 private:
  bool free(const PlotText& box) const {
    for (const PlotText& p : placed_)
      if (box.left < p.right + kTextGap && p.left < box.right + kTextGap &&
          box.top < p.bottom + kTextGap && p.top < box.bottom + kTextGap)
        return false;
    return true;
  }

  RasterImage& image_;
  std::vector<PlotText> placed_;
};

SignalPlot::SignalPlot(std::vector<std::string> labels, int64_t from, int64_t to, int width,
                       int height, double sampleRate)
    : labels_(std::move(labels)),
      from_(from),
      to_(std::max(to, from + 1)),
      width_(width),
      height_(height > 0 ? height
                         : std::max(300, kTop + kBottom + 150 * static_cast<int>(labels_.size()))),
      plotWidth_(std::max(width - kLeft - kRight, 10)),
      sampleRate_(sampleRate) {
  columns_.assign(labels_.size(), std::vector<Column>(static_cast<size_t>(plotWidth_)));
  position_.assign(static_cast<size_t>(plotWidth_), 0.0);
  positionKnown_.assign(static_cast<size_t>(plotWidth_), false);
}

int SignalPlot::columnOf(int64_t sample) const {
  return static_cast<int>((sample - from_) * plotWidth_ / (to_ - from_));
}

void SignalPlot::add(int64_t blockStart, int count, const std::vector<const float*>& signals,
                     const std::vector<TransportSegment>& transport) {
  const int64_t first = std::max(blockStart, from_), end = std::min(blockStart + count, to_);
  size_t seg = 0;
  for (int64_t s = first; s < end; ++s) {
    const int k = static_cast<int>(s - blockStart);
    const auto c = static_cast<size_t>(columnOf(s));
    while (seg + 1 < transport.size() && transport[seg + 1].offset <= k) ++seg;
    if (!positionKnown_[c] && !transport.empty()) {
      position_[c] = transport[seg].positionAt(k);
      positionKnown_[c] = true;
    }
    for (size_t i = 0; i < signals.size(); ++i) {
      const float v = signals[i][k];
      Column& col = columns_[i][c];
      if (!std::isfinite(v)) {
        col.nonFinite |= std::isnan(v) ? kNan : (v > 0 ? kPlusInfinity : kMinusInfinity);
        continue;
      }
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

void SignalPlot::drawSeconds(RasterImage& image, Texts& texts, int plotTop, int plotBottom) const {
  const double startSeconds = static_cast<double>(from_) / sampleRate_;
  const double spanSeconds = static_cast<double>(to_ - from_) / sampleRate_;
  // About one label per 100 pixels.
  const double step = niceStep(spanSeconds, std::clamp(plotWidth_ / 100, 2, 10));
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  texts.place(PlotText::Kind::Heading, "seconds",
              kLeft + plotWidth_ - RasterImage::textWidth("seconds", 2), plotBottom + 28, 2, kInk);
  for (double t = std::ceil(startSeconds / step) * step; t <= startSeconds + spanSeconds + 1e-12;
       t += step) {
    const int x =
        kLeft + static_cast<int>(std::lround((t - startSeconds) / spanSeconds * plotWidth_));
    if (x >= kLeft + plotWidth_) break;
    image.verticalLine(x, plotTop, plotBottom, kGrid);
    image.verticalLine(x, plotBottom, plotBottom + 5, kInk);
    const std::string label = number(t, decimals);
    texts.place(PlotText::Kind::Seconds, label, x - RasterImage::textWidth(label, 2) / 2,
                plotBottom + 8, 2, kInk);
  }
}

// Lines where the host's position passes a multiple of the line step: one
// beat, else a bar of four, else 2, 4, 8 ... bars, the least that keeps lines
// kMinLineGap apart at the quicker tempos of the span. Labels stand at the
// multiples of a step that leaves room for the widest label.
void SignalPlot::drawBeats(RasterImage& image, Texts& texts, int plotTop, int plotBottom) const {
  std::vector<double> advances;  // beats per pixel column while playing
  double lowest = 0.0, highest = 0.0;
  bool any = false;
  for (int c = 1; c < plotWidth_; ++c) {
    const auto k = static_cast<size_t>(c);
    if (!positionKnown_[k] || !positionKnown_[k - 1]) continue;
    const double d = position_[k] - position_[k - 1];
    if (d > 0.0) advances.push_back(d);
    lowest = any ? std::min(lowest, position_[k]) : position_[k];
    highest = any ? std::max(highest, position_[k]) : position_[k];
    any = true;
  }
  if (advances.empty()) return;
  // The quicker tempos count, a relocation here and there does not.
  std::sort(advances.begin(), advances.end());
  const double beatsPerPixel = advances[advances.size() * 9 / 10];
  double lineStep = 1.0;
  while (lineStep / beatsPerPixel < kMinLineGap) lineStep = lineStep == 1.0 ? 4.0 : lineStep * 2.0;
  const int widest = std::max(RasterImage::textWidth(number(std::floor(lowest), 0), 2),
                              RasterImage::textWidth(number(std::floor(highest), 0), 2));
  double labelStep = lineStep;
  while (labelStep / beatsPerPixel < widest + 16) labelStep *= 2.0;

  bool drawn = false;
  for (int c = 1; c < plotWidth_; ++c) {
    const auto k = static_cast<size_t>(c);
    if (!positionKnown_[k] || !positionKnown_[k - 1]) continue;
    const double line = std::floor(position_[k] / lineStep);
    if (line == std::floor(position_[k - 1] / lineStep)) continue;
    const double beat = line * lineStep;
    const int x = kLeft + c;
    const bool strong = isMultiple(beat, 4.0 * lineStep);
    image.verticalLine(x, plotTop, plotBottom, strong ? kBar : kGrid);
    image.verticalLine(x, plotTop - 6, plotTop, kInk);
    drawn = true;
    if (isMultiple(beat, labelStep)) {
      const std::string label = number(beat, 0);
      texts.place(PlotText::Kind::Beat, label, x - RasterImage::textWidth(label, 2) / 2,
                  plotTop - 24, 2, strong ? kBar : kInk);
    }
  }
  if (drawn) texts.place(PlotText::Kind::Heading, "beats", 4, plotTop - 24, 2, kInk);
}

// Each stretch of columns holding NaN or an infinity: a band across the
// lane (infinities darker at the edge they lie beyond), labelled where it
// starts, below the lane's name.
void SignalPlot::markNonFinite(RasterImage& image, Texts& texts, size_t signal, int top,
                               int bottom) const {
  const Rgb band{255, 222, 222}, edge{200, 40, 40};
  const auto& cols = columns_[signal];
  for (int c = 0; c < plotWidth_; ++c) {
    const uint8_t marks = cols[static_cast<size_t>(c)].nonFinite;
    const int x = kLeft + c;
    if (marks != 0) image.verticalLine(x, top, bottom - 1, band);
    if (marks & kPlusInfinity) image.verticalLine(x, top, top + 5, edge);
    if (marks & kMinusInfinity) image.verticalLine(x, bottom - 6, bottom - 1, edge);
  }
  if (bottom - top < 56) return;
  for (int c = 0; c < plotWidth_; ++c) {
    const uint8_t marks = cols[static_cast<size_t>(c)].nonFinite;
    if (marks == 0 || (c > 0 && cols[static_cast<size_t>(c - 1)].nonFinite == marks)) continue;
    std::string label;
    for (const auto& [bit, name] :
         {std::pair{kNan, "NaN"}, {kPlusInfinity, "+inf"}, {kMinusInfinity, "-inf"}})
      if (marks & bit) label += (label.empty() ? "" : " ") + std::string(name);
    texts.place(PlotText::Kind::NonFinite, label, kLeft + c + 2, top + 32, 2, edge);
  }
}

void SignalPlot::drawLane(RasterImage& image, Texts& texts, size_t signal, int top,
                          int bottom) const {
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
  if (hi - lo < 1e-9) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double pad = (hi - lo) * 0.06;
  lo -= pad;
  hi += pad;
  const int span = std::max(bottom - top - 1, 1);
  auto yOf = [&](double v) {
    return bottom - 1 - static_cast<int>(std::lround((v - lo) / (hi - lo) * span));
  };

  markNonFinite(image, texts, signal, top, bottom);
  if (lo < 0.0 && hi > 0.0) image.horizontalLine(yOf(0.0), kLeft, kLeft + plotWidth_ - 1, kZero);
  const Rgb ink = kTraces[signal % (sizeof kTraces / sizeof kTraces[0])];
  // Each column spans its lowest to highest sample and is joined to the
  // previous one, so steps stay visible; where samples are sparser than
  // columns, neighbouring samples are joined by straight lines.
  int previous = -1;
  float previousLast = 0;
  for (int c = 0; c < plotWidth_; ++c) {
    const Column& col = cols[static_cast<size_t>(c)];
    if (!col.any) {
      if (col.nonFinite) previous = -1;  // no line across a stretch without numbers
      continue;
    }
    if (previous >= 0 && c - previous > 1) {
      image.line(kLeft + previous, yOf(previousLast), kLeft + c, yOf(col.first), ink);
      image.verticalLine(kLeft + c, yOf(col.low), yOf(col.high), ink);
    } else {
      const float a = previous >= 0 ? std::min(col.low, previousLast) : col.low;
      const float b = previous >= 0 ? std::max(col.high, previousLast) : col.high;
      image.verticalLine(kLeft + c, yOf(a), yOf(b), ink);
    }
    previous = c;
    previousLast = col.last;
  }
  // The lane's limits in the margin, smaller in short lanes and where they
  // would not fit; tiny and huge values in three significant digits.
  const int decimals = hi - lo < 0.1 ? 4 : (hi - lo < 10 ? 2 : 0);
  const bool short_ = bottom - top < 40;
  for (const bool upper : {true, false}) {
    const float v = upper ? high : low;
    std::string text = number(v, decimals);
    int scale = short_ ? 1 : 2;
    if (RasterImage::textWidth(text, scale) > kLeft - 12) scale = 1;
    if (RasterImage::textWidth(text, scale) > kLeft - 12 || (hi - lo < 1e-3 && v != 0.0f)) {
      char g[32];
      std::snprintf(g, sizeof g, "%.3g", static_cast<double>(v));
      text = g;
    }
    const int y = upper ? top + kPad + 1 : bottom - kPad - 1 - RasterImage::textHeight(text, scale);
    texts.place(PlotText::Kind::Limit, text, 6, y, scale, kInk);
  }
}

RasterImage SignalPlot::draw(std::vector<PlotText>* drawnTexts) const {
  RasterImage image(width_, height_, kPaper);
  Texts texts(image);
  const int plotTop = kTop, plotBottom = height_ - kBottom;
  const int lanes = static_cast<int>(labels_.size());
  const int laneHeight = std::max((plotBottom - plotTop) / std::max(lanes, 1), 8);
  auto laneTop = [&](int i) { return plotTop + i * laneHeight + (i > 0 ? 4 : 0); };
  auto laneBottom = [&](int i) { return plotTop + (i + 1) * laneHeight; };
  for (int i = 0; i < lanes; ++i)
    image.fill(kLeft, laneTop(i), kLeft + plotWidth_, laneBottom(i), kLane);
  drawSeconds(image, texts, plotTop, plotBottom);
  drawBeats(image, texts, plotTop, plotBottom);
  // The traces over the grid lines, the names over the traces.
  for (int i = 0; i < lanes; ++i)
    drawLane(image, texts, static_cast<size_t>(i), laneTop(i), laneBottom(i));
  const int nameScale = laneHeight >= 40 ? 2 : 1;
  for (int i = 0; i < lanes; ++i)
    texts.placeName(labels_[static_cast<size_t>(i)], kLeft + 8, laneTop(i) + 5, nameScale,
                    kTraces[static_cast<size_t>(i) % (sizeof kTraces / sizeof kTraces[0])]);
  if (drawnTexts) *drawnTexts = texts.placed();
  return image;
}

}  // namespace plughost
