// Oscillator rows: each of the 24 waveform and voice-count bodies of the
// loaded unisonosc plug-in, driven by the stand-in host in blocks of 1024 at
// 440 Hz, beside the one-pole smoothing alone,
//   y[n] = float((y[n-1] + s[n]) x a)   in double precision, as the bodies do,
// the loop-carried dependency that no body can run faster than.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/loaded_plugin.h"
#include "bench/ratio_table.h"
#include "bench/voice_vectors.h"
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
  float sample(const char* pin) { return inst->values()[inst->pinByName(pin)->descriptionIndex].real(); }
  const float* output() { return inst->buffer(inst->pinByName("Output")->audioIndex); }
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
  state.counters[kAllocationsPerCall] = static_cast<double>(allocationCount() - allocationsBefore) / calls;
  state.counters[kHostCallsPerCall] = static_cast<double>(inst.calls.size()) / calls;
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// Kept out of line so that the loop is compiled for a factor and a voice
// sum it cannot see, as a body is for its own. The sum stays in a register,
// as a body's does: a load of it could wait on a store to the output whose
// address matches modulo 4096, which would time the memory, not the chain.
__attribute__((noinline)) float smooth(float* out, int count, double sum, double scale, float previous) {
  for (int n = 0; n < count; ++n) {
    previous = static_cast<float>((static_cast<double>(previous) + sum) * scale);
    out[n] = previous;
  }
  return previous;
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

// The module's state after its control set-up for the first call, worked
// out from the pins as the module does it: voice 1 from the pitch, the others
// detuned by their default offset steps (k - 1 for voice k).
voice_vectors::VoiceState controlsOf(Oscillator& osc, int voices) {
  voice_vectors::VoiceState s;
  const float detuneStep = osc.sample("Detune") * 0.00001f;
  s.pulseThreshold = osc.sample("Pwm") * 0.5f;
  const double frequency = 440.0 * std::pow(2.0, 10.0 * static_cast<double>(kPitch) - 5.0);
  s.increment[0] = static_cast<float>(frequency / static_cast<double>(osc.inst->sampleRate()));
  const double first = s.increment[0];
  for (int k = 2; k <= voices; ++k) {
    const double shift = (k - 1) * static_cast<double>(detuneStep);
    s.increment[k - 1] = static_cast<float>(k % 2 == 0 ? first + shift : first - shift);
  }
  return s;
}

bool sameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// The prototype must give what the module gives: the scalar body from the
// module's own steps reproduces the plug-in's first block, and the vector
// body reproduces the scalar one over several blocks, state included.
void vectorBody(benchmark::State& state, int wave, int voices) {
  Oscillator osc(wave, voices);
  osc.inst->process(0, kBlock);
  voice_vectors::VoiceState start = controlsOf(osc, voices);
  std::vector<float> scalarOut(kBlock), vectorOut(kBlock);
  voice_vectors::VoiceState scalar = start, vector = start;
  voice_vectors::scalarBody(wave, voices)(scalar, scalarOut.data(), kBlock);
  if (!sameBits(scalarOut.data(), osc.output(), kBlock)) {
    state.SkipWithError("the scalar body does not reproduce the plug-in");
    return;
  }
  const voice_vectors::Body body = voice_vectors::vectorBody(wave, voices);
  for (int block = 0; block < 8; ++block) {
    if (block > 0) voice_vectors::scalarBody(wave, voices)(scalar, scalarOut.data(), kBlock);
    body(vector, vectorOut.data(), kBlock);
    if (!sameBits(scalarOut.data(), vectorOut.data(), kBlock) ||
        !sameBits(scalar.phase, vector.phase, 8) || !sameBits(scalar.pulseLevel, vector.pulseLevel, 8) ||
        !sameBits(&scalar.previousOutput, &vector.previousOutput, 1)) {
      state.SkipWithError("the vector body differs from the scalar body");
      return;
    }
  }
  for (auto _ : state) {
    body(vector, vectorOut.data(), kBlock);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

std::string vectorName(int wave, int voices) {
  return std::string("oscillator/vector/") + kWaveNames[wave - 1] + "/" + std::to_string(voices);
}

std::string bodyName(int wave, int voices) {
  return std::string("oscillator/") + kWaveNames[wave - 1] + "/" + std::to_string(voices);
}

}  // namespace

void registerOscillatorBenchmarks() {
  benchmark::RegisterBenchmark("oscillator/onePole", onePoleBound);
  const std::string title =
      "Oscillator: time / one-pole smoothing alone (goal <= 1.5), per call of 1024 samples";
  addSection({title, "voices", {"one-pole"}, "call"});
  for (int voices = 1; voices <= 8; ++voices)
    for (int wave = 1; wave <= 3; ++wave) {
      benchmark::RegisterBenchmark(bodyName(wave, voices).c_str(), body, wave, voices);
      addCell({title, std::to_string(voices), kWaveNames[wave - 1], bodyName(wave, voices),
               {{"oscillator/onePole", 1.5}}});
    }
  for (int voices = 1; voices <= 8; ++voices)
    for (int wave = 1; wave <= 3; ++wave) {
      benchmark::RegisterBenchmark(vectorName(wave, voices).c_str(), vectorBody, wave, voices);
      addCell({title, std::to_string(voices), std::string(kWaveNames[wave - 1]) + ", prototype: vectors",
               vectorName(wave, voices), {{"oscillator/onePole", 1.5}}, true});
    }
}

}  // namespace bench
