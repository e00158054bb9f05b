// An output whose level changes only at discrete instants.
//
// After a change the pin writes its new level into exactly one block's worth
// of samples, spread over as many calls as that takes, and then leaves its
// buffer alone: the buffer keeps holding the level, and the host has been told
// of the change with STATUS_ONCE. Between changes it costs nothing per sample.
#pragma once

#include <cstdint>

class BpmClock;

class HeldOutputPin {
 public:
  HeldOutputPin(BpmClock& owner, int32_t pinIndex);

  // Writes the held level into `count` samples from sample `position` of the
  // host's buffer, as long as the current change still has samples to fill.
  // Inline, because between changes it is called on every call for nothing.
  void fill(int32_t position, int32_t count) {
    if (samplesToFill_ > 0 && count > 0) writeHeld(position, count);
  }
  // Changes the level at host sample clock `sampleClock` and announces it;
  // the same level again (exact comparison) changes nothing.
  void setValue(int32_t sampleClock, float newLevel);
  float value() const { return value_; }

  float* buffer = nullptr;  // the pin's variable: the host stores the buffer address here

 private:
  void writeHeld(int32_t position, int32_t count);

  float value_ = 0.0f;
  BpmClock& owner_;
  int32_t pinIndex_;
  int32_t samplesToFill_ = 200;  // a pin that never changes still writes its 0.0 once
};
