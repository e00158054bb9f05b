// Voice rendering: the voices, the mixing factors, the smoothing, the
// pass-through for values outside the lists, and phases that stay in range
// whatever the increment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/unison_oscillator/oscillator_under_test.h"
#include "tests/unison_oscillator/reference_oscillator.h"

using U = UnisonOscillator;

namespace {

const int kSaw = 1, kRamp = 2, kPulse = 3;
const int16_t kDefaultOffsets[7] = {1, 2, 3, 4, 5, 6, 7};

// At this rate a Pitch of 0.5 (440 Hz) gives an increment of exactly 1/128,
// so phases are exact multiples of it; a Pitch of -200 stops every voice.
const float kExactRate = 56320.0f;
const double kExactIncrement = 1.0 / 128.0;
const float kStopped = -200.0f;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Moves every voice `steps` increments of 1/128 from where it stands (Ramp
// downwards), then stops all voices from the next call on.
void parkVoicesAt(Oscillator& osc, int steps) {
  osc.setPitch(0.5f);
  osc.setDetune(0.0f);
  osc.render(steps, steps);
  osc.setPitch(kStopped);
}

}  // namespace

TEST(UnisonRendering, FirstTwoSamplesAfterOpenAreHalfTheIncrementThenHalfOfThatPlusTwice) {
  for (float rate : {44100.0f, 48000.0f, 8000.0f, 96000.0f, 31337.0f}) {
    for (float pitch : {0.0f, 0.3f, 0.5f, 0.77f, 1.0f}) {
      const float i = static_cast<float>(440.0 * std::pow(2.0, 10.0 * pitch - 5.0) / rate);
      if (2 * i > 0.5f) continue;  // no wrap within two samples
      SCOPED_TRACE(testing::Message() << "rate " << rate << " pitch " << pitch);
      Oscillator osc(rate);
      osc.setPitch(pitch);
      osc.open();
      const float* out = osc.run(2);
      EXPECT_EQ(osc.state().increment[0], i);
      EXPECT_EQ(out[0], static_cast<float>((0.0 + i) * 0.5));
      EXPECT_EQ(out[1], static_cast<float>((double(out[0]) + 2.0 * i) * 0.5));
    }
  }
}

TEST(UnisonRendering, FirstSampleIsTheVoiceSumScaledByHalfTheMixingFactor) {
  const float rate = 44100.0f;
  const float i1 = static_cast<float>(440.0 / rate);
  for (int wave : {kSaw, kRamp, kPulse}) {
    for (int voices = 1; voices <= 8; ++voices) {
      SCOPED_TRACE(testing::Message() << "waveform " << wave << " voices " << voices);
      Oscillator osc(rate);
      osc.setWaveform(wave);
      osc.setVoices(voices);
      osc.setPitch(0.5f);
      osc.setPwm(2 * i1);  // threshold = voice 1's first phase: even voices high, odd low
      osc.open();
      const float y = osc.run(1)[0];
      const U& m = osc.state();
      double sum = 0.0;
      for (int k = 0; k < voices; ++k) {
        const float inc = m.increment[k];
        if (wave == kSaw) sum += inc;
        if (wave == kRamp) sum += -inc;
        if (wave == kPulse) sum += inc >= i1 ? 0.5 : -0.5;
      }
      double expected = sum * 0.5 * ReferenceOscillator::mixingFactor(wave, voices);
      if (wave == kPulse && voices == 8) expected += i1;
      EXPECT_EQ(y, static_cast<float>(expected));
    }
  }
}

TEST(UnisonRendering, MixingFactorsSettleAConstantVoiceSum) {
  // y = a (y + s) with a = 0.5 G settles at s a / (1 - a).
  const struct {
    int wave, voices;
    double g;
  } table[] = {
      {kSaw, 1, 1.0},   {kSaw, 2, 0.9},    {kSaw, 3, 0.8},    {kSaw, 4, 0.7},   {kSaw, 5, 0.65},
      {kSaw, 6, 0.6},   {kSaw, 7, 0.55},   {kSaw, 8, 0.55},   {kRamp, 1, 1.0},  {kRamp, 2, 0.9},
      {kRamp, 3, 0.8},  {kRamp, 4, 0.7},   {kRamp, 5, 0.6},   {kRamp, 6, 0.65}, {kRamp, 7, 0.55},
      {kRamp, 8, 0.55}, {kPulse, 1, 1.0},  {kPulse, 2, 0.9},  {kPulse, 3, 0.8}, {kPulse, 4, 0.7},
      {kPulse, 5, 0.6}, {kPulse, 6, 0.65}, {kPulse, 7, 0.55}, {kPulse, 8, 0.5},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(testing::Message() << "waveform " << c.wave << " voices " << c.voices);
    Oscillator osc(kExactRate);
    osc.setWaveform(c.wave);
    osc.setVoices(c.voices);
    osc.setPwm(0.0f);  // pulses high from phase 0 up
    osc.open();
    parkVoicesAt(osc, 16);  // every phase at +-1/8
    const std::vector<float> out = osc.render(4000, 1000);
    const double phase = 16 * kExactIncrement;
    const double s = c.voices * (c.wave == kSaw ? phase : c.wave == kRamp ? -phase : 0.5);
    const double a = 0.5 * c.g;
    const double settled = s * a / (1 - a);
    EXPECT_NEAR(out.back(), settled, 1e-6);
    if (c.voices <= 4) {
      const double ratio[] = {1.0, 0.818, 0.667, 0.538};
      EXPECT_NEAR(out.back() / s, ratio[c.voices - 1], 5e-4);
    }
  }
}

TEST(UnisonRendering, PulseIsHighFromTheThresholdUp) {
  const struct {
    float pwm;
    float level;
  } cases[] = {
      {0.0f, 0.5f},                         // threshold 0
      {0.5f, 0.5f},                         // threshold 0.25: at it counts as high
      {std::nextafter(0.5f, 1.0f), -0.5f},  // just above the phase
      {1.0f, -0.5f},
      {1.2f, -0.5f},  // above every phase
      {-1.0f, 0.5f},
      {-3.0f, 0.5f},  // at or below -0.5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pwm " << c.pwm);
    Oscillator osc(kExactRate);
    osc.setWaveform(kPulse);
    osc.setVoices(4);
    osc.open();
    parkVoicesAt(osc, 32);  // every phase at 0.25
    osc.setPwm(c.pwm);
    const std::vector<float> out = osc.render(2000, 500);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(osc.state().phase[k], 0.25f);
      EXPECT_EQ(osc.state().pulseLevel[k], c.level);
    }
    const double a = 0.5 * 0.7;
    EXPECT_NEAR(out.back(), 4 * c.level * a / (1 - a), 1e-6);
  }
}

