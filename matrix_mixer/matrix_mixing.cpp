// Matrix mixing, plain and 4-wide. Both builds do float arithmetic in single
// precision without contraction, so the two agree sample for sample; the
// 4-wide form only changes how many samples one instruction handles.
#include "matrix_mixer/matrix_mixing.h"

#include <cstddef>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__i386__)
#include <cpuid.h>
#endif
#if defined(_WIN32)
#include <windows.h>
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
// Every buffer, at `start`, on the same 16-byte phase as Target 1, and that
// phase a whole number of floats.
bool sharesAlignment(const MixBuffers& b, int32_t start) {
  if (b.targets[0] == nullptr) return false;
  const uintptr_t phase = reinterpret_cast<uintptr_t>(b.targets[0] + start) % 16;
  if (phase % sizeof(float) != 0) return false;
  for (int k = 0; k < kChannels; ++k) {
    if (b.sources[k] != nullptr && reinterpret_cast<uintptr_t>(b.sources[k] + start) % 16 != phase)
      return false;
    if (b.targets[k] != nullptr && reinterpret_cast<uintptr_t>(b.targets[k] + start) % 16 != phase)
      return false;
  }
  return true;
}
#endif

}  // namespace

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

void mixFourWide(const MixBuffers& b, const MixRoutes& r, int32_t start, int32_t count) {
#if defined(__SSE__)
  if (count <= 0) return;
  if (!sharesAlignment(b, start)) return mixPlain(b, r, start, count);
  // Head: samples until Target 1 reaches a 16-byte boundary, at most count.
  const uintptr_t address = reinterpret_cast<uintptr_t>(b.targets[0] + start);
  int32_t head = static_cast<int32_t>((0 - address) % 16 / sizeof(float));
  if (head > count) head = count;
  const int32_t bodyStart = start + head;
  const int32_t tailStart = bodyStart + (count - head) / 4 * 4;
  const int32_t end = start + count;

  const __m128 zero = _mm_setzero_ps();
  for (int t = 0; t < kChannels; ++t) {
    float* target = b.targets[t];
    if (target == nullptr) continue;
    clear(target, start, bodyStart);
    for (int32_t n = bodyStart; n < tailStart; n += 4) _mm_store_ps(target + n, zero);
    clear(target, tailStart, end);
  }
  for (int i = 0; i < r.count; ++i) {
    const float* source;
    float* target;
    if (!routeOf(b, r, i, source, target)) continue;
    add(target, source, r.gain[i], start, bodyStart);
    const __m128 gain = _mm_set1_ps(r.gain[i]);
    for (int32_t n = bodyStart; n < tailStart; n += 4) {
      const __m128 sum = _mm_add_ps(_mm_mul_ps(gain, _mm_load_ps(source + n)), _mm_load_ps(target + n));
      _mm_store_ps(target + n, sum);
    }
    add(target, source, r.gain[i], tailStart, end);
  }
#else
  mixPlain(b, r, start, count);
#endif
}

bool processorRunsSse() {
#if defined(__x86_64__)
  // Part of the architecture: every x86-64 processor has it and every x86-64
  // system saves its registers.
  return true;
#elif defined(__i386__) && defined(__SSE__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((edx & (1u << 25)) == 0) return false;
#if defined(_WIN32)
  // The system's own answer to whether it saves the vector registers, the
  // same question an instruction that faults without that support asks.
  return IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0;
#else
  return true;
#endif
#else
  return false;
#endif
}

}  // namespace matrix_mixing
