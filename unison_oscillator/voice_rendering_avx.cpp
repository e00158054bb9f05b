// The eight-wide lane bodies: up to eight voices in one AVX register. This
// file alone is built with AVX, and it defines and uses nothing but its own
// functions (its headers hold plain data, declarations and templates it
// instantiates with a type of its own), so no AVX code can end up serving a
// processor the test at open said no for.
#include <immintrin.h>

#include "unison_oscillator/voice_lane_loop.h"

namespace unison {
namespace {

struct EightWide {
  typedef __m256 Vector;
  static constexpr int kWidth = 8;
  static Vector load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, Vector v) { _mm256_storeu_ps(p, v); }
  static Vector splat(float x) { return _mm256_set1_ps(x); }
  static Vector add(Vector a, Vector b) { return _mm256_add_ps(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm256_sub_ps(a, b); }
  static Vector atOrAbove(Vector a, Vector b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static Vector atOrBelow(Vector a, Vector b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  // Not _mm256_blendv_ps: the compiler turns that into a branch per lane.
  static void widen(double* to, Vector v) {
    _mm256_storeu_pd(to, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
    _mm256_storeu_pd(to + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
  }
  static Vector bits(const uint32_t* p) {
    return _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  static Vector allBits() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
  static Vector bitAnd(Vector a, Vector b) { return _mm256_and_ps(a, b); }
  static Vector bitAndNot(Vector a, Vector b) { return _mm256_andnot_ps(a, b); }
  static Vector bitOr(Vector a, Vector b) { return _mm256_or_ps(a, b); }
  static Vector bitXor(Vector a, Vector b) { return _mm256_xor_ps(a, b); }
  static int signs(Vector mask) { return _mm256_movemask_ps(mask); }
};

}  // namespace

const LaneBodies kEightWideBodies = UNISON_LANE_BODIES(EightWide);

}  // namespace unison
