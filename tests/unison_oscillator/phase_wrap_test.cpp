// One voice step on its own, over tables of phases and increments: for
// increments from 0 to 1 it is exactly the single wrap; for any other
// increment the phase still ends in -0.5 .. +0.5. The two-voice step of the
// rendering loops gives what the one-voice step gives, lane by lane.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "unison_oscillator/voice_rendering.h"

namespace {

using unison::kWavePulse;
using unison::kWaveRamp;
using unison::kWaveSaw;

// The 129 multiples of 1/128 include both ends, -0.5 and +0.5, and are exact as floats. The extra
// values cannot fall outside the range either, so callers may rely on that as a precondition.
std::vector<float> phasesInRange() {
  std::vector<float> p;
  for (int k = -64; k <= 64; ++k) p.push_back(k / 128.0f);
  for (float edge : {-0.5f, 0.5f}) p.push_back(std::nextafter(edge, 0.0f));
  // The tiny values get lost when a larger increment is added, and -0.0f has a sign that the bit
  // comparison in the tests can see.
  for (float x : {1e-30f, -1e-30f, 0.1f, -0.3f, 0.333333f, -0.0f}) p.push_back(x);
  return p;
}

std::vector<float> incrementsInRange() {
  std::vector<float> inc = {0.0f,  1e-38f, 1e-7f, 0.001f, 0.009977f, 0.01f,
                            0.25f, 0.5f,   0.75f, 0.9f,   1.0f};
  // Both neighbours of 0.5 are in range, but 1.0 gets its lower neighbour alone, since the upper
  // one would need more than a single wrap.
  for (float x : {0.5f, 1.0f}) {
    inc.push_back(std::nextafter(x, 0.0f));
    if (x < 1.0f) inc.push_back(std::nextafter(x, 1.0f));
  }
  // The added 1e-4 moves these increments off the 1/128 grid of the phases, so sums also fall
  // between grid points. The largest, 127/128 + 1e-4, is about 0.9923 and still below 1.
  for (int k = 1; k < 128; ++k) inc.push_back(k / 128.0f + 1e-4f);
  return inc;
}

std::vector<float> incrementsOutOfRange() {
  const float inf = std::numeric_limits<float>::infinity();
  // Starts at the first float above 1 and ends with NaN; the negative values start close to 0, so
  // both borders of the valid range are tested from outside.
  return {std::nextafter(1.0f, 2.0f),
          1.25f,
          1.5f,
          2.0f,
          7.3f,
          1000000.3f,
          16777216.0f,
          3e9f,
          1e30f,
          FLT_MAX,
          inf,
          -1e-7f,
          -0.0001f,
          -0.25f,
          -0.5f,
          -1.0f,
          -7.3f,
          -1e30f,
          -FLT_MAX,
          -inf,
          std::numeric_limits<float>::quiet_NaN()};
}

// The step with its single wrap only.
float singleWrap(int wave, float phase, float increment) {
  // The sum is formed in double and rounded to float once, on return. Adding in float would round
  // before the wrap test and could change both the decision and the last bit.
  double x = wave == kWaveRamp ? double(phase) - increment : double(phase) + increment;
  // The comparison is strict, so a phase exactly on the edge stays there: 0.25 - 0.75 gives -0.5
  // and is kept, and the next step down wraps.
  if (wave == kWaveRamp && x < -0.5) x += 1.0;
  if (wave != kWaveRamp && x > 0.5) x -= 1.0;
  return static_cast<float>(x);
}

// Whole cycles off (IEEE remainder); a NaN or infinite phase restarts at 0.
float fullWrap(int wave, float phase, float increment) {
  double x = wave == kWaveRamp ? double(phase) - increment : double(phase) + increment;
  // The single wrap has to come before the remainder, because the two differ on ties. Phase 0.25
  // plus increment 1.25 is 1.5; one wrap leaves 0.5, while the remainder of 1.5 would be -0.5.
  if (wave == kWaveRamp && x < -0.5) x += 1.0;
  if (wave != kWaveRamp && x > 0.5) x -= 1.0;
  // A NaN fails both comparisons and so reaches the finite test below, which turns it into 0.
  if (x >= -0.5 && x <= 0.5) return static_cast<float>(x);
  return std::isfinite(x) ? static_cast<float>(std::remainder(x, 1.0)) : 0.0f;
}

// Turns the run-time waveform into the template argument. Phase and level are updated in place,
// and any value other than Saw or Ramp runs as Pulse.
float step(int wave, float& phase, float increment, float threshold, float& level) {
  switch (wave) {
    case kWaveSaw: return unison::advanceVoice<kWaveSaw>(phase, increment, threshold, level);
    case kWaveRamp: return unison::advanceVoice<kWaveRamp>(phase, increment, threshold, level);
    default: return unison::advanceVoice<kWavePulse>(phase, increment, threshold, level);
  }
}

// Unlike ==, this tells 0 from -0 and accepts two NaNs with the same bits.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(PhaseWrap, IncrementsFromZeroToOneGetExactlyTheSingleWrap) {
  for (int wave : {kWaveSaw, kWaveRamp, kWavePulse}) {
    for (float start : phasesInRange()) {
      for (float inc : incrementsInRange()) {
        float phase = start, level = 0.0f;
        const float value = step(wave, phase, inc, 0.0f, level);
        const float expected = singleWrap(wave, start, inc);
        ASSERT_TRUE(sameBits(phase, expected))
            << "waveform " << wave << " phase " << start << " increment " << inc;
        ASSERT_TRUE(phase >= -0.5f && phase <= 0.5f);
        // Saw and Ramp return the new phase itself; Pulse compares the phase after the step, not
        // before it, with the threshold of 0 passed above.
        ASSERT_EQ(value, wave == kWavePulse ? (phase >= 0.0f ? 0.5f : -0.5f) : phase);
      }
    }
  }
}