TEST(UnisonRendering, PulseLevelsFollowThePhaseThroughWholeCycles) {
  // Threshold 0: high for the upper half; above 0.5: never; -0.5 or below: always.
  for (float pwm : {0.0f, 1.2f, -1.0f}) {
    SCOPED_TRACE(testing::Message() << "pwm " << pwm);
    Oscillator osc(kExactRate);
    osc.setWaveform(kPulse);
    osc.setPitch(0.5f);
    osc.setPwm(pwm);
    osc.open();
    int high = 0;
    for (int n = 1; n <= 256; ++n) {
      osc.run(1);
      int step = n % 128;  // phase n/128, wrapped into (-0.5, 0.5]
      if (step > 64) step -= 128;
      const float phase = static_cast<float>(step * kExactIncrement);
      ASSERT_EQ(osc.state().phase[0], phase) << n;
      const float level = phase >= pwm * 0.5f ? 0.5f : -0.5f;
      ASSERT_EQ(osc.state().pulseLevel[0], level) << n;
      high += level > 0;
    }
    EXPECT_EQ(high, pwm == 0.0f ? 130 : pwm > 1.0f ? 0 : 256);
  }
}

TEST(UnisonRendering, EightPulseVoicesAreLiftedByTheThresholdAfterScaling) {
  double settled[2];
  const float pwms[2] = {0.0f, 0.4f};
  for (int i = 0; i < 2; ++i) {
    Oscillator osc(kExactRate);
    osc.setWaveform(kPulse);
    osc.setVoices(8);
    osc.setPwm(pwms[i]);
    osc.open();
    parkVoicesAt(osc, 32);  // 0.25, above both thresholds: every voice high
    const float before = osc.state().previousOutput;
    const float first = osc.run(1)[0];
    const double t = pwms[i] * 0.5f;
    EXPECT_EQ(first, static_cast<float>((before + 8 * 0.5) * 0.5 * 0.5 + t));
    settled[i] = osc.render(2000, 1000).back();
    EXPECT_NEAR(settled[i], (0.25 * 4.0 + t) / 0.75, 1e-6);
  }
  EXPECT_NEAR(settled[1] - settled[0], 0.2 / 0.75, 1e-6);  // about 0.267
}

