// The mixer linked into the test program, where its members and all four
// process functions can be reached: plain and vector mixes agree to the bit,
// each target keeps its slot order, the route arrays grow only when needed,
// and the mixing never leaves its buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "framework/entry.h"
#include "host/audio_instance.h"
#include "matrix_mixer/matrix_mixer.h"
#include "matrix_mixer/matrix_mixing.h"
#include "tests/matrix_mixer/mixer_fixture.h"

// Array allocations of the linked-in mixer can be made to fail, to see what
// the mixer does without room for its route slots. (Not under the address
// sanitizer, whose own allocator must pair every allocation.)
#if !defined(__SANITIZE_ADDRESS__)
#define CAN_FAIL_ALLOCATIONS 1
namespace {
bool failArrayAllocations = false;
}  // namespace

void* operator new[](std::size_t size) {
  if (failArrayAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

using host::PluginLibrary;
using mixer_test::kChannels;
using mixer_test::MixerInstance;
using mixer_test::Route;

namespace {

class LinkedMixer : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = PluginLibrary::linked(&getModuleProperties, &makeModule, "matrixmixer");
  }
  static MatrixMixer& mixerOf(MixerInstance& m) {
    return *static_cast<MatrixMixer*>(static_cast<AudioModule*>(m.inst->plug()->object));
  }
  std::unique_ptr<PluginLibrary> lib;
};

// Every source to every target with its own gain, then repeats of a few.
std::string denseMessage(std::vector<Route>& routes) {
  std::string items;
  routes.clear();
  for (int t = 0; t < kChannels; ++t)
    for (int s = 0; s < kChannels; ++s) {
      const float value = static_cast<float>((s * 7 + t * 13) % 41 - 20) * 2.75f;
      routes.push_back({s, t, value});
    }
  routes.push_back({3, 3, 12.5f});
  routes.push_back({3, 3, -99.25f});
  char item[64];
  for (const Route& r : routes) {
    item[matrix_text::writeItem(item, r.source, r.target, r.value)] = '\0';
    items += item;
  }
  return "R(16,16," + std::to_string(routes.size()) + ")" + items;
}

// The vector bodies this processor runs.
using matrix_mixing::VectorBody;
std::vector<VectorBody> bodyChoices() {
  std::vector<VectorBody> bodies{VectorBody::fourWide};
  if (matrix_mixing::processorRunsAvx()) bodies.push_back(VectorBody::eightWide);
  if (matrix_mixing::processorRunsAvx512()) bodies.push_back(VectorBody::sixteenWide);
  return bodies;
}
// The tests over bodyChoices() test the 8- and 16-wide bodies only where
// this processor runs them: on one that does not, this says so in the test
// report instead of the others passing without them.
TEST(MixingBodies, EveryVectorBodyIsTestedOnThisProcessor) {
  if (!matrix_mixing::processorRunsAvx())
    GTEST_SKIP() << "this processor runs no AVX: the 8- and 16-wide bodies go untested here";
  if (!matrix_mixing::processorRunsAvx512())
    GTEST_SKIP() << "this processor runs no AVX-512: the 16-wide body goes untested here";
  EXPECT_EQ(bodyChoices().size(), 3u);
}

std::string bodyName(VectorBody body) {
  switch (body) {
    case VectorBody::fourWide: return "4-wide";
    case VectorBody::eightWide: return "8-wide";
    case VectorBody::sixteenWide: return "16-wide";
  }
  return "?";
}
void useBody(MatrixMixer& mixer, VectorBody body) {
  mixer.useAvx = body != VectorBody::fourWide;
  mixer.useAvx512 = body == VectorBody::sixteenWide;
}

// Every target's whole buffer, for a comparison to the bit.
std::vector<std::vector<float>> allTargets(MixerInstance& m) {
  std::vector<std::vector<float>> out;
  for (int t = 0; t < kChannels; ++t)
    out.emplace_back(m.target(t), m.target(t) + m.inst->bufferCapacity());
  return out;
}
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(LinkedMixer, OpenChoosesTheFourWideMixWhereTheProcessorRunsIt) {
  MixerInstance m(*lib);
  MatrixMixer& mixer = mixerOf(m);
  EXPECT_EQ(mixer.useSse, matrix_mixing::processorRunsSse());
  EXPECT_EQ(mixer.useAvx, mixer.useSse && matrix_mixing::processorRunsAvx());
  EXPECT_EQ(mixer.useAvx512, mixer.useSse && matrix_mixing::processorRunsAvx512());
#if defined(__x86_64__) || defined(__SSE__)
  EXPECT_TRUE(mixer.useSse);  // both builds run on processors that have it
#endif
  const ProcessEntry expected = mixer.useSse
                                    ? &AudioModule::processEntry<&MatrixMixer::mixStreamingSse>
                                    : &AudioModule::processEntry<&MatrixMixer::mixStreaming>;
  EXPECT_EQ(m.inst->plug()->process, expected);
  m.send("R(1,1,1)(0,0,50.00)");
  const ProcessEntry settling = mixer.useSse
                                    ? &AudioModule::processEntry<&MatrixMixer::mixSettlingSse>
                                    : &AudioModule::processEntry<&MatrixMixer::mixSettling>;
  EXPECT_EQ(m.inst->plug()->process, settling);
  m.inst->sendPinStatus(mixer_test::kPinFirstSource, STATUS_STREAMING);
  EXPECT_EQ(m.inst->plug()->process, expected);
}

// The compiler's run-time library asks the processor and the system the same
// questions its own way.
TEST(MatrixMixing, ProcessorTestForAvxAgreesWithTheCompilersOwn) {
  __builtin_cpu_init();
  EXPECT_EQ(matrix_mixing::processorRunsAvx(), __builtin_cpu_supports("avx") != 0);
  EXPECT_EQ(matrix_mixing::processorRunsAvx512(), __builtin_cpu_supports("avx512f") != 0);
}

TEST_F(LinkedMixer, WithoutTheFourWideMixTheStatusEventsChooseThePlainFunctions) {
  MixerInstance m(*lib);
  MatrixMixer& mixer = mixerOf(m);
  mixer.useSse = false;
  m.send("R(1,1,1)(0,0,50.00)");
  EXPECT_EQ(m.inst->plug()->process, &AudioModule::processEntry<&MatrixMixer::mixSettling>);
  m.inst->sendPinStatus(mixer_test::kPinFirstSource, STATUS_STREAMING);
  EXPECT_EQ(m.inst->plug()->process, &AudioModule::processEntry<&MatrixMixer::mixStreaming>);
}

TEST_F(LinkedMixer, EveryVectorBodyGivesThePlainMixBitForBit) {
  // Variant 0: the streaming pair; 1: the settling pair.
  auto mixPlain = [](MatrixMixer& mixer, int variant, int start, int count) {
    if (variant == 0) mixer.mixStreaming(start, count);
    else mixer.mixSettling(start, count);
  };
  auto mixVector = [](MatrixMixer& mixer, int variant, int start, int count) {
    if (variant == 0) mixer.mixStreamingSse(start, count);
    else mixer.mixSettlingSse(start, count);
  };
  std::vector<Route> routes;
  const std::string message = denseMessage(routes);
  for (const VectorBody body : bodyChoices()) {
    for (int variant = 0; variant < 2; ++variant) {
      MixerInstance m(*lib);
      MatrixMixer& mixer = mixerOf(m);
      ASSERT_TRUE(mixer.useSse);
      useBody(mixer, body);
      m.send(message);
      ASSERT_TRUE(mixer.targetRoutes.complete);
      m.fillSources();
      // Counts that meet every group size of the bodies (24, 48 and 96
      // samples in the 32-bit build, 32, 64 and 128 in the x86-64 one), their
      // remainders and the halving groups, at starts on and off each alignment.
      for (int start : {0, 1, 2, 3, 4, 6, 8, 11}) {
        for (int count :
             {1,  2,  3,  4,  5,  7,  8,  9,  12,  15,  16,  20,  24,  28,  31,  32,  36,
              44, 48, 52, 63, 64, 65, 80, 96, 100, 112, 128, 129, 176, 192, 255, 1000}) {
          const std::string what = bodyName(body) + " variant " + std::to_string(variant) +
                                   " start " + std::to_string(start) + " count " +
                                   std::to_string(count);
          m.fillTargets(7.0f);
          mixPlain(mixer, variant, start, count);
          const std::vector<std::vector<float>> plainOut = allTargets(m);
          m.expectMix(routes, start, count, what + " plain");

          m.fillTargets(7.0f);
          mixVector(mixer, variant, start, count);
          const std::vector<std::vector<float>> vectorOut = allTargets(m);
          for (int t = 0; t < kChannels; ++t)
            ASSERT_TRUE(sameBits(vectorOut[t], plainOut[t])) << what << " target " << t;
          m.expectMix(routes, start, count, what);
        }
      }
    }
  }
}

// 1 + 2^-24 rounds back to 1, 2^-24 + 2^-24 is exact: three routes of gain 1
// from sources 1, 2^-24 and 2^-24 give 1 when Source 1 comes first in slot
// order and 1 + 2^-23 when it comes last. The slots of the two targets are
// interleaved, so grouping by target must keep each target's own order.
TEST_F(LinkedMixer, EachTargetSumsItsRoutesInSlotOrder) {
  const std::string message =
      "R(3,2,6)(1,0,100.00)(0,1,100.00)(2,0,100.00)(1,1,100.00)(0,0,100.00)(2,1,100.00)";
  const float lastFirst = 1.0f + 0x1p-23f;  // Target 1: Sources 2, 3, then 1
  const float firstFirst = 1.0f;            // Target 2: Sources 1, 2, then 3
  ASSERT_NE(lastFirst, firstFirst);
  struct Call {
    int start, count;
  } calls[] = {{0, 1024}, {1, 2}, {3, 70}, {5, 200}, {2, 1017}};
  for (int path = 0; path < 4; ++path) {  // plain, 4-wide, 8-wide, 16-wide
    if (path == 2 && !matrix_mixing::processorRunsAvx()) continue;
    if (path == 3 && !matrix_mixing::processorRunsAvx512()) continue;
    MixerInstance m(*lib);
    MatrixMixer& mixer = mixerOf(m);
    useBody(mixer, path == 3   ? VectorBody::sixteenWide
                   : path == 2 ? VectorBody::eightWide
                               : VectorBody::fourWide);
    m.send(message);
    for (int n = 0; n < m.inst->bufferCapacity(); ++n) {
      m.source(0)[n] = 1.0f;
      m.source(1)[n] = 0x1p-24f;
      m.source(2)[n] = 0x1p-24f;
    }
    for (const Call& c : calls) {
      m.fillTargets(7.0f);
      if (path == 0) mixer.mixStreaming(c.start, c.count);
      else mixer.mixStreamingSse(c.start, c.count);
      for (int n = c.start; n < c.start + c.count; ++n) {
        ASSERT_EQ(m.target(0)[n], lastFirst)
            << "path " << path << " start " << c.start << " sample " << n;
        ASSERT_EQ(m.target(1)[n], firstFirst)
            << "path " << path << " start " << c.start << " sample " << n;
      }
    }
  }
}

TEST_F(LinkedMixer, ReadingAMessageGroupsTheRoutingSlotsByTargetInSlotOrder) {
  struct Grouped {
    int target;
    std::vector<Route> routes;  // source and panel value, in order
  };
  struct Case {
    std::vector<std::string> messages;
    std::vector<Grouped> targets;  // all others route nothing
  } cases[] = {
      {{"R(3,2,4)(1,0,10.00)(0,1,20.00)(2,0,30.00)(1,1,40.00)"},
       {{0, {{1, 0, 10.0f}, {2, 0, 30.0f}}}, {1, {{0, 1, 20.0f}, {1, 1, 40.0f}}}}},
      // Items naming no pin are left out.
      {{"R(2,2,4)(3,0,10.00)(16,0,50.00)(0,-1,50.00)(15,15,5.00)"},
       {{0, {{3, 0, 10.0f}}}, {15, {{15, 15, 5.0f}}}}},
      // Grown slots that no item filled route nothing.
      {{"R(2,2,1)(0,0,10.00)", "R(2,2,4)(1,1,20.00)"}, {{1, {{1, 1, 20.0f}}}}},
      // An append message goes on after the slots already read.
      {{"R(2,2,3)(0,0,10.00)(1,1,20.00)", "A(1,0,30.00)"},
       {{0, {{0, 0, 10.0f}, {1, 0, 30.0f}}}, {1, {{1, 1, 20.0f}}}}},
      // Slots of an earlier send that this one has not reached yet still route.
      {{"R(2,2,3)(0,0,10.00)(1,1,20.00)(1,0,30.00)", "R(2,2,3)(0,1,40.00)"},
       {{0, {{1, 0, 30.0f}}}, {1, {{0, 1, 40.0f}, {1, 1, 20.0f}}}}},
      {{"R(2,2,1)(0,0,10.00)", "R(2,2,0)"}, {}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& msg : c.messages) what += msg + " ";
    MixerInstance m(*lib);
    m.sendAll(c.messages);
    const matrix_mixing::TargetRoutes& g = mixerOf(m).targetRoutes;
    ASSERT_TRUE(g.complete) << what;
    EXPECT_EQ(g.first[0], 0) << what;
    for (int t = 0; t < kChannels; ++t) {
      std::vector<Route> expected;
      for (const Grouped& e : c.targets)
        if (e.target == t) expected = e.routes;
      ASSERT_EQ(g.first[t + 1] - g.first[t], static_cast<int>(expected.size()))
          << what << " target " << t;
      for (size_t k = 0; k < expected.size(); ++k) {
        const matrix_mixing::TargetRoute& r = g.routes[g.first[t] + static_cast<int>(k)];
        EXPECT_EQ(r.source, expected[k].source) << what << " target " << t << " route " << k;
        EXPECT_EQ(r.gain, mixer_test::gainOf(expected[k].value))
            << what << " target " << t << " route " << k;
      }
    }
  }
}

TEST_F(LinkedMixer, MoreRoutesThanTheListsHoldAreMixedPlainly) {
  std::vector<Route> routes;
  std::string items;
  char item[64];
  for (int k = 0; k <= matrix_mixing::kTargetRouteCapacity; ++k) {
    const Route r{k % kChannels, (k / 7) % kChannels, static_cast<float>(k % 37 - 18) * 1.25f};
    routes.push_back(r);
    item[matrix_text::writeItem(item, r.source, r.target, r.value)] = '\0';
    items += item;
  }
  for (const VectorBody body : bodyChoices()) {
    MixerInstance m(*lib);
    MatrixMixer& mixer = mixerOf(m);
    useBody(mixer, body);
    m.send("R(16,16," + std::to_string(routes.size()) + ")" + items);
    EXPECT_FALSE(mixer.targetRoutes.complete);
    m.fillSources();
    m.fillTargets(7.0f);
    mixer.mixStreamingSse(3, 1000);
    m.expectMix(routes, 3, 1000, bodyName(body));
  }
}

TEST_F(LinkedMixer, RouteArraysGrowOnlyForMoreItemsAndARejectedHeaderReleasesThem) {
  MixerInstance m(*lib);
  MatrixMixer& mixer = mixerOf(m);
  m.send("R(4,4,3)(0,0,10.00)(1,1,10.00)(2,2,10.00)");
  EXPECT_EQ(mixer.routeCapacity, 3);
  EXPECT_EQ(mixer.grownTargets, 4);
  EXPECT_EQ(mixer.expectedCount, 3);
  EXPECT_EQ(mixer.receivedCount, 3);
  const int* slots = mixer.routeSource.get();

  m.send("R(8,8,1)(0,0,10.00)");  // fewer items: the same arrays
  EXPECT_EQ(mixer.routeSource.get(), slots);
  EXPECT_EQ(mixer.routeCapacity, 3);
  EXPECT_EQ(mixer.grownTargets, 4);
  EXPECT_EQ(mixer.headerTargets, 8);
  EXPECT_EQ(mixer.expectedCount, 1);

  m.send("R(2,2,5)(0,0,10.00)");  // more: they grow, with this header's targets
  EXPECT_EQ(mixer.routeCapacity, 5);
  EXPECT_EQ(mixer.grownTargets, 2);
  EXPECT_EQ(mixer.receivedCount, 1);

  m.send("R(2,2,0)");
  EXPECT_EQ(mixer.routeSource, nullptr);
  EXPECT_EQ(mixer.routeTarget, nullptr);
  EXPECT_EQ(mixer.routeGain, nullptr);
  EXPECT_EQ(mixer.routeCapacity, 0);
  EXPECT_EQ(mixer.expectedCount, 0);
  EXPECT_EQ(mixer.headerSources, 0);
  EXPECT_EQ(mixer.headerTargets, 0);
  EXPECT_EQ(mixer.grownTargets, 0);
}

TEST_F(LinkedMixer, FailedRouteAllocationRoutesNothingUntilTheNextAcceptedReset) {
#if !defined(CAN_FAIL_ALLOCATIONS)
  GTEST_SKIP() << "allocations cannot be made to fail under the address sanitizer";
#else
  MixerInstance m(*lib);
  MatrixMixer& mixer = mixerOf(m);
  m.send("R(2,2,1)(0,0,50.00)");
  failArrayAllocations = true;
  m.send("R(2,3,5)(0,0,50.00)(1,1,50.00)");
  failArrayAllocations = false;
  EXPECT_EQ(mixer.routeCapacity, 0);
  EXPECT_EQ(mixer.expectedCount, 0);
  m.send("A(1,1,50.00)");  // nothing is expected: ignored
  m.fillSources();
  m.inst->process(0, 256);
  m.expectMix({}, 0, 256, "after a failed allocation");

  m.send("R(2,2,1)(1,0,20.00)");
  m.inst->process(0, 256);
  m.expectMix({{1, 0, 20.0f}}, 0, 256, "after the next reset");
#endif
}

TEST_F(LinkedMixer, AHugeAnnouncedCountReservesOnlyTheCappedSlots) {
  MixerInstance m(*lib);
  MatrixMixer& mixer = mixerOf(m);
  m.send("R(1,1,2147483647)(0,0,50.00)");
  EXPECT_EQ(mixer.routeCapacity, kMaxRouteSlots);
  EXPECT_EQ(mixer.expectedCount, 2147483647);
  m.fillSources();
  m.inst->process(0, 64);
  m.expectMix({{0, 0, 50.0f}}, 0, 64, "one item of a huge count");
  m.send("A(2,1,25.00)");  // later items still arrive while there is room
  m.inst->process(0, 64);
  m.expectMix({{0, 0, 50.0f}, {2, 1, 25.0f}}, 0, 64, "an append to it");
}

// Counts at and past the slots, each backed by that many items (under the
// address sanitizer a store past the slots stops the test): the slots hold
// the first items, the rest route nothing, and appends past the count or the
// slots are dropped.
TEST_F(LinkedMixer, ItemsAtAndPastTheSlotCapacityStayInsideTheSlots) {
  struct Case {
    int count, items;
  };
  for (const Case c :
       {Case{kMaxRouteSlots - 1, kMaxRouteSlots - 1}, Case{kMaxRouteSlots, kMaxRouteSlots - 1},
        Case{kMaxRouteSlots, kMaxRouteSlots}, Case{kMaxRouteSlots + 1, kMaxRouteSlots + 1},
        Case{100000, 100000}, Case{2147483647, 20000}}) {
    MixerInstance m(*lib);
    MatrixMixer& mixer = mixerOf(m);
    std::string text = "R(16,16," + std::to_string(c.count) + ")";
    // Item k routes source k % 16 to target (k / 16) % 16 with value 1; the
    // last item of the slots also to target 0, at 50.
    for (int k = 0; k < c.items; ++k)
      text += k == kMaxRouteSlots - 1
                  ? "(15,0,50.00)"
                  : "(" + std::to_string(k % 16) + "," + std::to_string(k / 16 % 16) + ",1.00)";
    m.send(text);
    const std::string what =
        "count " + std::to_string(c.count) + " with " + std::to_string(c.items) + " items";
    EXPECT_EQ(mixer.routeCapacity, std::min(c.count, kMaxRouteSlots)) << what;
    EXPECT_LE(mixer.filledSlots, mixer.routeCapacity) << what;
    EXPECT_EQ(mixer.receivedCount, c.items) << what;
    m.send("A(1,1,1.00)(2,2,1.00)");  // nothing past the slots or the count
    EXPECT_LE(mixer.filledSlots, mixer.routeCapacity) << what;
    std::vector<Route> routes;
    for (int k = 0; k < std::min(c.items, kMaxRouteSlots); ++k)
      routes.push_back(k == kMaxRouteSlots - 1 ? Route{15, 0, 50.0f}
                                               : Route{k % 16, k / 16 % 16, 1.0f});
    if (c.count > c.items)
      for (int k = c.items; k < std::min({c.items + 2, c.count, kMaxRouteSlots}); ++k)
        routes.push_back(k - c.items == 0 ? Route{1, 1, 1.0f} : Route{2, 2, 1.0f});
    m.fillSources();
    m.inst->process(0, 64);
    m.expectMix(routes, 0, 64, what);
  }
}

TEST_F(LinkedMixer, SettlingGoesOnAskingToSleepHoweverLongTheHostKeepsCalling) {
  for (const bool fourWide : {false, true}) {
    MixerInstance m(*lib);
    MatrixMixer& mixer = mixerOf(m);
    m.send("R(1,1,1)(0,0,50.00)");
    // As if the host had ignored the request for about two million blocks.
    mixer.settleCountdown = INT32_MIN + 100;
    m.inst->clearCalls();
    for (int k = 0; k < 3; ++k) {
      if (fourWide) mixer.mixSettlingSse(0, 256);
      else mixer.mixSettling(0, 256);
    }
    EXPECT_EQ(host::callsWith(m.inst->calls, AH_SLEEP).size(), 3u) << fourWide;
    EXPECT_EQ(mixer.settleCountdown, INT32_MIN) << fourWide;
  }
}

TEST_F(LinkedMixer, GainIsTheValueTimesSinglePrecisionHundredth) {
  struct Case {
    const char* value;
    float gain;
  } cases[] = {{"100.00", 1.0f},
               {"-100.00", -1.0f},
               {"50.00", 0.5f},
               {"0.00", 0.0f},
               {"12.5", static_cast<float>(12.5 * static_cast<double>(0.01f))}};
  for (const Case& c : cases) {
    MixerInstance m(*lib);
    m.send(std::string("R(1,1,1)(0,0,") + c.value + ")");
    EXPECT_EQ(mixerOf(m).routeGain[0], c.gain) << c.value;
  }
}

// Buffers as a host might lay them out, as offsets in floats from a 16-byte
// boundary; -1: no buffer.
struct BufferPlan {
  const char* what;
  int sources[kChannels];
  int targets[kChannels];
};

// Every buffer 72 floats apart, on one phase, with some changes.
BufferPlan separate(const char* what) {
  BufferPlan p{what, {}, {}};
  for (int k = 0; k < kChannels; ++k) {
    p.sources[k] = k * 72;
    p.targets[k] = (kChannels + k) * 72;
  }
  return p;
}

struct PlannedBuffers {
  static constexpr size_t kLength = 40 * 72;  // floats from the boundary on

  explicit PlannedBuffers(const BufferPlan& plan) : store(kLength + 4) {
    base = store.data();
    while (reinterpret_cast<uintptr_t>(base) % 16 != 0) ++base;
    for (int k = 0; k < kChannels; ++k) {
      sources[k] = plan.sources[k] < 0 ? nullptr : base + plan.sources[k];
      targets[k] = plan.targets[k] < 0 ? nullptr : base + plan.targets[k];
    }
    for (size_t n = 0; n < kLength; ++n)
      base[n] = mixer_test::sourceSample(static_cast<int>(n % 16), static_cast<int>(n));
  }
  std::vector<float> contents() const { return std::vector<float>(base, base + kLength); }

  std::vector<float> store;
  float* base;
  float* sources[kChannels];
  float* targets[kChannels];
};

// Buffers the host did not give on a common 16-byte phase, missing buffers,
// and targets that share memory with another buffer: the vector mix gives
// what the plain mix gives, here by mixing plainly, and writes nothing else.
// One layout record serves every case, so each case also shows that a moved
// buffer is noticed.
TEST(MatrixMixing, MisalignedMissingOrOverlappingBuffersAreMixedPlainly) {
  std::vector<BufferPlan> plans;
  plans.push_back(separate("separate, on one phase"));
  BufferPlan p = separate("each on its own phase");
  for (int k = 0; k < kChannels; ++k) {
    p.sources[k] += k % 3;
    p.targets[k] += k % 4;
  }
  plans.push_back(p);
  p = separate("a source and a target missing");
  p.sources[5] = -1;
  p.targets[9] = -1;
  plans.push_back(p);
  p = separate("Target 1 missing");
  p.targets[0] = -1;
  plans.push_back(p);
  p = separate("a target on a source's buffer");
  p.targets[2] = p.sources[1];
  plans.push_back(p);
  p = separate("two targets on one buffer");
  p.targets[4] = p.targets[1];
  plans.push_back(p);
  p = separate("a target 8 samples before a source");
  p.targets[3] = p.sources[0] + 64;
  plans.push_back(p);
  p = separate("a target 20 samples after another");
  p.targets[6] = p.targets[5] + 20;
  plans.push_back(p);

  std::vector<int> routeSource, routeTarget;
  std::vector<float> routeGain;
  for (int t = 0; t < kChannels; ++t)
    for (int s : {(t * 5) % kChannels, (t + 1) % kChannels, t}) {
      routeSource.push_back(s);
      routeTarget.push_back(t);
      routeGain.push_back(0.125f * static_cast<float>(s - t) + 0.5f);
    }
  routeSource.push_back(matrix_mixing::kNoRoute);
  routeTarget.push_back(2);
  routeGain.push_back(3.0f);
  routeSource.push_back(40);
  routeTarget.push_back(2);
  routeGain.push_back(3.0f);
  const matrix_mixing::MixRoutes routes{routeSource.data(), routeTarget.data(), routeGain.data(),
                                        static_cast<int>(routeSource.size())};
  static matrix_mixing::TargetRoutes grouped;
  matrix_mixing::groupByTarget(routes, grouped);
  matrix_mixing::BufferLayout layout{};

  for (const VectorBody body : bodyChoices()) {
    for (const BufferPlan& plan : plans) {
      for (int start : {0, 1, 3}) {
        for (int count : {1, 3, 7, 17, 40, 64}) {
          PlannedBuffers plain(plan), vector(plan);
          matrix_mixing::mixPlain({plain.sources, plain.targets}, routes, start, count);
          matrix_mixing::mixVector({vector.sources, vector.targets}, routes, grouped, layout, body,
                                   start, count);
          ASSERT_TRUE(sameBits(vector.contents(), plain.contents()))
              << bodyName(body) << ", " << plan.what << ", start " << start << " count " << count;
        }
      }
    }
  }
}

// Sources that several routes read are copied once per group where their
// samples lie off a 64-byte boundary, and matrices whose targets take their
// routes from ascending sources (as the panel sends them) go source by
// source; both must give the same sums. Each case puts the sixteen sources
// on their own 64-byte phases (sharing Target 1's 16-byte one).
TEST(MatrixMixing, SharedSourcesAndSourceBySourceGiveThePlainMixBitForBit) {
  constexpr int kSpacing = 1200;  // floats between buffers, a multiple of 16
  enum Matrix { ownOrder, panelOrder, panelOrderWithHoles, panelOrderHalf, someShared };
  const struct {
    const char* what;
    int phaseOf[4];  // floats off a 64-byte boundary, by source k % 4
    Matrix matrix;
    uint32_t sharedSources;
    bool sourceOrdered;
    bool nonFinite = false;  // Source 6 holds infinities and Source 10 NaNs here and there
  } cases[] = {
      {"dense, all on 64 bytes", {0, 0, 0, 0}, ownOrder, 0xffff, false},
      {"dense, phases 0, 4, 8, 12", {0, 4, 8, 12}, ownOrder, 0xffff, false},
      {"dense, all 8 off", {8, 8, 8, 8}, ownOrder, 0xffff, false},
      {"some shared, phases 4, 0, 12, 8", {4, 0, 12, 8}, someShared, 0xf, false},
      {"panel order, full", {0, 4, 8, 12}, panelOrder, 0xffff, true},
      {"panel order, with holes", {12, 0, 4, 8}, panelOrderWithHoles, 0xffff, true},
      {"panel order, half the cells", {4, 4, 0, 0}, panelOrderHalf, 0xffff, true},
      // Nothing of a source may reach a target it has no route to, not even
      // 0 x infinity.
      {"panel order, with holes, non-finite samples",
       {0, 0, 0, 0},
       panelOrderWithHoles,
       0xffff,
       true,
       true},
  };
  for (const auto& c : cases) {
    std::vector<int> routeSource, routeTarget;
    std::vector<float> routeGain;
    const auto add = [&](int s, int t, float gain) {
      routeSource.push_back(s);
      routeTarget.push_back(t);
      routeGain.push_back(gain);
    };
    for (int t = 0; t < kChannels; ++t)
      for (int j = 0; j < (c.matrix == someShared ? 1 : kChannels); ++j) {
        // Own order: each target's sources in an order of its own.
        const int s = c.matrix == ownOrder     ? (t * 3 + j * 5) % kChannels
                      : c.matrix == someShared ? t
                                               : j;
        if (c.matrix == panelOrderWithHoles && (s + 2 * t) % 5 == 0) continue;
        if (c.matrix == panelOrderHalf && (s + t) % 2 == 0) continue;
        add(s, t, 0.0625f * static_cast<float>(s + 1) - 0.375f * static_cast<float>((j + t) % 3));
      }
    if (c.matrix == someShared)
      for (int t = 0; t < kChannels; ++t) add(t % 4, t, -0.75f);
    const matrix_mixing::MixRoutes routes{routeSource.data(), routeTarget.data(), routeGain.data(),
                                          static_cast<int>(routeSource.size())};
    static matrix_mixing::TargetRoutes grouped;
    matrix_mixing::groupByTarget(routes, grouped);
    EXPECT_EQ(grouped.sharedSources, c.sharedSources) << c.what;
    EXPECT_EQ(grouped.sourceOrdered, c.sourceOrdered) << c.what;

    for (const VectorBody body : bodyChoices()) {
      for (int start : {0, 5}) {
        for (int count : {64, 256, 300, 512, 1000, 1024}) {
          std::vector<float> plainStore(2 * kChannels * kSpacing + 32),
              vectorStore(plainStore.size());
          float* plainSources[kChannels];
          float* plainTargets[kChannels];
          float* vectorSources[kChannels];
          float* vectorTargets[kChannels];
          for (std::vector<float>* store : {&plainStore, &vectorStore}) {
            float* base = store->data();
            while (reinterpret_cast<uintptr_t>(base) % 64 != 0) ++base;
            float** sources = store == &plainStore ? plainSources : vectorSources;
            float** targets = store == &plainStore ? plainTargets : vectorTargets;
            for (int k = 0; k < kChannels; ++k) {
              sources[k] = base + k * kSpacing + c.phaseOf[k % 4];
              targets[k] = base + (kChannels + k) * kSpacing + 4 * (k % 2);
              for (int n = 0; n < kSpacing - 16; ++n) {
                sources[k][n] = mixer_test::sourceSample(k, n);
                targets[k][n] = 7.0f;
              }
            }
            if (c.nonFinite)
              for (int n = 0; n + 3 < kSpacing - 16; n += 7) {
                sources[5][n] = std::numeric_limits<float>::infinity();
                sources[9][n + 3] = std::numeric_limits<float>::quiet_NaN();
              }
          }
          matrix_mixing::BufferLayout layout{};
          matrix_mixing::mixPlain({plainSources, plainTargets}, routes, start, count);
          matrix_mixing::mixVector({vectorSources, vectorTargets}, routes, grouped, layout, body,
                                   start, count);
          // Every buffer whole, and what lies between them.
          const size_t length = 2 * kChannels * kSpacing;
          const std::vector<float> plainOut(plainSources[0], plainSources[0] + length);
          const std::vector<float> vectorOut(vectorSources[0], vectorSources[0] + length);
          ASSERT_TRUE(sameBits(vectorOut, plainOut))
              << bodyName(body) << ", " << c.what << ", start " << start << " count " << count;
        }
      }
    }
  }
}

}  // namespace
