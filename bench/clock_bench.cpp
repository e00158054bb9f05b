// Clock rows: one second of audio at 44100 Hz, in blocks of 64 and 1024,
// from the loaded tempoclock plug-in at 120 beats per minute with the
// transport playing (16 edges a second, Pulse Divide 4), beside memset
// filling the same four output buffers block by block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "bench/allocation_count.h"
#include "bench/loaded_plugin.h"
#include "bench/ratio_table.h"
#include "host/audio_instance.h"

namespace bench {
namespace {

constexpr int kSampleRate = 44100;
constexpr int kOutputs = 4;
constexpr int kBlockSizes[] = {64, 1024};

struct Clock {
  explicit Clock(int blockSize) {
    host::AudioInstance::Options options;
    options.sampleRate = kSampleRate;
    options.blockSize = blockSize;
    options.recordCalls = true;  // host calls are counted from the record
    inst = std::make_unique<host::AudioInstance>(loadedPlugin("tempoclock"), options);
    inst->transport.playing = true;
    inst->transport.tempo = 120.0;
    inst->open();
    inst->announceInputs();
    inst->calls.reserve(4096);
  }
  std::unique_ptr<host::AudioInstance> inst;
};

int callsPerSecond(int blockSize) { return (kSampleRate + blockSize - 1) / blockSize; }

// One second of audio, from sample clock 0 and beat 0 each time; the step
// back is two whole beats, which changes neither phase nor bar.
//  - throughHost: the stand-in host's processBlock for each block, its own
//    bookkeeping (bounds, event queue, transport) included;
//  - direct: the process entry the module installed, called for each block
//    as a host calls it, with the transport moved on as processBlock moves
//    it. The module's requests are still served by the stand-in host.
void clockSecond(benchmark::State& state, int blockSize, bool throughHost) {
  Clock clock(blockSize);
  host::AudioInstance& inst = *clock.inst;
  AudioPlug* const plug = inst.plug();
  const double beatsPerSample = inst.transport.tempo / (60.0 * kSampleRate);
  auto second = [&] {
    inst.bufferClock = 0;
    inst.transport.beatPosition = 0.0;
    for (int left = kSampleRate; left > 0; left -= blockSize) {
      const int count = std::min(blockSize, left);
      if (throughHost) {
        inst.processBlock(count);
      } else {
        plug->process(plug->object, 0, count);
        inst.bufferClock += count;
        inst.transport.beatPosition += beatsPerSample * count;
      }
    }
  };
  second();  // warm
  inst.clearCalls();
  size_t hostCalls = 0;
  const int64_t allocationsBefore = allocationCount();
  for (auto _ : state) {
    second();
    hostCalls += inst.calls.size();
    inst.clearCalls();
  }
  const double calls = static_cast<double>(state.iterations()) * callsPerSecond(blockSize);
  state.counters[kAllocationsPerCall] =
      static_cast<double>(allocationCount() - allocationsBefore) / calls;
  state.counters[kHostCallsPerCall] = static_cast<double>(hostCalls) / calls;
}

void memsetSecond(benchmark::State& state, int blockSize) {
  Clock clock(blockSize);
  float* buffers[kOutputs];
  for (int p = 0; p < kOutputs; ++p) buffers[p] = clock.inst->buffer(p);
  for (auto _ : state) {
    for (int left = kSampleRate; left > 0; left -= blockSize) {
      const size_t bytes = sizeof(float) * static_cast<size_t>(std::min(blockSize, left));
      for (float* b : buffers) std::memset(b, 0, bytes);
      benchmark::ClobberMemory();
    }
  }
}

std::string nameOf(const char* what, int blockSize) {
  return std::string("clock/") + what + "/" + std::to_string(blockSize);
}

}  // namespace

void registerClockBenchmarks() {
  const std::string title =
      "Clock: one second of audio at 44100 Hz / memset of the four outputs (goal <= 1.2)";
  addSection({title, "blocks of", {"memset"}, "process call"});
  for (int blockSize : kBlockSizes) {
    benchmark::RegisterBenchmark(nameOf("second", blockSize).c_str(), clockSecond, blockSize,
                                 false);
    benchmark::RegisterBenchmark(nameOf("secondThroughHost", blockSize).c_str(), clockSecond,
                                 blockSize, true);
    benchmark::RegisterBenchmark(nameOf("memset", blockSize).c_str(), memsetSecond, blockSize);
    addCell({title,
             std::to_string(blockSize),
             "process entry called as a host calls it",
             nameOf("second", blockSize),
             {{nameOf("memset", blockSize), 1.2}}});
    // The stand-in host's own cost per call is not the clock's: shown, not judged.
    addCell({title,
             std::to_string(blockSize),
             "through the stand-in host's processBlock (not judged)",
             nameOf("secondThroughHost", blockSize),
             {{nameOf("memset", blockSize), 0.0}}});
  }
}

}  // namespace bench