TEST(UnisonRendering, VoicesAboveTheCountKeepTheirPhasesAndResumeFromThem) {
  Oscillator osc(kExactRate);
  osc.setVoices(8);
  osc.setPitch(0.5f);
  osc.setDetune(0.0f);
  osc.open();
  osc.run(16);
  osc.setVoices(3);
  osc.run(8);
  const U& m = osc.state();
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(m.phase[k], static_cast<float>((k < 3 ? 24 : 16) * kExactIncrement)) << k;

  osc.setVoices(8);
  const float before = m.previousOutput;
  const float y = osc.run(1)[0];
  const double sum = (3 * 25 + 5 * 17) * kExactIncrement;
  EXPECT_EQ(y, static_cast<float>((before + sum) * 0.5 * double(0.55f)));
}

TEST(UnisonRendering, ChangingTheWaveformMovesPhasesOnFromWhereTheyStand) {
  Oscillator osc(kExactRate);
  osc.setVoices(2);
  osc.setPitch(0.5f);
  osc.setDetune(0.0f);
  osc.open();
  osc.run(16);  // Saw up to 1/8
  osc.setWaveform(kRamp);
  const float before = osc.state().previousOutput;
  const float y = osc.run(4)[0];
  EXPECT_EQ(y, static_cast<float>((before + 2 * 15 * kExactIncrement) * 0.5 * double(0.9f)));
  EXPECT_EQ(osc.state().phase[0], static_cast<float>(12 * kExactIncrement));
  osc.setWaveform(kPulse);
  osc.run(8);
  EXPECT_EQ(osc.state().phase[1], static_cast<float>(20 * kExactIncrement));
}

TEST(UnisonRendering, APhaseExactlyOnTheEdgeWrapsOneSampleLater) {
  for (int wave : {kSaw, kRamp}) {
    Oscillator osc(kExactRate);
    osc.setWaveform(wave);
    osc.setPitch(0.5f);
    osc.open();
    osc.run(64);
    const float edge = wave == kSaw ? 0.5f : -0.5f;
    EXPECT_EQ(osc.state().phase[0], edge) << "waveform " << wave;
    osc.run(1);
    EXPECT_EQ(osc.state().phase[0], static_cast<float>(-edge + (edge > 0 ? 1 : -1) / 128.0))
        << "waveform " << wave;
  }
}

