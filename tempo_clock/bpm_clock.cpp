// BPM Clock2: pulses per beat, bar starts, tempo and transport level from the
// host's time information.
//
// The clock is event-driven. Between edges the process function only lets
// each held output finish writing its level. At each edge (twice per pulse):
//
//   falling edge (Pulse Out high):  Pulse Out 0.0, Bar Start 0.0
//   rising edge  (Pulse Out low):   Pulse Out 0.5,
//       pulseCount = (pulseCount + 1) mod pulseDivide,
//       on its wrap beatCount = (beatCount + 1) mod beatsPerBar,
//       Bar Start 0.5 on the wrap that brings beatCount to 0
//
// At the first edge of a call the host's time information is read:
//
//   beatsPerSample = tempo / (sampleRate * 60)                      (64-bit)
//   halfPeriod     = 0.5 / (pulseDivide * beatsPerSample)            (32-bit)
//   Tempo Out      = tempo * 0.1 (10.0 where that is 0 or no number),
//   Transport Run  = 1.0 while the transport plays, else 0.0
//
// and, while the transport plays, the pulse phase is pulled onto the host's:
//
//   t          = beatPosition + beatsPerSample * (sample of the edge)
//   clock      = (pulseCount mod pulseDivide + 0.5 [after a falling edge]
//                 - edgeRemainder * 0.5 / halfPeriod) / pulseDivide
//   phaseError = frac(t) - clock, folded once into [-0.5, 0.5]
//   beatCount  = whole beats of t (truncated), and for t >= 0 one less or
//                more where the fold says the clock is in the beat before or
//                after (modulo the bar)
//   edgeRemainder -= 2 * pulseDivide * phaseError * halfPeriod
//
// The next edge then comes n = ceil(max(edgeRemainder + halfPeriod, 2))
// samples later, and edgeRemainder keeps the fraction: edgeRemainder -= n.
//
// Where the host gives no time information at an edge, the last half period
// is used (before any, the one for 120 beats per minute). Where no interval
// can be scheduled (a tempo of 0, or too small, negative or not a number),
// the levels hold and each call asks again until a usable tempo arrives.
#include "tempo_clock/bpm_clock.h"

#include "framework/pin_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr float kTempoLevelPerBeatPerMinute = 0.1f;
constexpr float kNoTempoLevel = 10.0f;  // Tempo Out before the first tempo, and for a tempo of 0
constexpr float kPulseHigh = 0.5f;
constexpr float kTransportRunning = 1.0f;
constexpr float kShortestInterval = 2.0f;  // samples between two edges, at least
constexpr double kLongestInterval = std::numeric_limits<int32_t>::max();
constexpr double kFallbackTempo = 120.0;  // beats per minute, before the host has told any

const char* const kPulseDivideList = "64=64,32=32,24=24,16=16,12=12,8=8,6=6,4=4,3=3,2=2,1=1";

// The host's sample clock wraps; so does a stamp taken from it.
int32_t clockPlus(int32_t clock, int32_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(offset));
}

float tempoLevel(double tempo) {
  const float level = static_cast<float>(tempo) * kTempoLevelPerBeatPerMinute;
  // A tempo that is no number shows as no tempo, like a tempo of 0.
  if (level == 0.0f || !std::isfinite(level)) return kNoTempoLevel;
  return level;
}

bool usableHalfPeriod(float period) { return period > 0.0f && std::isfinite(period); }

// The whole beats of a finite position modulo the bar, truncated toward zero:
// int(fmod(position, beatsPerBar)). Taking whole bars off an integer leaves
// the truncation alone, so within the int32 range this is the integer
// remainder of the truncated position, without the library's fmod (a slow
// x87 loop in the 32-bit build's runtime).
int32_t wholeBeatsInBar(double position, int32_t beatsPerBar) {
  if (position > -0x1p31 && position < 0x1p31) return static_cast<int32_t>(position) % beatsPerBar;
  return static_cast<int32_t>(std::fmod(position, static_cast<double>(beatsPerBar)));
}
}  // namespace

