// The tempo clock driven by any sequence of Pulse Divide values, host time
// information (NaN, infinities, huge and negative positions and tempos, no
// information at all), sample rates, sample clocks and call sizes within the
// buffers.
//
// Input: byte 0 picks the buffer capacity (the block size); then operations,
// one byte each (modulo 8) and their arguments:
//   0 Pulse Divide: 16-bit value
//   1 transport: flags byte (bit 0 time information available, bit 1
//     playing), tempo and position (64-bit floats)
//   2 tempo, 3 position (64-bit float)
//   4 sample rate (32-bit float)
//   5 process call: window start and count (16-bit each, kept in the buffer)
//   6 a whole block: count (16-bit, kept in the buffer); clock and
//     position move on
//   7 the host's sample clock (32-bit, at most kLatestClock)
// After every call: no output written outside the call's window or its
// buffer, and no output sample the call wrote is NaN.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "framework/entry.h"
#include "fuzz/fuzz_support.h"
#include "host/audio_instance.h"

namespace {

constexpr int kOutputs = 4;      // Pulse Out, Bar Start, Tempo Out, Transport Run
constexpr int kPulseDivide = 4;  // pin index
// The stand-in host adds to its sample clock as a signed int, so it must not
// reach the top of the range within one input (4096 bytes make at most 1366
// blocks of 1024 samples).
constexpr int32_t kLatestClock = INT32_MAX - (1 << 23);

const host::PluginLibrary& library() {
  static auto lib = host::PluginLibrary::linked(&getModuleProperties, &makeModule, "tempoclock");
  return *lib;
}

void processChecked(host::AudioInstance& clock, fuzz::Window w, bool wholeBlock) {
  for (int a = 0; a < kOutputs; ++a) fuzz::markUnwritten(clock.buffer(a), clock.bufferCapacity());
  if (wholeBlock) clock.processBlock(w.count);
  else clock.process(w.start, w.count);
  for (int a = 0; a < kOutputs; ++a) {
    const float* out = clock.buffer(a);
    const int outside = fuzz::writtenOutside(out, clock.bufferCapacity(), w);
    FUZZ_CHECK(outside < 0, "output %d written at %d, window %d+%d", a, outside, w.start, w.count);
    for (int n = w.start; n < w.start + w.count; ++n)
      FUZZ_CHECK(fuzz::isUnwritten(out + n) || !std::isnan(out[n]), "output %d sample %d is NaN", a,
                 n);
    FUZZ_CHECK(clock.guardsIntact(a), "guard zone of output %d", a);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  host::AudioInstance::Options options;
  options.blockSize = fuzz::capacityFrom(in.byte());
  host::AudioInstance clock(library(), options);
  clock.open();
  const int capacity = clock.bufferCapacity();

  while (!in.done()) {
    switch (in.byte() % 8) {
      case 0: {
        host::PinValue divide;
        divide.bits = static_cast<int16_t>(in.half());
        clock.changeValue(kPulseDivide, divide);
        break;
      }
      case 1: {
        const uint8_t flags = in.byte();
        clock.transport.available = (flags & 1) != 0;
        clock.transport.playing = (flags & 2) != 0;
        clock.transport.tempo = in.real64();
        clock.transport.beatPosition = in.real64();
        break;
      }
      case 2: clock.transport.tempo = in.real64(); break;
      case 3: clock.transport.beatPosition = in.real64(); break;
      case 4: clock.setSampleRate(in.real()); break;
      case 5: processChecked(clock, fuzz::windowFrom(in, capacity), false); break;
      case 6: processChecked(clock, fuzz::Window{0, in.half() % (capacity + 1)}, true); break;
      default: clock.bufferClock = std::min(in.integer(), kLatestClock); break;
    }
  }
  return 0;
}
