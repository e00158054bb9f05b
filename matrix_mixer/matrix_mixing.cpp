// Matrix mixing, plain and vector. Both builds do float arithmetic in single
// precision without contraction, so every form agrees with the plain mix bit
// for bit; the vector forms only change how many samples one instruction
// handles and where the running sums are kept.
#include "matrix_mixer/matrix_mixing.h"

#include <cstddef>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace matrix_mixing {
namespace {

bool isChannel(int i) { return i >= 0 && i < kChannels; }

// Source and target buffers of slot i, or false when the slot routes nothing.
bool routeOf(const MixBuffers& b, const MixRoutes& r, int i, const float*& source, float*& target) {
  if (!isChannel(r.source[i]) || !isChannel(r.target[i])) return false;
  source = b.sources[r.source[i]];
  target = b.targets[r.target[i]];
  return source != nullptr && target != nullptr;
}

void clear(float* target, int32_t from, int32_t to) {
  for (int32_t n = from; n < to; ++n) target[n] = 0.0f;
}

void add(float* target, const float* source, float gain, int32_t from, int32_t to) {
  for (int32_t n = from; n < to; ++n) target[n] = gain * source[n] + target[n];
}

#if defined(__SSE__)
// Sums one group keeps in registers per target: with the gain and a product
// beside them, they fill the eight vector registers of 32-bit x86 and leave
// room among the sixteen of x86-64. Each route adds once to every sum, so
// fewer sums than an add's latency covers would leave the body waiting on
// its own adds.
#if defined(__x86_64__)
constexpr int kGroupVectors = 8;
#else
constexpr int kGroupVectors = 6;
#endif

uintptr_t addressOf(const float* p) { return reinterpret_cast<uintptr_t>(p); }
uintptr_t distance(const float* a, const float* b) {
  return addressOf(a) > addressOf(b) ? addressOf(a) - addressOf(b) : addressOf(b) - addressOf(a);
}

// Looks at the buffers again only when the host has moved one.
void updateLayout(const MixBuffers& b, BufferLayout& layout) {
  bool moved = !layout.known;
  for (int k = 0; k < kChannels; ++k) {
    moved = moved || layout.seen[k] != b.sources[k];
    moved = moved || layout.seen[kChannels + k] != b.targets[k];
  }
  if (!moved) return;
  layout.known = true;
  for (int k = 0; k < kChannels; ++k) {
    layout.seen[k] = b.sources[k];
    layout.seen[kChannels + k] = b.targets[k];
  }
  layout.sharesPhase = b.targets[0] != nullptr && addressOf(b.targets[0]) % sizeof(float) == 0;
  const uintptr_t phase = layout.sharesPhase ? addressOf(b.targets[0]) % 16 : 0;
  for (const float* buffer : layout.seen)
    layout.sharesPhase = layout.sharesPhase && buffer != nullptr && addressOf(buffer) % 16 == phase;
  layout.nearestGap = UINTPTR_MAX;
  for (int t = kChannels; t < 2 * kChannels; ++t)
    for (int k = 0; k < 2 * kChannels; ++k)
      if (k != t && layout.seen[t] != nullptr && layout.seen[k] != nullptr) {
        const uintptr_t gap = distance(layout.seen[t], layout.seen[k]);
        if (gap < layout.nearestGap) layout.nearestGap = gap;
      }
}

// Whether [start, start + count) of every buffer may go through the vector
// body: aligned loads need the common phase, and a target that shares memory
// with another buffer must see its reads and writes in the plain order.
bool vectorMayRun(const BufferLayout& layout, int32_t count) {
  return layout.sharesPhase && uint64_t(count) * sizeof(float) <= layout.nearestGap;
}

// Samples [from, to) of every target, one at a time.
void mixSamples(const float* const* sources, float* const* targets, const TargetRoutes& g,
                int32_t from, int32_t to) {
  for (int t = 0; t < kChannels; ++t) {
    const TargetRoute* const first = g.routes + g.first[t];
    const TargetRoute* const end = g.routes + g.first[t + 1];
    for (int32_t n = from; n < to; ++n) {
      float sum = 0.0f;
      for (const TargetRoute* route = first; route != end; ++route)
        sum = route->gain * sources[route->source][n] + sum;
      targets[t][n] = sum;
    }
  }
}

// Samples [n, n + 4 x Vectors) of one target.
template <int Vectors>
void mixGroup(const float* const* sources, float* target, const TargetRoute* route,
              const TargetRoute* end, int32_t n) {
  __m128 sum[Vectors];
#pragma GCC unroll 8
  for (int k = 0; k < Vectors; ++k) sum[k] = _mm_setzero_ps();
  for (; route != end; ++route) {
    const float* source = sources[route->source] + n;
    // One register for the route's samples: left to itself, the compiler
    // splits the address into the buffer and an offset register per vector
    // (n is the same for every route), more registers than 32-bit x86 has,
    // so the offsets would be reloaded from the stack on every route.
#if !defined(__x86_64__)
    asm("" : "+r"(source));
#endif
    const __m128 gain = _mm_set1_ps(route->gain);
#pragma GCC unroll 8
    for (int k = 0; k < Vectors; ++k)
      sum[k] = _mm_add_ps(_mm_mul_ps(gain, _mm_load_ps(source + 4 * k)), sum[k]);
  }
#pragma GCC unroll 8
  for (int k = 0; k < Vectors; ++k) _mm_store_ps(target + n + 4 * k, sum[k]);
}

// Every target over [n, n + 4 x Vectors); returns the sample after.
template <int Vectors>
int32_t mixGroups(const float* const* sources, float* const* targets, const TargetRoutes& g,
                  int32_t n) {
  for (int t = 0; t < kChannels; ++t)
    mixGroup<Vectors>(sources, targets[t], g.routes + g.first[t], g.routes + g.first[t + 1], n);
  return n + 4 * Vectors;
}

// Whole groups first, then the few vectors left, in halving groups.
void mixBodyFourWide(const float* const* sources, float* const* targets, const TargetRoutes& g,
                     int32_t from, int32_t to) {
  int32_t n = from;
  while (to - n >= 4 * kGroupVectors) n = mixGroups<kGroupVectors>(sources, targets, g, n);
  if (to - n >= 16) n = mixGroups<4>(sources, targets, g, n);
  if (to - n >= 8) n = mixGroups<2>(sources, targets, g, n);
  if (to - n >= 4) mixGroups<1>(sources, targets, g, n);
}
#endif

}  // namespace

