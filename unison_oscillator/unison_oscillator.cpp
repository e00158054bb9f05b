// Talvo Unison Osc: pins, open, pin status, and the control set-up that turns
// Pitch, Detune and Pwm into per-voice phase increments (equations in
// unison_oscillator.h).
#include "unison_oscillator/unison_oscillator.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kVoiceOffsetList =
    "0.01=1,0.02=2,0.03=3,0.04=4,0.05=5,0.06=6,0.07=7,0.08=8,0.09=9,0.1=10";
const char* const kVoiceOffsetNames[unison::kMaxVoices - 1] = {
    "Voice 2 Offset", "Voice 3 Offset", "Voice 4 Offset", "Voice 5 Offset",
    "Voice 6 Offset", "Voice 7 Offset", "Voice 8 Offset"};
// Voice k's default offset step is k - 1.
const char* const kVoiceOffsetDefaults[unison::kMaxVoices - 1] = {"1", "2", "3", "4",
                                                                   "5", "6", "7"};

void describe(PinDescription* desc, void* variable, int32_t direction, int32_t dataType,
              const char* name, const char* defaultText, const char* listText) {
  desc->variable = variable;
  desc->direction = direction;
  desc->dataType = dataType;
  desc->name = name;
  desc->defaultText = defaultText;
  desc->listText = listText;
}

}  // namespace

bool UnisonOscillator::describePin(int32_t index, PinDescription* desc) {
  if (desc == nullptr) return false;
  switch (index) {
    case kPinPitch:
      describe(desc, &pitchIn, PIN_IN, PT_SIGNAL, "Pitch", "0", nullptr);
      return true;
    case kPinDetune:
      describe(desc, &detuneIn, PIN_IN, PT_SIGNAL, "Detune", "5", nullptr);
      return true;
    case kPinPwm:
      describe(desc, &pwmIn, PIN_IN, PT_SIGNAL, "Pwm", "5", nullptr);
      return true;
    case kPinVoices:
      describe(desc, &voiceCount, PIN_IN, PT_LIST, "Voices", "1",
               "1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8");
      return true;
    case kPinWaveform:
      describe(desc, &waveform, PIN_IN, PT_LIST, "Waveform", "1", "Saw=1,Ramp=2,Pulse=3");
      return true;
    case kPinOutput:
      describe(desc, &audioOut, PIN_OUT, PT_SIGNAL, "Output", nullptr, nullptr);
      return true;
    default:
      break;
  }
  // Range test before the subtraction, which could overflow for any index.
  if (index < kPinVoice2Offset || index >= kPinVoice2Offset + unison::kMaxVoices - 1) return false;
  const int32_t offset = index - kPinVoice2Offset;  // 0 for voice 2
  describe(desc, &voiceOffset[offset], PIN_PROPERTY, PT_LIST, kVoiceOffsetNames[offset],
           kVoiceOffsetDefaults[offset], kVoiceOffsetList);
  return true;
}

void UnisonOscillator::open() {
  sampleRate = getSampleRate();
  for (float& p : phase) p = 0.0f;
  previousOutput = 0.0f;
  pulseThreshold = 0.0f;
  incrementsKnown = false;  // the rate may be another one now
  AudioModule::open();
  setProcessFunction<&UnisonOscillator::renderVoices>();
  callHost(AH_QUERY_TEXT, 0, 0, queryText, 0.0f);
}

// Whatever changed, the output keeps streaming; the host hears it again.
void UnisonOscillator::onPinStatus(AudioPin*) {
  const int32_t clock = getSampleClock();
  callHost(AH_SET_PIN_STATUS, kPinOutput, STATUS_STREAMING,
           reinterpret_cast<void*>(static_cast<intptr_t>(clock)), 0.0f);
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
