// The oscillator written out plainly: a loop over the voices inside every
// sample, the waveform chosen by branches, the mixing factors from their own
// table. Each of the plug-in's own inner loops must match it bit for bit.
//
// `fullWrap` false is the algorithm with its single wrap only, which lets a
// phase leave -0.5 .. +0.5 for increments outside 0 .. 1; true takes whole
// cycles off such a phase (IEEE remainder) and restarts a NaN or infinite
// one at 0, which is what the plug-in does.
#pragma once

#include <cmath>
#include <cstdint>

struct ReferenceOscillator {
  explicit ReferenceOscillator(float rate, bool wrapsFully = true)
      : sampleRate(rate), fullWrap(wrapsFully) {}

  float sampleRate;
  bool fullWrap;
  float phase[8] = {};
  float increment[8] = {};
  float pulseThreshold = 0.0f;
  float previousOutput = 0.0f;

  static float mixingFactor(int wave, int voices) {
    static const float saw[8] = {1.0f, 0.9f, 0.8f, 0.7f, 0.65f, 0.6f, 0.55f, 0.55f};
    static const float rampOrPulse[8] = {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.65f, 0.55f, 0.55f};
    if (wave == 3 && voices == 8) return 0.5f;
    return wave == 1 ? saw[voices - 1] : rampOrPulse[voices - 1];
  }

  void setUp(float pitch, float detune, float pwm, int voices, const int16_t offsets[7]) {
    const float step = detune * 0.00001f;
    pulseThreshold = pwm * 0.5f;
    const double hz = 440.0 * std::pow(2.0, 10.0 * pitch - 5.0);
    increment[0] = static_cast<float>(hz / sampleRate);
    if (voices < 2 || voices > 8) return;
    for (int k = 2; k <= voices; ++k) {
      const double sign = k % 2 == 0 ? 1.0 : -1.0;
      increment[k - 1] = static_cast<float>(increment[0] + sign * offsets[k - 2] * double(step));
    }
  }

  double wrapped(double x) const {
    if (!fullWrap || (x >= -0.5 && x <= 0.5)) return x;
    if (!std::isfinite(x)) return 0.0;
    return std::remainder(x, 1.0);
  }

  // One output sample for list values in their lists.
  float step(int wave, int voices) {
    double sum = 0.0;
    for (int k = 0; k < voices; ++k) {
      double x;
      if (wave == 2) {
        x = double(phase[k]) - increment[k];
        if (x < -0.5) x += 1.0;
      } else {
        x = double(phase[k]) + increment[k];
        if (x > 0.5) x -= 1.0;
      }
      phase[k] = static_cast<float>(wrapped(x));
      if (wave == 3) sum += phase[k] >= pulseThreshold ? 0.5 : -0.5;
      else sum += phase[k];
    }
    double y = (previousOutput + sum) * 0.5 * mixingFactor(wave, voices);
    if (wave == 3 && voices == 8) y += pulseThreshold;
    previousOutput = static_cast<float>(y);
    return previousOutput;
  }

  bool phasesInRange(int voices) const {
    for (int k = 0; k < voices; ++k)
      if (!(phase[k] >= -0.5f && phase[k] <= 0.5f)) return false;
    return true;
  }
};
