// The eight- and sixteen-wide bodies of the vector mix: each target's routes
// summed in AVX or AVX-512 registers over groups of samples, in slot order,
// and stored once. This file alone is built with AVX (and its last part with
// AVX-512), and it defines and uses nothing but its own functions (its header
// holds plain data and declarations), so no AVX copy of a shared inline
// function can end up serving code that runs where the processor test said no.
#include <immintrin.h>

#include "matrix_mixer/matrix_mixing.h"

namespace matrix_mixing {
namespace {

// As in the four-wide body: sums per target that fit beside a gain and a
// product in the eight (32-bit x86) or sixteen vector registers. Each route
// adds once to every sum, so with fewer sums than an add's latency covers
// the body waits on its own adds; six of the eight keep 32-bit x86 as busy
// per route as eight keep x86-64.
#if defined(__x86_64__)
constexpr int kGroupVectors = 8;
#else
constexpr int kGroupVectors = 6;
#endif

// Samples [n, n + 8 x Vectors) of one target. The buffers share a 16-byte
// phase but need not share a 32-byte one, so the loads and stores are
// unaligned ones.
template <int Vectors>
void mixGroup(const float* const* sources, float* target, const TargetRoute* route,
              const TargetRoute* end, int32_t n) {
  __m256 sum[Vectors];
#pragma GCC unroll 8
  for (int k = 0; k < Vectors; ++k) sum[k] = _mm256_setzero_ps();
  for (; route != end; ++route) {
    const float* source = sources[route->source] + n;
    // One register for the route's samples: left to itself, the compiler
    // splits the address into the buffer and an offset register per vector
    // (n is the same for every route), more registers than 32-bit x86 has,
    // so the offsets would be reloaded from the stack on every route.
#if !defined(__x86_64__)
    asm("" : "+r"(source));
#endif
    const __m256 gain = _mm256_set1_ps(route->gain);
#pragma GCC unroll 8
    for (int k = 0; k < Vectors; ++k)
      sum[k] = _mm256_add_ps(_mm256_mul_ps(gain, _mm256_loadu_ps(source + 8 * k)), sum[k]);
  }
#pragma GCC unroll 8
  for (int k = 0; k < Vectors; ++k) _mm256_storeu_ps(target + n + 8 * k, sum[k]);
}

// Every target over [n, n + 8 x Vectors); returns the sample after.
template <int Vectors>
int32_t mixGroups(const float* const* sources, float* const* targets, const TargetRoutes& g,
                  int32_t n) {
  for (int t = 0; t < kChannels; ++t)
    mixGroup<Vectors>(sources, targets[t], g.routes + g.first[t], g.routes + g.first[t + 1], n);
  return n + 8 * Vectors;
}

// Every target over [n, n + 4), four wide, on 16-byte boundaries.
int32_t mixFour(const float* const* sources, float* const* targets, const TargetRoutes& g,
                int32_t n) {
  for (int t = 0; t < kChannels; ++t) {
    __m128 sum = _mm_setzero_ps();
    for (int i = g.first[t]; i < g.first[t + 1]; ++i) {
      const TargetRoute& route = g.routes[i];
      sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(route.gain), _mm_load_ps(sources[route.source] + n)),
                       sum);
    }
    _mm_store_ps(targets[t] + n, sum);
  }
  return n + 4;
}

// Groups that cover `length` samples from a start on a 32-byte boundary, and
// from one 16 bytes off that first goes one group to reach the boundary.
constexpr int32_t groupsFor(int32_t length, int32_t group) { return (length + group - 1) / group; }
constexpr int32_t groupsAligningFor(int32_t length, int32_t group) {
  return 1 + groupsFor(length - group + 4, group);
}

}  // namespace

// A body of at least one whole group goes in whole groups only: the first at
// `from`; the next where Target 1 is on a 32-byte boundary, so that the loads
// and stores of buffers on its 32-byte phase (as a host's buffers of one size
// are) do not span two cache lines, unless reaching the boundary would cost
// one group more in a body of fewer than eight (where that group costs more
// than the split loads save); the last ending at `to`. The first and the last may overlap
// their neighbours. A sample written twice is the same sum both times: the
// vector mix runs only where no target shares memory with a source or
// another target. A shorter body goes in halving groups.
void mixBodyEightWide(const float* const* sources, float* const* targets, const TargetRoutes& g,
                      int32_t from, int32_t to) {
  constexpr int32_t group = 8 * kGroupVectors;
  int32_t n = from;
  if (to - n >= group) {
    int32_t written = n;
    if (reinterpret_cast<uintptr_t>(targets[0] + n) % 32 != 0 &&
        (groupsAligningFor(to - n, group) <= groupsFor(to - n, group) ||
         groupsFor(to - n, group) >= 8)) {
      written = mixGroups<kGroupVectors>(sources, targets, g, n);
      n = written - 4;  // 16 bytes past a 32-byte boundary before
    }
    while (to - n >= group) written = n = mixGroups<kGroupVectors>(sources, targets, g, n);
    if (written < to) mixGroups<kGroupVectors>(sources, targets, g, to - group);
    return;
  }
  if (to - n >= 32) n = mixGroups<4>(sources, targets, g, n);
  if (to - n >= 16) n = mixGroups<2>(sources, targets, g, n);
  if (to - n >= 8) n = mixGroups<1>(sources, targets, g, n);
  if (to - n >= 4) mixFour(sources, targets, g, n);
}

