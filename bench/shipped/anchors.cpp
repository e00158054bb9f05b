/*
 * These loops serve as timing baselines, and each does its work through plain pointers with no
 * state between calls. The mix works route by route through the target's memory, the two smoothing
 * loops hand their last output back for the caller to pass in again, and the clear touches whole
 * buffers from sample 0.
 */
#include "bench/shipped/anchors.h"

#include <xmmintrin.h>

#include <cstring>

namespace shipped {

// Out of line, so that each is compiled for values it cannot see, as a
// module's loop is for its own.

__attribute__((noinline)) void mixRouteByRoute(float* const* targets, int targetCount,
                                               const AnchorRoute* routes, int routeCount,
                                               int32_t start, int32_t count) {
  // Clearing must come first, because each route below adds to what the target already holds.
  for (int t = 0; t < targetCount; ++t)
    for (int32_t n = start; n < start + count; n += 4)
      _mm_store_ps(targets[t] + n, _mm_setzero_ps());
  for (int i = 0; i < routeCount; ++i) {
    const __m128 gain = _mm_set1_ps(routes[i].gain);
    const float* const source = routes[i].source;
    float* const target = routes[i].target;
    // Aligned loads and stores in steps of four: a count of 6 would touch 8 samples.
    for (int32_t n = start; n < start + count; n += 4)
      _mm_store_ps(target + n,
                   _mm_add_ps(_mm_mul_ps(gain, _mm_load_ps(source + n)), _mm_load_ps(target + n)));
  }
}

// The sum stays in a register, as a body's does.
__attribute__((noinline)) float smoothOnePole(float* out, int32_t count, double sum, double scale,
                                              float previous) {
  for (int32_t n = 0; n < count; ++n) {
    // Each output needs the one before, rounded to float: from 0 with sum 0.3 and scale 0.275,
    // 0.0825 and then about 0.1052.
    previous = static_cast<float>((static_cast<double>(previous) + sum) * scale);
    out[n] = previous;
  }
  return previous;
}

__attribute__((noinline)) float smoothOnePoleLifted(float* out, int32_t count, double sum,
                                                    double scale, double lift, float previous) {
  for (int32_t n = 0; n < count; ++n) {
    previous = static_cast<float>((static_cast<double>(previous) + sum) * scale + lift);
    out[n] = previous;
  }
  return previous;
}

__attribute__((noinline)) void clearOutputs(float* const* outputs, int outputCount, int32_t count) {
  for (int p = 0; p < outputCount; ++p)
    std::memset(outputs[p], 0, sizeof(float) * static_cast<size_t>(count));
}

}  // namespace shipped
