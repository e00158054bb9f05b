// One voice step on its own, over tables of phases and increments: for
// increments from 0 to 1 it is exactly the single wrap; for any other
// increment the phase still ends in -0.5 .. +0.5.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "unison_oscillator/voice_rendering.h"

namespace {

using unison::WAVE_PULSE;
using unison::WAVE_RAMP;
using unison::WAVE_SAW;

std::vector<float> phasesInRange() {
  std::vector<float> p;
  for (int k = -64; k <= 64; ++k) p.push_back(k / 128.0f);
  for (float edge : {-0.5f, 0.5f}) p.push_back(std::nextafter(edge, 0.0f));
  for (float x : {1e-30f, -1e-30f, 0.1f, -0.3f, 0.333333f, -0.0f}) p.push_back(x);
  return p;
}

std::vector<float> incrementsInRange() {
  std::vector<float> inc = {0.0f,  1e-38f, 1e-7f, 0.001f, 0.009977f, 0.01f, 0.25f, 0.5f,
                            0.75f, 0.9f,   1.0f};
  for (float x : {0.5f, 1.0f}) {
    inc.push_back(std::nextafter(x, 0.0f));
    if (x < 1.0f) inc.push_back(std::nextafter(x, 1.0f));
  }
  for (int k = 1; k < 128; ++k) inc.push_back(k / 128.0f + 1e-4f);
  return inc;
}

std::vector<float> incrementsOutOfRange() {
  const float inf = std::numeric_limits<float>::infinity();
  return {std::nextafter(1.0f, 2.0f), 1.25f, 1.5f, 2.0f, 7.3f, 1000000.3f, 16777216.0f, 3e9f,
          1e30f, FLT_MAX, inf, -1e-7f, -0.0001f, -0.25f, -0.5f, -1.0f, -7.3f, -1e30f,
          -FLT_MAX, -inf, std::numeric_limits<float>::quiet_NaN()};
}

// The step with its single wrap only.
float singleWrap(int wave, float phase, float increment) {
  double x = wave == WAVE_RAMP ? double(phase) - increment : double(phase) + increment;
  if (wave == WAVE_RAMP && x < -0.5) x += 1.0;
  if (wave != WAVE_RAMP && x > 0.5) x -= 1.0;
  return static_cast<float>(x);
}

// Whole cycles off (IEEE remainder); a NaN or infinite phase restarts at 0.
float fullWrap(int wave, float phase, float increment) {
  double x = wave == WAVE_RAMP ? double(phase) - increment : double(phase) + increment;
  if (wave == WAVE_RAMP && x < -0.5) x += 1.0;
  if (wave != WAVE_RAMP && x > 0.5) x -= 1.0;
  if (x >= -0.5 && x <= 0.5) return static_cast<float>(x);
  return std::isfinite(x) ? static_cast<float>(std::remainder(x, 1.0)) : 0.0f;
}

float step(int wave, float& phase, float increment, float threshold, float& level) {
  switch (wave) {
    case WAVE_SAW: return unison::advanceVoice<WAVE_SAW>(phase, increment, threshold, level);
    case WAVE_RAMP: return unison::advanceVoice<WAVE_RAMP>(phase, increment, threshold, level);
    default: return unison::advanceVoice<WAVE_PULSE>(phase, increment, threshold, level);
  }
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(PhaseWrap, IncrementsFromZeroToOneGetExactlyTheSingleWrap) {
  for (int wave : {WAVE_SAW, WAVE_RAMP, WAVE_PULSE}) {
    for (float start : phasesInRange()) {
      for (float inc : incrementsInRange()) {
        float phase = start, level = 0.0f;
        const float value = step(wave, phase, inc, 0.0f, level);
        const float expected = singleWrap(wave, start, inc);
        ASSERT_TRUE(sameBits(phase, expected))
            << "waveform " << wave << " phase " << start << " increment " << inc;
        ASSERT_TRUE(phase >= -0.5f && phase <= 0.5f);
        ASSERT_EQ(value, wave == WAVE_PULSE ? (phase >= 0.0f ? 0.5f : -0.5f) : phase);
      }
    }
  }
}

TEST(PhaseWrap, OtherIncrementsTakeWholeCyclesOffAndStayInRange) {
  for (int wave : {WAVE_SAW, WAVE_RAMP, WAVE_PULSE}) {
    for (float start : phasesInRange()) {
      for (float inc : incrementsOutOfRange()) {
        float phase = start, level = 0.0f;
        step(wave, phase, inc, 0.0f, level);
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
  const double cases[] = {0.5000000000000001, -0.5000000000000001, 0.75, -0.75, 1.5, -1.5,
                          2.5, -2.5, 1e9 + 0.375, -1e9 - 0.375, 0x1p52 - 0.5, -(0x1p52 - 0.5),
                          0x1p52 + 1, -(0x1p52 + 1), 0x1p53, 1e300, -1e300};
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
  for (float threshold : {-0.6f, -0.5f, -0.1f, 0.0f, 0.25f, 0.5f, 0.6f}) {
    for (float start : phasesInRange()) {
      float phase = start, level = 0.0f;
      const float value = unison::advanceVoice<WAVE_PULSE>(phase, 0.01f, threshold, level);
      EXPECT_EQ(level, phase >= threshold ? 0.5f : -0.5f) << threshold << " " << phase;
      EXPECT_EQ(value, level);
    }
  }
}