// The sixteen-wide body: the same sums, sixteen samples per register. Its
// eight registers (32-bit x86) hold six sums beside gain and product, 96
// samples, so a block of 64 needs one group where the eight-wide body needs
// two (48 + 48).
// clang ignores GCC's target pragma, so it gets the same target its own way.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace {

// Sums per target that fit beside the gain and a product: six in the eight
// registers of 32-bit x86, eight among the thirty-two of x86-64. Where
// sources are shared (see mixWideTargetsSharing) x86-64 takes sixteen, so
// that the copies and what a target costs apart from its routes (zeroing and
// storing its sums, the first route's wait for its source) are spread over
// twice as many samples; with one route to a target the longer group was
// measured slower.
#if defined(__x86_64__)
constexpr int kWideGroupVectors = 8;
constexpr int kSharingGroupVectors = 16;
#else
constexpr int kWideGroupVectors = 6;
constexpr int kSharingGroupVectors = 6;
#endif

// 16 x Vectors samples of one target, from `target` on, each route's
// source from `sources` at `at` on; loads and stores unaligned.
template <int Vectors>
void mixWideGroup(const float* const* sources, int32_t at, float* target, const TargetRoute* route,
                  const TargetRoute* end) {
  __m512 sum[Vectors];
#pragma GCC unroll 16
  for (int k = 0; k < Vectors; ++k) sum[k] = _mm512_setzero_ps();
  for (; route != end; ++route) {
    const float* source = sources[route->source] + at;
    // One register for the route's samples, as in the eight-wide body.
#if !defined(__x86_64__)
    asm("" : "+r"(source));
#endif
    const __m512 gain = _mm512_set1_ps(route->gain);
#pragma GCC unroll 16
    for (int k = 0; k < Vectors; ++k)
      sum[k] = _mm512_add_ps(_mm512_mul_ps(gain, _mm512_loadu_ps(source + 16 * k)), sum[k]);
  }
#pragma GCC unroll 16
  for (int k = 0; k < Vectors; ++k) _mm512_storeu_ps(target + 16 * k, sum[k]);
}

// Every target over [n, n + 16 x Vectors), reading `sources` at n on.
template <int Vectors>
void mixWideTargets(const float* const* sources, int32_t at, float* const* targets,
                    const TargetRoutes& g, int32_t n) {
  for (int t = 0; t < kChannels; ++t)
    mixWideGroup<Vectors>(sources, at, targets[t] + n, g.routes + g.first[t],
                          g.routes + g.first[t + 1]);
}

// The same where some source is read by several routes. A load that
// straddles two cache lines costs two, so such a source whose samples at n
// are off a 64-byte boundary is copied, once per group, to aligned memory of
// the group's own, and the routes read the copy: the same samples, loaded
// from the host's buffer once instead of once per route. Out of line, so
// that groups without a shared source do not pay for the copies' room.
template <int Vectors>
__attribute__((noinline)) void mixWideTargetsSharing(const float* const* sources,
                                                     float* const* targets, const TargetRoutes& g,
                                                     int32_t n) {
  alignas(64) float copy[kChannels][16 * Vectors];
  const float* groupSource[kChannels];
  for (int s = 0; s < kChannels; ++s) {
    const float* from = sources[s] + n;
    groupSource[s] = from;
    if ((g.sharedSources >> s & 1u) == 0 || reinterpret_cast<uintptr_t>(from) % 64 == 0) continue;
#pragma GCC unroll 16
    for (int k = 0; k < Vectors; ++k)
      _mm512_store_ps(copy[s] + 16 * k, _mm512_loadu_ps(from + 16 * k));
    groupSource[s] = copy[s];
  }
  mixWideTargets<Vectors>(groupSource, 0, targets, g, n);
}

template <int Vectors>
int32_t mixWideGroups(const float* const* sources, float* const* targets, const TargetRoutes& g,
                      int32_t n) {
  if (g.sharedSources == 0) mixWideTargets<Vectors>(sources, n, targets, g, n);
  else mixWideTargetsSharing<Vectors>(sources, targets, g, n);
  return n + 16 * Vectors;
}

