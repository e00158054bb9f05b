#include "plughost/play/audio_output.h"

namespace plughost {

void ClockOutput::start() {
  started_ = true;
  start_ = Clock::now();
}

int64_t ClockOutput::framesPlayed() {
  if (!started_) return startAt_;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  return startAt_ + static_cast<int64_t>(seconds * rate_);
}

void ClockOutput::write(const float*, int count) {
  if (!started_) start();
  const int64_t played = framesPlayed();
  if (played > written_) {
    // The frames were due before they were made: the listener heard a gap.
    // The clock starts again from here rather than counting every later block.
    ++underruns_;
    start_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(played - written_) / rate_));
  }
  written_ += count;
}

}  // namespace plughost