TEST(PhaseWrap, OtherIncrementsTakeWholeCyclesOffAndStayInRange) {
  for (int wave : {kWaveSaw, kWaveRamp, kWavePulse}) {
    for (float start : phasesInRange()) {
      for (float inc : incrementsOutOfRange()) {
        float phase = start, level = 0.0f;
        step(wave, phase, inc, 0.0f, level);
        // Written as two positive comparisons so that a NaN phase fails as well.
        ASSERT_TRUE(phase >= -0.5f && phase <= 0.5f)
            << "waveform " << wave << " phase " << start << " increment " << inc << " -> " << phase;
        // Equal as phases: a whole number of cycles may leave 0 or -0.
        ASSERT_EQ(phase, fullWrap(wave, start, inc))
            << "waveform " << wave << " phase " << start << " increment " << inc;
      }
    }
  }
}

TEST(PhaseWrap, KeepPhaseInRangeIsTheNearestRemainderForAnyDouble) {
  // Halves go to the even whole number: 1.5 gives -0.5 and 2.5 gives 0.5. 2^52 - 0.5 is the last
  // double with a fraction, and from 2^52 up every double is whole, so the result is zero.
  const double cases[] = {0.5000000000000001,
                          -0.5000000000000001,
                          0.75,
                          -0.75,
                          1.5,
                          -1.5,
                          2.5,
                          -2.5,
                          1e9 + 0.375,
                          -1e9 - 0.375,
                          0x1p52 - 0.5,
                          -(0x1p52 - 0.5),
                          0x1p52 + 1,
                          -(0x1p52 + 1),
                          0x1p53,
                          1e300,
                          -1e300};
  for (double x : cases) {
    const double y = unison::keepPhaseInRange(x);
    EXPECT_TRUE(y >= -0.5 && y <= 0.5) << x;
    EXPECT_EQ(y, std::remainder(x, 1.0)) << x;
  }
  for (double x : {-0.5, -0.25, 0.0, 0.3, 0.5}) EXPECT_EQ(unison::keepPhaseInRange(x), x);
  for (double x : {std::numeric_limits<double>::quiet_NaN(), double(INFINITY), -double(INFINITY)})
    EXPECT_EQ(unison::keepPhaseInRange(x), 0.0) << x;
}

TEST(PhaseWrap, PulseIsHighAtAndAboveTheThreshold) {
  // With phases held in -0.5 .. +0.5, a threshold of -0.6 or -0.5 makes every voice high and 0.6
  // makes none high.
  for (float threshold : {-0.6f, -0.5f, -0.1f, 0.0f, 0.25f, 0.5f, 0.6f}) {
    for (float start : phasesInRange()) {
      float phase = start, level = 0.0f;
      const float value = unison::advanceVoice<kWavePulse>(phase, 0.01f, threshold, level);
      EXPECT_EQ(level, phase >= threshold ? 0.5f : -0.5f) << threshold << " " << phase;
      EXPECT_EQ(value, level);
    }
  }
}