TEST(UnisonRendering, ValuesOutsideTheListsLeaveTheBufferAndTheSmoothingFollowsIt) {
  const struct {
    int voices, wave;
  } cases[] = {{0, kSaw}, {9, kSaw}, {-1, kRamp}, {100, kPulse}, {1, 0}, {1, 4}, {8, -2}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "voices " << c.voices << " waveform " << c.wave);
    Oscillator osc;
    osc.setVoices(2);
    osc.setPitch(0.6f);
    osc.open();
    osc.run(50);
    const U& m = osc.state();
    float phases[8];
    std::copy(m.phase, m.phase + 8, phases);

    osc.setVoices(c.voices);
    osc.setWaveform(c.wave);
    float* out = osc.output();
    for (int k = 0; k < osc.inst.bufferCapacity(); ++k) out[k] = 0.001f * k - 0.3f;
    osc.inst.process(3, 37);
    for (int k = 0; k < osc.inst.bufferCapacity(); ++k) ASSERT_EQ(out[k], 0.001f * k - 0.3f) << k;
    EXPECT_EQ(m.previousOutput, out[39]);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(m.phase[k], phases[k]);

    // Back in the lists, the smoothing starts from the buffer's last value.
    osc.setVoices(2);
    osc.setWaveform(kSaw);
    const float last = out[39];
    const float y = osc.run(1)[0];
    const double sum = double(m.phase[0]) + m.phase[1];  // Saw: the voice values
    EXPECT_EQ(y, static_cast<float>((last + sum) * 0.5 * double(0.9f)));
  }
}

TEST(UnisonRendering, SteadyInputsSoundTheSameWhateverTheStretches) {
  const int stretches[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 392};
  for (int wave : {kSaw, kRamp, kPulse}) {
    for (int voices = 1; voices <= 8; ++voices) {
      SCOPED_TRACE(testing::Message() << "waveform " << wave << " voices " << voices);
      Oscillator whole, pieces;
      for (Oscillator* osc : {&whole, &pieces}) {
        osc->setWaveform(wave);
        osc->setVoices(voices);
        osc->setPitch(0.66f);
        osc->setDetune(0.7f);
        osc->setPwm(0.3f);
        osc->open();
      }
      const std::vector<float> expected = whole.render(1000, 1000);
      std::vector<float> got;
      for (int n : stretches) {
        const float* out = pieces.run(n);
        got.insert(got.end(), out, out + n);
      }
      EXPECT_EQ(got, expected);
      EXPECT_TRUE(pieces.guardsIntact());
    }
  }
}

// One process call: inputs held for the call, then `samples` samples.
struct Call {
  float pitch, detune, pwm;
  int samples;
};

struct Scenario {
  const char* name;
  float sampleRate;
  int16_t offsets[7];
  std::vector<Call> calls;
};

// Drives the plug-in and the plain reference through the same calls for every
// waveform and voice count; each output sample must match bit for bit.
void expectSameAsReference(const Scenario& s, bool incrementsInRange) {
  for (int wave : {kSaw, kRamp, kPulse}) {
    for (int voices = 1; voices <= 8; ++voices) {
      SCOPED_TRACE(testing::Message() << s.name << ", waveform " << wave << ", voices " << voices);
      Oscillator osc(s.sampleRate);
      osc.setWaveform(wave);
      osc.setVoices(voices);
      for (int k = 0; k < 7; ++k) osc.setList(U::kPinVoice2Offset + k, s.offsets[k]);
      osc.open();
      // In range, the single wrap alone is the reference.
      ReferenceOscillator ref(s.sampleRate, !incrementsInRange);
      for (const Call& c : s.calls) {
        osc.setPitch(c.pitch);
        osc.setDetune(c.detune);
        osc.setPwm(c.pwm);
        const float* out = osc.run(c.samples);
        ref.setUp(c.pitch, c.detune, c.pwm, voices, s.offsets);
        if (incrementsInRange) {
          for (int k = 0; k < voices; ++k)
            ASSERT_TRUE(ref.increment[k] >= 0.0f && ref.increment[k] <= 1.0f) << "voice " << k;
        }
        for (int n = 0; n < c.samples; ++n) {
          const float expected = ref.step(wave, voices);
          ASSERT_TRUE(sameBits(out[n], expected))
              << "sample " << n << ": " << out[n] << " != " << expected;
          const double bound = 0.5 * voices + 2 * std::fabs(ref.pulseThreshold);
          ASSERT_TRUE(std::isfinite(out[n]) && std::fabs(out[n]) <= bound) << out[n];
        }
        const U& m = osc.state();
        for (int k = 0; k < 8; ++k) {
          // Equal as phases: a whole number of cycles may leave 0 or -0.
          ASSERT_EQ(m.phase[k], ref.phase[k]) << "voice " << k + 1;
          ASSERT_TRUE(m.phase[k] >= -0.5f && m.phase[k] <= 0.5f) << "voice " << k + 1;
        }
      }
      EXPECT_TRUE(osc.guardsIntact());
    }
  }
}

