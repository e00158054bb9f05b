// Where play's sound goes: the system's sound output (SDL's in the native
// build, the waveOut device of Windows, or wine's, in the windows build),
// or no device at all, where the steady clock keeps the pace.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace plughost {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Frames the device has played since the first write (the silence of an
  // underrun included); without a device, the frames the clock has passed.
  virtual int64_t framesPlayed() = 0;
  // The next `count` frames, channels interleaved. The caller keeps no more
  // than the latency ahead of framesPlayed().
  virtual void write(const float* frames, int count) = 0;
  // Times the device found nothing to play.
  virtual int64_t underruns() const = 0;
  // What plays the sound, for the messages: "SDL audio (pulseaudio)".
  virtual std::string name() const = 0;
};

// The system's sound output for `channels` channels, or null with the
// reason in `whyNot` (no device, or it refused the format).
std::unique_ptr<AudioOutput> openSoundOutput(int sampleRate, int channels, int blockFrames,
                                             int latencyFrames, std::string& whyNot);

// No device: frames pass with the steady clock, counted from `startAt`
// frames at the moment of the first write. Taking over from a device that
// has `written` frames out already (more than `startAt`), they pass from
// now: the pacer waits for them to pass before it writes again.
class ClockOutput final : public AudioOutput {
 public:
  ClockOutput(int sampleRate, int64_t startAt = 0, int64_t written = 0)
      : rate_(sampleRate), startAt_(startAt), written_(written) {
    if (written_ > startAt_) start();
  }
  int64_t framesPlayed() override;
  void write(const float* frames, int count) override;
  int64_t underruns() const override { return underruns_; }
  std::string name() const override { return "no device (the clock keeps the time)"; }

 private:
  using Clock = std::chrono::steady_clock;
  void start();
  int rate_;
  int64_t startAt_;
  bool started_ = false;
  Clock::time_point start_;
  int64_t written_, underruns_ = 0;
};

}  // namespace plughost
