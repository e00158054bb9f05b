// The voices of one call side by side in the float lanes of a vector
// register, four (SSE) or eight (AVX) to a register, for calls where every
// voice's step can be done exactly in single precision (laneStepIsExact in
// voice_rendering.h). Per sample and lane, with p the phase, i the increment:
//
//   Saw, Pulse  p >= wrapFrom:  p = ((p + wrapStep) - 0.5) + wrapTie   else  p = p + i
//   Ramp        p <= -wrapFrom: p = ((p - wrapStep) + 0.5) - wrapTie   else  p = p - i
//
// where wrapStep + wrapTie is i - 0.5 (unison::laneWrapStep). Every lane's
// step is then float adds that wait on nothing but the phase, instead of a
// double add, a subtraction and a round trip through float. The voice values are widened
// and added in voice order as in the pairs of doubles, so the output is the
// same to the bit.
//
// Plain data and declarations only: the AVX body is compiled for AVX, and no
// inline function of its own may be shared with code that runs without it.
#pragma once

#include <cstdint>

namespace unison {

enum : int { kWaveSaw = 1, kWaveRamp = 2, kWavePulse = 3 };
constexpr int kWaveformCount = 3;
constexpr int kMaxVoices = 8;

// G, by waveform (rows Saw, Ramp, Pulse) and voice count 1 to 8.
constexpr float kMixingFactor[kWaveformCount][kMaxVoices] = {
    {1.0f, 0.9f, 0.8f, 0.7f, 0.65f, 0.6f, 0.55f, 0.55f},
    {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.65f, 0.55f, 0.55f},
    {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.65f, 0.55f, 0.5f},
};

// What a lane body reads and writes. Each array holds all eight voices; a
// body changes only the phases of the voices it sounds.
struct VoiceLanes {
  float* phase;
  const float* increment;
  const float* wrapFrom;  // per voice, unison::wrapFrom(increment)
  const float* wrapStep;  // per voice, unison::laneWrapStep
  const float* wrapTie;
  float pulseThreshold;
  float previousOutput;  // the smoothing memory, carried in and out
};

typedef void (*LaneBody)(VoiceLanes& lanes, float* out, int32_t count);

// The bodies by [halfway][wave - 1][voices - 1]: halfway 0 leaves out the
// wrapTie add, for calls where every sounding voice's wrapTie is 0 (it is
// the third add on the chain each voice's phase waits on); 1 serves every
// call.
typedef LaneBody LaneBodies[2][kWaveformCount][kMaxVoices];
extern const LaneBodies kFourWideBodies;
// Only where vector_support::processorRunsAvx().
extern const LaneBodies kEightWideBodies;

}  // namespace unison
