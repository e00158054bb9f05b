// The control set-up: Pitch, Detune, Pwm and the voice offsets turned into
// phase increments and the pulse threshold, once per process call.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/unison_oscillator/oscillator_under_test.h"
#include "tests/unison_oscillator/reference_oscillator.h"

using U = UnisonOscillator;

namespace {

// The fractional 11025.5 would expose a rate rounded to a whole number: the pitch would be off by
// about 45 parts in a million, far over the tolerance of one.
const float kSampleRates[] = {44100.0f, 48000.0f, 22050.0f, 96000.0f, 11025.5f};
// Element k - 2 is the step count of voice k. The reference gets these wherever a test leaves the
// offset pins alone, so they must match the pins' defaults.
const int16_t kDefaultOffsets[7] = {1, 2, 3, 4, 5, 6, 7};

// Spacing of floats at x: the rounding step of a stored increment.
double ulpOf(float x) { return std::nextafter(x, INFINITY) - x; }

}  // namespace

// The expected values follow 440 * 2^(10 * pitch - 5). A pitch of 0.6 is 6 volts, one octave up,
// so 880 Hz; 0.0 is five octaves down, 440 / 32 = 13.75 Hz.
TEST(UnisonControls, PitchIsTenVoltsPerUnitOneOctavePerVolt440HzAtFiveVolts) {
  const struct {
    float pitch;
    double hz;
  } cases[] = {{0.5f, 440.0}, {0.6f, 880.0}, {0.4f, 220.0}, {0.0f, 13.75}, {1.0f, 14080.0}};
  for (float rate : kSampleRates) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << " pitch " << c.pitch);
      Oscillator osc(rate);
      osc.setPitch(c.pitch);
      osc.open();
      osc.run(1);
      // An increment is in cycles per sample, so multiplying by the rate gives Hz. The tolerance
      // is relative because single-precision rounding grows with the value.
      EXPECT_NEAR(osc.state().increment[0] * double(rate), c.hz, c.hz * 1e-6);
    }
  }
  Oscillator osc;
  osc.setPitch(0.5f);
  osc.open();
  osc.run(1);
  // Exact equality can be asked for here because 0.5 has no rounding error in binary and lands on
  // the 440 Hz reference itself, which leaves only the final rounding to float.
  EXPECT_EQ(osc.state().increment[0], static_cast<float>(440.0 / 44100.0));  // about 0.009977
}

TEST(UnisonControls, ASawMakesAsManyCyclesPerSecondAsThePitchAsks) {
  // Upward zero crossings of one smoothed saw voice, one per cycle.
  for (const auto& c : {std::pair<float, int>{0.4f, 220}, {0.5f, 440}, {0.6f, 880}}) {
    Oscillator osc;
    osc.setPitch(c.first);
    osc.open();
    const std::vector<float> second = osc.render(44100, 1024);
    int cycles = 0;
    // Strictly below zero, then zero or above: a sample of exactly 0.0 ends one crossing and
    // cannot start another, so no cycle counts twice.
    for (size_t n = 1; n < second.size(); ++n)
      if (second[n - 1] < 0.0f && second[n] >= 0.0f) ++cycles;
    // One cycle of slack covers a crossing that falls at either end of the second.
    EXPECT_NEAR(cycles, c.second, 1) << "pitch " << c.first;
  }
}

TEST(UnisonControls, DetuneShiftsEachVoiceByItsStepsAlternatelyUpAndDown) {
  // 44100 Hz and a Detune of 0.5: one step is 0.2205 Hz, the same at every pitch.
  for (float pitch : {0.2f, 0.5f, 0.8f}) {
    for (float detune : {0.5f, -0.5f}) {
      SCOPED_TRACE(testing::Message() << "pitch " << pitch << " detune " << detune);
      Oscillator osc;
      osc.setVoices(8);
      osc.setPitch(pitch);
      osc.setDetune(detune);
      osc.open();
      osc.run(1);
      const U& m = osc.state();
      // Both increments are rounded floats, so their difference can miss the ideal by about one
      // rounding step. At pitch 0.8 (3520 Hz) that step is about 7.5e-9, or 0.00033 Hz, well below
      // the 0.2205 Hz being measured.
      const double tolerance = ulpOf(m.increment[0]) * 44100.0;
      for (int k = 2; k <= 8; ++k) {
        const double sign = k % 2 == 0 ? 1.0 : -1.0;
        // With the default offsets voice k moves k - 1 steps, even voices up and odd ones down.
        // The last factor is -1 for the negative detune, which swaps the directions.
        const double expected = sign * (k - 1) * 0.2205 * (detune / 0.5);
        EXPECT_NEAR((m.increment[k - 1] - double(m.increment[0])) * 44100.0, expected, tolerance)
            << "voice " << k;
      }
      // The same results as plain numbers, independent of the formula above: voice 8 is 7 * 0.2205
      // up, voice 7 is 6 * 0.2205 down.
      if (detune > 0) {
        EXPECT_NEAR((m.increment[7] - double(m.increment[0])) * 44100.0, 1.5435, tolerance);
        EXPECT_NEAR((m.increment[6] - double(m.increment[0])) * 44100.0, -1.323, tolerance);
      }
    }
  }
}

