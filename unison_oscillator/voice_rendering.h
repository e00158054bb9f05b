// One sample of one oscillator voice, and the mixing factors of the voice sum.
//
//   Saw    x = phase + increment;  x > +0.5: x -= 1;  voice value = phase = x
//   Ramp   x = phase - increment;  x < -0.5: x += 1;  voice value = phase = x
//   Pulse  phase as Saw;  voice value = +0.5 if phase >= threshold, else -0.5
//   mix    y[n] = 0.5 G (y[n-1] + sum of the voice values), G by waveform and
//          voice count; eight Pulse voices add the threshold after scaling.
//
// The sums and the wrap tests are done in double precision; phases and output
// samples are stored as floats. advanceVoice is the step of one voice on its
// own; the rendering loops run the same step on two voices at once
// (advancePair), voices 2p+1 and 2p+2 side by side in one SSE2 register of
// doubles, with the wrap and the pulse level taken from compare masks instead
// of branches. Double lanes keep the sum, its strict wrap test and its
// rounding to float exactly as in the one-voice step. For the increments
// laneStepIsExact takes, the rendering loops step the voices in float lanes
// instead (voice_lanes.h), to the same bits. No library call here:
// every step is inlined into the per-sample loops.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "unison_oscillator/voice_lanes.h"

#define UNISON_INLINE inline __attribute__((always_inline))

