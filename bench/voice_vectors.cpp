/*
 * Renders an oscillator's voices into one output signal, in a two-lane SSE2 form and a scalar form
 * that can stand in for each other. Waveform and voice count are template arguments, so each
 * combination is a function of its own, and tables turn the run-time numbers into a pointer to it.
 * Every sample feeds the previous output back into the mix, so samples must be made in order. The
 * last output goes back into the state, where the next call picks it up.
 */
#include "bench/voice_vectors.h"

#include <emmintrin.h>

#include <array>
#include <utility>

#include "unison_oscillator/voice_rendering.h"

namespace voice_vectors {
namespace {

using unison::kMaxVoices;
using unison::kWavePulse;
using unison::kWaveRamp;

// The gain table counts from 0: waveform 1 with 3 voices reads row 0, column 2.
template <int Wave, int Voices>
constexpr double scaleOf() {
  return 0.5 * static_cast<double>(unison::kMixingFactor[Wave - 1][Voices - 1]);
}

// The module's body: its per-voice steps, then its mix.
template <int Wave, int Voices>
void scalar(VoiceState& s, float* out, int32_t count) {
  constexpr double scale = scaleOf<Wave, Voices>();
  float previous = s.previousOutput;
  for (int32_t n = 0; n < count; ++n) {
    const double sum = unison::advanceVoices<Wave>(s.phase, s.increment, s.pulseThreshold, s.pulseLevel,
                                                   std::make_index_sequence<Voices>());
    // The previous output is scaled along with the sum, which makes this a one-pole recursion. It
    // re-enters rounded to float, so both bodies must round at the same place to stay equal.
    double y = (static_cast<double>(previous) + sum) * scale;
    if constexpr (Wave == kWavePulse && Voices == kMaxVoices) y += static_cast<double>(s.pulseThreshold);
    previous = static_cast<float>(y);
    out[n] = previous;
  }
  s.previousOutput = previous;
}

// Where one wrap per sample keeps every phase in range, the module's fold
// never changes a phase.
template <int Voices>
bool singleWrapSuffices(const VoiceState& s) {
  // The comparisons are negated so that a NaN also returns false. In range, the furthest step is
  // 0.5 plus just under 1, and one wrap brings that below 0.5. Increments stay fixed during a
  // call, so one check at its start covers all samples.
  for (int k = 0; k < Voices; ++k) {
    if (!(s.increment[k] >= 0.0f && s.increment[k] < 1.0f)) return false;
    if (!(s.phase[k] >= -0.5f && s.phase[k] <= 0.5f)) return false;
  }
  return true;
}

// Each mask lane must be all ones or all zeros, as the SSE2 comparisons give.
inline __m128d select(__m128d mask, __m128d ifSet, __m128d otherwise) {
  return _mm_or_pd(_mm_and_pd(mask, ifSet), _mm_andnot_pd(mask, otherwise));
}

template <int Wave, int Voices>
void vector(VoiceState& s, float* out, int32_t count) {
  if (!singleWrapSuffices<Voices>(s)) return scalar<Wave, Voices>(s, out, count);
  constexpr int kPairs = (Voices + 1) / 2;
  constexpr double scale = scaleOf<Wave, Voices>();
  // Voice 2p + 1 of an odd count is a silent lane: phase and increment 0.
  auto lane = [&](const float* v, int k) { return k < Voices ? static_cast<double>(v[k]) : 0.0; };
  __m128d phase[kPairs], increment[kPairs];
  for (int p = 0; p < kPairs; ++p) {
    // _mm_set_pd takes the high lane first, so the even voice sits in the low lane.
    phase[p] = _mm_set_pd(lane(s.phase, 2 * p + 1), lane(s.phase, 2 * p));
    increment[p] = _mm_set_pd(lane(s.increment, 2 * p + 1), lane(s.increment, 2 * p));
  }
  const __m128d one = _mm_set1_pd(1.0), high = _mm_set1_pd(0.5), low = _mm_set1_pd(-0.5);
  const __m128d threshold = _mm_set1_pd(static_cast<double>(s.pulseThreshold));
  // Counts the high pulse voices; the silent lane counts nothing.
  const __m128d lastUnit = Voices % 2 == 1 ? _mm_set_pd(0.0, 1.0) : one;
  float previous = s.previousOutput;
  for (int32_t n = 0; n < count; ++n) {
    double sum = 0.0;
    __m128d highVoices = _mm_setzero_pd();
#pragma GCC unroll 4
    for (int p = 0; p < kPairs; ++p) {
      __m128d x;
      if constexpr (Wave == kWaveRamp) {
        x = _mm_sub_pd(phase[p], increment[p]);
        x = select(_mm_cmplt_pd(x, low), _mm_add_pd(x, one), x);
      } else {
        x = _mm_add_pd(phase[p], increment[p]);
        x = _mm_sub_pd(x, _mm_and_pd(_mm_cmpgt_pd(x, high), one));  // x - 0 is x, -0 included
      }
      phase[p] = _mm_cvtps_pd(_mm_cvtpd_ps(x));
      if constexpr (Wave == kWavePulse) {
        // With a threshold of 0 or less, the silent lane's phase 0 would pass the comparison; its
        // unit of 0 keeps it out of the count.
        const __m128d unit = p == kPairs - 1 ? lastUnit : one;
        highVoices = _mm_add_pd(highVoices, _mm_and_pd(_mm_cmpge_pd(phase[p], threshold), unit));
      } else {
        // Low lane before high lane keeps voice order, which matters because double additions
        // round.
        sum += _mm_cvtsd_f64(phase[p]);
        if (2 * p + 1 < Voices) sum += _mm_cvtsd_f64(_mm_unpackhi_pd(phase[p], phase[p]));
      }
    }
    if constexpr (Wave == kWavePulse) {
      // Sums of +-0.5 are exact in any order: h high voices of N give
      // h - N/2, what adding them one by one gives (0 as +0 included).
      const double h = _mm_cvtsd_f64(_mm_add_sd(highVoices, _mm_unpackhi_pd(highVoices, highVoices)));
      sum = h - 0.5 * Voices;
    }
    double y = (static_cast<double>(previous) + sum) * scale;
    if constexpr (Wave == kWavePulse && Voices == kMaxVoices) y += static_cast<double>(s.pulseThreshold);
    previous = static_cast<float>(y);
    out[n] = previous;
  }
  for (int p = 0; p < kPairs; ++p) {
    double both[2];
    _mm_storeu_pd(both, phase[p]);
    // The bound on k keeps the silent lane out of the state: with 5 voices, phase[5] is left
    // alone.
    for (int k = 2 * p; k < 2 * p + 2 && k < Voices; ++k) {
      s.phase[k] = static_cast<float>(both[k - 2 * p]);
      // The loop only counts high voices, so the levels are derived here from the final phases.
      if constexpr (Wave == kWavePulse) s.pulseLevel[k] = s.phase[k] >= s.pulseThreshold ? 0.5f : -0.5f;
    }
  }
  s.previousOutput = previous;
}

// V runs from 0, so entry 0 holds the body for one voice. Maker is a class because a function
// template cannot be a template argument.
template <template <int, int> class Maker, int Wave, std::size_t... V>
constexpr std::array<Body, kMaxVoices> bodies(std::index_sequence<V...>) {
  return {{Maker<Wave, static_cast<int>(V) + 1>::body...}};
}

template <int Wave, int Voices>
struct VectorMaker {
  static constexpr Body body = &vector<Wave, Voices>;
};
template <int Wave, int Voices>
struct ScalarMaker {
  static constexpr Body body = &scalar<Wave, Voices>;
};

template <template <int, int> class Maker>
Body pick(int wave, int voices) {
  static constexpr std::array<Body, kMaxVoices> table[3] = {
      bodies<Maker, 1>(std::make_index_sequence<kMaxVoices>()),
      bodies<Maker, 2>(std::make_index_sequence<kMaxVoices>()),
      bodies<Maker, 3>(std::make_index_sequence<kMaxVoices>())};
  // Numbers out of range give a null pointer, which the caller must test before calling.
  if (wave < 1 || wave > 3 || voices < 1 || voices > kMaxVoices) return nullptr;
  return table[wave - 1][voices - 1];
}

}  // namespace

Body vectorBody(int wave, int voices) { return pick<VectorMaker>(wave, voices); }
Body scalarBody(int wave, int voices) { return pick<ScalarMaker>(wave, voices); }

}  // namespace voice_vectors
