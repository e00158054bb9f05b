// Oscillator rows: each of the 24 waveform and voice-count bodies of the
// loaded unisonosc plug-in, driven by the stand-in host in blocks of 1024 at
// 440 Hz, beside the one-pole smoothing alone,
//   y[n] = float((y[n-1] + s[n]) x a)   in double precision, as the bodies do,
// the loop-carried dependency that no body can run faster than, and beside
// the same with a constant added after scaling, the chain of eight Pulse
// voices.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/loaded_plugin.h"
#include "bench/ratio_table.h"
#include "host/audio_instance.h"

namespace bench {
namespace {

constexpr int kBlock = 1024;
const char* const kWaveNames[] = {"Saw", "Ramp", "Pulse"};

constexpr float kPitch = 0.5f;  // 440 Hz; Detune, Pwm and the offsets keep their defaults

// The oscillator opened by the stand-in host for one body.
struct Oscillator {
  Oscillator(int wave, int voices) {
    host::AudioInstance::Options options;
    options.blockSize = kBlock;
    options.recordCalls = true;  // host calls are counted from the record
    inst = std::make_unique<host::AudioInstance>(loadedPlugin("unisonosc"), options);
    inst->values()[inst->pinByName("Pitch")->descriptionIndex].setReal(kPitch);
    inst->values()[inst->pinByName("Voices")->descriptionIndex].bits = voices;
    inst->values()[inst->pinByName("Waveform")->descriptionIndex].bits = wave;
    inst->open();
    inst->calls.reserve(1024);
  }
  std::unique_ptr<host::AudioInstance> inst;
};

void body(benchmark::State& state, int wave, int voices) {
  Oscillator osc(wave, voices);
  host::AudioInstance& inst = *osc.inst;
  inst.process(0, kBlock);  // warm
  inst.clearCalls();
  const int64_t allocationsBefore = allocationCount();
  for (auto _ : state) {
    inst.process(0, kBlock);
    benchmark::ClobberMemory();
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters[kAllocationsPerCall] =
      static_cast<double>(allocationCount() - allocationsBefore) / calls;
  state.counters[kHostCallsPerCall] = static_cast<double>(inst.calls.size()) / calls;
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// Kept out of line so that the loop is compiled for a factor and a voice
// sum it cannot see, as a body is for its own. The sum stays in a register,
// as a body's does: a load of it could wait on a store to the output whose
// address matches modulo 4096, which would time the memory, not the chain.
__attribute__((noinline)) float smooth(float* out, int count, double sum, double scale,
                                       float previous) {
  for (int n = 0; n < count; ++n) {
    previous = static_cast<float>((static_cast<double>(previous) + sum) * scale);
    out[n] = previous;
  }
  return previous;
}

// With a constant added after scaling: the chain of eight Pulse voices,
// which add their threshold there, one add longer.
__attribute__((noinline)) float smoothLifted(float* out, int count, double sum, double scale,
                                             double lift, float previous) {
  for (int n = 0; n < count; ++n) {
    previous = static_cast<float>((static_cast<double>(previous) + sum) * scale + lift);
    out[n] = previous;
  }
  return previous;
}

void onePoleLiftedBound(benchmark::State& state) {
  std::vector<float> out(kBlock);
  double sum = 0.5, scale = 0.5 * 0.5, lift = 0.25;
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(scale);
  benchmark::DoNotOptimize(lift);
  float previous = 0.0f;
  for (auto _ : state) {
    previous = smoothLifted(out.data(), kBlock, sum, scale, lift, previous);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void onePoleBound(benchmark::State& state) {
  std::vector<float> out(kBlock);
  double sum = 0.3, scale = 0.5 * 0.55;
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(scale);
  float previous = 0.0f;
  for (auto _ : state) {
    previous = smooth(out.data(), kBlock, sum, scale, previous);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

std::string bodyName(int wave, int voices) {
  return std::string("oscillator/") + kWaveNames[wave - 1] + "/" + std::to_string(voices);
}

}  // namespace

void registerOscillatorBenchmarks() {
  benchmark::RegisterBenchmark("oscillator/onePole", onePoleBound);
  benchmark::RegisterBenchmark("oscillator/onePoleLifted", onePoleLiftedBound);
  const std::string title =
      "Oscillator: time / one-pole smoothing alone (goal <= 1.15) and / the one-pole with the "
      "threshold added after scaling (goal <= 1.15 for eight Pulse voices, whose chain that is), "
      "per call of 1024 samples";
  addSection({title, "voices", {"one-pole", "one-pole, lifted"}, "call"});
  for (int voices = 1; voices <= 8; ++voices)
    for (int wave = 1; wave <= 3; ++wave) {
      benchmark::RegisterBenchmark(bodyName(wave, voices).c_str(), body, wave, voices);
      const bool lifted = wave == 3 && voices == 8;
      addCell({title,
               std::to_string(voices),
               kWaveNames[wave - 1],
               bodyName(wave, voices),
               {{"oscillator/onePole", lifted ? 0.0 : 1.15},
                {"oscillator/onePoleLifted", lifted ? 1.15 : 0.0}}});
    }
}

}  // namespace bench
