/*
 * Writes audio blocks to a WAV file, as integer PCM or, at 32 bits, as float. The constructor puts
 * down a header for zero frames, write() appends interleaved samples and counts frames, and
 * finish() overwrites the header with the final sizes. Both headers have the same length, so the
 * samples stay in place.
 */
#include "plughost/wav_writer.h"

#include <cmath>
#include <cstring>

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
}  // namespace

// Full scale is symmetric: at 16 bits, 1.0 gives 32767 and -1.0 gives -32767. NaN becomes 0, and
// 0.5 (16383.5) rounds away from zero to 16384.
int32_t pcmCode(float sample, int bits) {
  const double full = std::ldexp(1.0, bits - 1) - 1.0;
  double x = std::isnan(sample) ? 0.0 : static_cast<double>(sample);
  x = x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x);
  return static_cast<int32_t>(std::lround(x * full));
}

WavWriter::WavWriter(const std::string& path, int channels, int sampleRate, int bits)
    : out_(path, std::ios::binary | std::ios::trunc), channels_(channels), sampleRate_(sampleRate), bits_(bits) {
  if (out_) writeHeader(0);
}

WavWriter::~WavWriter() {
  if (!finished_) finish();
}

void WavWriter::writeHeader(uint32_t dataSize) {
  const bool isFloat = bits_ == 32;
  const uint32_t blockAlign = static_cast<uint32_t>(channels_ * bits_ / 8);
  std::vector<unsigned char> h;
  putTag(h, "RIFF");
  // Float files carry the fact chunk that non-PCM formats need.
  // RIFF chunks are padded to an even size.
  put32(h, (isFloat ? 50u : 36u) + dataSize + (dataSize & 1u));
  putTag(h, "WAVE");
  putTag(h, "fmt ");
  // The 18 includes the two-byte extension size, written below as 0 for float only.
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
    put32(h, static_cast<uint32_t>(frames_));
  }
  putTag(h, "data");
  put32(h, dataSize);
  out_.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
}

// Pass channels_ pointers, each to at least `frames` samples: the header describes channels_,
// whatever is passed here.
void WavWriter::write(const std::vector<const float*>& channels, int frames) {
  if (!out_ || frames <= 0) return;
  const size_t bytes = static_cast<size_t>(bits_ / 8);
  scratch_.resize(static_cast<size_t>(frames) * channels.size() * bytes);
  unsigned char* p = scratch_.data();
  for (int i = 0; i < frames; ++i) {
    for (const float* ch : channels) {
      if (bits_ == 32) {
        uint32_t u;
        std::memcpy(&u, &ch[i], 4);
        for (size_t b = 0; b < 4; ++b) *p++ = static_cast<unsigned char>(u >> (8 * b));
      } else {
        // The cast keeps two's complement, so -2 at 24 bits goes out as FE FF FF.
        const uint32_t u = static_cast<uint32_t>(pcmCode(ch[i], bits_));
        for (size_t b = 0; b < bytes; ++b) *p++ = static_cast<unsigned char>(u >> (8 * b));
      }
    }
  }
  out_.write(reinterpret_cast<const char*>(scratch_.data()), static_cast<std::streamsize>(scratch_.size()));
  frames_ += static_cast<uint64_t>(frames);
}

bool WavWriter::finish() {
  // Set even when finishing fails, so the destructor does not try again.
  finished_ = true;
  if (!out_) return false;
  const auto dataSize = static_cast<uint32_t>(dataBytes(frames_, channels_, bits_));
  // The RIFF size counts this pad byte, the data size does not: 9 data bytes give 46 and 9.
  if (dataSize & 1u) out_.put('\0');
  out_.seekp(0);
  writeHeader(dataSize);
  out_.close();
  // Closing flushes buffered bytes, so a late write error still shows here.
  return !out_.fail();
}

}  // namespace plughost
