// What the fuzz targets share: the input read front to back, a check that
// stops the run loudly, and the marks that tell which output samples a
// process call wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// A broken invariant is a crash to libFuzzer: it keeps the input and stops.
#define FUZZ_CHECK(condition, ...)                                \
  do {                                                            \
    if (!(condition)) {                                           \
      std::fprintf(stderr, "invariant broken: %s: ", #condition); \
      std::fprintf(stderr, __VA_ARGS__);                          \
      std::fputc('\n', stderr);                                   \
      std::abort();                                               \
    }                                                             \
  } while (0)

namespace fuzz {

// The fuzzer's bytes, consumed from the front; past the end every read is 0,
// so any input, the empty one included, is a whole run.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool done() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // Little-endian; each read in its own statement, so the order is fixed.
  uint16_t half() {
    const unsigned low = byte();
    const unsigned high = byte();
    return static_cast<uint16_t>(low | high << 8);
  }
  uint32_t word() {
    const uint32_t low = half();
    const uint32_t high = half();
    return low | high << 16;
  }
  int32_t integer() { return static_cast<int32_t>(word()); }
  // Raw bits: every float, NaNs and infinities included.
  float real() { return bitsAs<float>(word()); }
  double real64() {
    const uint64_t low = word();
    const uint64_t high = word();
    return bitsAs<double>(low | high << 32);
  }
  // A length byte, then that many bytes.
  std::string text() {
    std::string s;
    for (int n = byte(); n > 0 && !done(); --n) s.push_back(static_cast<char>(byte()));
    return s;
  }
  // The bytes up to the next newline (which is dropped) or the end.
  std::string line() {
    std::string s;
    while (!done()) {
      const char c = static_cast<char>(byte());
      if (c == '\n') break;
      s.push_back(c);
    }
    return s;
  }

 private:
  template <class T, class Bits>
  static T bitsAs(Bits bits) {
    static_assert(sizeof(T) == sizeof(Bits));
    T v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  const uint8_t* p_;
  const uint8_t* end_;
};

// Buffer capacities the targets run at: odd ones, powers of two, the usual.
constexpr int kMaxCapacity = 1024;
constexpr int kCapacities[] = {1,  2,  3,  4,   5,   7,   8,    13,
                               16, 31, 64, 100, 255, 256, 1000, kMaxCapacity};
inline int capacityFrom(uint8_t b) { return kCapacities[b % (sizeof kCapacities / sizeof(int))]; }

// A process call's window inside a buffer of `capacity` samples: start from
// 0 to capacity, count from 0 to what is left.
struct Window {
  int start, count;
};
inline Window windowFrom(Input& in, int capacity) {
  const int start = in.half() % (capacity + 1);
  const int count = in.half() % (capacity - start + 1);
  return {start, count};
}

// An output sample no call has written: a signalling NaN, which no
// arithmetic and no conversion produces, so only a copy of it could.
constexpr uint32_t kUnwritten = 0x7F80BEEFu;

inline uint32_t bitsOf(const float* p) {
  uint32_t bits;
  std::memcpy(&bits, p, sizeof bits);
  return bits;
}
inline bool isUnwritten(const float* p) { return bitsOf(p) == kUnwritten; }
inline void markUnwritten(float* buffer, int capacity) {
  for (int n = 0; n < capacity; ++n) std::memcpy(buffer + n, &kUnwritten, sizeof kUnwritten);
}
// The first sample outside [start, start + count) that a call wrote, or -1.
inline int writtenOutside(const float* buffer, int capacity, Window w) {
  for (int n = 0; n < capacity; ++n)
    if ((n < w.start || n >= w.start + w.count) && !isUnwritten(buffer + n)) return n;
  return -1;
}

}  // namespace fuzz