TEST(UnisonControls, DetuneOfOneMovesVoiceTwoUpOneHundredThousandthAndVoiceThreeDownTwo) {
  Oscillator osc;
  osc.setVoices(3);
  osc.setPitch(0.5f);
  osc.setDetune(1.0f);
  osc.open();
  osc.run(1);
  const U& m = osc.state();
  const double step = 0.00001f;  // the single-precision constant
  // The sum is formed in double and rounded once to float. Adding in single precision could differ
  // in the last bit and fail this exact comparison.
  EXPECT_EQ(m.increment[1], static_cast<float>(double(m.increment[0]) + step));
  EXPECT_EQ(m.increment[2], static_cast<float>(double(m.increment[0]) - 2.0 * step));
  EXPECT_NEAR(m.increment[1] - double(m.increment[0]), 0.00001, ulpOf(m.increment[0]));
  EXPECT_NEAR(m.increment[2] - double(m.increment[0]), -0.00002, ulpOf(m.increment[0]));
}

TEST(UnisonControls, OffsetPinsChooseEachVoicesSteps) {
  const int offsets[7] = {10, 1, 4, 7, 2, 9, 5};
  Oscillator osc(48000.0f);
  osc.setVoices(8);
  osc.setPitch(0.45f);
  osc.setDetune(0.8f);
  osc.setOffsets(offsets);
  osc.open();
  osc.run(1);
  const U& m = osc.state();
  // The product is taken in single precision and only then widened. Computing it in double would
  // give a slightly different step, and the exact comparisons below depend on it.
  const double step = 0.8f * 0.00001f;
  for (int k = 2; k <= 8; ++k) {
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    // Voice 2 takes offsets[0], ten steps up; voice 5 takes offsets[3], seven steps down.
    EXPECT_EQ(m.increment[k - 1],
              static_cast<float>(double(m.increment[0]) + sign * offsets[k - 2] * step))
        << "voice " << k;
  }
}

TEST(UnisonControls, WithDetuneZeroAllVoicesShareVoiceOnesIncrement) {
  Oscillator osc;
  osc.setVoices(8);
  osc.setPitch(0.73f);
  osc.setDetune(0.0f);
  osc.open();
  osc.run(1);
  for (int k = 1; k < 8; ++k) EXPECT_EQ(osc.state().increment[k], osc.state().increment[0]);
}

TEST(UnisonControls, VoicesAboveTheCountKeepTheirIncrements) {
  Oscillator osc;
  osc.setVoices(8);
  osc.setPitch(0.5f);
  osc.open();
  osc.run(8);
  // A reference to the live state, so later checks through m see the newest increments; the old
  // ones have to be copied out.
  const U& m = osc.state();
  float before[8];
  std::copy(m.increment, m.increment + 8, before);

  osc.setVoices(3);
  osc.setPitch(0.6f);
  osc.setDetune(0.9f);
  osc.run(8);
  ReferenceOscillator ref(44100.0f);
  ref.setUp(0.6f, 0.9f, 0.5f, 3, kDefaultOffsets);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(m.increment[k], ref.increment[k]) << "voice " << k + 1;
  for (int k = 3; k < 8; ++k) EXPECT_EQ(m.increment[k], before[k]) << "voice " << k + 1;

  // A count the list does not offer sets voice 1 only.
  std::copy(m.increment, m.increment + 8, before);
  for (int count : {0, 9, -2}) {
    osc.setVoices(count);
    osc.setPitch(0.2f);
    osc.run(8);
    // Detune is still 0.9 from the earlier step, but with one voice only the new pitch matters.
    ref.setUp(0.2f, 0.9f, 0.5f, 1, kDefaultOffsets);
    EXPECT_EQ(m.increment[0], ref.increment[0]) << "count " << count;
    for (int k = 1; k < 8; ++k) EXPECT_EQ(m.increment[k], before[k]) << "count " << count;
  }
}

