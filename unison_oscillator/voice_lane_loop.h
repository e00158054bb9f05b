// The sample loop of the lane bodies (voice_lanes.h), written once for both
// widths. Only voice_rendering.cpp (four wide, SSE) and
// voice_rendering_avx.cpp (eight wide, AVX) include it, each with a Lanes
// type of its own in an unnamed namespace, so that every function made from
// it is local to the file that made it: an AVX copy can never stand in for
// the SSE one. Lanes gives the vector type, its width and its few operations.
#pragma once

#include <cstdint>

#include "unison_oscillator/voice_lanes.h"

namespace unison {

// Voices at or above the threshold among the lanes of a compare mask.
constexpr uint8_t kHighVoiceCount[256] = {
#define UNISON_COUNT2(n) n, n + 1, n + 1, n + 2
#define UNISON_COUNT4(n) \
  UNISON_COUNT2(n), UNISON_COUNT2(n + 1), UNISON_COUNT2(n + 1), UNISON_COUNT2(n + 2)
#define UNISON_COUNT6(n) \
  UNISON_COUNT4(n), UNISON_COUNT4(n + 1), UNISON_COUNT4(n + 1), UNISON_COUNT4(n + 2)
    UNISON_COUNT6(0), UNISON_COUNT6(1), UNISON_COUNT6(1), UNISON_COUNT6(2)
#undef UNISON_COUNT6
#undef UNISON_COUNT4
#undef UNISON_COUNT2
};

// All bits set in the lanes of voices 1 to `Voices`, none in the others.
template <int Voices>
struct SoundingLanes {
  static constexpr bool has(int lane) { return lane < Voices; }
  static constexpr uint32_t bits(int lane) { return has(lane) ? 0xffffffffu : 0u; }
  static constexpr uint32_t kBits[kMaxVoices] = {bits(0), bits(1), bits(2), bits(3),
                                                 bits(4), bits(5), bits(6), bits(7)};
};

template <class Lanes, bool Halfway, int Wave, int Voices>
void renderLanes(VoiceLanes& voices, float* out, int32_t count) {
  static_assert(Wave == kWaveSaw || Wave == kWaveRamp || Wave == kWavePulse, "no such waveform");
  static_assert(Voices >= 1 && Voices <= kMaxVoices, "one to eight voices");
  using Vector = typename Lanes::Vector;
  constexpr int kWidth = Lanes::kWidth;
  constexpr int kRegisters = (Voices + kWidth - 1) / kWidth;
  constexpr int kLanes = kRegisters * kWidth;
  static_assert(kLanes <= kMaxVoices, "the voice arrays hold eight lanes");
  // One or two registers of voices, each value a variable of its own: held
  // in an array, the phases would go through memory every sample.
  static_assert(kRegisters <= 2, "at most two registers of voices");
  constexpr bool kTwo = kRegisters == 2;
  constexpr bool kRamp = Wave == kWaveRamp;
  constexpr double kScale = 0.5 * static_cast<double>(kMixingFactor[Wave - 1][Voices - 1]);
  // Eight pulse voices are lifted by the threshold after scaling.
  constexpr bool kAddsThreshold = Wave == kWavePulse && Voices == kMaxVoices;

  // The voice arrays hold eight entries, so whole registers load from them.
  // Lanes beyond voice N step by 0 and never wrap (a wrap phase of NaN
  // compares false); they are never summed or counted, and their phases
  // are written back as they were.
  const uint32_t* sounding = SoundingLanes<Voices>::kBits;
  const Vector sounding0 = Lanes::bits(sounding);
  const Vector sounding1 = kTwo ? Lanes::bits(sounding + kWidth) : sounding0;
  const auto wrapAt = [](Vector from, Vector sounds) {
    // Ramp wraps at and below the negated wrap phase.
    if constexpr (kRamp) from = Lanes::bitXor(from, Lanes::splat(-0.0f));
    return Lanes::bitOr(from, Lanes::bitAndNot(sounds, Lanes::allBits()));
  };
  Vector phase0 = Lanes::load(voices.phase);
  Vector phase1 = kTwo ? Lanes::load(voices.phase + kWidth) : phase0;
  const Vector increment0 = Lanes::bitAnd(Lanes::load(voices.increment), sounding0);
  const Vector increment1 =
      kTwo ? Lanes::bitAnd(Lanes::load(voices.increment + kWidth), sounding1) : increment0;
  const Vector wrapAt0 = wrapAt(Lanes::load(voices.wrapFrom), sounding0);
  const Vector wrapAt1 = kTwo ? wrapAt(Lanes::load(voices.wrapFrom + kWidth), sounding1) : wrapAt0;
  const Vector half = Lanes::splat(0.5f);
  const Vector wrapStep0 = Lanes::load(voices.wrapStep);
  const Vector wrapStep1 = kTwo ? Lanes::load(voices.wrapStep + kWidth) : wrapStep0;
  const Vector wrapTie0 = Halfway ? Lanes::load(voices.wrapTie) : half;
  const Vector wrapTie1 = Halfway && kTwo ? Lanes::load(voices.wrapTie + kWidth) : wrapTie0;
  const Vector threshold = Lanes::splat(voices.pulseThreshold);
  const double thresholdValue = static_cast<double>(voices.pulseThreshold);
  float previous = voices.previousOutput;
  // Without this the compiler may keep the phases in memory all through the
  // loop, for the sake of the copies before and after it.
  asm("" : "+x"(phase0), "+x"(phase1));

  const auto advance = [half](Vector p, Vector increment, Vector wrapAt, Vector wrapStep,
                              Vector wrapTie) {
    Vector wraps, stepped, wrapped;
    if constexpr (kRamp) {
      wraps = Lanes::atOrBelow(p, wrapAt);
      stepped = Lanes::sub(p, increment);
      wrapped = Lanes::add(Lanes::sub(p, wrapStep), half);
      if constexpr (Halfway) wrapped = Lanes::sub(wrapped, wrapTie);
    } else {
      wraps = Lanes::atOrAbove(p, wrapAt);
      stepped = Lanes::add(p, increment);
      wrapped = Lanes::sub(Lanes::add(p, wrapStep), half);
      if constexpr (Halfway) wrapped = Lanes::add(wrapped, wrapTie);
    }
    p = Lanes::bitOr(Lanes::bitAnd(wraps, wrapped), Lanes::bitAndNot(wraps, stepped));
    // Left to itself, the compiler takes the select apart lane by lane into
    // branches on the data, as it takes the values apart for the sum anyway;
    // held whole in its register it stays three instructions.
    asm("" : "+x"(p));
    return p;
  };
  // Voices of register r at or above the threshold.
  const auto highVoices = [threshold](Vector p, int r) {
    const int lanes = Voices - r * kWidth < kWidth ? (1 << (Voices - r * kWidth)) - 1 : 0xff;
    return static_cast<int>(
        kHighVoiceCount[Lanes::signs(Lanes::atOrAbove(p, threshold)) & lanes & 0xff]);
  };

  for (int32_t n = 0; n < count; ++n) {
    phase0 = advance(phase0, increment0, wrapAt0, wrapStep0, wrapTie0);
    if constexpr (kTwo) phase1 = advance(phase1, increment1, wrapAt1, wrapStep1, wrapTie1);
    // The sum of the voice values, added one by one in voice order from +0.
    double sum;
    if constexpr (Wave == kWavePulse) {
      // Values of +-0.5: every partial sum is exact, so the sum is h - N/2
      // for h voices high, +0 where that is 0.
      int high = highVoices(phase0, 0);
      if constexpr (kTwo) high += highVoices(phase1, 1);
      sum = static_cast<double>(high) - 0.5 * Voices;
    } else {
      // Widened a register at a time and read back one by one: the adds
      // take their values from memory, which costs fewer instructions than
      // taking each lane out of a register.
      double value[kLanes];
      Lanes::widen(value, phase0);
      if constexpr (kTwo) Lanes::widen(value + kWidth, phase1);
      sum = 0.0;
      for (int k = 0; k < Voices; ++k) sum += value[k];
    }
    double y = (static_cast<double>(previous) + sum) * kScale;
    if constexpr (kAddsThreshold) y += thresholdValue;
    previous = static_cast<float>(y);
    out[n] = previous;
    // On 32-bit x86 the compiler would otherwise pass the smoothing memory
    // through an integer register, in the middle of the chain every sample
    // waits on. x86-64 needs no such hint.
#if !defined(__x86_64__)
    asm("" : "+x"(previous));
#endif
  }

  asm("" : "+x"(phase0), "+x"(phase1));
  const auto keepSilent = [](Vector stepped, Vector sounds, const float* before) {
    return Lanes::bitOr(Lanes::bitAnd(sounds, stepped),
                        Lanes::bitAndNot(sounds, Lanes::load(before)));
  };
  Lanes::store(voices.phase, keepSilent(phase0, sounding0, voices.phase));
  if constexpr (kTwo)
    Lanes::store(voices.phase + kWidth, keepSilent(phase1, sounding1, voices.phase + kWidth));
  voices.previousOutput = previous;
}

// The table of one width's bodies (voice_lanes.h).
#define UNISON_LANE_ROW(Lanes, Halfway, Wave)                                         \
  {                                                                                   \
    &renderLanes<Lanes, Halfway, Wave, 1>, &renderLanes<Lanes, Halfway, Wave, 2>,     \
        &renderLanes<Lanes, Halfway, Wave, 3>, &renderLanes<Lanes, Halfway, Wave, 4>, \
        &renderLanes<Lanes, Halfway, Wave, 5>, &renderLanes<Lanes, Halfway, Wave, 6>, \
        &renderLanes<Lanes, Halfway, Wave, 7>, &renderLanes<Lanes, Halfway, Wave, 8>  \
  }
#define UNISON_LANE_HALF(Lanes, Halfway)                                                   \
  {                                                                                        \
    UNISON_LANE_ROW(Lanes, Halfway, kWaveSaw), UNISON_LANE_ROW(Lanes, Halfway, kWaveRamp), \
        UNISON_LANE_ROW(Lanes, Halfway, kWavePulse)                                        \
  }
#define UNISON_LANE_BODIES(Lanes) \
  { UNISON_LANE_HALF(Lanes, false), UNISON_LANE_HALF(Lanes, true) }

}  // namespace unison
