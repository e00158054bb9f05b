// Drives the built tempoclock plug-in through the stand-in host and keeps
// what it announced, with the levels its buffers held at each announcement.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/audio_instance.h"

namespace clock_test {

enum Output : int { kPulseOut = 0, kBarStart = 1, kTempoOut = 2, kTransportRun = 3 };
constexpr int kOutputs = 4;
constexpr int kPulseDividePin = 4;

const host::PluginLibrary& clockLibrary();

struct ClockSetup {
  float sampleRate = 44100.0f;
  int blockSize = 4096;
  int pulseDivide = 4;
  host::Transport transport;  // available, stopped, 120 beats per minute, position 0
  bool withCallback = true;
};

// One AH_SET_PIN_STATUS, with every output's level at its sample.
struct Announcement {
  int pin = 0;
  int32_t status = 0;
  int32_t clock = 0;
  std::array<float, kOutputs> levels{};
};

// A pulse edge: where Pulse Out changed and the levels there.
struct Edge {
  int32_t clock = 0;
  float pulse = 0.0f;
  float bar = 0.0f;
};

class ClockRun {
 public:
  explicit ClockRun(const ClockSetup& setup);

  // One host buffer: the given calls one after another from start 0, then
  // the buffer clock and the transport move on, as the host does per block.
  void block(const std::vector<int>& calls);
  void block(int count) { block(std::vector<int>{count}); }
  // Blocks of `blockLength` samples until `samples` have been processed.
  void run(int64_t samples, int blockLength);

  std::vector<Edge> edges() const;
  std::vector<int32_t> barStarts() const;  // clocks where Bar Start rose
  std::vector<Announcement> announcedOn(int pin) const;
  int32_t clock() const { return inst.bufferClock; }
  bool guardsIntact() const;

  host::AudioInstance inst;
  std::vector<Announcement> announced;
  // With keepTrace, every output's samples by clock, as the host saw them.
  bool keepTrace = false;
  std::array<std::vector<float>, kOutputs> trace;

 private:
  size_t levelsRead_ = 0;  // announcements whose levels are known
};

// Half a pulse in samples, at the widths the clock computes it with.
float halfPeriodOf(double sampleRate, double tempo, int pulseDivide);
// Tempo Out for a tempo: tempo x 0.1 in single precision, 10.0 where that is
// 0 or no finite number.
float tempoLevelOf(double tempo);

}  // namespace clock_test
