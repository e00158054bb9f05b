/*
 * Works through a budget of samples: a change of level refills it to one block, and writeHeld
 * draws it down call by call.
 */
#include "tempo_clock/held_output_pin.h"

#include <algorithm>

#include "tempo_clock/bpm_clock.h"

HeldOutputPin::HeldOutputPin(BpmClock& owner, int32_t pinIndex)
    : owner_(owner), pinIndex_(pinIndex) {}

void HeldOutputPin::writeHeld(int32_t position, int32_t count) {
  const int32_t k = std::min(count, samplesToFill_);
  // Without a buffer the budget is still used up, as if written.
  if (buffer != nullptr) std::fill(buffer + position, buffer + position + k, value_);
  samplesToFill_ -= k;
}

void HeldOutputPin::setValue(int32_t sampleClock, float newLevel) {
  if (newLevel == value_) return;  // a NaN never compares equal, so it counts as a change
  samplesToFill_ = owner_.getBlockSize();
  value_ = newLevel;
  owner_.pin(pinIndex_).sendStatus(sampleClock, STATUS_ONCE);
}
