/*
 * Runs the clock plug-in one host buffer at a time and turns its pin announcements into lists of
 * edges and bar starts. The constructor hooks the status callback before opening the instance, so
 * announcements made during opening are kept too. Each block makes its process calls, reads the
 * output levels at the announced clocks, and only then moves the buffer clock and transport on.
 * The queries filter that one announcement list and rely on the levels filled in there.
 */
#include "tests/tempo_clock/clock_run.h"

#include <cmath>
#include <memory>

namespace clock_test {

const host::PluginLibrary& clockLibrary() {
  static const std::unique_ptr<host::PluginLibrary> lib =
      host::PluginLibrary::load(host::pluginPath("tempoclock"));
  return *lib;
}

namespace {
host::AudioInstance::Options optionsOf(const ClockSetup& s) {
  host::AudioInstance::Options o;
  o.recordCalls = true;
  o.sampleRate = s.sampleRate;
  o.blockSize = s.blockSize;
  o.withCallback = s.withCallback;
  return o;
}
}  // namespace

ClockRun::ClockRun(const ClockSetup& setup) : inst(clockLibrary(), optionsOf(setup)) {
  inst.transport = setup.transport;
  host::PinValue divide;
  divide.bits = setup.pulseDivide;
  inst.writeValue(kPulseDividePin, divide);
  inst.onPinStatus = [this](int pin, int32_t status, int32_t clock) {
    Announcement a;
    a.pin = pin;
    a.status = status;
    a.clock = clock;
    announced.push_back(a);
  };
  inst.open();
}

void ClockRun::block(const std::vector<int>& calls) {
  const int32_t blockClock = inst.bufferClock;
  int start = 0;
  for (int count : calls) {
    inst.process(start, count);
    start += count;
  }
  const int length = start;
  // Levels at the announced samples, as the buffers hold them now.
  for (; levelsRead_ < announced.size(); ++levelsRead_) {
    Announcement& a = announced[levelsRead_];
    const int64_t at = static_cast<int64_t>(a.clock) - blockClock;
    // An announcement outside this buffer ends the scan and stays next in line for the following
    // block. With the buffer starting at clock 4096, an edge stamped 5513 is read at index 1417.
    if (at < 0 || at >= length) break;
    for (int pin = 0; pin < kOutputs; ++pin) a.levels[pin] = inst.buffer(pin)[at];
  }
  if (keepTrace)
    for (int pin = 0; pin < kOutputs; ++pin)
      trace[pin].insert(trace[pin].end(), inst.buffer(pin), inst.buffer(pin) + length);
  inst.bufferClock += length;
  if (inst.transport.playing)
    inst.transport.beatPosition +=
        inst.transport.tempo / (60.0 * static_cast<double>(inst.sampleRate())) * length;
}

void ClockRun::run(int64_t samples, int blockLength) {
  // Only whole blocks are made, so the total can overshoot: 100000 samples in blocks of 512 become
  // 196 blocks, or 100352 samples. A blockLength of 0 would never finish.
  for (int64_t done = 0; done < samples; done += blockLength) block(blockLength);
}

std::vector<Edge> ClockRun::edges() const {
  std::vector<Edge> out;
  for (const Announcement& a : announced)
    if (a.pin == kPulseOut) out.push_back({a.clock, a.levels[kPulseOut], a.levels[kBarStart]});
  return out;
}

std::vector<int32_t> ClockRun::barStarts() const {
  std::vector<int32_t> out;
  for (const Announcement& a : announced)
    if (a.pin == kBarStart && a.levels[kBarStart] != 0.0f) out.push_back(a.clock);
  return out;
}

std::vector<Announcement> ClockRun::announcedOn(int pin) const {
  std::vector<Announcement> out;
  for (const Announcement& a : announced)
    if (a.pin == pin) out.push_back(a);
  return out;
}

bool ClockRun::guardsIntact() const {
  for (int pin = 0; pin < kOutputs; ++pin)
    if (!inst.guardsIntact(pin)) return false;
  return true;
}

float halfPeriodOf(double sampleRate, double tempo, int pulseDivide) {
  const double beatsPerSample =
      tempo / (static_cast<double>(static_cast<float>(sampleRate)) * 60.0);
  // At 44100 Hz, 120 beats per minute and a divide of 4, a pulse is 5512.5 samples long and this
  // gives 2756.25.
  return 0.5f / static_cast<float>(pulseDivide * beatsPerSample);
}

float tempoLevelOf(double tempo) {
  const float level = static_cast<float>(tempo) * 0.1f;
  return (level == 0.0f || !std::isfinite(level)) ? 10.0f : level;
}

}  // namespace clock_test
