// Matrix mixing: every target is cleared, then each route slot in order adds
// its source times its gain:  target[t][n] = gain[i] * source[s][n] + target[t][n].
// The plain mix goes sample by sample; the 4-wide mix does the same on groups
// of four samples with single-precision vector multiply and add, after a
// scalar head that brings Target 1 to a 16-byte boundary and before a scalar
// tail.
#pragma once

#include <cstdint>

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

void mixPlain(const MixBuffers& buffers, const MixRoutes& routes, int32_t start, int32_t count);
// Falls back to the plain mix for a call whose buffers do not all share Target
// 1's alignment at `start` (aligned vector access would fault), and where the
// build has no 4-wide instructions.
void mixFourWide(const MixBuffers& buffers, const MixRoutes& routes, int32_t start,
                 int32_t count);

// Whether this processor and system run the 4-wide single-precision
// instructions.
bool processorRunsSse();

}  // namespace matrix_mixing
