// BPM Clock2: the tempo clock's audio part. See bpm_clock.cpp for the timing.
#pragma once

#include <cstdint>

#include "framework/audio_module.h"
#include "tempo_clock/held_output_pin.h"

class BpmClock final : public AudioModule {
 public:
  // Pin numbers, in description order.
  enum : int32_t {
    kPinPulseOut = 0,
    kPinBarStart = 1,
    kPinTempoOut = 2,
    kPinTransportRun = 3,
    kPinPulseDivide = 4,
  };

  BpmClock(HostCallback host, void* hostData);
  ~BpmClock() override;
  void beforePinTable() override;
  void onOpen() override;
  bool describePin(int32_t index, PinDescription* desc) override;

  // Pin members, written by the host: the outputs' buffer addresses (in the
  // held pins) and Pulse Divide.
  HeldOutputPin tempoOut{*this, kPinTempoOut};
  HeldOutputPin pulseOut{*this, kPinPulseOut};
  HeldOutputPin barStart{*this, kPinBarStart};
  HeldOutputPin transportRun{*this, kPinTransportRun};
  int16_t pulseDivide = 4;  // 4 until the host writes it

 private:
  void processClock(int32_t start, int32_t count);
  [[gnu::noinline]] void processEdges(int32_t start, int32_t count);

  // Inline: between changes it is four tests, on every call.
  void fillOutputs(int32_t position, int32_t count) {
    tempoOut.fill(position, count);
    pulseOut.fill(position, count);
    barStart.fill(position, count);
    transportRun.fill(position, count);
  }
  void makeEdge(int32_t stamp);
  bool readTimeInfo(int32_t samplePosition, int32_t stamp);
  void alignToHost(double hostPosition);
  bool scheduleNextEdge(float period);
  void holdUntilUsableTempo();
  float halfPeriodToSchedule();
  float halfPeriodFor(double beatsPerSample) const;
  int32_t pulsesPerBeat() const;

  float phaseError = 0.0f;     // beats between the host's position and the clock's, last alignment
  float edgeRemainder = 0.0f;  // fraction of a sample carried from one edge to the next
  int32_t samplesToEdge = 0;   // 0: the first edge falls on the first sample processed
  int32_t pulseCount = -1;     // current pulse within the beat
  int32_t beatCount = -1;      // beat within the bar, from which bar starts follow
  int32_t beatsPerBar = 4;

  // The half pulse last computed from the host's time information, for edges
  // at which the host has none to give.
  float halfPeriod = 0.0f;
  bool halfPeriodKnown = false;
  // No usable interval could be scheduled: the levels are held, and every
  // call asks for the time information until a usable tempo arrives.
  bool waitingForTempo = false;
};
