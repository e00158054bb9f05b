// Calls a 2230 module schedules for itself come back at their samples: the
// clicks2230 plug-in clicks every Interval samples from scheduled calls, and
// the stand-in host must split its process calls where each call event falls,
// whatever the block sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "host/audio_instance.h"
#include "host/plugin_library.h"
#include "tests/built_plugins.h"

namespace {

const host::PluginLibrary& clicksLibrary() {
  static std::unique_ptr<host::PluginLibrary> lib =
      host::PluginLibrary::load(built::fixturePath("clicks2230"));
  return *lib;
}

constexpr int kInterval = 0, kClick = 1;  // pins, description and audio-side index alike

// The samples at which `total` samples of clicks, rendered in blocks of
// nextSize() samples, are not 0; every click must be exactly 1.
std::vector<int64_t> clicksRendered(int interval, int total, const std::function<int()>& nextSize,
                                    int32_t startClock = 0, int capacity = 1024) {
  host::AudioInstance::Options o;
  o.blockSize = capacity;
  host::AudioInstance inst(clicksLibrary(), o);
  host::PinValue v;
  v.bits = interval;
  inst.writeValue(kInterval, v);
  inst.bufferClock = startClock;
  inst.open();
  std::vector<int64_t> at;
  for (int done = 0; done < total;) {
    const int count = std::min(nextSize(), total - done);
    inst.processBlock(count);
    const float* out = inst.buffer(kClick);
    for (int k = 0; k < count; ++k) {
      if (out[k] == 0.0f) continue;
      EXPECT_EQ(out[k], 1.0f) << "sample " << done + k;
      at.push_back(done + k);
    }
    done += count;
    inst.clearCalls();
  }
  EXPECT_EQ(inst.refusedEvents(), 0);
  EXPECT_EQ(inst.addedEventsWaiting(), 1);  // the next click
  return at;
}

std::vector<int64_t> everyInterval(int interval, int total) {
  std::vector<int64_t> at;
  for (int64_t k = 0; k < total; k += interval) at.push_back(k);
  return at;
}

}  // namespace

TEST(ScheduledCalls, ClicksLandOnTheirSamplesWhateverTheBlockSizes) {
  std::mt19937 random(20261225);
  const struct {
    const char* name;
    std::function<int()> next;
  } blocks[] = {
      {"blocks of 1", [] { return 1; }},
      {"blocks of 7", [] { return 7; }},
      {"blocks of 61", [] { return 61; }},
      {"blocks of 64", [] { return 64; }},
      {"blocks of 1000", [] { return 1000; }},
      {"blocks of 1024", [] { return 1024; }},
      {"blocks of random sizes", [&] { return static_cast<int>(random() % 1024) + 1; }},
  };
  const int total = 6000;
  for (int interval : {1, 2, 3, 61, 64, 100, 257, 1024, 1500}) {
    for (const auto& b : blocks) {
      SCOPED_TRACE(testing::Message() << "interval " << interval << ", " << b.name);
      EXPECT_EQ(clicksRendered(interval, total, b.next), everyInterval(interval, total));
    }
  }
}

TEST(ScheduledCalls, ClicksKeepTheirSpacingAcrossTheWrapOfTheSampleClock) {
  // The host's clock is a 32-bit count; it wraps in the middle of this run.
  for (int32_t start : {INT32_MAX - 250, -1, INT32_MIN}) {
    SCOPED_TRACE(testing::Message() << "clock at open " << start);
    EXPECT_EQ(clicksRendered(
                  100, 1000, [] { return 61; }, start),
              everyInterval(100, 1000));
  }
}

TEST(ScheduledCalls, AnIntervalBelowOneClicksEverySample) {
  for (int interval : {0, -5}) {
    SCOPED_TRACE(testing::Message() << "interval " << interval);
    EXPECT_EQ(clicksRendered(interval, 300, [] { return 64; }), everyInterval(1, 300));
  }
}

TEST(ScheduledCalls, EachClickIsACallEventDeliveredAtItsTimeBetweenProcessCalls) {
  host::AudioInstance::Options o;
  o.blockSize = 256;
  o.recordCalls = true;
  host::AudioInstance inst(clicksLibrary(), o);
  host::PinValue v;
  v.bits = 100;
  inst.writeValue(kInterval, v);
  std::vector<std::pair<int32_t, int32_t>> delivered;  // (event time, clock read meanwhile)
  inst.onAddedEventDelivered = [&](const ModuleEvent& ev, int32_t clock) {
    EXPECT_EQ(ev.kind, EV_CALL);
    EXPECT_EQ(ev.next, 0);
    delivered.emplace_back(ev.time, clock);
  };
  inst.open();
  inst.clearCalls();
  inst.processBlock(256);
  inst.processBlock(256);
  EXPECT_EQ(delivered, (std::vector<std::pair<int32_t, int32_t>>{
                           {0, 0}, {100, 100}, {200, 200}, {300, 300}, {400, 400}, {500, 500}}));
  // Each delivery scheduled the next click: one more is waiting.
  EXPECT_EQ(host::callsWith(inst.calls, AH_ADD_EVENT).size(), 6u);
  EXPECT_EQ(inst.addedEventsWaiting(), 1);
}
