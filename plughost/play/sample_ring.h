// A ring of interleaved samples between one writer thread and one reader
// thread (the render thread and the sound device's callback): no locks, no
// allocation after construction.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plughost {

class SampleRing {
 public:
  explicit SampleRing(size_t capacity) : samples_(capacity) {}

  size_t capacity() const { return samples_.size(); }
  size_t size() const {
    return static_cast<size_t>(written_.load(std::memory_order_acquire) -
                               read_.load(std::memory_order_acquire));
  }

  // Writer: as many of `count` samples as there is room for; returns how many.
  size_t push(const float* from, size_t count) {
    const uint64_t w = written_.load(std::memory_order_relaxed);
    const uint64_t r = read_.load(std::memory_order_acquire);
    const size_t n = std::min(count, capacity() - static_cast<size_t>(w - r));
    for (size_t k = 0; k < n; ++k) samples_[(w + k) % capacity()] = from[k];
    written_.store(w + n, std::memory_order_release);
    return n;
  }

  // Reader: up to `count` samples; returns how many.
  size_t pop(float* to, size_t count) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const uint64_t w = written_.load(std::memory_order_acquire);
    const size_t n = std::min(count, static_cast<size_t>(w - r));
    for (size_t k = 0; k < n; ++k) to[k] = samples_[(r + k) % capacity()];
    read_.store(r + n, std::memory_order_release);
    return n;
  }

 private:
  std::vector<float> samples_;
  std::atomic<uint64_t> written_{0}, read_{0};
};

}  // namespace plughost
