// The windows build's sound output: the waveOut device (wine's, under
// wine), fed whole blocks in a ring of buffers that the render thread
// refills as the device finishes them.
#include "platform/gdi.h"  // windows.h, once

#include <mmreg.h>
#include <mmsystem.h>

#include <vector>

#include "plughost/play/audio_output.h"

namespace plughost {

namespace {

// The queued blocks are the queued_ slots from oldest_ on, wrapping at the end. write() fills the
// slot after them and framesPlayed() takes finished ones off the front; both change the same plain
// fields, so they belong on one thread.
class WaveOutput final : public AudioOutput {
 public:
  // The division drops a part block: a latency of 1000 frames in blocks of 512 gives 1 + 2 = 3
  // buffers.
  WaveOutput(int channels, int blockFrames, int latencyFrames)
      : channels_(channels),
        blockFrames_(blockFrames),
        // Room for the latency in whole blocks, and one block being refilled.
        buffers_(static_cast<size_t>(latencyFrames / blockFrames + 2)),
        headers_(buffers_.size()) {
    for (auto& b : buffers_)
      b.resize(static_cast<size_t>(blockFrames) * static_cast<size_t>(channels));
  }
  ~WaveOutput() override {
    if (wave_ == nullptr) return;
    // Reset takes back the buffers still queued; until then they can't be unprepared, nor the
    // device closed.
    waveOutReset(wave_);
    for (WAVEHDR& h : headers_)
      if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(wave_, &h, sizeof h);
    waveOutClose(wave_);
  }

  bool open(int sampleRate, std::string& whyNot) {
    if (waveOutGetNumDevs() == 0) {
      whyNot = "the system has no waveOut device";
      return false;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = static_cast<WORD>(channels_);
    format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    format.wBitsPerSample = 32;
    format.nBlockAlign = static_cast<WORD>(channels_ * 4);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    const MMRESULT result = waveOutOpen(&wave_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
      char text[MAXERRORLENGTH] = "";
      waveOutGetErrorTextA(result, text, sizeof text);
      whyNot = std::string("waveOutOpen: ") + text;
      // Null tells the destructor there is no device to close.
      wave_ = nullptr;
      return false;
    }
    return true;
  }

  int64_t framesPlayed() override {
    // The device finishes buffers in the order they were written.
    while (queued_ > 0 && (headers_[oldest_].dwFlags & WHDR_DONE)) {
      // Bytes back to frames: 4096 bytes of stereo are 4096 / 8 = 512. The count moves only as
      // whole buffers finish.
      played_ += static_cast<int64_t>(headers_[oldest_].dwBufferLength) / (4 * channels_);
      waveOutUnprepareHeader(wave_, &headers_[oldest_], sizeof(WAVEHDR));
      oldest_ = (oldest_ + 1) % headers_.size();
      --queued_;
    }
    return played_;
  }

  void write(const float* frames, int count) override {
    framesPlayed();
    // Finished buffers were just taken off, so an empty queue means the device ran out before this
    // block came. The first write finds it empty too, hence started_.
    if (started_ && queued_ == 0) ++underruns_;
    // With every slot queued the caller waits here, which holds it to the device's pace.
    while (queued_ == headers_.size()) {
      Sleep(1);
      framesPlayed();
    }
    // With 4 slots, oldest_ 3 and queued_ 2, the free slot is 5 % 4 = 1.
    const size_t k = (oldest_ + queued_) % headers_.size();
    std::vector<float>& b = buffers_[k];
    // The device reads the samples after write() returns, so they are copied; count may be at most
    // blockFrames, the size of each buffer.
    std::copy(frames, frames + static_cast<size_t>(count) * static_cast<size_t>(channels_),
              b.begin());
    WAVEHDR& h = headers_[k];
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<LPSTR>(b.data());
    h.dwBufferLength = static_cast<DWORD>(count) * static_cast<DWORD>(4 * channels_);
    waveOutPrepareHeader(wave_, &h, sizeof h);
    waveOutWrite(wave_, &h, sizeof h);
    ++queued_;
    started_ = true;
  }

  int64_t underruns() const override { return underruns_; }
  std::string name() const override { return "the waveOut device"; }

 private:
  int channels_, blockFrames_;
  HWAVEOUT wave_ = nullptr;
  std::vector<std::vector<float>> buffers_;
  std::vector<WAVEHDR> headers_;
  size_t oldest_ = 0, queued_ = 0;
  int64_t played_ = 0, underruns_ = 0;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<AudioOutput> openSoundOutput(int sampleRate, int channels, int blockFrames,
                                             int latencyFrames, std::string& whyNot) {
  auto out = std::make_unique<WaveOutput>(channels, blockFrames, latencyFrames);
  if (!out->open(sampleRate, whyNot)) return nullptr;
  return out;
}

}  // namespace plughost
