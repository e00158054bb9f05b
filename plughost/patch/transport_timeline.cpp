#include "plughost/patch/transport_timeline.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace plughost {

TransportTimeline::TransportTimeline(const PatchTransport& given, const std::string& file)
    : given_(given), file_(file) {
  // A change given in beats lands where the tempo changes before it put it,
  // so changes are placed earliest first: the earliest one still open is
  // exact with the map built so far.
  std::vector<TempoPiece> map{{0, given.tempo}};
  std::vector<size_t> open;
  for (size_t k = 0; k < given.changes.size(); ++k) open.push_back(k);
  while (!open.empty()) {
    size_t best = 0;
    int64_t bestSample = std::numeric_limits<int64_t>::max();
    for (size_t k = 0; k < open.size(); ++k) {
      const int64_t s = resolve(map, given.changes[open[k]].at);
      if (s < bestSample) {
        bestSample = s;
        best = k;
      }
    }
    const TransportChange& c = given.changes[open[best]];
    TransportEvent ev{bestSample, c.tempo, c.position, c.playing};
    if (c.tempo) map.push_back({bestSample, *c.tempo});
    events_.push_back(ev);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(best));
  }
  tempoMap_ = map;
  length_ = resolve(tempoMap_, given.length);
  if (length_ < 1)
    throw PatchError(file_, given.length.path, "expected a length of at least one sample");
  if (static_cast<double>(length_) > kMaxSeconds * given.sampleRate)
    throw PatchError(file_, given.length.path, "expected a length of at most 3600 seconds");
  if (length_ > INT32_MAX - 8192)
    throw PatchError(file_, given.length.path,
                     "expected fewer samples than a 32-bit sample clock counts");
}

std::optional<int64_t> TransportTimeline::sampleAtBeats(const std::vector<TempoPiece>& map,
                                                        double beats) const {
  // Pieces in order of start; at one start the later piece holds.
  double done = 0.0;
  for (size_t k = 0; k < map.size(); ++k) {
    if (k + 1 < map.size() && map[k + 1].start == map[k].start) continue;
    const double perSample = map[k].tempo / (60.0 * given_.sampleRate);
    const bool last = k + 1 == map.size();
    const double span = last ? std::numeric_limits<double>::infinity()
                             : static_cast<double>(map[k + 1].start - map[k].start);
    if (perSample > 0.0 && done + perSample * span >= beats)
      return map[k].start + std::llround((beats - done) / perSample);
    if (beats <= done) return map[k].start;
    if (!last) done += perSample * span;
  }
  return std::nullopt;
}

int64_t TransportTimeline::resolve(const std::vector<TempoPiece>& map, const PatchTime& t) const {
  double samples = t.amount;
  if (t.unit == PatchTime::Unit::Seconds) samples = t.amount * given_.sampleRate;
  if (t.unit == PatchTime::Unit::Beats) {
    const std::optional<int64_t> s = sampleAtBeats(map, t.amount);
    if (!s)
      throw PatchError(file_, t.path, "this beat is never reached: the tempo falls to 0 before it");
    return *s;
  }
  if (samples > 1e12) throw PatchError(file_, t.path, "expected a time within the render");
  return std::llround(samples);
}

int64_t TransportTimeline::toSample(const PatchTime& t) const { return resolve(tempoMap_, t); }

double TransportSegment::positionAt(int k) const {
  return transport.playing ? transport.beatPosition + beatsPerSample * k : transport.beatPosition;
}

TransportCursor::TransportCursor(const TransportTimeline& timeline)
    : timeline_(timeline),
      playing_(timeline.given().playing),
      tempo_(timeline.given().tempo),
      position_(timeline.given().position) {}

void TransportCursor::applyDue() {
  const auto& events = timeline_.events();
  while (next_ < events.size() && events[next_].sample <= sample_) {
    const TransportEvent& ev = events[next_++];
    if (ev.tempo) tempo_ = *ev.tempo;
    if (ev.position) position_ = *ev.position;
    if (ev.playing) playing_ = *ev.playing;
  }
}

std::vector<TransportSegment> TransportCursor::nextBlock(int count) {
  std::vector<TransportSegment> segments;
  nextBlock(count, segments);
  return segments;
}

void TransportCursor::nextBlock(int count, std::vector<TransportSegment>& segments) {
  segments.clear();
  const int64_t start = sample_;
  const auto& events = timeline_.events();
  int k = 0;
  applyDue();
  while (k < count) {
    int end = count;
    if (next_ < events.size() && events[next_].sample < start + count)
      end = static_cast<int>(events[next_].sample - start);
    TransportSegment seg;
    seg.offset = k;
    seg.beatsPerSample = tempo_ / (60.0 * timeline_.sampleRate());
    seg.transport.available = true;
    seg.transport.playing = playing_;
    seg.transport.tempo = tempo_;
    seg.transport.beatPosition = playing_ ? position_ - seg.beatsPerSample * k : position_;
    segments.push_back(seg);
    if (playing_) position_ += seg.beatsPerSample * (end - k);
    k = end;
    sample_ = start + k;
    applyDue();
  }
}

}  // namespace plughost
