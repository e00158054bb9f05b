// renderVoices, the oscillator's process function: control set-up from the
// first sample of the call, then per sample every voice advanced and shaped,
// and the voices summed and smoothed:
//
//   y[n] = 0.5 G (y[n-1] + s[n])      s = sum of the voice values
//
// (one voice's equations in voice_rendering.h). Each waveform and voice count
// has its own inner loops, made from the template renderBody with the voices
// unrolled at compile time; renderVoices picks one per call. Where every
// voice's increment lies from 2^-30 to 0.25 (all audible pitches up to a
// quarter of the rate), the voices step side by side in the float lanes of
// one or two registers (voice_lanes.h; AVX where the processor runs it,
// chosen at open); otherwise two to a register of doubles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "unison_oscillator/unison_oscillator.h"
#include "unison_oscillator/voice_lane_loop.h"

using unison::kMaxVoices;
using unison::kWavePulse;
using unison::kWaveRamp;
using unison::kWaveSaw;
using unison::kWaveformCount;

namespace {

// Four voices to an SSE register, for the lane bodies.
struct FourWide {
  typedef __m128 Vector;
  static constexpr int kWidth = 4;
  static Vector load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, Vector v) { _mm_storeu_ps(p, v); }
  static Vector splat(float x) { return _mm_set1_ps(x); }
  static Vector add(Vector a, Vector b) { return _mm_add_ps(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm_sub_ps(a, b); }
  static Vector atOrAbove(Vector a, Vector b) { return _mm_cmpge_ps(a, b); }
  static Vector atOrBelow(Vector a, Vector b) { return _mm_cmple_ps(a, b); }
  static void widen(double* to, Vector v) {
    _mm_storeu_pd(to, _mm_cvtps_pd(v));
    _mm_storeu_pd(to + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
  }
  static Vector bits(const uint32_t* p) {
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static Vector allBits() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
  static Vector bitAnd(Vector a, Vector b) { return _mm_and_ps(a, b); }
  static Vector bitAndNot(Vector a, Vector b) { return _mm_andnot_ps(a, b); }
  static Vector bitOr(Vector a, Vector b) { return _mm_or_ps(a, b); }
  static Vector bitXor(Vector a, Vector b) { return _mm_xor_ps(a, b); }
  static int signs(Vector mask) { return _mm_movemask_ps(mask); }
};

}  // namespace

template <int Wave, int Voices>
void UnisonOscillator::renderBody(float* out, int32_t count) {
  static_assert(Voices >= 1 && Voices <= kMaxVoices, "one to eight voices");
  // Whole cycles need taking off only where an increment or a phase is
  // already outside the single wrap's reach; that is known for the call.
  if (unison::singleWrapKeepsPhasesInRange(phase, increment, Voices)) {
    constexpr uint32_t voices = (1u << Voices) - 1;
    // Checked here, where it is cheap, so that a short call with the
    // increments of the call before pays no further call.
    if ((wrapPhaseKnown & voices) != voices ||
        std::memcmp(wrapPhaseFor, increment, sizeof(float) * Voices) != 0)
      updateWrapPhases(Voices);
    if ((laneStepExact & voices) == voices) {
      renderLanes<Wave, Voices>(out, count);
    } else {
      renderSamples<Wave, Voices, false>(out, count);
    }
  } else {
    renderSamples<Wave, Voices, true>(out, count);
  }
}

// Worked out again only for an increment that changed (compared bit for bit).
void UnisonOscillator::updateWrapPhases(int voices) {
  for (int k = 0; k < voices; ++k)
    if ((wrapPhaseKnown & (1u << k)) == 0 ||
        std::memcmp(&wrapPhaseFor[k], &increment[k], sizeof(float)) != 0) {
      wrapPhase[k] = unison::wrapFrom(increment[k]);
      wrapPhaseFor[k] = increment[k];
      wrapPhaseKnown |= 1u << k;
      if (unison::laneStepIsExact(increment[k])) {
        unison::laneWrapStep(increment[k], wrapStep[k], wrapTie[k]);
        laneStepExact |= 1u << k;
        if (wrapTie[k] != 0.0f) laneHalfway |= 1u << k;
        else laneHalfway &= ~(1u << k);
      } else {
        laneStepExact &= ~(1u << k);
      }
    }
}

template <int Wave, int Voices>
void UnisonOscillator::renderLanes(float* out, int32_t count) {
  unison::VoiceLanes lanes{phase,   increment,      wrapPhase,     wrapStep,
                           wrapTie, pulseThreshold, previousOutput};
  // Four voices fill an SSE register, called straight; the AVX bodies are
  // for more.
  constexpr uint32_t voices = (1u << Voices) - 1;
  const bool halfway = (laneHalfway & voices) != 0;
  if constexpr (Voices <= 4) {
    if (halfway) unison::renderLanes<FourWide, true, Wave, Voices>(lanes, out, count);
    else unison::renderLanes<FourWide, false, Wave, Voices>(lanes, out, count);
  } else {
    (*laneBodies)[halfway][Wave - 1][Voices - 1](lanes, out, count);
  }
  previousOutput = lanes.previousOutput;
  // The levels of the last sample (the call has at least one).
  if constexpr (Wave == kWavePulse)
    for (int k = 0; k < Voices; ++k) pulseLevel[k] = phase[k] >= pulseThreshold ? 0.5f : -0.5f;
}

template <int Wave, int Voices, bool Folds>
void UnisonOscillator::renderSamples(float* out, int32_t count) {
  constexpr double scale = 0.5 * static_cast<double>(unison::kMixingFactor[Wave - 1][Voices - 1]);
  // Eight pulse voices are lifted by the threshold after scaling.
  constexpr bool addsThreshold = Wave == kWavePulse && Voices == kMaxVoices;
  constexpr int pairCount = unison::pairsFor(Voices);
  constexpr auto pairs = std::make_index_sequence<pairCount>();

  // Loaded before the loop and stored after it, so that the voices and the
  // smoothing memory stay in registers from sample to sample.
  __m128d voicePhase[pairCount];
  __m128d voiceIncrement[pairCount];
  unison::loadPairs<Voices>(phase, voicePhase, pairs);
  unison::loadPairs<Voices>(increment, voiceIncrement, pairs);
  // Where the single wrap is all there is, each voice wraps from a phase of
  // its own (Ramp: negated); the silent lane's infinity is never reached.
  __m128d voiceWrapAt[pairCount] = {};
  if constexpr (!Folds) {
    unison::loadPairs<Voices>(wrapPhase, voiceWrapAt, pairs, HUGE_VAL);
    if constexpr (Wave == kWaveRamp)
      for (__m128d& at : voiceWrapAt) at = _mm_xor_pd(at, _mm_set1_pd(-0.0));
  }
  const float threshold = pulseThreshold;
  const __m128d pairThreshold = _mm_set1_pd(static_cast<double>(threshold));
  float previous = previousOutput;

  for (int32_t n = 0; n < count; ++n) {
    const double sum = unison::advancePairs<Wave, Voices, Folds>(voicePhase, voiceIncrement,
                                                                 voiceWrapAt, pairThreshold, pairs);
    double y = (static_cast<double>(previous) + sum) * scale;
    if constexpr (addsThreshold) y += static_cast<double>(threshold);
    previous = static_cast<float>(y);
    out[n] = previous;
    unison::keepInVectorRegisters(previous, voicePhase, pairs);
  }

  // Voices above the count are not touched: they resume from here later.
  unison::storePairs<Voices>(voicePhase, phase, pairs);
  // The levels of the last sample (the call has at least one).
  if constexpr (Wave == kWavePulse)
    for (int k = 0; k < Voices; ++k) pulseLevel[k] = phase[k] >= threshold ? 0.5f : -0.5f;
  previousOutput = previous;
}

const unison::LaneBodies unison::kFourWideBodies = UNISON_LANE_BODIES(FourWide);

template <int Wave, std::size_t... VoiceIndex>
constexpr std::array<UnisonOscillator::RenderBody, kMaxVoices> UnisonOscillator::bodiesFor(
    std::index_sequence<VoiceIndex...>) {
  return {{&UnisonOscillator::renderBody<Wave, static_cast<int>(VoiceIndex) + 1>...}};
}

UnisonOscillator::RenderBody UnisonOscillator::bodyFor(int wave, int voices) {
  static constexpr std::array<RenderBody, kMaxVoices> bodies[kWaveformCount] = {
      bodiesFor<kWaveSaw>(std::make_index_sequence<kMaxVoices>()),
      bodiesFor<kWaveRamp>(std::make_index_sequence<kMaxVoices>()),
      bodiesFor<kWavePulse>(std::make_index_sequence<kMaxVoices>()),
  };
  if (wave < 1 || wave > kWaveformCount || voices < 1 || voices > kMaxVoices) return nullptr;
  return bodies[wave - 1][voices - 1];
}

bool UnisonOscillator::hasSampleAt(int32_t start) {
  return pitchIn != nullptr && detuneIn != nullptr && pwmIn != nullptr && audioOut != nullptr &&
         start >= 0 && start < getBlockSize();
}

void UnisonOscillator::renderVoices(int32_t start, int32_t count) {
  if (!hasSampleAt(start)) return;
  // NaN plus anything stays NaN: a non-finite Pwm (eight Pulse voices add the
  // threshold into the smoothing) or an Output sample copied in for a list
  // value outside its list would keep the output NaN for good. Such memory
  // restarts from 0, as at open, so the fault ends with the call it came in;
  // finite memory is left as it is. The phases need no such care: every
  // sample brings them back in range, and the set-up below rewrites the
  // threshold and the sounding voices' increments.
  if (!std::isfinite(previousOutput)) previousOutput = 0.0f;
  setUpControls(start);
  // No sample beyond the block the host announced.
  count = std::min(count, getBlockSize() - start);
  if (count <= 0) return;
  float* const out = audioOut + start;

  // The list values cannot change within a call, so one inner loop serves
  // the whole call.
  const RenderBody body = bodyFor(waveform, voiceCount);
  if (body == nullptr) {
    // A value the lists do not offer: the output keeps what the buffer holds
    // and the smoothing memory follows it.
    previousOutput = out[count - 1];
    return;
  }
  (this->*body)(out, count);
}
