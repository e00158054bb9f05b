// renderVoices, the oscillator's process function: control set-up from the
// first sample of the call, then per sample every voice advanced and shaped,
// and the voices summed and smoothed:
//
//   y[n] = 0.5 G (y[n-1] + s[n])      s = sum of the voice values
//
// (one voice's equations in voice_rendering.h). Each waveform and voice count
// has its own inner loop, all made from the one template renderBody with the
// voices unrolled at compile time; renderVoices picks one per call.
#include <algorithm>

#include "unison_oscillator/unison_oscillator.h"

using unison::MAX_VOICES;
using unison::WAVE_PULSE;
using unison::WAVE_RAMP;
using unison::WAVE_SAW;
using unison::WAVEFORM_COUNT;

template <int Wave, int Voices>
void UnisonOscillator::renderBody(float* out, int32_t count) {
  static_assert(Voices >= 1 && Voices <= MAX_VOICES, "one to eight voices");
  constexpr double scale = 0.5 * static_cast<double>(unison::MIXING_FACTOR[Wave - 1][Voices - 1]);
  // Eight pulse voices are lifted by the threshold after scaling.
  constexpr bool addsThreshold = Wave == WAVE_PULSE && Voices == MAX_VOICES;

  // Local copies keep the voices in registers through the loop.
  float voicePhase[Voices];
  float voiceIncrement[Voices];
  float voiceLevel[Voices];
  std::copy_n(phase, Voices, voicePhase);
  std::copy_n(increment, Voices, voiceIncrement);
  std::copy_n(pulseLevel, Voices, voiceLevel);
  const float threshold = pulseThreshold;
  float previous = previousOutput;

  for (int32_t n = 0; n < count; ++n) {
    const double sum = unison::advanceVoices<Wave>(voicePhase, voiceIncrement, threshold,
                                                   voiceLevel, std::make_index_sequence<Voices>());
    double y = (static_cast<double>(previous) + sum) * scale;
    if constexpr (addsThreshold) y += static_cast<double>(threshold);
    previous = static_cast<float>(y);
    out[n] = previous;
  }

  // Voices above the count are not touched: they resume from here later.
  std::copy_n(voicePhase, Voices, phase);
  if constexpr (Wave == WAVE_PULSE) std::copy_n(voiceLevel, Voices, pulseLevel);
  previousOutput = previous;
}

template <int Wave, std::size_t... VoiceIndex>
constexpr std::array<UnisonOscillator::RenderBody, MAX_VOICES> UnisonOscillator::bodiesFor(
    std::index_sequence<VoiceIndex...>) {
  return {{&UnisonOscillator::renderBody<Wave, static_cast<int>(VoiceIndex) + 1>...}};
}

UnisonOscillator::RenderBody UnisonOscillator::bodyFor(int wave, int voices) {
  static constexpr std::array<RenderBody, MAX_VOICES> bodies[WAVEFORM_COUNT] = {
      bodiesFor<WAVE_SAW>(std::make_index_sequence<MAX_VOICES>()),
      bodiesFor<WAVE_RAMP>(std::make_index_sequence<MAX_VOICES>()),
      bodiesFor<WAVE_PULSE>(std::make_index_sequence<MAX_VOICES>()),
  };
  if (wave < 1 || wave > WAVEFORM_COUNT || voices < 1 || voices > MAX_VOICES) return nullptr;
  return bodies[wave - 1][voices - 1];
}

bool UnisonOscillator::hasSampleAt(int32_t start) {
  return pitchIn != nullptr && detuneIn != nullptr && pwmIn != nullptr && audioOut != nullptr &&
         start >= 0 && start < getBlockSize();
}

void UnisonOscillator::renderVoices(int32_t start, int32_t count) {
  if (!hasSampleAt(start)) return;
  setUpControls(start);
  // No sample beyond the block the host announced.
  count = std::min(count, getBlockSize() - start);
  if (count <= 0) return;
  float* const out = audioOut + start;

  // The list values cannot change within a call, so one inner loop serves
  // the whole call.
  const RenderBody body = bodyFor(waveform, voiceCount);
  if (body == nullptr) {
    // A value the lists do not offer: the output keeps what the buffer holds
    // and the smoothing memory follows it.
    previousOutput = out[count - 1];
    return;
  }
  (this->*body)(out, count);
}