namespace {

// Two voices through advancePair, each compared with advanceVoice alone:
// the lanes must hold the very floats the one-voice step stores.
template <int Wave, bool Folds>
void expectPairStepsAsEachVoiceAlone(const std::vector<float>& phases,
                                     const std::vector<float>& increments) {
  const float threshold = 0.1f;
  for (std::size_t a = 0; a < phases.size(); ++a) {
    for (std::size_t i = 0; i < increments.size(); ++i) {
      // The upper lane takes its values from the other ends of the tables.
      const float phase[2] = {phases[a], phases[phases.size() - 1 - a]};
      // Mirroring both indices means the full loops take every pairing of phase and increment
      // through the upper lane as well as the lower one.
      const float increment[2] = {increments[i], increments[increments.size() - 1 - i]};
      // Without the fold the wrap is tested on the phase, against each
      // voice's wrapFrom (negated for Ramp); with it, on the sum.
      const double sign = Wave == kWaveRamp ? -1.0 : 1.0;
      // _mm_set_pd takes the upper lane first, hence index 1 before index 0 here and in the call
      // below.
      const __m128d wrapAt = Folds ? _mm_setzero_pd()
                                   : _mm_set_pd(sign * unison::wrapFrom(increment[1]),
                                                sign * unison::wrapFrom(increment[0]));
      const __m128d next = unison::advancePair<Wave, Folds>(
          _mm_set_pd(phase[1], phase[0]), _mm_set_pd(increment[1], increment[0]), wrapAt);
      const __m128i high = unison::highVoiceMasks<2>(next, _mm_set1_pd(threshold), 0);
      double lanes[2];
      int64_t highLanes[2];
      _mm_storeu_pd(lanes, next);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(highLanes), high);
      for (int k = 0; k < 2; ++k) {
        float alone = phase[k], level = 0.0f;
        unison::advanceVoice<Wave>(alone, increment[k], threshold, level);
        const float lane = static_cast<float>(lanes[k]);
        // The second condition requires the lane to hold a float's value already. Extra double
        // digits carried into the next sample would make the pair drift from a voice whose phase
        // is stored as float.
        ASSERT_TRUE(sameBits(lane, alone) && double(lane) == lanes[k])
            << "waveform " << Wave << " lane " << k << " phase " << phase[k] << " increment "
            << increment[k] << ": " << lanes[k] << " != " << alone;
        if constexpr (Wave == kWavePulse) {
          // A high lane is a mask with all bits set, which reads as -1 in a signed 64-bit integer.
          ASSERT_EQ(highLanes[k], level > 0.0f ? -1 : 0);
        }
      }
    }
  }
}

template <int Wave>
void expectPairStepsAsEachVoiceAlone() {
  // Without the fold only where the single wrap keeps the phase in range.
  expectPairStepsAsEachVoiceAlone<Wave, false>(phasesInRange(), incrementsInRange());
  std::vector<float> increments = incrementsInRange();
  // Appended at the end, these meet the ordinary increments from the front of the table in the
  // other lane, so folding one voice must leave its neighbour unchanged.
  for (float x : incrementsOutOfRange()) increments.push_back(x);
  std::vector<float> phases = phasesInRange();
  for (float x : {0.75f, -1.5f, 3e9f, -FLT_MAX, std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()})
    phases.push_back(x);
  expectPairStepsAsEachVoiceAlone<Wave, true>(phases, increments);
}

}  // namespace

TEST(PhaseWrap, TwoVoicesSideBySideStepExactlyAsEachVoiceAlone) {
  expectPairStepsAsEachVoiceAlone<kWaveSaw>();
  expectPairStepsAsEachVoiceAlone<kWaveRamp>();
  expectPairStepsAsEachVoiceAlone<kWavePulse>();
}

