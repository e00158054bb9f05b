// Talvo Unison Osc: up to eight copies (voices) of a saw, ramp or pulse wave,
// each detuned from voice 1 by its own offset step, summed and smoothed.
//
// Control set-up, once per process call, from the first sample of the call
// (p = Pitch, d = Detune, w = Pwm; voices counted from 1); the increments are
// worked out again only when p, d, the voice count or an offset step differs
// from the call before, since 2^x costs more than a short call's samples:
//   frequency         = 440 Hz x 2^(10 p - 5)        0.5 is 440 Hz, +0.1 one octave up
//   increment, voice 1 = frequency / sampleRate      cycles per sample
//   increment, voice k = increment of voice 1 + s(k) x offset(k) x d x 0.00001
//                        s(k) = +1 for even k, -1 for odd k
//   pulseThreshold    = 0.5 x w
// The per-sample voice work and the smoothing are in voice_rendering.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "framework/audio_module.h"
#include "unison_oscillator/voice_rendering.h"

class UnisonOscillator : public AudioModule {
 public:
  using AudioModule::AudioModule;

  // Pin numbers, in description order.
  enum : int32_t {
    kPinPitch = 0,
    kPinDetune = 1,
    kPinPwm = 2,
    kPinVoices = 3,
    kPinWaveform = 4,
    kPinVoice2Offset = 5,  // up to kPinVoice2Offset + 6 for voice 8
    kPinOutput = 12,
    kPinCount = 13,
  };

  void onPinStatus(AudioPin* pin) override;
  void onOpen() override;
  bool describePin(int32_t index, PinDescription* desc) override;

  // The process function.
  void renderVoices(int32_t start, int32_t count);

  // The module's record. The framework and the host write the pin members;
  // everything else is the oscillator's own state.
  float* pitchIn = nullptr;
  float* detuneIn = nullptr;
  float* pwmIn = nullptr;
  float* audioOut = nullptr;
  float phase[unison::kMaxVoices] = {};              // cycles, within -0.5 .. +0.5
  float increment[unison::kMaxVoices] = {};          // cycles per sample
  float pulseLevel[unison::kMaxVoices] = {};         // +0.5 or -0.5, from the latest sample
  int16_t voiceCount = 0;                            // Voices list value, 1 .. 8
  int16_t waveform = 0;                              // Waveform list value: 1 Saw, 2 Ramp, 3 Pulse
  int16_t voiceOffset[unison::kMaxVoices - 1] = {};  // offset steps of voices 2 to 8
  float pulseThreshold = 0.0f;
  float sampleRate = 0.0f;  // copied at open; later rate changes wait for the next open
  float previousOutput = 0.0f;

 private:
  // What the increments depend on besides the sample rate, as the set-up last
  // read it; compared bit for bit, so a NaN that stays the same counts as
  // unchanged and -0 differs from +0 (both give the same increments anyway).
  struct IncrementSource {
    float pitch;
    float detune;
    int16_t voiceCount;
    int16_t voiceOffset[unison::kMaxVoices - 1];
  };
  static_assert(sizeof(IncrementSource) == 24, "no padding: compared as bytes");
  IncrementSource incrementsFrom{};
  bool incrementsKnown = false;  // false until the first set-up after open

  // Per voice, the phase from which the single wrap happens (unison::wrapFrom),
  // the lanes' split of increment - 0.5 (unison::laneWrapStep), the increment
  // they were worked out for, whether they have been (bit k) and whether the
  // lanes step that voice exactly (bit k, unison::laneStepIsExact).
  float wrapPhase[unison::kMaxVoices] = {};
  float wrapStep[unison::kMaxVoices] = {};
  float wrapTie[unison::kMaxVoices] = {};
  float wrapPhaseFor[unison::kMaxVoices] = {};
  uint32_t wrapPhaseKnown = 0;
  uint32_t laneStepExact = 0;
  uint32_t laneHalfway = 0;  // bit k: voice k's wrapTie is not 0
  void updateWrapPhases(int voices);

  // The lane bodies of the widest vectors the processor runs, chosen at open.
  const unison::LaneBodies* laneBodies = &unison::kFourWideBodies;

  // One inner loop per waveform and voice count, all made from renderBody.
  typedef void (UnisonOscillator::*RenderBody)(float* out, int32_t count);
  template <int Wave, int Voices>
  void renderBody(float* out, int32_t count);
  // renderBody's sample loop in float lanes, where every voice steps exactly.
  template <int Wave, int Voices>
  void renderLanes(float* out, int32_t count);
  // renderBody's sample loop, with or without taking whole cycles off.
  template <int Wave, int Voices, bool Folds>
  void renderSamples(float* out, int32_t count);
  template <int Wave, std::size_t... VoiceIndex>
  static constexpr std::array<RenderBody, unison::kMaxVoices> bodiesFor(
      std::index_sequence<VoiceIndex...>);
  static RenderBody bodyFor(int wave, int voices);

  void setUpControls(int32_t start);
  void workOutIncrements(const IncrementSource& from);
  // The block the host announced holds a sample at `start` in every buffer.
  bool hasSampleAt(int32_t start);

  // Given to the host with the text query at open; never read.
  char queryTextBuffer[QUERY_TEXT_ROOM] = {};
};
