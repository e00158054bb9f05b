/*
 * Loads a whole WAV file into memory and walks its RIFF chunks until the first data chunk, which
 * it decodes into one float vector per channel. The format chunk must come before the data, since
 * it sets the sample size and channel count used for decoding. Other chunks are skipped, and every
 * failure returns through failed().
 */
#include "plughost/output/wav_reader.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plughost {

namespace {
// Low byte first whatever the host's byte order; the caller makes sure that four bytes exist at
// `at`.
uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
std::optional<WavData> failed(std::string* why, const char* reason) {
  if (why) *why = reason;
  return std::nullopt;
}
}  // namespace

std::optional<WavData> readWav(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed(why, "cannot open the file");
  const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
  if (b.size() < 12 || std::memcmp(&b[0], "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0)
    return failed(why, "not a RIFF WAVE file");
  WavData wav;
  bool haveFormat = false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const uint32_t size = u32(b, at + 4);
    const size_t body = at + 8;
    // Subtracting cannot wrap, as the loop condition keeps `body` within the file, whereas body +
    // size might where size_t is 32 bits.
    if (size > b.size() - body) return failed(why, "a chunk runs past the end of the file");
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16) {
      const uint16_t format = u16(b, body);
      wav.channels = u16(b, body + 2);
      wav.sampleRate = static_cast<int>(u32(b, body + 4));
      wav.bits = u16(b, body + 14);
      wav.isFloat = format == 3;
      if ((format != 1 && format != 3) || wav.channels < 1 || (wav.isFloat && wav.bits != 32) ||
          (!wav.isFloat && wav.bits != 16 && wav.bits != 24 && wav.bits != 32))
        return failed(why, "a sample format other than 16, 24 or 32-bit PCM or 32-bit float");
      haveFormat = true;
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      if (!haveFormat) return failed(why, "data before the format chunk");
      const size_t bytes = static_cast<size_t>(wav.bits / 8);
      // Rounds down, so a partial frame at the end is dropped.
      const size_t frames = size / (bytes * static_cast<size_t>(wav.channels));
      wav.samples.assign(static_cast<size_t>(wav.channels), std::vector<float>(frames));
      // For 16 bits this is 32768: code -32768 gives -1, and 32767, which WavWriter stores for
      // 1.0, gives about 0.99997.
      const double full = std::ldexp(1.0, wav.bits - 1);
      for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < static_cast<size_t>(wav.channels); ++c) {
          const size_t p = body + (f * static_cast<size_t>(wav.channels) + c) * bytes;
          uint32_t u = 0;
          for (size_t k = 0; k < bytes; ++k) u |= static_cast<uint32_t>(b[p + k]) << (8 * k);
          float v;
          if (wav.isFloat) {
            std::memcpy(&v, &u, 4);
          } else {
            // Fills the bytes above a negative code with ones: 24-bit 0xFFFFFF becomes 0xFFFFFFFF,
            // or -1. Four-byte codes need no filling, and shifting by 32 would be undefined.
            if (bytes < 4 && (u & (1u << (8 * bytes - 1)))) u |= ~0u << (8 * bytes);  // sign
            v = static_cast<float>(static_cast<int32_t>(u) / full);
          }
          wav.samples[c][f] = v;
        }
      return wav;
    }
    // Chunks start at even offsets, so an odd size is followed by a padding byte: size 5 moves
    // `at` on by 14.
    at = body + size + (size & 1u);
  }
  return failed(why, "no data chunk");
}

}  // namespace plughost