TEST(UnisonRendering, EveryInnerLoopMatchesThePlainAlgorithmForIncrementsFromZeroToOne) {
  // clang-format off
  const Scenario scenarios[] = {
      {"44100 Hz, default offsets", 44100.0f, {1, 2, 3, 4, 5, 6, 7},
       {{0.5f, 0.5f, 0.5f, 64}, {0.62f, 0.5f, 0.3f, 1}, {0.31f, 0.5f, -0.4f, 200},
        {0.31f, 0.5f, -0.4f, 0}, {0.95f, 0.5f, 0.9f, 77}, {0.0f, 0.5f, 0.0f, 500}}},
      {"48000 Hz, mixed offsets", 48000.0f, {10, 3, 7, 1, 9, 2, 5},
       {{0.9f, -1.0f, -0.3f, 128}, {1.0f, 2.0f, 1.2f, 5}, {0.7f, -2.0f, 0.7f, 333},
        {1.1f, 0.0f, 0.0f, 100}}},
      {"96000.5 Hz, equal offsets", 96000.5f, {1, 1, 1, 1, 1, 1, 1},
       {{0.2f, 0.0f, 0.1f, 1000}, {0.25f, 3.0f, -1.5f, 17}, {0.45f, -3.0f, 1.5f, 250}}},
      {"8000 Hz, near the rate", 8000.0f, {1, 2, 3, 4, 5, 6, 7},
       {{0.9f, 0.5f, 0.5f, 300}, {0.85f, 10.0f, 0.2f, 99}}},
      {"exactly one cycle per sample", 440.0f, {1, 2, 3, 4, 5, 6, 7},
       {{0.5f, 0.0f, 0.5f, 50}}},
  };
  // clang-format on
  for (const Scenario& s : scenarios) expectSameAsReference(s, true);
}

TEST(UnisonRendering, PhasesStayInRangeForIncrementsOutsideZeroToOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // clang-format off
  const Scenario scenarios[] = {
      {"above the sample rate", 44100.0f, {1, 2, 3, 4, 5, 6, 7}, {{1.3f, 0.5f, 0.5f, 300}}},
      {"far above, with a fraction", 44100.0f, {1, 2, 3, 4, 5, 6, 7}, {{3.0f, 0.5f, 0.5f, 300}}},
      {"too high for a float", 44100.0f, {1, 2, 3, 4, 5, 6, 7}, {{40.0f, 0.5f, 0.5f, 100}}},
      {"NaN pitch", 44100.0f, {1, 2, 3, 4, 5, 6, 7},
       {{0.5f, 0.5f, 0.5f, 50}, {nan, 0.5f, 0.5f, 100}, {0.5f, 0.5f, 0.5f, 50}}},
      {"infinite pitch", 44100.0f, {1, 2, 3, 4, 5, 6, 7},
       {{0.5f, 0.5f, 0.5f, 50}, {inf, 0.5f, 0.5f, 100}, {-inf, 0.5f, 0.5f, 50}}},
      {"odd voices detuned below zero", 44100.0f, {1, 2, 3, 4, 5, 6, 7},
       {{0.0f, 100.0f, 0.5f, 300}}},
      {"even voices detuned below zero", 48000.0f, {10, 10, 10, 10, 10, 10, 10},
       {{0.1f, -100.0f, 0.2f, 300}}},
      {"NaN and infinite detune", 44100.0f, {1, 2, 3, 4, 5, 6, 7},
       {{0.5f, nan, 0.5f, 100}, {0.5f, inf, 0.5f, 100}, {0.5f, -inf, 0.5f, 100}}},
      {"sample rate of zero", 0.0f, {1, 2, 3, 4, 5, 6, 7}, {{0.5f, 0.5f, 0.5f, 100}}},
      {"negative sample rate", -44100.0f, {1, 2, 3, 4, 5, 6, 7}, {{0.5f, 0.5f, 0.5f, 100}}},
  };
  // clang-format on
  for (const Scenario& s : scenarios) {
    expectSameAsReference(s, false);
    // The single wrap alone lets these phases run away (or turn NaN).
    bool leaves = false;
    for (int wave : {kSaw, kRamp, kPulse}) {
      ReferenceOscillator plain(s.sampleRate, false);
      for (const Call& c : s.calls) {
        plain.setUp(c.pitch, c.detune, c.pwm, 8, s.offsets);
        for (int n = 0; n < c.samples; ++n) plain.step(wave, 8);
        leaves = leaves || !plain.phasesInRange(8);
      }
    }
    EXPECT_TRUE(leaves) << s.name;
  }
}

