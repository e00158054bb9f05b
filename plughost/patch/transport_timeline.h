// The transport over a whole render: tempo changes, position jumps, start and
// stop at given samples; and the conversion of times given in seconds or
// elapsed beats into samples. Elapsed beats count at the tempo in force,
// whether the transport plays or not, so that a time in beats is reached
// even while the transport is stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/audio_instance.h"
#include "plughost/patch/patch.h"

namespace plughost {

struct TransportEvent {
  int64_t sample = 0;
  std::optional<double> tempo, position;
  std::optional<bool> playing;
};

// Tempo pieces by start, each with the beats elapsed at its start; built in
// order of start, a piece at the start of the one before replacing it.
class TempoMap {
 public:
  TempoMap(double tempo, double sampleRate);
  void add(int64_t start, double tempo);
  // The sample at which `beats` have elapsed; nullopt if the tempo falls to
  // 0 before.
  std::optional<int64_t> sampleAtBeats(double beats) const;

  static constexpr double kFarBeyond = 1e12;  // samples: past the longest render

 private:
  struct Piece {
    int64_t start;
    double tempo;
    double done;  // beats elapsed at start
  };
  double perSample(const Piece& p) const;
  double span(size_t k) const;
  bool reached(size_t k, double beats) const;

  double rate_;
  std::vector<Piece> pieces_;
};

class TransportTimeline {
 public:
  // Throws PatchError for a time that cannot be reached or a render too long.
  TransportTimeline(const PatchTransport& given, const std::string& file);

  int64_t toSample(const PatchTime& t) const;
  int64_t length() const { return length_; }
  double sampleRate() const { return given_.sampleRate; }
  const PatchTransport& given() const { return given_; }
  const std::vector<TransportEvent>& events() const { return events_; }

  // The longest render: an hour of audio, and sample clocks stay 32-bit.
  static constexpr double kMaxSeconds = 3600.0;

 private:
  int64_t resolve(const PatchTime& t) const;
  bool withinRender(const PatchTime& t) const;  // seconds and samples
  int64_t resolveFixed(const PatchTime& t) const;
  [[noreturn]] void unreachable(const PatchTime& t) const;

  PatchTransport given_;
  std::string file_;
  TempoMap tempoMap_;
  std::vector<TransportEvent> events_;  // by sample; at one sample, in patch order
  int64_t length_ = 0;
};

// One stretch of a block with one transport state. `transport.beatPosition`
// refers to element 0 of the block's buffers, as the host reports it.
struct TransportSegment {
  int offset = 0;
  host::Transport transport;
  double beatsPerSample = 0.0;  // while playing
  // The host position at element `k` of the block, for k in this segment.
  double positionAt(int k) const;
};

// Walks the timeline block by block.
class TransportCursor {
 public:
  explicit TransportCursor(const TransportTimeline& timeline);
  // The segments of the next `count` samples; then moves on by `count`.
  std::vector<TransportSegment> nextBlock(int count);
  // The same into `segments`, whose room is kept from block to block.
  void nextBlock(int count, std::vector<TransportSegment>& segments);
  int64_t sample() const { return sample_; }

 private:
  void applyDue();

  const TransportTimeline& timeline_;
  int64_t sample_ = 0;
  size_t next_ = 0;
  bool playing_;
  double tempo_, position_;
};

}  // namespace plughost