// Sixteen samples [n, n + 16) of the targets from `first` on, `Targets` of
// them, source by source: each source's samples are loaded once into a
// register, and every target it reaches adds its route from there. Where
// each target's routes come from ascending sources (sourceOrdered) this adds
// them in each target's slot order, the plain mix's; a target a source does
// not reach keeps its sum (a masked add), so nothing of that source enters
// it. The sums stay in registers: Targets of them beside the source and a
// product (the gain comes with the multiply).
template <int Targets>
void mixSourceBySource(const float* const* sources, float* const* targets, const TargetRoutes& g,
                       int first, int32_t n) {
  constexpr uint32_t kAll = (1u << Targets) - 1;
  __m512 sum[Targets];
#pragma GCC unroll 16
  for (int t = 0; t < Targets; ++t) sum[t] = _mm512_setzero_ps();
  for (int s = 0; s < kChannels; ++s) {
    const uint32_t reached = g.targetsOf[s] >> first & kAll;
    if (reached == 0) continue;
    const __m512 x = _mm512_loadu_ps(sources[s] + n);
    const float* gain = g.pairGain[s] + first;
    if (reached == kAll) {
#pragma GCC unroll 16
      for (int t = 0; t < Targets; ++t)
        sum[t] = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(gain[t]), x), sum[t]);
    } else {
#pragma GCC unroll 16
      for (int t = 0; t < Targets; ++t) {
        const __mmask16 adds = (reached >> t & 1u) != 0 ? 0xffff : 0;
        sum[t] =
            _mm512_mask_add_ps(sum[t], adds, _mm512_mul_ps(_mm512_set1_ps(gain[t]), x), sum[t]);
      }
    }
  }
#pragma GCC unroll 16
  for (int t = 0; t < Targets; ++t) _mm512_storeu_ps(targets[first + t] + n, sum[t]);
}

// Source by source over [n, to), sixteen samples at a time: all sixteen
// targets at once among the thirty-two registers of x86-64; in the eight of
// 32-bit x86 six (beside the source and a product), then six, then four, so
// each source is loaded three times per sixteen samples instead of once per
// route. Returns the first sample not done.
int32_t mixSourcesBySource(const float* const* sources, float* const* targets,
                           const TargetRoutes& g, int32_t n, int32_t to) {
#if defined(__x86_64__)
  for (; to - n >= 16; n += 16) mixSourceBySource<kChannels>(sources, targets, g, 0, n);
#else
  for (; to - n >= 16; n += 16) {
    mixSourceBySource<6>(sources, targets, g, 0, n);
    mixSourceBySource<6>(sources, targets, g, 6, n);
    mixSourceBySource<4>(sources, targets, g, 12, n);
  }
#endif
  return n;
}

// Source by source only where each source is read by enough routes: every
// pair of source and target costs a multiply and an add, routed or not.
bool goesSourceBySource(const TargetRoutes& g) {
  return g.sourceOrdered && g.first[kChannels] >= kChannels * kChannels / 2;
}

}  // namespace

// Whole groups, then the rest in halving groups; under sixteen samples the
// eight-wide body finishes. A long body first takes the eight-wide body to
// Target 1's next 64-byte boundary, so that the loads and stores of buffers
// on its phase stay within one cache line each; in a short one the few
// samples before the boundary cost more than the split loads save.
void mixBodySixteenWide(const float* const* sources, float* const* targets, const TargetRoutes& g,
                        int32_t from, int32_t to) {
  int32_t n = from;
  const int32_t toBoundary =
      static_cast<int32_t>((0 - reinterpret_cast<uintptr_t>(targets[0] + n)) % 64 / sizeof(float));
  if (toBoundary != 0 && to - n >= 512) {
    mixBodyEightWide(sources, targets, g, n, n + toBoundary);
    n += toBoundary;
  }
  if (goesSourceBySource(g)) n = mixSourcesBySource(sources, targets, g, n, to);
  if (g.sharedSources != 0)
    while (to - n >= 16 * kSharingGroupVectors)
      n = mixWideGroups<kSharingGroupVectors>(sources, targets, g, n);
  while (to - n >= 16 * kWideGroupVectors)
    n = mixWideGroups<kWideGroupVectors>(sources, targets, g, n);
  if (to - n >= 64) n = mixWideGroups<4>(sources, targets, g, n);
  if (to - n >= 32) n = mixWideGroups<2>(sources, targets, g, n);
  if (to - n >= 16) n = mixWideGroups<1>(sources, targets, g, n);
  if (to - n >= 4) mixBodyEightWide(sources, targets, g, n, to);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace matrix_mixing
