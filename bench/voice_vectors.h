// Prototype of the oscillator's 24 bodies with the voices side by side in
// vector registers, two voices per SSE2 register of doubles, so that one
// instruction advances, wraps and shapes two voices and no step branches:
//
//   x = phase + increment (Ramp: - increment)       two voices at once
//   wrap by a compare mask instead of a branch       same result, bit for bit
//   phase = x rounded to float, widened again        as the module stores it
//   pulse value from a compare mask                  +0.5 or -0.5
//   sum = (((0 + v1) + v2) + ...) + vN               in voice order, double
//   y = (previous + sum) x 0.5 G                      as the module does
//
// A call whose increments lie outside 0 .. 1, or whose phases lie outside
// -0.5 .. +0.5, could need the module's whole-cycle fold; such a call goes
// to the scalar body instead, so the results equal the module's in every
// case. Measured here so that the oscillator's owner can take it over.
#pragma once

#include <cstdint>

namespace voice_vectors {

// The members of the module's record that a body reads and writes.
struct VoiceState {
  float phase[8] = {};
  float increment[8] = {};
  float pulseLevel[8] = {};
  float pulseThreshold = 0.0f;
  float previousOutput = 0.0f;
};

typedef void (*Body)(VoiceState& state, float* out, int32_t count);

// Waveform 1 to 3 (Saw, Ramp, Pulse), voices 1 to 8.
Body vectorBody(int wave, int voices);
// The scalar body, from the module's own per-voice steps.
Body scalarBody(int wave, int voices);

}  // namespace voice_vectors