TEST(UnisonControls, WithOneVoiceDetuneAndOffsetsHaveNoEffect) {
  const int offsets[7] = {10, 10, 10, 10, 10, 10, 10};
  Oscillator plain, detuned;
  for (Oscillator* osc : {&plain, &detuned}) {
    osc->setPitch(0.63f);
    osc->setWaveform(3);
    osc->setPwm(0.2f);
  }
  detuned.setDetune(-4.0f);
  detuned.setOffsets(offsets);
  plain.open();
  detuned.open();
  EXPECT_EQ(plain.render(3000, 256), detuned.render(3000, 256));
  // Voices 2 to 8 were never counted in, so their increments are still zero despite the large
  // detune and offsets.
  for (int k = 1; k < 8; ++k) EXPECT_EQ(detuned.state().increment[k], 0.0f);
}

TEST(UnisonControls, InputsAreReadAtTheFirstSampleOfACallOnly) {
  Oscillator changing, steady;
  for (Oscillator* osc : {&changing, &steady}) {
    osc->setVoices(4);
    osc->setWaveform(3);
    osc->setPitch(0.5f);
    osc->setDetune(0.5f);
    osc->setPwm(0.5f);
    osc->open();
  }
  // Everywhere but at the call's first sample the inputs ask for something else.
  for (int pin : {U::kPinPitch, U::kPinDetune, U::kPinPwm}) {
    float* in = changing.input(pin);
    // Sample 5 keeps the original settings because the call below starts there; samples 6 to 44
    // lie inside that call and must be ignored.
    for (int k = 0; k < changing.inst.bufferCapacity(); ++k)
      if (k != 5) in[k] = 0.9f;
  }
  changing.inst.process(5, 40);
  steady.inst.process(5, 40);
  for (int n = 5; n < 45; ++n) EXPECT_EQ(changing.output()[n], steady.output()[n]) << n;
  EXPECT_EQ(changing.state().increment[0], static_cast<float>(440.0 / 44100.0));
  EXPECT_EQ(changing.state().pulseThreshold, 0.25f);

  // The next call reads its own first sample.
  changing.inst.process(6, 1);
  // Sample 6 holds 0.9 on all three pins, hence the three equal arguments.
  ReferenceOscillator ref(44100.0f);
  ref.setUp(0.9f, 0.9f, 0.9f, 4, kDefaultOffsets);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(changing.state().increment[k], ref.increment[k]);
  // The threshold is half of Pwm. Halving a float is exact, so 0.9f gives precisely 0.45f and no
  // tolerance is needed.
  EXPECT_EQ(changing.state().pulseThreshold, 0.45f);
}

TEST(UnisonControls, ASampleRateSetAfterOpenWaitsForTheNextOpen) {
  Oscillator osc(44100.0f);
  osc.setPitch(0.5f);
  osc.open();
  osc.inst.setSampleRate(48000.0f);
  const float* out = osc.run(16);
  const float at44100 = static_cast<float>(440.0 / 44100.0);
  EXPECT_EQ(osc.state().increment[0], at44100);
  // The first output is half an increment, so the sound as well as the stored field shows which
  // rate is in use.
  EXPECT_EQ(out[0], static_cast<float>(0.5 * at44100));
  EXPECT_EQ(osc.state().sampleRate, 44100.0f);

  osc.open();
  out = osc.run(16);
  const float at48000 = static_cast<float>(440.0 / 48000.0);
  EXPECT_EQ(osc.state().increment[0], at48000);
  // This again depends on the increment alone, so the second open must also have started the
  // oscillator afresh after the 16 samples already run.
  EXPECT_EQ(out[0], static_cast<float>(0.5 * at48000));
}

