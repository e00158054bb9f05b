// The eight-wide register mix. This file alone is built with AVX, and it
// instantiates nothing but its own kernel, so no AVX copy of a shared inline
// function can end up serving code that runs on processors without AVX.
#include <immintrin.h>

#include "bench/register_mix_kernel.h"

namespace register_mix {
namespace {

struct Avx {
  using Vec = __m256;
  static constexpr int kWidth = 8;
  static Vec zero() { return _mm256_setzero_ps(); }
  static Vec spread(float g) { return _mm256_set1_ps(g); }
  static Vec load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static Vec multiply(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
  static Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
};

// Four floats, for the ends of a call.
struct Avx128 {
  using Vec = __m128;
  static constexpr int kWidth = 4;
  static Vec zero() { return _mm_setzero_ps(); }
  static Vec spread(float g) { return _mm_set1_ps(g); }
  static Vec load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, Vec v) { _mm_storeu_ps(p, v); }
  static Vec multiply(Vec a, Vec b) { return _mm_mul_ps(a, b); }
  static Vec add(Vec a, Vec b) { return _mm_add_ps(a, b); }
};

}  // namespace

void mixEightWide(const matrix_mixing::MixBuffers& b, RouteView r, int32_t start, int32_t count) {
  kernel::mix<Avx, Avx128>(b, r, start, count);
}

}  // namespace register_mix
