// Talvo Unison Osc: pins, open, pin status, and the control set-up that turns
// Pitch, Detune and Pwm into per-voice phase increments (equations in
// unison_oscillator.h).
#include "unison_oscillator/unison_oscillator.h"

#include <cmath>
#include <cstring>

#include "framework/pin_table.h"
#include "processor/vector_support.h"

namespace {

const char* const kVoiceOffsetList =
    "0.01=1,0.02=2,0.03=3,0.04=4,0.05=5,0.06=6,0.07=7,0.08=8,0.09=9,0.1=10";
const char* const kVoiceOffsetNames[unison::kMaxVoices - 1] = {
    "Voice 2 Offset", "Voice 3 Offset", "Voice 4 Offset", "Voice 5 Offset",
    "Voice 6 Offset", "Voice 7 Offset", "Voice 8 Offset"};
// Voice k's default offset step is k - 1.
const char* const kVoiceOffsetDefaults[unison::kMaxVoices - 1] = {"1", "2", "3", "4",
                                                                  "5", "6", "7"};

}  // namespace

bool UnisonOscillator::describePin(int32_t index, PinDescription* desc) {
  return describeFromTable(
      index, desc,
      Pin<kPinPitch, PT_SIGNAL>().member(&pitchIn).direction(PIN_IN).name("Pitch").defaultText("0"),
      Pin<kPinDetune, PT_SIGNAL>().member(&detuneIn).direction(PIN_IN).name("Detune").defaultText(
          "5"),
      Pin<kPinPwm, PT_SIGNAL>().member(&pwmIn).direction(PIN_IN).name("Pwm").defaultText("5"),
      Pin<kPinVoices, PT_LIST>()
          .member(&voiceCount)
          .direction(PIN_IN)
          .name("Voices")
          .defaultText("1")
          .listText("1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8"),
      Pin<kPinWaveform, PT_LIST>()
          .member(&waveform)
          .direction(PIN_IN)
          .name("Waveform")
          .defaultText("1")
          .listText("Saw=1,Ramp=2,Pulse=3"),
      PinRun<kPinVoice2Offset, unison::kMaxVoices - 1, PT_LIST>()
          .members(voiceOffset)
          .direction(PIN_PROPERTY)
          .names(kVoiceOffsetNames)
          .defaultTexts(kVoiceOffsetDefaults)
          .listText(kVoiceOffsetList),
      Pin<kPinOutput, PT_SIGNAL>().member(&audioOut).direction(PIN_OUT).name("Output"));
}
static_assert(UnisonOscillator::kPinOutput + 1 == UnisonOscillator::kPinCount,
              "Output is the last pin");

// Nothing here reads a pin or asks the host anything, so it all follows the
// pin table.
void UnisonOscillator::onOpen() {
  sampleRate = getSampleRate();
  for (float& p : phase) p = 0.0f;
  previousOutput = 0.0f;
  pulseThreshold = 0.0f;
  incrementsKnown = false;  // the rate may be another one now
  setProcessFunction<&UnisonOscillator::renderVoices>();
  laneBodies =
      vector_support::processorRunsAvx() ? &unison::kEightWideBodies : &unison::kFourWideBodies;
  queryText(queryTextBuffer);
}

// Whatever changed, the output keeps streaming; the host hears it again.
void UnisonOscillator::onPinStatus(AudioPin*) {
  pin(kPinOutput).sendStatus(getSampleClock(), STATUS_STREAMING);
}

void UnisonOscillator::setUpControls(int32_t start) {
  pulseThreshold = pwmIn[start] * 0.5f;

  IncrementSource now;
  now.pitch = pitchIn[start];
  now.detune = detuneIn[start];
  now.voiceCount = voiceCount;
  std::memcpy(now.voiceOffset, voiceOffset, sizeof now.voiceOffset);
  if (incrementsKnown && std::memcmp(&now, &incrementsFrom, sizeof now) == 0) return;
  workOutIncrements(now);
  incrementsFrom = now;
  incrementsKnown = true;
}

void UnisonOscillator::workOutIncrements(const IncrementSource& from) {
  const float detuneStep = from.detune * 0.00001f;

  // Ten volts per unit, one octave per volt, 440 Hz at five volts.
  const double frequency = 440.0 * std::pow(2.0, 10.0 * static_cast<double>(from.pitch) - 5.0);
  increment[0] = static_cast<float>(frequency / static_cast<double>(sampleRate));

  // Voices above the count keep their increments; they are not sounding.
  if (from.voiceCount < 2 || from.voiceCount > unison::kMaxVoices) return;
  const double first = increment[0];
  for (int k = 2; k <= from.voiceCount; ++k) {
    const double shift = from.voiceOffset[k - 2] * static_cast<double>(detuneStep);
    // Even voices sound above voice 1, odd ones below.
    increment[k - 1] = static_cast<float>(k % 2 == 0 ? first + shift : first - shift);
  }
}
