// The register mix for one vector width V (see register_mix.h), with a
// narrower width N for short calls: a stretch of up to kVectors vectors per
// target keeps its sums in registers across the target's routes. After the
// first stretch the stretches start where Target 1 is on V's alignment
// (where the other buffers share its phase, as a host's buffers of one size
// do, no V load then spans two cache lines). Every width does the same
// operations per sample. Included by one source per width, each built for its instruction
// set; V and N live in that source's anonymous namespace, so no instance is
// shared between the two.
#pragma once

#include <cstdint>

#include "bench/register_mix.h"

namespace register_mix {
namespace kernel {

constexpr int kVectors = 8;  // sums in registers per target, at most

// One sample at a time, in the form the kernel takes.
struct Single {
  using Vec = float;
  static constexpr int kWidth = 1;
  static Vec zero() { return 0.0f; }
  static Vec spread(float g) { return g; }
  static Vec load(const float* p) { return *p; }
  static void store(float* p, Vec v) { *p = v; }
  static Vec multiply(Vec a, Vec b) { return a * b; }
  static Vec add(Vec a, Vec b) { return a + b; }
};

// Samples [n, n + Vectors x width) of target t.
template <class V, int Vectors>
inline void mixStretch(const matrix_mixing::MixBuffers& b, RouteView r, int t, int32_t n) {
  typename V::Vec sum[Vectors];
#pragma GCC unroll 8
  for (int k = 0; k < Vectors; ++k) sum[k] = V::zero();
  for (int i = r.first[t]; i < r.first[t + 1]; ++i) {
    const float* source = r.routes[i].source;
    if (source == nullptr) continue;
    source += n;
    // Keeps the stretch's offsets in the addressing, not in registers of
    // their own (eight of them would not fit beside the loop's).
    asm("" : "+r"(source));
    const typename V::Vec gain = V::spread(r.routes[i].gain);
#pragma GCC unroll 8
    for (int k = 0; k < Vectors; ++k)
      sum[k] = V::add(V::multiply(gain, V::load(source + k * V::kWidth)), sum[k]);
  }
  float* const target = b.targets[t] + n;
#pragma GCC unroll 8
  for (int k = 0; k < Vectors; ++k) V::store(target + k * V::kWidth, sum[k]);
}

// Every target over [n, n + Vectors x width); returns the sample after.
template <class V, int Vectors>
inline int32_t mixTargets(const matrix_mixing::MixBuffers& b, RouteView r, int32_t n) {
  for (int t = 0; t < kChannels; ++t)
    if (b.targets[t] != nullptr) mixStretch<V, Vectors>(b, r, t, n);
  return n + Vectors * V::kWidth;
}

// Samples from n until Target 1 is on V's alignment.
template <class V>
inline int32_t misalignment(const matrix_mixing::MixBuffers& b, int32_t n) {
  if (b.targets[0] == nullptr) return 0;
  constexpr uintptr_t bytes = sizeof(float) * V::kWidth;
  return static_cast<int32_t>((0 - reinterpret_cast<uintptr_t>(b.targets[0] + n)) % bytes / sizeof(float));
}

template <class V, class N>
inline void mix(const matrix_mixing::MixBuffers& b, RouteView r, int32_t start, int32_t count) {
  if (count <= 0) return;
  const int32_t end = start + count;
  constexpr int32_t stretch = kVectors * V::kWidth;
  if (count >= stretch) {
    // Whole stretches only. A stretch depends on the sources alone, so the
    // first (unaligned) and the last (ending at `end`) may overlap their
    // neighbours: the samples they share are written twice, alike.
    int32_t n = start, written = start;
    if (const int32_t head = misalignment<V>(b, start); head != 0) {
      written = mixTargets<V, kVectors>(b, r, start);
      n = written - (V::kWidth - head);
    }
    while (end - n >= stretch) written = n = mixTargets<V, kVectors>(b, r, n);
    if (written < end) mixTargets<V, kVectors>(b, r, end - stretch);
    return;
  }
  int32_t n = start;
  if (end - n >= 4 * V::kWidth) n = mixTargets<V, 4>(b, r, n);
  if (end - n >= 2 * V::kWidth) n = mixTargets<V, 2>(b, r, n);
  if (end - n >= V::kWidth) n = mixTargets<V, 1>(b, r, n);
  if (end - n >= N::kWidth) n = mixTargets<N, 1>(b, r, n);
  while (n < end) n = mixTargets<Single, 1>(b, r, n);
}

}  // namespace kernel
}  // namespace register_mix