namespace unison {

// The single wrap above keeps a phase in range only while the increment lies
// in 0 .. 1. A larger one (a frequency at or above the sample rate) or a
// negative one (a voice detuned below zero) would carry the phase away for
// good, and a NaN or infinite one would make it NaN for good; here whole
// cycles come off instead, so the phase stays in -0.5 .. +0.5 whatever the
// increment. In range, x comes back unchanged.
UNISON_INLINE double keepPhaseInRange(double x) {
  if (x >= -0.5 && x <= 0.5) return x;
  // NaN, infinities, and magnitudes too large to have a fraction left: the
  // phase restarts at 0.
  constexpr double noFraction = 0x1p52;
  if (!(x > -noFraction && x < noFraction)) return 0.0;
  // Adding and taking away 2^52 rounds x to its nearest whole number exactly,
  // so x - whole lies in -0.5 .. +0.5 without error.
  const double whole = x > 0.0 ? (x + noFraction) - noFraction : (x - noFraction) + noFraction;
  return x - whole;
}

// Advances one voice by one sample and returns its value.
template <int Wave>
UNISON_INLINE float advanceVoice(float& phase, float increment, float pulseThreshold,
                                 float& pulseLevel) {
  static_assert(Wave == kWaveSaw || Wave == kWaveRamp || Wave == kWavePulse, "no such waveform");
  double x;
  if constexpr (Wave == kWaveRamp) {
    x = static_cast<double>(phase) - static_cast<double>(increment);
    if (x < -0.5) x += 1.0;
  } else {
    x = static_cast<double>(phase) + static_cast<double>(increment);
    if (x > 0.5) x -= 1.0;
  }
  phase = static_cast<float>(keepPhaseInRange(x));
  if constexpr (Wave == kWavePulse) {
    pulseLevel = phase >= pulseThreshold ? 0.5f : -0.5f;
    return pulseLevel;
  } else {
    return phase;
  }
}

// --- Two voices per register --------------------------------------------

// Registers for N voices; the lone last voice of an odd count shares its
// register with a silent lane of phase and increment 0, which never wraps
// and is never summed.
constexpr int pairsFor(int voices) { return (voices + 1) / 2; }

// With every increment in 0 .. 1 and every phase in -0.5 .. +0.5, the single
// wrap keeps each phase in range: a Saw sum lies in -0.5 .. 1.5 and, above
// 0.5, minus 1 in -0.5 .. 0.5 (the bounds are doubles, so rounding cannot
// cross them), and Ramp likewise mirrored. keepPhaseInRange then changes
// nothing, for every sample of the call, and can be left out.
UNISON_INLINE bool singleWrapKeepsPhasesInRange(const float* phase, const float* increment,
                                                int voices) {
  for (int k = 0; k < voices; ++k) {
    if (!(increment[k] >= 0.0f && increment[k] <= 1.0f)) return false;
    if (!(phase[k] >= -0.5f && phase[k] <= 0.5f)) return false;
  }
  return true;
}

// The lowest phase in -0.5 .. +0.5 from which a Saw step of `increment`
// (0 .. 1) wraps, +infinity where none does. The rounded sum never falls as
// the phase rises, so for every such phase
//   phase >= wrapFrom(increment)  is  phase + increment > 0.5  (in double)
// to the bit, and a Ramp step's  phase - increment < -0.5  is
// phase <= -wrapFrom(increment) (rounding is symmetric). The test then waits
// on the phase alone, not on the sum, which takes it out of the chain every
// sample waits on. Usually float(0.5 - increment) or the float next to it;
// otherwise (tiny increments, where the phases near the answer are dense)
// found by halving over the floats in order.
inline float wrapFrom(float increment) {
  const auto wraps = [increment](float phase) {
    return static_cast<double>(phase) + static_cast<double>(increment) > 0.5;
  };
  // Floats as integers in the order of their values (-0 and +0 both 0).
  const auto order = [](float f) {
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits >= 0 ? bits : -(bits & 0x7fffffff);
  };
  const auto phaseAt = [](int32_t k) {
    const uint32_t bits =
        k >= 0 ? static_cast<uint32_t>(k) : 0x80000000u | static_cast<uint32_t>(-k);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  if (!wraps(0.5f)) return std::numeric_limits<float>::infinity();
  // The answer lies in [low, high]: phaseAt(high) wraps.
  int32_t low = order(-0.5f), high = order(0.5f);
  float guess = static_cast<float>(0.5 - static_cast<double>(increment));
  guess = guess < -0.5f ? -0.5f : guess > 0.5f ? 0.5f : guess;
  const int32_t k = order(guess);
  if (wraps(phaseAt(k))) {
    if (k == low || !wraps(phaseAt(k - 1))) return phaseAt(k);
    high = k - 1;
  } else {
    if (wraps(phaseAt(k + 1))) return phaseAt(k + 1);
    low = k + 2;
  }
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (wraps(phaseAt(middle))) high = middle;
    else low = middle + 1;
  }
  return phaseAt(low);
}

// Whether the lanes' single-precision step (voice_lanes.h) gives, for this
// increment and every phase in -0.5 .. +0.5, the bits of the step in double
// precision above. It does for every increment from 2^-30 to 0.25:
//  - no wrap: float(p + i) is float(double(p + i)), since a double holds more
//    than twice a float's digits and rounding twice then rounds as once;
//  - wrap: p > 0.5 - i >= 0.25, so p + i is exact in double (i >= 2^-30) and
//    the phase stored is float(p + i - 1), in -0.5 .. -0.25, where the floats
//    are the multiples of 2^-25, as p (0.25 .. 0.5) is. Split i - 0.5 into
//    wrapStep, a multiple of 2^-25, and wrapTie, 0 or 2^-26 (laneWrapStep):
//    p + wrapStep (in -0.25 .. 0.25) and taking away 0.5 are exact, and
//    adding wrapTie is then the one rounding, to the same float. Where
//    wrapTie is 2^-26 the sum lies halfway and rounds to even, as the double
//    step's does.
// Ramp is Saw mirrored.
inline bool laneStepIsExact(float increment) { return increment >= 0x1p-30f && increment <= 0.25f; }

// The lanes' split of increment - 0.5 for an increment they take.
inline void laneWrapStep(float increment, float& wrapStep, float& wrapTie) {
  const double exact = static_cast<double>(increment) - 0.5;  // exact: increment >= 2^-30
  const double nearest = static_cast<float>(exact);
  const bool halfway = nearest - exact == 0x1p-26 || exact - nearest == 0x1p-26;
  wrapStep = static_cast<float>(halfway ? exact - 0x1p-26 : exact);
  wrapTie = halfway ? 0x1p-26f : 0.0f;
}

// Voices 2p+1 and 2p+2 (counted from 1) of `value`, widened; the silent lane
// beyond voice N holds `silent`.
template <int Voices>
UNISON_INLINE __m128d loadPair(const float* value, std::size_t p, double silent = 0.0) {
  const std::size_t k = 2 * p;
  const double upper = k + 1 < Voices ? static_cast<double>(value[k + 1]) : silent;
  return _mm_set_pd(upper, static_cast<double>(value[k]));
}

// Writes back the pair's voices up to voice N, rounded to float (exact: the
// lanes hold float values).
template <int Voices>
UNISON_INLINE void storePair(__m128d pair, float* value, std::size_t p) {
  const std::size_t k = 2 * p;
  value[k] = static_cast<float>(_mm_cvtsd_f64(pair));
  if (k + 1 < Voices) value[k + 1] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair)));
}

