// The unison oscillator driven by any sequence of list values (voices,
// waveform, offsets, in the lists or not), input signals (NaN and infinities
// included), status events, sample rates and call sizes within the buffers.
//
// Input: byte 0 picks the buffer capacity (the block size), byte 1 the
// sample rate at open (kSampleRates; the last entry: 32 raw bits follow);
// then operations, one byte each (modulo 6) and their arguments:
//   0 list pin: pin byte (3 + modulo 9), 16-bit value
//   1 signal input: pin byte (modulo 3: Pitch, Detune, Pwm), 32-bit float
//     for every sample
//   2 process call: window start and count (16-bit each, kept in the buffer)
//   3 a whole block: count (16-bit, kept in the buffer)
//   4 status event: pin byte (modulo 13), status byte (modulo 3)
//   5 sample rate after open (32-bit float)
// After every call: the Output written only inside the call's window, and
// no buffer written outside its bounds.
#include <cmath>
#include <limits>

#include "framework/entry.h"
#include "fuzz/fuzz_support.h"
#include "host/audio_instance.h"

namespace {

constexpr int kFirstList = 3, kLists = 9, kSignals = 3, kPins = 13, kOutput = 12;
constexpr float kRaw = -1.0f;  // stands for "32 raw bits follow"
const float kSampleRates[] = {44100.0f,
                              48000.0f,
                              96000.0f,
                              8000.0f,
                              1.0f,
                              0.0f,
                              -44100.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              1e-38f,
                              kRaw};

const host::PluginLibrary& library() {
  static auto lib = host::PluginLibrary::linked(&getModuleProperties, &makeModule, "unisonosc");
  return *lib;
}

void processChecked(host::AudioInstance& osc, fuzz::Window w, bool wholeBlock) {
  fuzz::markUnwritten(osc.buffer(kOutput), osc.bufferCapacity());
  if (wholeBlock) osc.processBlock(w.count);
  else osc.process(w.start, w.count);
  const int outside = fuzz::writtenOutside(osc.buffer(kOutput), osc.bufferCapacity(), w);
  FUZZ_CHECK(outside < 0, "Output written at %d, window %d+%d", outside, w.start, w.count);
  for (int a = 0; a < kPins; ++a) FUZZ_CHECK(osc.guardsIntact(a), "guard zone of pin %d", a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  host::AudioInstance::Options options;
  options.blockSize = fuzz::capacityFrom(in.byte());
  options.sampleRate = kSampleRates[in.byte() % (sizeof kSampleRates / sizeof(float))];
  if (options.sampleRate == kRaw) options.sampleRate = in.real();
  host::AudioInstance osc(library(), options);
  osc.open();
  const int capacity = osc.bufferCapacity();

  while (!in.done()) {
    switch (in.byte() % 6) {
      case 0: {
        const int pin = kFirstList + in.byte() % kLists;
        host::PinValue v;
        v.bits = static_cast<int16_t>(in.half());
        osc.changeValue(pin, v);
        break;
      }
      case 1: {
        const int pin = in.byte() % kSignals;
        host::PinValue v;
        v.setReal(in.real());
        osc.changeValue(pin, v);
        break;
      }
      case 2: processChecked(osc, fuzz::windowFrom(in, capacity), false); break;
      case 3: processChecked(osc, fuzz::Window{0, in.half() % (capacity + 1)}, true); break;
      case 4: {
        const int pin = in.byte() % kPins;
        osc.sendPinStatus(pin, in.byte() % 3);
        break;
      }
      default: osc.setSampleRate(in.real()); break;
    }
  }
  return 0;
}
