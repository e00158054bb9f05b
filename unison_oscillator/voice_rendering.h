// One sample of one oscillator voice, and the mixing factors of the voice sum.
//
//   Saw    x = phase + increment;  x > +0.5: x -= 1;  voice value = phase = x
//   Ramp   x = phase - increment;  x < -0.5: x += 1;  voice value = phase = x
//   Pulse  phase as Saw;  voice value = +0.5 if phase >= threshold, else -0.5
//   mix    y[n] = 0.5 G (y[n-1] + sum of the voice values), G by waveform and
//          voice count; eight Pulse voices add the threshold after scaling.
//
// The sums and the wrap tests are done in double precision; phases and output
// samples are stored as floats. No library call here: every step is inlined
// into the per-sample loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#define UNISON_INLINE inline __attribute__((always_inline))

namespace unison {

enum : int { WAVE_SAW = 1, WAVE_RAMP = 2, WAVE_PULSE = 3 };
constexpr int WAVEFORM_COUNT = 3;
constexpr int MAX_VOICES = 8;

// G, by waveform (rows Saw, Ramp, Pulse) and voice count 1 to 8.
constexpr float MIXING_FACTOR[WAVEFORM_COUNT][MAX_VOICES] = {
    {1.0f, 0.9f, 0.8f, 0.7f, 0.65f, 0.6f, 0.55f, 0.55f},
    {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.65f, 0.55f, 0.55f},
    {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.65f, 0.55f, 0.5f},
};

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
  static_assert(Wave == WAVE_SAW || Wave == WAVE_RAMP || Wave == WAVE_PULSE, "no such waveform");
  double x;
  if constexpr (Wave == WAVE_RAMP) {
    x = static_cast<double>(phase) - static_cast<double>(increment);
    if (x < -0.5) x += 1.0;
  } else {
    x = static_cast<double>(phase) + static_cast<double>(increment);
    if (x > 0.5) x -= 1.0;
  }
  phase = static_cast<float>(keepPhaseInRange(x));
  if constexpr (Wave == WAVE_PULSE) {
    pulseLevel = phase >= pulseThreshold ? 0.5f : -0.5f;
    return pulseLevel;
  } else {
    return phase;
  }
}

// Advances voices 1 to N (one per index K, in ascending order, unrolled) and
// returns the sum of their values.
template <int Wave, std::size_t... K>
UNISON_INLINE double advanceVoices(float* phase, const float* increment, float pulseThreshold,
                                   float* pulseLevel, std::index_sequence<K...>) {
  double sum = 0.0;
  ((sum += advanceVoice<Wave>(phase[K], increment[K], pulseThreshold, pulseLevel[K])), ...);
  return sum;
}

}  // namespace unison