void groupByTarget(const MixRoutes& slots, TargetRoutes& g) {
  int perTarget[kChannels] = {};
  int perSource[kChannels] = {};
  int routing = 0;
  for (int i = 0; i < slots.count; ++i)
    if (isChannel(slots.source[i]) && isChannel(slots.target[i])) {
      ++perTarget[slots.target[i]];
      ++perSource[slots.source[i]];
      ++routing;
    }
  g.sharedSources = 0;
  for (int s = 0; s < kChannels; ++s)
    if (perSource[s] >= 2) g.sharedSources |= 1u << s;
  g.complete = routing <= kTargetRouteCapacity;
  g.sourceOrdered = false;
  g.first[0] = 0;
  for (int t = 0; t < kChannels; ++t) g.first[t + 1] = g.complete ? g.first[t] + perTarget[t] : 0;
  if (!g.complete) return;
  int next[kChannels];
  for (int t = 0; t < kChannels; ++t) next[t] = g.first[t];
  for (int i = 0; i < slots.count; ++i)
    if (isChannel(slots.source[i]) && isChannel(slots.target[i]))
      g.routes[next[slots.target[i]]++] = {slots.source[i], slots.gain[i]};
  g.sourceOrdered = true;
  for (int s = 0; s < kChannels; ++s) {
    g.targetsOf[s] = 0;
    for (int t = 0; t < kChannels; ++t) g.pairGain[s][t] = 0.0f;
  }
  for (int t = 0; t < kChannels; ++t)
    for (int i = g.first[t]; i < g.first[t + 1]; ++i) {
      const TargetRoute& r = g.routes[i];
      if (i > g.first[t] && r.source <= g.routes[i - 1].source) g.sourceOrdered = false;
      g.targetsOf[r.source] |= 1u << t;
      g.pairGain[r.source][t] = r.gain;
    }
}

void mixPlain(const MixBuffers& b, const MixRoutes& r, int32_t start, int32_t count) {
  if (count <= 0) return;
  const int32_t end = start + count;
  for (int t = 0; t < kChannels; ++t)
    if (b.targets[t] != nullptr) clear(b.targets[t], start, end);
  for (int i = 0; i < r.count; ++i) {
    const float* source;
    float* target;
    if (routeOf(b, r, i, source, target)) add(target, source, r.gain[i], start, end);
  }
}

void mixVector(const MixBuffers& b, const MixRoutes& slots, const TargetRoutes& g,
               BufferLayout& layout, VectorBody body, int32_t start, int32_t count) {
#if defined(__SSE__)
  if (count <= 0) return;
  updateLayout(b, layout);
  if (!g.complete || !vectorMayRun(layout, count)) return mixPlain(b, slots, start, count);
  // Head: samples until Target 1 reaches a 16-byte boundary, at most count.
  int32_t head = static_cast<int32_t>((0 - addressOf(b.targets[0] + start)) % 16 / sizeof(float));
  if (head > count) head = count;
  const int32_t bodyStart = start + head;
  const int32_t tailStart = bodyStart + (count - head) / 4 * 4;
  const int32_t end = start + count;

  mixSamples(b.sources, b.targets, g, start, bodyStart);
  switch (body) {
    case VectorBody::sixteenWide:
      mixBodySixteenWide(b.sources, b.targets, g, bodyStart, tailStart);
      break;
    case VectorBody::eightWide:
      mixBodyEightWide(b.sources, b.targets, g, bodyStart, tailStart);
      break;
    case VectorBody::fourWide:
      mixBodyFourWide(b.sources, b.targets, g, bodyStart, tailStart);
      break;
  }
  mixSamples(b.sources, b.targets, g, tailStart, end);
#else
  (void)g;
  (void)layout;
  (void)body;
  mixPlain(b, slots, start, count);
#endif
}

}  // namespace matrix_mixing
