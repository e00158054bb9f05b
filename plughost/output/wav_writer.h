// A WAV file written as samples arrive: 32-bit float (format 3), or 16- and
// 24-bit integer PCM (format 1), interleaved channels. Our own small writer,
// because no WAV library is at hand for the 32-bit Windows build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plughost/output/output_file.h"

namespace plughost {

class WavWriter {
 public:
  // Makes the file's temporary twin (see OutputFile); throws ToolError
  // with the system's reason. With the number of frames to come known, the
  // header says it from the start, so that a FIFO, which cannot go back to
  // it, gets a whole file; without it (a recording), a FIFO is refused.
  WavWriter(const std::string& path, int channels, int sampleRate, int bits,
            uint64_t expectedFrames = kUnknownLength);
  static constexpr uint64_t kUnknownLength = ~uint64_t{0};

  // `frames` samples of every channel: channel c's samples at channels[c].
  void write(const std::vector<const float*>& channels, int frames);
  // The errno of the first write that failed, 0 while none has (finish()
  // reports it too).
  int error() const { return out_.error(); }
  // Writes the header's sizes and puts the file in place; throws ToolError
  // if anything failed on the way, or if more than maxFrames() were written
  // (the header cannot say so). A writer destroyed before this leaves
  // no file and an earlier file of that name as it was.
  void finish();

  // The most sample data a file holds: its sizes are 32-bit words, the
  // header's counted in.
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFF00u;
  // The most frames of `channels` channels a file holds.
  static uint64_t maxFrames(int channels, int bits) {
    return kMaxDataBytes / (static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits / 8));
  }
  // Bytes of sample data a file of `frames` frames holds.
  static uint64_t dataBytes(uint64_t frames, int channels, int bits) {
    return frames * static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits / 8);
  }

 private:
  void writeHeader(uint64_t frames);

  OutputFile out_;
  int channels_, sampleRate_, bits_;
  uint64_t frames_ = 0;
  uint64_t headerFrames_ = 0;  // what the header written first says
  std::vector<unsigned char> scratch_;
};

// The integer PCM code of a sample: clipped to -1..1, scaled by 2^(bits-1)-1
// and rounded to nearest, so that full scale is symmetric.
int32_t pcmCode(float sample, int bits);

}  // namespace plughost
