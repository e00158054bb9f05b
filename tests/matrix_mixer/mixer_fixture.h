// Shared by the mixer tests: a mixer instance driven through the stand-in
// host, source signals that differ per source and sample, and the expected
// target signals computed from a list of routes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/audio_instance.h"

namespace mixer_test {

constexpr int kChannels = 16;
constexpr int kPinFirstSource = 1;   // audio-side index of "Source 1"
constexpr int kPinFirstTarget = 17;  // audio-side index of "Target 1"

// One route as the matrix text gives it: source, target, panel value.
struct Route {
  int source, target;
  float value;
};

// The gain of a panel value: the value times the single-precision 0.01,
// rounded to single precision.
inline float gainOf(float value) {
  return static_cast<float>(static_cast<double>(value) * static_cast<double>(0.01f));
}

// A sample of source s that differs between sources and samples.
inline float sourceSample(int s, int n) {
  return static_cast<float>(s + 1) * 0.0625f + static_cast<float>((n * (s + 3)) % 29) * 0.03125f -
         0.5f;
}

class MixerInstance {
 public:
  explicit MixerInstance(const host::PluginLibrary& lib, int blockSize = 1024) {
    host::AudioInstance::Options options;
    options.recordCalls = true;
    options.blockSize = blockSize;
    inst = std::make_unique<host::AudioInstance>(lib, options);
    inst->open();
  }

  // changeValue on "Matrix Array In": the text, then its EV_PIN_STATUS.
  void send(const std::string& message) {
    host::PinValue v;
    v.text = message;
    inst->changeValue(0, v);
  }
  void sendAll(const std::vector<std::string>& messages) {
    for (const std::string& m : messages) send(m);
  }

  float* source(int s) { return inst->buffer(kPinFirstSource + s); }
  float* target(int t) { return inst->buffer(kPinFirstTarget + t); }

  void fillSources() {
    for (int s = 0; s < kChannels; ++s)
      for (int n = 0; n < inst->bufferCapacity(); ++n) source(s)[n] = sourceSample(s, n);
  }
  void fillTargets(float v) {
    for (int t = 0; t < kChannels; ++t)
      for (int n = 0; n < inst->bufferCapacity(); ++n) target(t)[n] = v;
  }

  // Every target over [start, start + count) against the routes, summed in
  // slot order exactly as the plain mix sums them (so to the bit); and every
  // guard zone intact.
  void expectMix(const std::vector<Route>& routes, int start, int count, const std::string& what) {
    for (int t = 0; t < kChannels; ++t) {
      for (int n = start; n < start + count; ++n) {
        float expected = 0.0f;
        for (const Route& r : routes)
          if (r.target == t) expected = gainOf(r.value) * source(r.source)[n] + expected;
        ASSERT_EQ(target(t)[n], expected) << what << ": target " << t << " sample " << n;
      }
    }
    for (int a = 0; a < inst->audioPinCount(); ++a)
      ASSERT_TRUE(inst->guardsIntact(a)) << what << ": pin " << a;
  }

  std::unique_ptr<host::AudioInstance> inst;
};

}  // namespace mixer_test
