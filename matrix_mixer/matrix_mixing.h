// Matrix mixing: every target is cleared, then each route slot in order adds
// its source times its gain:  target[t][n] = gain[i] * source[s][n] + target[t][n].
// The plain mix goes slot by slot, sample by sample. The vector mix gives the
// same bits another way: each target's routes, grouped by target in slot
// order when a message is read, are summed in registers over a group of
// samples, starting from 0, and the sum is stored once:
//   target[t][n] = (...((0 + g[i1] s[i1][n]) + g[i2] s[i2][n]) ...) + g[ik] s[ik][n]
// with i1 < i2 < ... < ik the slots that route to t: the plain mix's
// operations in its order, without reading and writing the target per route.
// A scalar head brings Target 1 to a 16-byte boundary, a body of whole groups
// of four samples runs four wide (SSE), eight wide (AVX) or sixteen wide
// (AVX-512), a scalar tail ends the call. The sixteen-wide body copies a
// source that several routes read, once per group, to memory on a cache
// line's boundary, so that its routes' loads each touch one line.
#pragma once

#include <cstdint>

#include "processor/vector_support.h"

namespace matrix_mixing {

constexpr int kChannels = 16;  // sources, and targets
constexpr int kNoRoute = -1;   // a slot index that routes nothing

// The sixteen source and sixteen target buffers, at element 0.
struct MixBuffers {
  float* const* sources;
  float* const* targets;
};

// The route slots a call uses. A slot routes only when its source and target
// both name one of the sixteen pins and both buffers are there.
struct MixRoutes {
  const int* source;
  const int* target;
  const float* gain;
  int count;
};

// One slot that routes, as the vector mix reads it.
struct TargetRoute {
  int source;  // 0 to 15
  float gain;
};

// A full 16 x 16 matrix four times over; a matrix text with more routes than
// this is mixed plainly (to the same bits).
constexpr int kTargetRouteCapacity = 1024;

// The slots that route, grouped by target in slot order:
// routes[first[t] .. first[t + 1]) end at target t. Plain data, so that the
// AVX source shares no code with the others.
struct TargetRoutes {
  TargetRoute routes[kTargetRouteCapacity];
  int first[kChannels + 1];
  bool complete;           // false: more routes than the lists hold
  uint32_t sharedSources;  // bit s: two or more routes read source s
  // Whether every target's routes come from ascending sources, as the
  // panel sends them; then at most one route joins each source and target,
  // and its gain and the targets each source reaches are kept source by
  // source, for a mix that goes source by source.
  bool sourceOrdered;
  uint32_t targetsOf[kChannels];         // bit t: a route from source s ends at t
  float pairGain[kChannels][kChannels];  // [s][t]: that route's gain
};

// What the vector mix needs to know of the host's buffers, worked out again
// only when the host moves one.
struct BufferLayout {
  const float* seen[2 * kChannels];  // sources, then targets
  bool known;
  bool sharesPhase;      // all there, on Target 1's 16-byte phase, whole floats apart
  uintptr_t nearestGap;  // bytes from a target to the nearest other buffer
};

// Which vector body the mix runs.
enum class VectorBody { fourWide, eightWide, sixteenWide };

// Built when the route slots change, never in a process call.
void groupByTarget(const MixRoutes& slots, TargetRoutes& grouped);

void mixPlain(const MixBuffers& buffers, const MixRoutes& routes, int32_t start, int32_t count);

// The same bits as mixPlain. Falls back to it for a call whose buffers are
// not all there, do not all share Target 1's alignment at `start` (aligned
// vector access would fault), or overlap a target within the call (summing
// in registers would then read and write them in another order); likewise
// when the lists are not complete or the build has no vector instructions.
void mixVector(const MixBuffers& buffers, const MixRoutes& slots, const TargetRoutes& grouped,
               BufferLayout& layout, VectorBody body, int32_t start, int32_t count);

// The eight-wide body over [from, to): a whole number of groups of four
// samples, every buffer on a 16-byte boundary at `from`. Only where
// processorRunsAvx().
void mixBodyEightWide(const float* const* sources, float* const* targets,
                      const TargetRoutes& grouped, int32_t from, int32_t to);

// The same over [from, to), sixteen wide. Only where processorRunsAvx512().
void mixBodySixteenWide(const float* const* sources, float* const* targets,
                        const TargetRoutes& grouped, int32_t from, int32_t to);

using vector_support::processorRunsAvx;
using vector_support::processorRunsAvx512;
using vector_support::processorRunsSse;

}  // namespace matrix_mixing