TEST(PhaseWrap, OneWrapKeepsPhasesInRangeOnlyForIncrementsFromZeroToOneAndPhasesInRange) {
  const struct {
    float phase, increment;
    bool keeps;
  } cases[] = {
      {0.5f, 1.0f, true},
      {-0.5f, 0.0f, true},
      {0.0f, -0.0f, true},
      {0.25f, std::nextafter(1.0f, 2.0f), false},
      {0.25f, -1e-30f, false},
      {std::nextafter(0.5f, 1.0f), 0.01f, false},
      {std::nextafter(-0.5f, -1.0f), 0.01f, false},
      {std::numeric_limits<float>::quiet_NaN(), 0.01f, false},
      {0.0f, std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    // The case in the last of three voices; the first two always in range.
    const float phase[3] = {0.1f, -0.2f, c.phase};
    const float increment[3] = {0.01f, 0.02f, c.increment};
    // The bad value sits in the last voice, so a check that stops early is caught. With a count of
    // 2 the same arrays must pass, which shows that the third voice is left out.
    EXPECT_EQ(unison::singleWrapKeepsPhasesInRange(phase, increment, 3), c.keeps)
        << c.phase << " " << c.increment;
    EXPECT_TRUE(unison::singleWrapKeepsPhasesInRange(phase, increment, 2));
  }
}

// The wrap test on the phase alone agrees with the one on the sum for every
// phase in range: at the bound and the floats beside it, and for increments
// so small that the sum near 0.5 is rounded.
TEST(PhaseWrap, TheWrapPhaseSplitsThePhasesExactlyWhereTheSumPassesOneHalf) {
  std::vector<float> increments = incrementsInRange();
  // Doubles just above 0.5 are 2^-53 apart. At phase 0.5 an increment of 2^-53 therefore passes
  // one half, but 2^-54 is a tie that rounds back to 0.5, so no phase in range wraps.
  for (float x : {0x1p-24f, 0x1p-25f, 0x1p-26f, 0x1p-30f, 0x1p-31f, 0x1p-53f, 0x1p-54f, 0x1p-55f,
                  0x1p-80f, 0x1.000002p-1f, 0x1.fffffep-2f, FLT_MIN, FLT_TRUE_MIN})
    increments.push_back(x);
  // The fixed seed repeats the same increments on every run; unsigned arithmetic wraps modulo 2^32
  // by definition. The top 24 bits of each value fit a float exactly.
  uint32_t seed = 12345;
  for (int k = 0; k < 4000; ++k) {
    seed = seed * 1664525u + 1013904223u;
    // Spread over the exponents: mostly 2^-40 .. 1, some in 0 .. 1 evenly.
    const float uniform = static_cast<float>(seed >> 8) * 0x1p-24f;
    increments.push_back(k % 2 ? uniform
                               : std::ldexp(0.5f + uniform * 0.5f, -static_cast<int>(seed % 40)));
  }
  for (const float increment : increments) {
    ASSERT_TRUE(increment >= 0.0f && increment <= 1.0f) << increment;
    // For an increment of 0.25 the bound must be the float just above 0.25, because 0.25 + 0.25 is
    // exactly 0.5 and does not wrap yet.
    const float from = unison::wrapFrom(increment);
    std::vector<float> phases = phasesInRange();
    // A bound that is not finite has no neighbours to add; the ordinary phases are still checked
    // against it.
    if (std::isfinite(from)) {
      float below = from, above = from;
      phases.push_back(from);
      for (int step = 0; step < 3; ++step) {
        below = std::nextafter(below, -1.0f);
        above = std::nextafter(above, 1.0f);
        phases.push_back(below);
        phases.push_back(above);
      }
    }
    for (const float phase : phases) {
      // Neighbours of a bound near 0.5 can lie beyond the range, where the two tests need not
      // agree.
      if (!(phase >= -0.5f && phase <= 0.5f)) continue;
      const bool sawWraps = static_cast<double>(phase) + static_cast<double>(increment) > 0.5;
      ASSERT_EQ(phase >= from, sawWraps) << "phase " << phase << " increment " << increment;
      const bool rampWraps = static_cast<double>(phase) - static_cast<double>(increment) < -0.5;
      // Ramp mirrors Saw: phase - increment < -0.5 is the same as -phase + increment > 0.5, so the
      // negated bound serves and no second one is needed.
      ASSERT_EQ(phase <= -from, rampWraps) << "phase " << phase << " increment " << increment;
    }
  }
}
