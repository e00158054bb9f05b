#include "plughost/patch/transport_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

namespace plughost {

TempoMap::TempoMap(double tempo, double sampleRate) : rate_(sampleRate) {
  pieces_.push_back({0, tempo, 0.0});
}

void TempoMap::add(int64_t start, double tempo) {
  Piece& last = pieces_.back();
  if (start == last.start) {
    last.tempo = tempo;
    return;
  }
  const double done = last.done + perSample(last) * static_cast<double>(start - last.start);
  pieces_.push_back({start, tempo, done});
}

std::optional<int64_t> TempoMap::sampleAtBeats(double beats) const {
  // The first piece within which (or at whose start) the beats are reached;
  // every later piece reaches them too, so a binary search finds it.
  size_t low = 0, high = pieces_.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (reached(mid, beats)) high = mid;
    else low = mid + 1;
  }
  if (low == pieces_.size()) return std::nullopt;
  const Piece& p = pieces_[low];
  const double step = perSample(p);
  if (!(step > 0.0 && p.done + step * span(low) >= beats)) return p.start;
  // A tempo near 0 puts a beat beyond any render, where the conversion to
  // a whole sample would overflow: it lands far beyond instead.
  return p.start + std::llround(std::min((beats - p.done) / step, kFarBeyond));
}

double TempoMap::perSample(const Piece& p) const { return p.tempo / (60.0 * rate_); }

double TempoMap::span(size_t k) const {
  return k + 1 == pieces_.size() ? std::numeric_limits<double>::infinity()
                                 : static_cast<double>(pieces_[k + 1].start - pieces_[k].start);
}

bool TempoMap::reached(size_t k, double beats) const {
  const Piece& p = pieces_[k];
  const double step = perSample(p);
  return (step > 0.0 && p.done + step * span(k) >= beats) || beats <= p.done;
}

namespace {

// The smallest open change index over a prefix of the changes in beats,
// taken in order of beats: ties at one sample are a run of that order, so
// the first of them in the patch is found without walking them all.
class OpenIndexes {
 public:
  explicit OpenIndexes(size_t size) : size_(size), tree_(2 * size, kNone) {}
  void set(size_t position, size_t index) {
    size_t k = position + size_;
    tree_[k] = index;
    for (k /= 2; k >= 1; k /= 2) tree_[k] = std::min(tree_[2 * k], tree_[2 * k + 1]);
  }
  void close(size_t position) { set(position, kNone); }
  // The smallest open index among positions [0, end); kNone if none.
  size_t firstBefore(size_t end) const {
    size_t best = kNone;
    for (size_t low = size_, high = end + size_; low < high; low /= 2, high /= 2) {
      if (low & 1) best = std::min(best, tree_[low++]);
      if (high & 1) best = std::min(best, tree_[--high]);
    }
    return best;
  }
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

 private:
  size_t size_;
  std::vector<size_t> tree_;
};

}  // namespace