template <int Voices, std::size_t... P>
UNISON_INLINE void loadPairs(const float* value, __m128d* pair, std::index_sequence<P...>,
                             double silent = 0.0) {
  ((pair[P] = loadPair<Voices>(value, P, silent)), ...);
}

template <int Voices, std::size_t... P>
UNISON_INLINE void storePairs(const __m128d* pair, float* value, std::index_sequence<P...>) {
  (storePair<Voices>(pair[P], value, P), ...);
}

// keepPhaseInRange on both lanes, with masks for its three cases. Adding
// 2^52 with the sign of x and taking it away again is the scalar rounding to
// a whole number in both directions: x + (-2^52) is x - 2^52 to the bit.
UNISON_INLINE __m128d keepPhasesInRange(__m128d x) {
  const __m128d inRange =
      _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(-0.5)), _mm_cmple_pd(x, _mm_set1_pd(0.5)));
  const __m128d noFraction = _mm_set1_pd(0x1p52);
  const __m128d hasFraction =
      _mm_and_pd(_mm_cmpgt_pd(x, _mm_set1_pd(-0x1p52)), _mm_cmplt_pd(x, noFraction));
  const __m128d signedNoFraction = _mm_or_pd(_mm_and_pd(x, _mm_set1_pd(-0.0)), noFraction);
  const __m128d whole = _mm_sub_pd(_mm_add_pd(x, signedNoFraction), signedNoFraction);
  // NaN, infinities and values without a fraction restart at +0.
  const __m128d folded = _mm_and_pd(hasFraction, _mm_sub_pd(x, whole));
  return _mm_or_pd(_mm_and_pd(inRange, x), _mm_andnot_pd(inRange, folded));
}

// advanceVoice's phase step on two voices: the new phases, rounded to float
// and widened again, as the one-voice step stores them. `Folds` false leaves
// out keepPhaseInRange, for calls where it changes nothing; there phases and
// increments are in range, and the wrap is tested on the phase against
// `wrapAt` (wrapFrom, negated for Ramp) instead of on the sum.
template <int Wave, bool Folds>
UNISON_INLINE __m128d advancePair(__m128d phase, __m128d increment, __m128d wrapAt) {
  static_assert(Wave == kWaveSaw || Wave == kWaveRamp || Wave == kWavePulse, "no such waveform");
  __m128d x;
  if constexpr (Wave == kWaveRamp) {
    x = _mm_sub_pd(phase, increment);
    const __m128d wraps = Folds ? _mm_cmplt_pd(x, _mm_set1_pd(-0.5)) : _mm_cmple_pd(phase, wrapAt);
    // Below -0.5, x - (-1), which is x + 1 to the bit; otherwise x - 0,
    // which is x itself, -0 included.
    x = _mm_sub_pd(x, _mm_and_pd(wraps, _mm_set1_pd(-1.0)));
  } else {
    x = _mm_add_pd(phase, increment);
    const __m128d wraps = Folds ? _mm_cmpgt_pd(x, _mm_set1_pd(0.5)) : _mm_cmpge_pd(phase, wrapAt);
    x = _mm_sub_pd(x, _mm_and_pd(wraps, _mm_set1_pd(1.0)));
  }
  if constexpr (Folds) x = keepPhasesInRange(x);
  return _mm_cvtps_pd(_mm_cvtpd_ps(x));
}

