#include "plughost/output/wav_writer.h"

#include <cmath>
#include <cstring>

#include "tool/exit_status.h"

namespace plughost {

namespace {
void put16(std::vector<unsigned char>& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void putTag(std::vector<unsigned char>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Full scale of a code of `bits` bits: 2^(bits-1) - 1.
double fullScale(int bits) { return std::ldexp(1.0, bits - 1) - 1.0; }

// pcmCode with the full scale worked out once per write. A double's
// fraction after truncation is exact, so comparing it with one half rounds
// halves away from zero as lround does, without a library call per sample.
inline int32_t codeOf(float sample, double full) {
  double x = std::isnan(sample) ? 0.0 : static_cast<double>(sample);
  x = x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x);
  const double scaled = x * full;
  const auto whole = static_cast<int32_t>(scaled);  // toward zero
  const double fraction = scaled - whole;
  return whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0);
}

// Each frame's channels in turn, each sample as `Bytes` little-endian bytes.
template <int Bytes, class Encode>
unsigned char* interleave(const std::vector<const float*>& channels, int frames, unsigned char* p,
                          Encode encode) {
  for (int i = 0; i < frames; ++i)
    for (const float* ch : channels) {
      const uint32_t u = encode(ch[i]);
      for (int b = 0; b < Bytes; ++b) *p++ = static_cast<unsigned char>(u >> (8 * b));
    }
  return p;
}

}  // namespace

int32_t pcmCode(float sample, int bits) { return codeOf(sample, fullScale(bits)); }

WavWriter::WavWriter(const std::string& path, int channels, int sampleRate, int bits,
                     uint64_t expectedFrames)
    : out_(path, "the WAV file", expectedFrames == kUnknownLength),
      channels_(channels),
      sampleRate_(sampleRate),
      bits_(bits) {
  if (expectedFrames != kUnknownLength &&
      dataBytes(expectedFrames, channels_, bits_) <= kMaxDataBytes)
    headerFrames_ = expectedFrames;
  writeHeader(headerFrames_);
}

void WavWriter::writeHeader(uint64_t frames) {
  const auto dataSize = static_cast<uint32_t>(dataBytes(frames, channels_, bits_));
  const bool isFloat = bits_ == 32;
  const uint32_t blockAlign = static_cast<uint32_t>(channels_ * bits_ / 8);
  std::vector<unsigned char> h;
  putTag(h, "RIFF");
  // Float files carry the fact chunk that non-PCM formats need.
  // RIFF chunks are padded to an even size.
  put32(h, (isFloat ? 50u : 36u) + dataSize + (dataSize & 1u));
  putTag(h, "WAVE");
  putTag(h, "fmt ");
  put32(h, isFloat ? 18 : 16);
  put16(h, isFloat ? 3 : 1);
  put16(h, static_cast<uint32_t>(channels_));
  put32(h, static_cast<uint32_t>(sampleRate_));
  put32(h, static_cast<uint32_t>(sampleRate_) * blockAlign);
  put16(h, blockAlign);
  put16(h, static_cast<uint32_t>(bits_));
  if (isFloat) {
    put16(h, 0);
    putTag(h, "fact");
    put32(h, 4);
    put32(h, static_cast<uint32_t>(frames));
  }
  putTag(h, "data");
  put32(h, dataSize);
  out_.write(h.data(), h.size());
}

void WavWriter::write(const std::vector<const float*>& channels, int frames) {
  if (frames <= 0) return;
  const size_t bytes = static_cast<size_t>(bits_ / 8);
  scratch_.resize(static_cast<size_t>(frames) * channels.size() * bytes);
  unsigned char* const p = scratch_.data();
  const double full = fullScale(bits_);
  auto floatBits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  auto code = [full](float f) { return static_cast<uint32_t>(codeOf(f, full)); };
  if (bits_ == 32) interleave<4>(channels, frames, p, floatBits);
  else if (bits_ == 24) interleave<3>(channels, frames, p, code);
  else interleave<2>(channels, frames, p, code);
  out_.write(scratch_.data(), scratch_.size());
  frames_ += static_cast<uint64_t>(frames);
}

void WavWriter::finish() {
  if (dataBytes(frames_, channels_, bits_) > kMaxDataBytes)
    throw tool::ToolError(tool::ExitStatus::OutputFailed,
                          "cannot write " + out_.path() +
                              ": a WAV file holds under 4 GiB of samples, and this has more");
  const auto dataSize = static_cast<uint32_t>(dataBytes(frames_, channels_, bits_));
  if (dataSize & 1u) out_.write("", 1);
  // The header written first says the right sizes already: the file is the
  // same without going back.
  if (frames_ != headerFrames_) {
    out_.seek(0);
    writeHeader(frames_);
  }
  out_.commit();
}

}  // namespace plughost
