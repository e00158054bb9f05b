// The mixer linked into the test program, where its members and all four
// process functions can be reached: plain and 4-wide agree, the route arrays
// grow only when needed, and the mixing never leaves its buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/entry.h"
#include "host/audio_instance.h"
#include "matrix_mixer/matrix_mixer.h"
#include "matrix_mixer/matrix_mixing.h"
#include "tests/matrix_mixer/mixer_fixture.h"

using host::PluginLibrary;
using mixer_test::kChannels;
using mixer_test::MixerInstance;
using mixer_test::Route;

namespace {

class LinkedMixer : public ::testing::Test {
 protected:
  void SetUp() override { lib = PluginLibrary::linked(&getModuleProperties, &makeModule, "matrixmixer"); }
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

TEST_F(LinkedMixer, OpenChoosesTheFourWideMixWhereTheProcessorRunsIt) {
  MixerInstance m(*lib);
  MatrixMixer& mixer = mixerOf(m);
  EXPECT_EQ(mixer.useSse, matrix_mixing::processorRunsSse());
#if defined(__x86_64__) || defined(__SSE__)
  EXPECT_TRUE(mixer.useSse);  // both builds run on processors that have it
#endif
  const ProcessEntry expected = mixer.useSse ? &AudioModule::processEntry<&MatrixMixer::mixStreamingSse>
                                             : &AudioModule::processEntry<&MatrixMixer::mixStreaming>;
  EXPECT_EQ(m.inst->plug()->process, expected);
  m.send("R(1,1,1)(0,0,50.00)");
  const ProcessEntry settling = mixer.useSse ? &AudioModule::processEntry<&MatrixMixer::mixSettlingSse>
                                             : &AudioModule::processEntry<&MatrixMixer::mixSettling>;
  EXPECT_EQ(m.inst->plug()->process, settling);
  m.inst->sendPinStatus(mixer_test::kFirstSource, STATUS_STREAMING);
  EXPECT_EQ(m.inst->plug()->process, expected);
}

TEST_F(LinkedMixer, WithoutTheFourWideMixTheStatusEventsChooseThePlainFunctions) {
  MixerInstance m(*lib);
  MatrixMixer& mixer = mixerOf(m);
  mixer.useSse = false;
  m.send("R(1,1,1)(0,0,50.00)");
  EXPECT_EQ(m.inst->plug()->process, &AudioModule::processEntry<&MatrixMixer::mixSettling>);
  m.inst->sendPinStatus(mixer_test::kFirstSource, STATUS_STREAMING);
  EXPECT_EQ(m.inst->plug()->process, &AudioModule::processEntry<&MatrixMixer::mixStreaming>);
}

TEST_F(LinkedMixer, PlainAndFourWideAgreeWithinSinglePrecisionRounding) {
  // Variant 0: the streaming pair; 1: the settling pair.
  auto mixPlain = [](MatrixMixer& mixer, int variant, int start, int count) {
    if (variant == 0) mixer.mixStreaming(start, count);
    else mixer.mixSettling(start, count);
  };
  auto mixFourWide = [](MatrixMixer& mixer, int variant, int start, int count) {
    if (variant == 0) mixer.mixStreamingSse(start, count);
    else mixer.mixSettlingSse(start, count);
  };
  std::vector<Route> routes;
  const std::string message = denseMessage(routes);
  for (int variant = 0; variant < 2; ++variant) {
    for (int start : {0, 1, 2, 3, 4, 6, 11}) {
      for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 64, 255, 1000}) {
        const std::string what = "variant " + std::to_string(variant) + " start " + std::to_string(start) +
                                 " count " + std::to_string(count);
        MixerInstance m(*lib);
        MatrixMixer& mixer = mixerOf(m);
        m.send(message);
        m.fillSources();
        m.fillTargets(7.0f);
        mixPlain(mixer, variant, start, count);
        std::vector<std::vector<float>> plainOut;
        for (int t = 0; t < kChannels; ++t) plainOut.emplace_back(m.target(t), m.target(t) + m.inst->bufferCapacity());
        m.expectMix(routes, start, count, what + " plain");

        m.fillTargets(7.0f);
        mixFourWide(mixer, variant, start, count);
        m.expectMix(routes, start, count, what + " 4-wide");
        for (int t = 0; t < kChannels; ++t)
          for (int n = 0; n < m.inst->bufferCapacity(); ++n)
            ASSERT_FLOAT_EQ(m.target(t)[n], plainOut[t][n]) << what << " target " << t << " sample " << n;
      }
    }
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
  } cases[] = {{"100.00", 1.0f}, {"-100.00", -1.0f}, {"50.00", 0.5f}, {"0.00", 0.0f},
               {"12.5", static_cast<float>(12.5 * static_cast<double>(0.01f))}};
  for (const Case& c : cases) {
    MixerInstance m(*lib);
    m.send(std::string("R(1,1,1)(0,0,") + c.value + ")");
    EXPECT_EQ(mixerOf(m).routeGain[0], c.gain) << c.value;
  }
}

// Buffers the host did not give on a common 16-byte phase, and missing
// buffers: the 4-wide mix falls back to the plain one and skips what is not
// there.
TEST(MatrixMixing, MisalignedOrMissingBuffersAreMixedPlainly) {
  constexpr int kLength = 64;
  std::vector<float> store(static_cast<size_t>(2 * kChannels) * (kLength + 8) + 8);
  float* sources[kChannels];
  float* targets[kChannels];
  for (int k = 0; k < kChannels; ++k) {
    sources[k] = store.data() + static_cast<size_t>(k) * (kLength + 8) + (k % 3);
    targets[k] = store.data() + static_cast<size_t>(kChannels + k) * (kLength + 8) + (k % 4);
  }
  sources[5] = nullptr;
  targets[9] = nullptr;
  const int routeSource[] = {0, 5, 1, 2, matrix_mixing::kNoRoute, 40};
  const int routeTarget[] = {9, 1, 1, 2, 2, 2};
  const float routeGain[] = {0.5f, 0.5f, -1.0f, 0.25f, 3.0f, 3.0f};
  const matrix_mixing::MixRoutes routes{routeSource, routeTarget, routeGain, 6};
  const matrix_mixing::MixBuffers buffers{sources, targets};
  for (int k = 0; k < kChannels; ++k) {
    if (sources[k] != nullptr)
      for (int n = 0; n < kLength; ++n) sources[k][n] = mixer_test::sourceSample(k, n);
  }
  for (int start : {0, 1, 3}) {
    for (int count : {1, 3, 17, 40}) {
      for (int k = 0; k < kChannels; ++k)
        if (targets[k] != nullptr)
          for (int n = 0; n < kLength; ++n) targets[k][n] = 7.0f;
      matrix_mixing::mixFourWide(buffers, routes, start, count);
      for (int n = start; n < start + count; ++n) {
        EXPECT_EQ(targets[0][n], 0.0f);
        EXPECT_EQ(targets[1][n], -1.0f * sources[1][n]);
        EXPECT_EQ(targets[2][n], 0.25f * sources[2][n]);
      }
      EXPECT_EQ(targets[0][start + count], 7.0f);
    }
  }
}

}  // namespace
