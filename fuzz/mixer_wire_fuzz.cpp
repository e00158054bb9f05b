// The mixer's wire reader as the mixer applies it: any sequence of messages
// on "Matrix Array In", each followed by one process call.
//
// Input: byte 0 picks the buffer capacity, bytes 1-2 the sources that stream
// (bit s: "Source s+1"), bytes 3-6 the process call's window; every further
// line is one message. After each message and its call:
//  - the route slots in use name one of the sixteen sources and targets, or
//    none, and lie within the slots the mixer holds;
//  - inside the window every target equals a reference mix of those slots
//    (finite sources, so a NaN comes only from a gain the text made
//    infinite), and nothing outside the window or the buffers was written.
#include <algorithm>
#include <cmath>

#include "framework/entry.h"
#include "fuzz/fuzz_support.h"
#include "host/audio_instance.h"
#include "matrix_mixer/matrix_mixer.h"

namespace {

constexpr int kChannels = MatrixMixer::kChannels;
constexpr int kPinFirstSource = MatrixMixer::kPinFirstSource;  // audio-side indices
constexpr int kPinFirstTarget = MatrixMixer::kPinFirstTarget;

const host::PluginLibrary& library() {
  static auto lib = host::PluginLibrary::linked(&getModuleProperties, &makeModule, "matrixmixer");
  return *lib;
}

// Finite, and different for every source and sample.
float sourceSample(int s, int n) {
  return static_cast<float>(s + 1) * 0.0625f + static_cast<float>((n * (s + 3)) % 29) * 0.03125f -
         0.5f;
}

bool isChannel(int i) { return i >= 0 && i < kChannels; }

void checkSlots(const MatrixMixer& m) {
  FUZZ_CHECK(m.headerSources >= 0 && m.headerSources <= kChannels, "S %d", m.headerSources);
  FUZZ_CHECK(m.headerTargets >= 0 && m.headerTargets <= kChannels, "T %d", m.headerTargets);
  // A count may exceed the slots (they are capped); the slots never exceed it.
  FUZZ_CHECK(m.expectedCount >= 0 && std::min(m.expectedCount, kMaxRouteSlots) <= m.routeCapacity,
             "N %d, capacity %d", m.expectedCount, m.routeCapacity);
  FUZZ_CHECK(m.routeCapacity >= 0 && m.routeCapacity <= kMaxRouteSlots, "capacity %d",
             m.routeCapacity);
  FUZZ_CHECK(m.receivedCount >= 0 && m.receivedCount <= m.expectedCount, "received %d of %d",
             m.receivedCount, m.expectedCount);
  FUZZ_CHECK(m.filledSlots >= 0 && m.filledSlots <= m.routeCapacity, "filled %d of %d",
             m.filledSlots, m.routeCapacity);
  const int used = std::min(m.expectedCount, m.filledSlots);
  for (int i = 0; i < used; ++i) {
    const int s = m.routeSource[i], t = m.routeTarget[i];
    FUZZ_CHECK(isChannel(s) || s == matrix_mixing::kNoRoute, "slot %d source %d", i, s);
    FUZZ_CHECK(isChannel(t) || t == matrix_mixing::kNoRoute, "slot %d target %d", i, t);
  }
}

// The reference mix: every target cleared, then each slot in order adds its
// source times its gain, as the plain mix does.
void checkMix(host::AudioInstance& inst, const MatrixMixer& m, fuzz::Window w) {
  static float reference[kChannels][fuzz::kMaxCapacity];
  for (auto& target : reference)
    for (int n = w.start; n < w.start + w.count; ++n) target[n] = 0.0f;
  const int used = std::min(m.expectedCount, m.filledSlots);
  for (int i = 0; i < used; ++i) {
    const int s = m.routeSource[i], t = m.routeTarget[i];
    if (!isChannel(s) || !isChannel(t)) continue;
    for (int n = w.start; n < w.start + w.count; ++n)
      reference[t][n] = m.routeGain[i] * sourceSample(s, n) + reference[t][n];
  }
  for (int t = 0; t < kChannels; ++t) {
    const float* out = inst.buffer(kPinFirstTarget + t);
    const int outside = fuzz::writtenOutside(out, inst.bufferCapacity(), w);
    FUZZ_CHECK(outside < 0, "target %d written at %d, window %d+%d", t, outside, w.start, w.count);
    for (int n = w.start; n < w.start + w.count; ++n) {
      const float expected = reference[t][n];
      const bool same = out[n] == expected || (std::isnan(out[n]) && std::isnan(expected));
      FUZZ_CHECK(same, "target %d sample %d: %g, reference %g", t, n, out[n], expected);
    }
  }
  for (int a = 0; a < inst.audioPinCount(); ++a)
    FUZZ_CHECK(inst.guardsIntact(a), "guard zone of pin %d", a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  host::AudioInstance::Options options;
  options.blockSize = fuzz::capacityFrom(in.byte());
  host::AudioInstance inst(library(), options);
  inst.open();
  auto& mixer = *static_cast<MatrixMixer*>(static_cast<AudioModule*>(inst.plug()->object));

  const unsigned streaming = in.half();
  for (int s = 0; s < kChannels; ++s) {
    float* source = inst.buffer(kPinFirstSource + s);
    for (int n = 0; n < inst.bufferCapacity(); ++n) source[n] = sourceSample(s, n);
    if (streaming & (1u << s)) {
      inst.setInputStatus(kPinFirstSource + s, STATUS_STREAMING);
      inst.sendPinStatus(kPinFirstSource + s, STATUS_STREAMING);
    }
  }
  const fuzz::Window w = fuzz::windowFrom(in, inst.bufferCapacity());

  while (!in.done()) {
    host::PinValue message;
    message.text = in.line();
    inst.changeValue(MatrixMixer::kPinMatrixArrayIn, message);
    checkSlots(mixer);
    for (int t = 0; t < kChannels; ++t)
      fuzz::markUnwritten(inst.buffer(kPinFirstTarget + t), inst.bufferCapacity());
    inst.process(w.start, w.count);
    checkMix(inst, mixer, w);
  }
  return 0;
}
