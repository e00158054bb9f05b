// The float-lane bodies against the plain algorithm: the lane step formula
// over tables of increments and phases, which increments it may take, and
// every body of every width this processor runs, sample for sample and bit
// for bit, with the voices above the count left as they were.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "processor/vector_support.h"
#include "tests/unison_oscillator/reference_oscillator.h"
#include "unison_oscillator/voice_lanes.h"
#include "unison_oscillator/voice_rendering.h"

namespace {

using unison::kWavePulse;
using unison::kWaveRamp;
using unison::kWaveSaw;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Random {
  uint32_t seed;
  uint32_t next() { return seed = seed * 1664525u + 1013904223u; }
  // Uniform in [0, 1).
  float unit() { return static_cast<float>(next() >> 8) * 0x1p-24f; }
};

// The step with its single wrap, in double precision, as the pairs do it.
float doubleStep(int wave, float phase, float increment) {
  double x = wave == kWaveRamp ? double(phase) - increment : double(phase) + increment;
  if (wave == kWaveRamp && x < -0.5) x += 1.0;
  if (wave != kWaveRamp && x > 0.5) x -= 1.0;
  return static_cast<float>(x);
}

// The lanes' step for one lane, in single precision (voice_lanes.h), with
// or without the halfway part of the split.
float laneStep(int wave, float phase, float increment, bool withTie = true) {
  const float from = unison::wrapFrom(increment);
  float wrapStep, wrapTie;
  unison::laneWrapStep(increment, wrapStep, wrapTie);
  if (!withTie) {
    wrapStep = increment - 0.5f;
    wrapTie = 0.0f;
  }
  if (wave == kWaveRamp)
    return phase <= -from ? ((phase - wrapStep) + 0.5f) - wrapTie : phase - increment;
  return phase >= from ? ((phase + wrapStep) - 0.5f) + wrapTie : phase + increment;
}

// Increments the lanes take and the ones they do not: the bounds and the
// floats beside them, the halfway cases, audible ones and random ones over
// the exponents.
std::vector<float> testIncrements() {
  std::vector<float> inc = {0x1p-30f,
                            std::nextafter(0x1p-30f, 0.0f),
                            0.25f,
                            std::nextafter(0.25f, 1.0f),
                            std::nextafter(0.25f, 0.0f),
                            0x1p-26f,
                            3 * 0x1p-26f,
                            0x1p-26f + 0x1p-27f,
                            0x1p-25f + 0x1p-26f,
                            0.125f + 0x1p-26f,
                            0.009977f,
                            0.01f,
                            440.0f / 44100.0f,
                            13.75f / 48000.0f,
                            0.0f,
                            1e-38f,
                            0.5f,
                            1.0f};
  Random r{99};
  for (int k = 0; k < 3000; ++k) {
    const float uniform = r.unit();
    inc.push_back(k % 3 == 0
                      ? uniform * 0.25f
                      : std::ldexp(0.5f + uniform * 0.5f, -2 - static_cast<int>(r.next() % 30)));
  }
  return inc;
}

// Phases in range: a grid, the edges, the wrap phase and the floats beside
// it, and random ones over the whole range and over the wrapping part.
std::vector<float> testPhases(float increment, Random& r) {
  std::vector<float> p;
  for (int k = -32; k <= 32; ++k) p.push_back(k / 64.0f);
  for (float x : {-0.0f, 1e-30f, -1e-30f, std::nextafter(0.5f, 0.0f), std::nextafter(-0.5f, 0.0f)})
    p.push_back(x);
  const float from = unison::wrapFrom(increment);
  if (std::isfinite(from)) {
    float below = from, above = from;
    p.push_back(from);
    p.push_back(-from);
    for (int k = 0; k < 4; ++k) {
      below = std::nextafter(below, -1.0f);
      above = std::nextafter(above, 1.0f);
      for (float x : {below, above, -below, -above}) p.push_back(x);
    }
    for (int k = 0; k < 64; ++k) {
      const float x = from + (0.5f - from) * r.unit();
      p.push_back(x);
      p.push_back(-x);
    }
  }
  for (int k = 0; k < 64; ++k) p.push_back(r.unit() - 0.5f);
  return p;
}

TEST(VoiceLanes, TheLaneStepIsTheDoubleStepForEveryIncrementItTakes) {
  Random r{7};
  int taken = 0;
  for (const float increment : testIncrements()) {
    if (!unison::laneStepIsExact(increment)) continue;
    ++taken;
    for (const float phase : testPhases(increment, r)) {
      if (!(phase >= -0.5f && phase <= 0.5f)) continue;
      for (int wave : {kWaveSaw, kWaveRamp}) {
        ASSERT_TRUE(sameBits(laneStep(wave, phase, increment), doubleStep(wave, phase, increment)))
            << "wave " << wave << " phase " << phase << " increment " << increment;
      }
    }
  }
  EXPECT_GT(taken, 2000);
}

TEST(VoiceLanes, TheLanesTakeIncrementsFromTwoToTheMinus30ToAQuarter) {
  const struct {
    float increment;
    bool taken;
  } cases[] = {
      {0x1p-30f, true},
      {std::nextafter(0x1p-30f, 0.0f), false},
      {0.0f, false},
      {0.25f, true},
      {std::nextafter(0.25f, 1.0f), false},
      {0.5f, false},
      {1.0f, false},
      {0.01f, true},
      {3 * 0x1p-26f, true},
      {std::numeric_limits<float>::quiet_NaN(), false},
      {std::numeric_limits<float>::infinity(), false},
      {-0.01f, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unison::laneStepIsExact(c.increment), c.taken) << c.increment;
}

// Where increment - 0.5 lies halfway between two floats of the wrapped
// range, the split's halfway part matters: without it some phase would
// round the other way than the double step.
TEST(VoiceLanes, AHalfwayIncrementNeedsTheHalfwayPartOfTheSplit) {
  for (const float increment :
       {3 * 0x1p-26f, 5 * 0x1p-26f, 0.125f + 0x1p-26f, 0.0625f + 3 * 0x1p-26f}) {
    float wrapStep, wrapTie;
    unison::laneWrapStep(increment, wrapStep, wrapTie);
    ASSERT_EQ(wrapTie, 0x1p-26f) << increment;
    bool differs = false;
    float phase = unison::wrapFrom(increment);
    for (int k = 0; k < 8; ++k, phase = std::nextafter(phase, 1.0f)) {
      differs = differs || !sameBits(laneStep(kWaveSaw, phase, increment, false),
                                     doubleStep(kWaveSaw, phase, increment));
      ASSERT_TRUE(
          sameBits(laneStep(kWaveSaw, phase, increment), doubleStep(kWaveSaw, phase, increment)))
          << increment << " " << phase;
    }
    EXPECT_TRUE(differs) << increment;
  }
}

struct BodyWidth {
  const char* name;
  const unison::LaneBodies* bodies;
};

std::vector<BodyWidth> widthsThisProcessorRuns() {
  std::vector<BodyWidth> widths = {{"four wide", &unison::kFourWideBodies}};
  if (vector_support::processorRunsAvx())
    widths.push_back({"eight wide", &unison::kEightWideBodies});
  return widths;
}

// Voices detuned around a base increment the lanes take, as the controls set
// them, with phases anywhere in range; the voices above the count hold
// values the body must leave alone.
struct VoiceState {
  float phase[8], increment[8], wrapFrom[8], wrapStep[8], wrapTie[8];
};

VoiceState voicesAround(float base, float spread, Random& r) {
  VoiceState v{};
  for (int k = 0; k < 8; ++k) {
    v.phase[k] = r.unit() - 0.5f;
    v.increment[k] = base + spread * (r.unit() - 0.5f);
    v.wrapFrom[k] = unison::wrapFrom(v.increment[k]);
    unison::laneWrapStep(v.increment[k], v.wrapStep[k], v.wrapTie[k]);
  }
  return v;
}

TEST(VoiceLanes, EveryLaneBodyMatchesThePlainAlgorithmBitForBit) {
  const struct {
    float base, spread, threshold, previous;
    int samples;
  } cases[] = {
      {0.009977f, 0.0004f, 0.25f, 0.0f, 700},  // 440 Hz, detuned
      {0.2f, 0.09f, -0.1f, 0.3f, 300},         // near the top of the range
      {0.0003f, 0.0001f, 0.0f, -0.7f, 4000},   // low, wraps rarely
      {0.05f, 0.0f, 0.6f, 1e-30f, 257},        // all voices alike; threshold above every phase
      {0.123f, 0.001f, -0.6f, 2.0f, 3},        // a short call; threshold below every phase
  };
  Random r{2024};
  int callsOf[2] = {};  // without a halfway voice, with one
  for (const bool useHalfway : {false, true})
    for (const BodyWidth& width : widthsThisProcessorRuns())
      for (const auto& c : cases)
        for (int wave : {kWaveSaw, kWaveRamp, kWavePulse})
          for (int voices = 1; voices <= 8; ++voices) {
            SCOPED_TRACE(testing::Message()
                         << width.name << (useHalfway ? ", with the halfway add" : "")
                         << ", increment " << c.base << ", waveform " << wave << ", voices "
                         << voices);
            VoiceState v = voicesAround(c.base, c.spread, r);
            // Above the count: a negative zero and a NaN, which stepping would change.
            if (voices < 8) v.phase[7] = -0.0f;
            if (voices < 7) v.phase[6] = std::numeric_limits<float>::quiet_NaN();
            for (int k = 0; k < voices; ++k) ASSERT_TRUE(unison::laneStepIsExact(v.increment[k]));
            ReferenceOscillator ref(44100.0f, false);
            std::memcpy(ref.phase, v.phase, sizeof ref.phase);
            std::memcpy(ref.increment, v.increment, sizeof ref.increment);
            ref.pulseThreshold = c.threshold;
            ref.previousOutput = c.previous;
            const VoiceState before = v;

            // The body with the halfway add serves every call, the one without
            // it calls where no sounding voice needs it.
            bool halfway = false;
            for (int k = 0; k < voices; ++k) halfway = halfway || v.wrapTie[k] != 0.0f;
            ++callsOf[halfway ? 1 : 0];
            unison::VoiceLanes lanes{v.phase,   v.increment, v.wrapFrom, v.wrapStep,
                                     v.wrapTie, c.threshold, c.previous};
            std::vector<float> out(c.samples + 1, 1234.5f);
            (*width.bodies)[useHalfway || halfway][wave - 1][voices - 1](lanes, out.data(),
                                                                         c.samples);

            for (int n = 0; n < c.samples; ++n) {
              const float expected = ref.step(wave, voices);
              ASSERT_TRUE(sameBits(out[n], expected))
                  << "sample " << n << ": " << out[n] << " != " << expected;
            }
            EXPECT_EQ(out[c.samples], 1234.5f) << "a sample past the call";
            EXPECT_TRUE(sameBits(lanes.previousOutput, ref.previousOutput));
            for (int k = 0; k < 8; ++k) {
              const float expected = k < voices ? ref.phase[k] : before.phase[k];
              EXPECT_TRUE(sameBits(v.phase[k], expected))
                  << "voice " << k + 1 << ": " << v.phase[k] << " != " << expected;
            }
          }
  EXPECT_GT(callsOf[0], 0);
  EXPECT_GT(callsOf[1], 0);
}

}  // namespace
