// Grouping of the slots, and the four-wide register mix.
#include <xmmintrin.h>

#include "bench/register_mix_kernel.h"

namespace register_mix {
namespace {

bool isChannel(int i) { return i >= 0 && i < kChannels; }

struct Sse {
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

// A counting sort by target: one pass counts routes per target, running sums turn the counts into
// group starts, and a second pass places each route. Both passes must skip the same slots, or the
// groups would not match their sizes.
TargetRoutes::TargetRoutes(const matrix_mixing::MixRoutes& slots) {
  int perTarget[kChannels] = {};
  for (int i = 0; i < slots.count; ++i)
    if (isChannel(slots.source[i]) && isChannel(slots.target[i])) ++perTarget[slots.target[i]];
  // Slots to target indices 0, 2 and 2 give the starts 0, 1, 1, 3, and 3 from there on; index 1
  // gets an empty group.
  for (int t = 0; t < kChannels; ++t) first_[t + 1] = first_[t] + perTarget[t];
  source_.resize(static_cast<size_t>(first_[kChannels]));
  routes_.resize(source_.size());
  int next[kChannels];
  for (int t = 0; t < kChannels; ++t) next[t] = first_[t];
  for (int i = 0; i < slots.count; ++i) {
    if (!isChannel(slots.source[i]) || !isChannel(slots.target[i])) continue;
    const size_t k = static_cast<size_t>(next[slots.target[i]]++);
    source_[k] = slots.source[i];
    routes_[k] = {nullptr, slots.gain[i]};
  }
}

// The constructor leaves each route's source null, so the first call always looks the buffers up;
// later calls do so only when a source pointer differs.
RouteView TargetRoutes::viewFor(const matrix_mixing::MixBuffers& b) {
  bool moved = !anyLookedUp_;
  for (int s = 0; s < kChannels; ++s) moved = moved || lookedUp_[s] != b.sources[s];
  if (moved) {
    for (int s = 0; s < kChannels; ++s) lookedUp_[s] = b.sources[s];
    for (size_t k = 0; k < routes_.size(); ++k) routes_[k].source = b.sources[source_[k]];
    anyLookedUp_ = true;
  }
  // The view points into this object, so it must not outlive it.
  return {routes_.data(), first_};
}

void mixFourWide(const matrix_mixing::MixBuffers& b, RouteView r, int32_t start, int32_t count) {
  kernel::mix<Sse, Sse>(b, r, start, count);
}

bool processorRunsAvx() {
  // True only where the system also saves the 256-bit registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

}  // namespace register_mix