TransportTimeline::TransportTimeline(const PatchTransport& given, const std::string& file)
    : given_(given), file_(file), tempoMap_(given.tempo, given.sampleRate) {
  // A change given in beats lands where the tempo changes before it put it,
  // so changes are placed earliest first: the earliest one still open is
  // exact with the map built so far; of changes at one sample, the first in
  // the patch goes first. Elapsed beats grow with the sample, so the open
  // changes in beats, by beats, are also by sample: the earliest is the
  // first of them, and those at its sample are the run of the order up to
  // the last beats that land there, found by bisection.
  TempoMap& map = tempoMap_;
  std::set<std::pair<double, size_t>> inBeats;    // (beats, index)
  std::set<std::pair<int64_t, size_t>> atSample;  // (sample, index)
  // A time beyond any render is a fault; of two faults, the change given first is named.
  size_t fixedFault = given.changes.size();
  for (size_t k = 0; k < given.changes.size(); ++k) {
    const PatchTime& at = given.changes[k].at;
    if (at.unit == PatchTime::Unit::Beats) inBeats.insert({at.amount, k});
    else if (!withinRender(at)) fixedFault = std::min(fixedFault, k);
    else atSample.insert({resolveFixed(at), k});
  }
  // Every change in beats by beats, placed or not; `open` holds those not yet placed.
  const std::vector<std::pair<double, size_t>> byBeats(inBeats.begin(), inBeats.end());
  std::vector<size_t> positionOf(given.changes.size());
  OpenIndexes open(byBeats.size());
  for (size_t p = 0; p < byBeats.size(); ++p) {
    positionOf[byBeats[p].second] = p;
    open.set(p, byBeats[p].second);
  }
  auto beatSample = [&](const std::pair<double, size_t>& change) {
    const std::optional<int64_t> s = map.sampleAtBeats(change.first);
    if (!s) unreachable(given.changes[change.second].at);
    return *s;
  };
  while (!inBeats.empty() || !atSample.empty() || fixedFault < given.changes.size()) {
    size_t fault = fixedFault;
    if (!inBeats.empty() && !map.sampleAtBeats(inBeats.rbegin()->first))
      for (const auto& change : inBeats)
        if (change.second < fault && !map.sampleAtBeats(change.first)) fault = change.second;
    if (fault < given.changes.size()) resolve(given.changes[fault].at);  // throws
    int64_t bestSample = std::numeric_limits<int64_t>::max();
    size_t best = given.changes.size();
    bool bestInBeats = false;
    if (!atSample.empty()) std::tie(bestSample, best) = *atSample.begin();
    if (!inBeats.empty()) {
      const int64_t s = beatSample(*inBeats.begin());
      if (s <= bestSample) {
        // Past the last beats that land at s; the placed changes before it
        // are closed, and none after it lands at s.
        const auto end = std::partition_point(
            byBeats.begin(), byBeats.end(), [&](const std::pair<double, size_t>& change) {
              const std::optional<int64_t> at = map.sampleAtBeats(change.first);
              return at && *at <= s;
            });
        const size_t first = open.firstBefore(static_cast<size_t>(end - byBeats.begin()));
        if (s < bestSample || first < best) {
          bestSample = s;
          best = first;
          bestInBeats = true;
        }
      }
    }
    const TransportChange& c = given.changes[best];
    if (bestInBeats) {
      inBeats.erase({c.at.amount, best});
      open.close(positionOf[best]);
    } else {
      atSample.erase({bestSample, best});
    }
    if (c.tempo) map.add(bestSample, *c.tempo);
    events_.push_back(TransportEvent{bestSample, c.tempo, c.position, c.playing});
  }
  length_ = resolve(given.length);
  if (length_ < 1)
    throw PatchError(file_, given.length.path, "expected a length of at least one sample");
  if (static_cast<double>(length_) > kMaxSeconds * given.sampleRate)
    throw PatchError(file_, given.length.path, "expected a length of at most 3600 seconds");
  if (length_ > INT32_MAX - 8192)
    throw PatchError(file_, given.length.path,
                     "expected fewer samples than a 32-bit sample clock counts");
}

bool TransportTimeline::withinRender(const PatchTime& t) const {
  const double samples =
      t.unit == PatchTime::Unit::Seconds ? t.amount * given_.sampleRate : t.amount;
  return !(samples > 1e12);
}

int64_t TransportTimeline::resolveFixed(const PatchTime& t) const {
  double samples = t.amount;
  if (t.unit == PatchTime::Unit::Seconds) samples = t.amount * given_.sampleRate;
  if (samples > 1e12) throw PatchError(file_, t.path, "expected a time within the render");
  return std::llround(samples);
}

void TransportTimeline::unreachable(const PatchTime& t) const {
  throw PatchError(file_, t.path, "this beat is never reached: the tempo falls to 0 before it");
}

int64_t TransportTimeline::resolve(const PatchTime& t) const {
  if (t.unit != PatchTime::Unit::Beats) return resolveFixed(t);
  const std::optional<int64_t> s = tempoMap_.sampleAtBeats(t.amount);
  if (!s) unreachable(t);
  return *s;
}

int64_t TransportTimeline::toSample(const PatchTime& t) const { return resolve(t); }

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