BpmClock::BpmClock(HostCallback host, void* hostData) : AudioModule(host, hostData) {}

BpmClock::~BpmClock() = default;

bool BpmClock::describePin(int32_t index, PinDescription* desc) {
  return describeFromTable(
      index, desc,
      Pin<kPinPulseOut, PT_SIGNAL>().member(&pulseOut.buffer).direction(PIN_OUT).name("Pulse Out"),
      Pin<kPinBarStart, PT_SIGNAL>().member(&barStart.buffer).direction(PIN_OUT).name("Bar Start"),
      Pin<kPinTempoOut, PT_SIGNAL>().member(&tempoOut.buffer).direction(PIN_OUT).name("Tempo Out"),
      Pin<kPinTransportRun, PT_SIGNAL>()
          .member(&transportRun.buffer)
          .direction(PIN_OUT)
          .name("Transport Run"),
      Pin<kPinPulseDivide, PT_LIST>()
          .member(&pulseDivide)
          .direction(PIN_IN)
          .name("Pulse Divide")
          .defaultText("4")
          .listText(kPulseDivideList));
}

void BpmClock::beforePinTable() { setProcessFunction<&BpmClock::processClock>(); }

void BpmClock::onOpen() { tempoOut.setValue(getSampleClock(), kNoTempoLevel); }

void BpmClock::processClock(int32_t start, int32_t count) {
  // The host's buffers hold one block; a stretch outside them is no work.
  if (start < 0 || count <= 0 || static_cast<int64_t>(start) + count > getBlockSize()) return;
  // Most calls hold every level: kept apart from the edge arithmetic, whose
  // 64-bit floats make the 32-bit build realign the stack on every call.
  if (!waitingForTempo && count <= samplesToEdge) {
    fillOutputs(start, count);
    samplesToEdge -= count;
    return;
  }
  processEdges(start, count);
}

void BpmClock::processEdges(int32_t start, int32_t count) {
  bool timeInfoRead = false;  // at most one reading per call
  if (waitingForTempo) {
    timeInfoRead = readTimeInfo(start, getSampleClock());
    // Without time information the fallback may have become usable, for
    // instance once the host has set a sample rate.
    if (!scheduleNextEdge(halfPeriodToSchedule())) {
      fillOutputs(start, count);
      return;
    }
    waitingForTempo = false;
  }

  int32_t remaining = count;
  int32_t position = start;
  for (;;) {
    const int32_t h = std::min(samplesToEdge, remaining);
    fillOutputs(position, h);
    samplesToEdge -= h;
    remaining -= h;
    // An edge due on the first sample after this call is made at the first
    // sample of the next one.
    if (remaining == 0) return;

    position += h;
    const int32_t stamp = clockPlus(getSampleClock(), count - remaining);
    makeEdge(stamp);
    if (!timeInfoRead) timeInfoRead = readTimeInfo(position, stamp);
    if (!scheduleNextEdge(halfPeriodToSchedule())) {
      holdUntilUsableTempo();
      fillOutputs(position, remaining);
      return;
    }
  }
}

void BpmClock::makeEdge(int32_t stamp) {
  float pulseLevel = 0.0f;
  float barLevel = 0.0f;
  if (pulseOut.value() == 0.0f) {
    pulseLevel = kPulseHigh;
    pulseCount = (pulseCount + 1) % pulsesPerBeat();
    const bool beatBegins = pulseCount == 0;
    if (beatBegins) beatCount = (beatCount + 1) % beatsPerBar;
    if (beatBegins && beatCount == 0) barLevel = kPulseHigh;
  }
  pulseOut.setValue(stamp, pulseLevel);
  barStart.setValue(stamp, barLevel);
}