// All bits set (-1 as a 64-bit integer) in the lane of each voice at or
// above the threshold, 0 below it; the silent lane beyond voice N stays 0.
template <int Voices>
UNISON_INLINE __m128i highVoiceMasks(__m128d phase, __m128d threshold, std::size_t p) {
  const __m128i high = _mm_castpd_si128(_mm_cmpge_pd(phase, threshold));
  if (2 * p + 1 < Voices) return high;
  return _mm_and_si128(high, _mm_set_epi32(0, 0, -1, -1));
}

// The loop-carried state of a rendering loop stays in vector registers from
// sample to sample. The eight vector registers of 32-bit x86 are fewer than
// the compiler wants for eight voices, and left to itself it keeps phase
// pairs on the stack and passes the smoothing memory through an integer
// register, in the middle of the chain every sample waits on; an empty asm
// statement that asks for each in a vector register makes it keep them there
// (constants are then read from memory instead). x86-64 has sixteen and
// needs no such hint.
template <class T>
UNISON_INLINE void keepInVectorRegister(T& value) {
#if !defined(__x86_64__)
  asm("" : "+x"(value));
#else
  (void)value;
#endif
}

template <std::size_t... P>
UNISON_INLINE void keepInVectorRegisters(float& previous, __m128d* phase,
                                         std::index_sequence<P...>) {
  keepInVectorRegister(previous);
  (keepInVectorRegister(phase[P]), ...);
}

// Adds the pair's voice values to `sum`, lower voice first, stopping at
// voice N.
template <int Voices>
UNISON_INLINE double addPair(double sum, __m128d value, std::size_t p) {
  sum += _mm_cvtsd_f64(value);
  if (2 * p + 1 < Voices) sum += _mm_cvtsd_f64(_mm_unpackhi_pd(value, value));
  return sum;
}

// Advances voices 1 to N, two per register (one per index P, unrolled), and
// returns the sum of their values added one by one in voice order from 0.
// Pulse values are +-0.5, so every partial sum is exact: with h voices high,
// the sum is h - N/2 whatever the order, and +0 where it is 0, as adding
// them one by one from +0 gives. Counting the high voices with integer adds
// of the compare masks gives that value with fewer floating-point steps.
template <int Wave, int Voices, bool Folds, std::size_t... P>
UNISON_INLINE double advancePairs(__m128d* phase, const __m128d* increment, const __m128d* wrapAt,
                                  __m128d threshold, std::index_sequence<P...>) {
  ((phase[P] = advancePair<Wave, Folds>(phase[P], increment[P], wrapAt[P])), ...);
  if constexpr (Wave == kWavePulse) {
    // Adding up the masks counts the high voices, negated, lane by lane.
    __m128i minusHigh = highVoiceMasks<Voices>(phase[0], threshold, 0);
    ((minusHigh = P == 0
                      ? minusHigh
                      : _mm_add_epi64(minusHigh, highVoiceMasks<Voices>(phase[P], threshold, P))),
     ...);
    minusHigh = _mm_add_epi64(minusHigh, _mm_unpackhi_epi64(minusHigh, minusHigh));
    // The count is at most 8: the low 32 bits hold it whole.
    const double minusHighCount = _mm_cvtsd_f64(_mm_cvtepi32_pd(minusHigh));
    // h - N/2, exact; +0 where the two are equal.
    return -0.5 * Voices - minusHighCount;
  } else {
    double sum = 0.0;
    ((sum = addPair<Voices>(sum, phase[P], P)), ...);
    return sum;
  }
}

}  // namespace unison
