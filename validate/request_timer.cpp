#include "validate/request_timer.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include "host/request_watch.h"
#include "tool/child_process.h"
#include "validate/report_file.h"

#if !defined(_WIN32)
#include <poll.h>
#endif

namespace validate {
namespace {

// Written by the checked thread, read by the timer's.
std::atomic<uint32_t> progress{0};  // moves at every request's start and end
std::atomic<int32_t> innermost{static_cast<int32_t>(host::Request::None)};

class RequestTimer : public host::RequestWatch {
 public:
  void enter(const std::string&, const std::string&, host::Request r) override {
    if (depth_ < kDepth) open_[depth_] = r;
    ++depth_;
    innermost = static_cast<int32_t>(r);
    ++progress;
  }
  void leave() override {
    if (depth_ > 0) --depth_;
    const host::Request outer =
        depth_ == 0 ? host::Request::None : open_[std::min(depth_, kDepth) - 1];
    innermost = static_cast<int32_t>(outer);
    ++progress;
  }

 private:
  static constexpr int kDepth = 16;  // deeper nesting keeps the outer one's name
  host::Request open_[kDepth] = {};
  int depth_ = 0;
};

RequestTimer timer;

// The timer's thread sleeps by poll, which the checks do not watch: a sleep
// of its own must not read as the module's.
void nap(int ms) {
#if defined(_WIN32)
  tool::sleepMilliseconds(ms);
#else
  poll(nullptr, 0, ms);
#endif
}

void watch(double seconds) {
  uint32_t seen = progress;
  double since = tool::secondsNow();
  for (;;) {
    nap(20);
    const uint32_t now = progress;
    const double t = tool::secondsNow();
    if (now != seen) {
      seen = now;
      since = t;
      continue;
    }
    const auto r = static_cast<host::Request>(innermost.load());
    if (r != host::Request::None && t - since > seconds) {
      stopHungRequest(host::requestName(r));  // ends the process
      return;
    }
  }
}

}  // namespace

void startRequestTimer(double seconds) {
  if (seconds <= 0) return;
  markCheckedThread();
  host::setRequestWatch(&timer);
  std::thread(watch, seconds).detach();
}

}  // namespace validate