TEST(UnisonControls, ACallOfNoSamplesWritesNothingButStillSetsUpTheControls) {
  Oscillator osc;
  osc.setVoices(8);
  osc.setWaveform(3);
  osc.open();
  osc.run(100);
  const U& m = osc.state();
  float phases[8];
  std::copy(m.phase, m.phase + 8, phases);
  const float previous = m.previousOutput;

  float* out = osc.output();
  const int capacity = osc.inst.bufferCapacity();
  // The whole capacity is filled, not just the area near sample 10, so a stray write anywhere in
  // the buffer shows.
  for (int k = 0; k < capacity; ++k) out[k] = 7.0f;
  osc.setPitch(0.8f);
  osc.setDetune(-1.0f);
  osc.setPwm(0.3f);
  // The other pitch samples hold 0.8, so an expected pitch of 0.25 proves that the read happens at
  // the call's start and not at sample 0.
  osc.input(U::kPinPitch)[10] = 0.25f;  // read by the call that starts at 10
  osc.inst.process(10, 0);

  for (int k = 0; k < capacity; ++k) ASSERT_EQ(out[k], 7.0f) << k;
  ReferenceOscillator ref(44100.0f);
  ref.setUp(0.25f, -1.0f, 0.3f, 8, kDefaultOffsets);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(m.increment[k], ref.increment[k]) << "voice " << k + 1;
    EXPECT_EQ(m.phase[k], phases[k]);
  }
  EXPECT_EQ(m.pulseThreshold, 0.15f);
  // The smoothing carries this value into the next call, so an empty call that altered it would
  // put a step in the sound.
  EXPECT_EQ(m.previousOutput, previous);
  EXPECT_TRUE(osc.guardsIntact());
}

// A call that starts where the block ends has no first sample to read its
// controls from: the element there lies past Pitch, Detune and Pwm. The
// controls stay as the last call set them up.
TEST(UnisonControls, ACallAtTheEndOfTheBlockReadsNoControlPastTheBuffers) {
  Oscillator osc;
  osc.setVoices(8);
  osc.setWaveform(3);
  osc.setPitch(0.8f);
  osc.setDetune(-1.0f);
  osc.setPwm(0.3f);
  osc.open();
  osc.run(100);
  const U& m = osc.state();
  float increments[8];
  std::copy(m.increment, m.increment + 8, increments);
  // Fixes the starting point, half of 0.3, without which the unchanged check after the empty call
  // would mean little.
  ASSERT_EQ(m.pulseThreshold, 0.15f);

  const int end = osc.inst.bufferCapacity();
  // Only when the capacity equals the block size is `end` the first element past the inputs, which
  // is the case under test.
  ASSERT_EQ(end, osc.inst.blockSize());
  osc.inst.process(end, 0);  // the element at `end` is the guard zone's

  EXPECT_EQ(m.pulseThreshold, 0.15f);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(m.increment[k], increments[k]) << "voice " << k + 1;
  EXPECT_TRUE(osc.guardsIntact());
  // And the next call still sounds as before.
  const float* out = osc.run(64);
  for (int k = 0; k < 64; ++k) ASSERT_TRUE(std::isfinite(out[k])) << k;
}

// The increments are worked out again only when what they depend on changes;
// each input alone must still reach them, and a value that comes back must
// give back its increments.
TEST(UnisonControls, EachInputOfTheIncrementsAloneReachesThemOnTheNextCall) {
  struct Controls {
    const char* change;
    float pitch, detune;
    int voices;
    int16_t offsets[7];
  };
  // Each row differs from the one before in the single input it names, so a failure points at the
  // input whose change went unnoticed. Offset index 3 belongs to voice 5.
  const Controls steps[] = {
      {"start", 0.5f, 2.0f, 8, {1, 2, 3, 4, 5, 6, 7}},
      {"pitch", 0.437f, 2.0f, 8, {1, 2, 3, 4, 5, 6, 7}},
      {"detune", 0.437f, -3.5f, 8, {1, 2, 3, 4, 5, 6, 7}},
      {"voice 5 offset", 0.437f, -3.5f, 8, {1, 2, 3, 10, 5, 6, 7}},
      {"voice count", 0.437f, -3.5f, 4, {1, 2, 3, 10, 5, 6, 7}},
      {"voice count back", 0.437f, -3.5f, 8, {1, 2, 3, 10, 5, 6, 7}},
      {"pitch back", 0.5f, -3.5f, 8, {1, 2, 3, 10, 5, 6, 7}},
      {"nothing", 0.5f, -3.5f, 8, {1, 2, 3, 10, 5, 6, 7}},
  };
  Oscillator osc;
  osc.setVoices(8);
  osc.open();
  // Kept across all the steps on purpose: in the four-voice row the reference, like the module,
  // must still hold the earlier increments of voices 5 to 8.
  ReferenceOscillator ref(44100.0f);
  for (const Controls& c : steps) {
    osc.setPitch(c.pitch);
    osc.setDetune(c.detune);
    osc.setVoices(c.voices);
    int offsets[7];
    std::copy(c.offsets, c.offsets + 7, offsets);
    osc.setOffsets(offsets);
    osc.run(3);
    ref.setUp(c.pitch, c.detune, 0.5f, c.voices, c.offsets);
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(osc.state().increment[k], ref.increment[k]) << c.change << ", voice " << k + 1;
  }
}