TEST(UnisonRendering, AnIncrementOfOneAndAQuarterAdvancesByAQuarterEverySample) {
  // 440 Hz at 352 Hz: 1.25 cycles per sample, heard as a quarter cycle.
  const struct {
    int wave;
    float phases[4];
  } cases[] = {{kSaw, {0.25f, 0.5f, -0.25f, 0.0f}},
               {kRamp, {-0.25f, -0.5f, 0.25f, 0.0f}},
               {kPulse, {0.25f, 0.5f, -0.25f, 0.0f}}};
  for (const auto& c : cases) {
    Oscillator osc(352.0f);
    osc.setWaveform(c.wave);
    osc.setPitch(0.5f);
    osc.open();
    ReferenceOscillator plain(352.0f, false);
    plain.setUp(0.5f, 0.5f, 0.5f, 1, kDefaultOffsets);
    ASSERT_EQ(plain.increment[0], 1.25f);
    bool plainLeft = false;
    for (int n = 0; n < 12; ++n) {
      osc.run(1);
      EXPECT_EQ(osc.state().phase[0], c.phases[n % 4]) << "waveform " << c.wave << " sample " << n;
      plain.step(c.wave, 1);
      plainLeft = plainLeft || !plain.phasesInRange(1);
    }
    EXPECT_TRUE(plainLeft);
  }
}

TEST(UnisonRendering, AVoiceDetunedBelowZeroWrapsUpwards) {
  // Voice 1 stopped; Detune 3125 makes one step exactly 1/32, so voice 3 at
  // step 8 moves by -1/4 cycle per sample.
  const int offsets[7] = {1, 8, 1, 1, 1, 1, 1};
  for (int wave : {kSaw, kPulse}) {
    Oscillator osc(kExactRate);
    osc.setWaveform(wave);
    osc.setVoices(3);
    osc.setPitch(kStopped);
    osc.setDetune(3125.0f);
    osc.setOffsets(offsets);
    osc.open();
    osc.run(1);
    ASSERT_EQ(osc.state().increment[2], -0.25f);
    const float expected[4] = {-0.5f, 0.25f, 0.0f, -0.25f};  // the first -0.25 is done
    for (int n = 0; n < 12; ++n) {
      osc.run(1);
      EXPECT_EQ(osc.state().phase[2], expected[n % 4]) << "waveform " << wave << " sample " << n;
    }
  }
}