// Reads tempo, position and transport at buffer sample `samplePosition`.
// False when the host has no time information to give.
bool BpmClock::readTimeInfo(int32_t samplePosition, int32_t stamp) {
  const HostTimeInfo* info = timeInfo();
  if (info == nullptr) return false;

  const double beatsPerSample = info->tempo / (static_cast<double>(getSampleRate()) * 60.0);
  halfPeriod = halfPeriodFor(beatsPerSample);
  halfPeriodKnown = true;
  const bool playing = (info->flags & TIME_INFO_PLAYING) != 0;
  if (playing && usableHalfPeriod(halfPeriod)) {
    const double hostPosition = info->beatPosition + beatsPerSample * samplePosition;
    // A position that is no number gives nothing to align to.
    if (std::isfinite(hostPosition)) alignToHost(hostPosition);
  }
  tempoOut.setValue(stamp, tempoLevel(info->tempo));
  transportRun.setValue(stamp, playing ? kTransportRunning : 0.0f);
  return true;
}

void BpmClock::alignToHost(double hostPosition) {
  const int32_t divide = pulsesPerBeat();
  // The count as the next rising edge will see it, so that a lower Pulse
  // Divide does not read as a phase error of several beats.
  const float afterFallingEdge = pulseOut.value() == 0.0f ? 0.5f : 0.0f;
  const float clockInPulses = static_cast<float>(pulseCount % divide) + afterFallingEdge -
                              edgeRemainder * 0.5f / halfPeriod;
  const float clockInBeat = clockInPulses / static_cast<float>(divide);
  const float hostInBeat = static_cast<float>(hostPosition - std::floor(hostPosition));

  // Folding the error means the clock sits in the beat before or after the
  // one the host's whole beats name (at a beat's first edge the host may read
  // a hair below the whole beat); the beat count goes with the clock, so the
  // next wrap lands on the host's next beat.
  int32_t clockBeat = 0;
  phaseError = hostInBeat - clockInBeat;
  if (phaseError < -0.5f) {
    phaseError += 1.0f;
    clockBeat -= 1;
  }
  if (phaseError > 0.5f) {
    phaseError -= 1.0f;
    clockBeat += 1;
  }
  // Below 0 the whole beats are truncated toward zero, so they already name
  // the beat above the host's, the one a clock just ahead of it is in; a
  // shift there would put the next bar start a beat early.
  if (hostPosition < 0.0) clockBeat = 0;
  // Bar starts depend on the whole beats only modulo the bar; folding first
  // keeps any position, however large, in the counter's range.
  const int32_t wholeBeats = wholeBeatsInBar(hostPosition, beatsPerBar);
  beatCount = (wholeBeats + clockBeat) % beatsPerBar;
  edgeRemainder -= (static_cast<float>(divide) * phaseError * halfPeriod) * 2.0f;
}

// False when no 32-bit sample count holds the interval.
bool BpmClock::scheduleNextEdge(float period) {
  if (!usableHalfPeriod(period)) return false;
  float next = edgeRemainder + period;
  if (next < kShortestInterval) next = kShortestInterval;
  const double n = std::ceil(static_cast<double>(next));
  if (!(n <= kLongestInterval)) return false;  // not a number fails too
  samplesToEdge = static_cast<int32_t>(n);
  edgeRemainder = next - static_cast<float>(samplesToEdge);
  return true;
}

void BpmClock::holdUntilUsableTempo() {
  waitingForTempo = true;
  samplesToEdge = 0;
  // The fraction carried to the next edge means nothing after a hold.
  edgeRemainder = 0.0f;
}

// The last half period computed; before any, the one for 120 beats per minute.
float BpmClock::halfPeriodToSchedule() {
  if (halfPeriodKnown) return halfPeriod;
  return halfPeriodFor(kFallbackTempo / (static_cast<double>(getSampleRate()) * 60.0));
}

float BpmClock::halfPeriodFor(double beatsPerSample) const {
  const float pulsesPerSample = static_cast<float>(pulsesPerBeat() * beatsPerSample);
  return 0.5f / pulsesPerSample;
}

// The host writes list values of 1 and more; anything below counts as 1.
int32_t BpmClock::pulsesPerBeat() const { return pulseDivide >= 1 ? pulseDivide : 1; }
