// A non-finite input spoils at most the call it arrives in: from the first
// call after it the output is finite again, and exactly what the plain
// algorithm gives from a smoothing memory restarted at 0 and the phases where
// they stand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/unison_oscillator/oscillator_under_test.h"
#include "tests/unison_oscillator/reference_oscillator.h"

using U = UnisonOscillator;

namespace {

const int kSaw = 1, kRamp = 2, kPulse = 3;
const int16_t kDefaultOffsets[7] = {1, 2, 3, 4, 5, 6, 7};
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

const float kPitch = 0.55f, kDetune = 0.7f, kPwm = 0.3f;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The reference, started from the oscillator's phases and from its smoothing
// memory, or from 0 where that memory is not finite; then `calls` calls of
// `samples` samples with the steady inputs, each matched bit for bit.
void expectRecoveredLikeTheReference(Oscillator& osc, int wave, int voices, int calls,
                                     int samples) {
  const U& m = osc.state();
  ReferenceOscillator ref(44100.0f);
  for (int k = 0; k < 8; ++k) ref.phase[k] = m.phase[k];
  ref.previousOutput = std::isfinite(m.previousOutput) ? m.previousOutput : 0.0f;
  for (int call = 0; call < calls; ++call) {
    const float* out = osc.run(samples);
    ref.setUp(kPitch, kDetune, kPwm, voices, kDefaultOffsets);
    for (int n = 0; n < samples; ++n) {
      const float expected = ref.step(wave, voices);
      ASSERT_TRUE(std::isfinite(out[n]))
          << "call " << call + 1 << " after, sample " << n << ": " << out[n];
      ASSERT_TRUE(sameBits(out[n], expected))
          << "call " << call + 1 << " after, sample " << n << ": " << out[n] << " != " << expected;
    }
  }
}

void setSteadyInputs(Oscillator& osc) {
  osc.setPitch(kPitch);
  osc.setDetune(kDetune);
  osc.setPwm(kPwm);
}

}  // namespace

TEST(UnisonNonFiniteInputs, ANonFiniteControlForOneCallSpoilsNoLaterCall) {
  const struct {
    const char* name;
    int pin;
  } pins[] = {{"Pitch", U::kPinPitch}, {"Detune", U::kPinDetune}, {"Pwm", U::kPinPwm}};
  for (int wave : {kSaw, kRamp, kPulse}) {
    for (int voices : {1, 8}) {
      for (const auto& pin : pins) {
        for (float bad : {kNaN, kInf, -kInf}) {
          SCOPED_TRACE(testing::Message() << "waveform " << wave << ", voices " << voices << ", "
                                          << pin.name << " = " << bad);
          Oscillator osc;
          osc.setWaveform(wave);
          osc.setVoices(voices);
          setSteadyInputs(osc);
          osc.open();
          osc.run(256);
          osc.setSignal(pin.pin, bad);
          osc.run(256);  // whatever this call gives is its own affair
          setSteadyInputs(osc);
          expectRecoveredLikeTheReference(osc, wave, voices, 3, 256);
          EXPECT_TRUE(osc.guardsIntact());
        }
      }
    }
  }
}

TEST(UnisonNonFiniteInputs, EightPulseVoicesRecoverFromANaNPwmInTheNextCallWhateverItsSize) {
  // The case that stayed NaN for good: the threshold is added into the
  // smoothing memory. A call of one sample, and one of none, recover too.
  for (int after : {1, 0, 37}) {
    SCOPED_TRACE(testing::Message() << "first call after of " << after << " samples");
    Oscillator osc(48000.0f, 256);
    osc.setWaveform(kPulse);
    osc.setVoices(8);
    setSteadyInputs(osc);
    osc.open();
    osc.run(256);
    osc.setPwm(kNaN);
    const float* poisoned = osc.run(256);
    EXPECT_TRUE(std::isnan(poisoned[255]));
    EXPECT_TRUE(std::isnan(osc.state().previousOutput));
    osc.setPwm(kPwm);
    osc.run(after);
    const std::vector<float> out = osc.render(512, 256);
    for (size_t n = 0; n < out.size(); ++n) ASSERT_TRUE(std::isfinite(out[n])) << n;
  }
}

TEST(UnisonNonFiniteInputs, AVoiceCountOutsideTheListOverANaNFilledBufferSpoilsNoLaterCall) {
  const struct { int voices, wave; } outside[] = {{9, kSaw}, {0, kPulse}, {1, 0}, {8, 4}};
  for (int wave : {kSaw, kRamp, kPulse}) {
    for (int voices : {1, 8}) {
      for (const auto& bad : outside) {
        for (float fill : {kNaN, kInf, -kInf}) {
          SCOPED_TRACE(testing::Message()
                       << "waveform " << wave << ", voices " << voices << ", then voices "
                       << bad.voices << " waveform " << bad.wave << " over " << fill);
          Oscillator osc;
          osc.setWaveform(wave);
          osc.setVoices(voices);
          setSteadyInputs(osc);
          osc.open();
          osc.run(100);
          osc.setVoices(bad.voices);
          osc.setWaveform(bad.wave);
          float* out = osc.output();
          for (int k = 0; k < osc.inst.bufferCapacity(); ++k) out[k] = fill;
          osc.run(100);
          // The pass-through is unchanged: the memory follows the buffer.
          EXPECT_TRUE(sameBits(osc.state().previousOutput, fill));
          osc.setVoices(voices);
          osc.setWaveform(wave);
          expectRecoveredLikeTheReference(osc, wave, voices, 3, 100);
        }
      }
    }
  }
}

TEST(UnisonNonFiniteInputs, FiniteSmoothingMemoryIsKeptToTheBit) {
  // Huge but finite memory, and the smallest ones: nothing restarts.
  const float kept[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::denorm_min(), -0.0f, 1e30f};
  for (int wave : {kSaw, kRamp, kPulse}) {
    for (int voices : {1, 8}) {
      for (float memory : kept) {
        SCOPED_TRACE(testing::Message()
                     << "waveform " << wave << ", voices " << voices << ", memory " << memory);
        Oscillator osc;
        osc.setWaveform(wave);
        osc.setVoices(voices);
        setSteadyInputs(osc);
        osc.open();
        osc.run(50);
        osc.record().previousOutput = memory;
        ReferenceOscillator ref(44100.0f);
        for (int k = 0; k < 8; ++k) ref.phase[k] = osc.state().phase[k];
        ref.previousOutput = memory;
        const float* out = osc.run(20);
        ref.setUp(kPitch, kDetune, kPwm, voices, kDefaultOffsets);
        for (int n = 0; n < 20; ++n) {
          const float expected = ref.step(wave, voices);
          ASSERT_TRUE(sameBits(out[n], expected))
              << "sample " << n << ": " << out[n] << " != " << expected;
        }
      }
    }
  }
}