TEST(UnisonRendering, TheVoiceSumIsAddedOneByOneInVoiceOrder) {
  // Stopped voices at 0.5, -0.5 and t = 2^-60, the rest at 0: 0.5 + t rounds
  // to 0.5, so the sum is t when t comes after both halves and 0 otherwise.
  // Every order of the three over every three voices tells apart any other
  // order of adding them.
  const float t = std::ldexp(1.0f, -60);
  for (int wave : {kSaw, kRamp}) {
    for (int voices = 3; voices <= 8; ++voices) {
      SCOPED_TRACE(testing::Message() << "waveform " << wave << " voices " << voices);
      Oscillator osc;
      osc.setWaveform(wave);
      osc.setVoices(voices);
      osc.setPitch(kStopped);
      osc.setDetune(0.0f);
      osc.open();
      U& m = osc.record();
      const double a = 0.5 * ReferenceOscillator::mixingFactor(wave, voices);
      for (int i = 0; i < voices; ++i)
        for (int j = i + 1; j < voices; ++j)
          for (int k = j + 1; k < voices; ++k) {
            float values[3] = {-0.5f, t, 0.5f};  // ascending, for next_permutation
            do {
              std::fill(m.phase, m.phase + 8, 0.0f);
              m.phase[i] = values[0];
              m.phase[j] = values[1];
              m.phase[k] = values[2];
              m.previousOutput = 0.0f;
              const float y = osc.run(1)[0];
              const double sum = values[2] == t ? double(t) : 0.0;
              ASSERT_TRUE(sameBits(y, static_cast<float>(sum * a)))
                  << "voices " << i + 1 << ", " << j + 1 << ", " << k + 1 << " at " << values[0]
                  << ", " << values[1] << ", " << values[2] << ": " << y;
            } while (std::next_permutation(values, values + 3));
          }
      // The sum starts from +0: -0 Ramp voices after a -0 output give +0.
      if (wave == kRamp) {
        std::fill(m.phase, m.phase + 8, -0.0f);
        m.previousOutput = -0.0f;
        EXPECT_TRUE(sameBits(osc.run(1)[0], 0.0f));
      }
    }
  }
  // Pulse: as many voices high as low sum to +0, so after a -0 output too.
  for (int voices = 2; voices <= 8; voices += 2) {
    Oscillator osc;
    osc.setWaveform(kPulse);
    osc.setVoices(voices);
    osc.setPitch(kStopped);
    osc.setDetune(0.0f);
    osc.setPwm(0.0f);
    osc.open();
    U& m = osc.record();
    for (int k = 0; k < 8; ++k) m.phase[k] = k % 2 == 0 ? 0.25f : -0.25f;
    m.previousOutput = -0.0f;
    EXPECT_TRUE(sameBits(osc.run(1)[0], 0.0f)) << "voices " << voices;
  }
}

TEST(UnisonRendering, PhasesOutsideTheRangeWhenACallStartsAreBroughtBackLikeTheReference) {
  // No pin leads here (every sample ends in range); written into the record.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float start[8] = {1.75f, -3.25f, nan, inf, 1e30f, -0.75f, 2.5f, -inf};
  for (int wave : {kSaw, kRamp, kPulse}) {
    for (int voices = 1; voices <= 8; ++voices) {
      SCOPED_TRACE(testing::Message() << "waveform " << wave << " voices " << voices);
      Oscillator osc;
      osc.setWaveform(wave);
      osc.setVoices(voices);
      osc.setPitch(0.5f);
      osc.setPwm(0.2f);
      osc.open();
      ReferenceOscillator ref(44100.0f);
      // Each voice in turn starts out of range, the others at their start.
      for (int first = 0; first < 8; ++first) {
        U& m = osc.record();
        for (int k = 0; k < 8; ++k) ref.phase[k] = m.phase[k] = start[(first + k) % 8];
        ref.previousOutput = m.previousOutput;
        // The first call brings the phases back, the second runs in range.
        for (int call = 0; call < 2; ++call) {
          const float* out = osc.run(40);
          ref.setUp(0.5f, 0.5f, 0.2f, voices, kDefaultOffsets);
          for (int n = 0; n < 40; ++n) {
            const float expected = ref.step(wave, voices);
            ASSERT_TRUE(sameBits(out[n], expected))
                << "sample " << n << ": " << out[n] << " != " << expected;
          }
          // Equal as phases (a whole number of cycles may leave 0 or -0);
          // silent voices keep what was written, NaN included.
          for (int k = 0; k < voices; ++k) ASSERT_EQ(m.phase[k], ref.phase[k]) << "voice " << k + 1;
          for (int k = voices; k < 8; ++k)
            ASSERT_TRUE(sameBits(m.phase[k], ref.phase[k])) << "voice " << k + 1;
        }
        EXPECT_TRUE(ref.phasesInRange(voices));
      }
    }
  }
}
