// Eight independent accumulators (enough to hide the add latency on both add
// units), each taking one product per step. The two gains pass through an
// empty asm statement every step, so the compiler must form each product
// anew instead of lifting it out of the loop; that costs no instruction.
#include "bench/peak_kernel.h"

#include <immintrin.h>

namespace bench {
namespace {

#define PEAK_KERNEL_BODY(Vec, set1, mul, add, reduce)                                 \
  Vec g0 = set1(gain), g1 = set1(gain * 0.5f);                                        \
  const Vec x0 = set1(0.25f), x1 = set1(-0.5f), x2 = set1(0.75f), x3 = set1(-1.0f);   \
  Vec a0 = set1(0.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0; \
  for (int64_t k = 0; k < vectorMultiplyAdds; k += 8) {                               \
    asm volatile("" : "+x"(g0), "+x"(g1));                                            \
    a0 = add(mul(g0, x0), a0);                                                        \
    a1 = add(mul(g0, x1), a1);                                                        \
    a2 = add(mul(g0, x2), a2);                                                        \
    a3 = add(mul(g0, x3), a3);                                                        \
    a4 = add(mul(g1, x0), a4);                                                        \
    a5 = add(mul(g1, x1), a5);                                                        \
    a6 = add(mul(g1, x2), a6);                                                        \
    a7 = add(mul(g1, x3), a7);                                                        \
  }                                                                                   \
  return reduce(add(add(add(a0, a1), add(a2, a3)), add(add(a4, a5), add(a6, a7))));

__attribute__((target("avx512f"))) float firstLane512(__m512 v) { return _mm512_cvtss_f32(v); }
__attribute__((target("avx"))) float firstLane256(__m256 v) { return _mm256_cvtss_f32(v); }
float firstLane128(__m128 v) { return _mm_cvtss_f32(v); }

__attribute__((target("avx512f"))) float peak512(int64_t vectorMultiplyAdds, float gain) {
  PEAK_KERNEL_BODY(__m512, _mm512_set1_ps, _mm512_mul_ps, _mm512_add_ps, firstLane512)
}

__attribute__((target("avx"))) float peak256(int64_t vectorMultiplyAdds, float gain) {
  PEAK_KERNEL_BODY(__m256, _mm256_set1_ps, _mm256_mul_ps, _mm256_add_ps, firstLane256)
}

float peak128(int64_t vectorMultiplyAdds, float gain){
    PEAK_KERNEL_BODY(__m128, _mm_set1_ps, _mm_mul_ps, _mm_add_ps, firstLane128)}
#undef PEAK_KERNEL_BODY

PeakKernel choose() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return {"AVX-512", 16, &peak512};
  if (__builtin_cpu_supports("avx")) return {"AVX", 8, &peak256};
  return {"SSE", 4, &peak128};
}

}  // namespace

const PeakKernel& widestPeakKernel() {
  static const PeakKernel kernel = choose();
  return kernel;
}

}  // namespace bench
