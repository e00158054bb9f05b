// The built matrixmixer plug-in, loaded and driven through the stand-in host:
// pins, the panel part, route slots from messages, output status,
// mixing and the settling countdown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/audio_instance.h"
#include "host/panel_instance.h"
#include "host/plugin_library.h"
#include "matrix_text/gain_matrix.h"
#include "matrix_text/wire_reader.h"
#include "matrix_text/wire_writer.h"
#include "tests/matrix_mixer/mixer_fixture.h"

using host::AudioInstance;
using host::HostCall;
using host::PluginLibrary;
using mixer_test::kChannels;
using mixer_test::kPinFirstSource;
using mixer_test::kPinFirstTarget;
using mixer_test::MixerInstance;
using mixer_test::Route;

namespace {

// Shares one loaded plug-in library among all tests of the suite. Each test builds its own
// instance from it, so routes, countdowns and recorded calls never pass from one test to the next.
class Mixer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // load returns a unique_ptr; release hands the library to the raw static pointer, so from here
    // on TearDownTestSuite owns the deletion. Every instance must be gone by then, which holds
    // because the tests keep theirs as locals.
    lib = PluginLibrary::load(host::pluginPath("matrixmixer")).release();
  }
  static void TearDownTestSuite() {
    delete lib;
    lib = nullptr;
  }
  static PluginLibrary* lib;
};
PluginLibrary* Mixer::lib = nullptr;

// The status calls of `calls`: pin, status and clock, each after its own
// sample-clock request.
struct StatusCall {
  // The clock is the sample clock passed along with the status, compared so that a status sent
  // with a stale or missing clock fails the test.
  int pin, status, clock;
  bool operator==(const StatusCall& o) const {
    return pin == o.pin && status == o.status && clock == o.clock;
  }
};
// Filters a call log down to its status calls, in order, and checks on the way that the call
// directly before each one asked for the sample clock. A missing request fails the test but the
// status is still listed, so the caller's comparison goes on.
std::vector<StatusCall> statusCalls(const std::vector<HostCall>& calls) {
  std::vector<StatusCall> out;
  for (size_t k = 0; k < calls.size(); ++k) {
    if (calls[k].opcode != AH_SET_PIN_STATUS) continue;
    // The test for k > 0 comes first because a status call at the head of the log has no
    // predecessor to look at.
    EXPECT_TRUE(k > 0 && calls[k - 1].opcode == AH_GET_SAMPLE_CLOCK) << "status without its clock";
    // The clock travels in the pointer-sized argument of the call and is narrowed to int here; the
    // tests use small clocks such as 512 and 4096.
    out.push_back({calls[k].index, calls[k].value, static_cast<int>(calls[k].ptr)});
  }
  return out;
}
// Builds the expected result for statusCalls: one entry per pin, ascending from firstPin, all with
// the same status and clock. With pins = 0 the list is empty, which is how the tests state that
// nothing may be announced.
std::vector<StatusCall> announced(int firstPin, int pins, int status, int clock) {
  std::vector<StatusCall> out;
  for (int p = firstPin; p < firstPin + pins; ++p) out.push_back({p, status, clock});
  return out;
}

// Counts the sleep requests logged since the last clearCalls, so the figure is cumulative over
// several process calls.
size_t sleeps(const AudioInstance& inst) { return host::callsWith(inst.calls, AH_SLEEP).size(); }

// ---------------------------------------------------------------- pins

TEST_F(Mixer, DescribesThirtyThreePins) {
  AudioInstance inst(*lib);
  // One text pin, then sixteen sources, then sixteen targets: 1 + 16 + 16 = 33, with valid indices
  // 0 to 32.
  ASSERT_EQ(inst.pins().size(), 33u);
  const host::PinInfo& text = inst.pins()[0];
  EXPECT_EQ(text.name, "Matrix Array In");
  EXPECT_EQ(text.desc.direction, PIN_IN);
  EXPECT_EQ(text.desc.dataType, PT_TEXT);
  EXPECT_EQ(text.desc.flags, 0x8400);
  EXPECT_EQ(text.desc.defaultText, nullptr);
  EXPECT_EQ(text.audioIndex, 0);
  for (int k = 0; k < kChannels; ++k) {
    const host::PinInfo& s = inst.pins()[kPinFirstSource + k];
    EXPECT_EQ(s.name, "Source " + std::to_string(k + 1));
    EXPECT_EQ(s.desc.direction, PIN_IN);
    EXPECT_EQ(s.desc.dataType, PT_SIGNAL);
    EXPECT_EQ(s.defaultText, "0");
    EXPECT_EQ(s.desc.flags, 0);
    EXPECT_EQ(s.audioIndex, kPinFirstSource + k);
    const host::PinInfo& t = inst.pins()[kPinFirstTarget + k];
    EXPECT_EQ(t.name, "Target " + std::to_string(k + 1));
    EXPECT_EQ(t.desc.direction, PIN_OUT);
    EXPECT_EQ(t.desc.dataType, PT_SIGNAL);
    EXPECT_EQ(t.desc.defaultText, nullptr);
    EXPECT_EQ(t.desc.flags, 0);
  }
  // 33 is the first index past the end and -1 the one before the start. For these the call must
  // return 0 and leave the caller's structure alone.
  for (int index : {-1, 33, 34, 1000}) {
    PinDescription d;
    // A known byte pattern in the whole structure, padding included, makes a write to any part of
    // it show up in the byte loop below.
    std::memset(&d, 0x33, sizeof d);
    EXPECT_EQ(inst.dispatch(AM_DESCRIBE_PIN, index, 0, &d), 0);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&d);
    for (size_t b = 0; b < sizeof d; ++b) ASSERT_EQ(bytes[b], 0x33) << index;
  }
}

TEST_F(Mixer, PanelPartDrawsNothingAndReactsToNothing) {
  AudioInstance audio(*lib);
  host::PanelInstance::Options recording;
  // Recording has to be on, or the empty call list checked at the end would prove nothing about
  // what the panel asked of the host.
  recording.recordCalls = true;
  host::PanelInstance panel(*lib, audio.pins(), audio.values(), recording);
  EXPECT_EQ(panel.plug()->magic, PANEL_PLUG_MAGIC);
  panel.open(false);
  panel.paint(nullptr);
  panel.mouseDown(10, 10);
  panel.mouseMove(20, 20);
  panel.mouseUp(20, 20);
  panel.audioMessage("O");
  panel.pinChanged(0);
  EXPECT_TRUE(panel.calls.empty());
  EXPECT_EQ(panel.dispatch(GM_RESERVED_10), 0);
  EXPECT_EQ(panel.dispatch(GM_CLOSE), 1);
}

// ---------------------------------------------------------------- status

TEST_F(Mixer, BeforeAnyMessageOutputsAreSilentAndNothingIsAnnounced) {
  MixerInstance m(*lib);
  m.fillSources();
  // The targets start at 3, so the silence expected below can only come from the mixer writing
  // zeros, not from buffers that were zero already.
  m.fillTargets(3.0f);
  m.inst->announceInputs();
  m.inst->processBlock(1024);
  m.expectMix({}, 0, 1024, "no message");
  EXPECT_TRUE(statusCalls(m.inst->calls).empty());
}

TEST_F(Mixer, OneRouteAnnouncesTheHeaderTargetsOnlyAtTheSampleClock) {
  MixerInstance m(*lib);
  // A clock other than 0 shows that the announced value is really fetched from the host.
  m.inst->bufferClock = 4096;
  m.inst->clearCalls();
  m.send("R(2,2,1)(0,1,50.00)");
  // Both targets of the header are announced although the only route goes to Target 2: the
  // header's T decides, not the routes.
  EXPECT_EQ(statusCalls(m.inst->calls), announced(kPinFirstTarget, 2, STATUS_ONCE, 4096));
  m.fillSources();
  m.inst->process(0, 1024);
  m.expectMix({{0, 1, 50.0f}}, 0, 1024, "R(2,2,1)(0,1,50.00)");
  // Value 50 times 0.01 is gain 0.5, and with a single route the target sample is exactly that
  // product.
  EXPECT_EQ(m.target(1)[5], 0.5f * m.source(0)[5]);
}

TEST_F(Mixer, OutputsStreamOnlyWhenOneOfTheHeaderSourcesStreams) {
  struct Case {
    std::vector<int> streaming;  // source indices, from 0
    const char* message;
    // Expected status of every header target. The -1 of the rejected case is never compared, since
    // no targets means an empty expected list.
    int status;
  } cases[] = {
      {{0, 1}, "R(1,2,1)(0,0,50.00)", STATUS_STREAMING},
      {{1}, "R(1,2,1)(0,0,50.00)", STATUS_ONCE},  // Source 2 is above S
      {{1}, "R(2,2,1)(0,0,50.00)", STATUS_STREAMING},
      {{15}, "R(16,3,1)(0,0,50.00)", STATUS_STREAMING},
      {{}, "R(16,3,1)(0,0,50.00)", STATUS_ONCE},
      {{0}, "R(2,2,0)", -1},  // rejected header: no targets, nothing announced
  };
  for (const Case& c : cases) {
    MixerInstance m(*lib);
    // The source status is sent before the message, so the mixer must remember it and apply it
    // when the header arrives. The log is cleared afterwards to leave only what the message
    // causes.
    for (int s : c.streaming) m.inst->sendPinStatus(kPinFirstSource + s, STATUS_STREAMING);
    m.inst->clearCalls();
    m.send(c.message);
    // The expected count comes from the shared header reader: T for an accepted header, otherwise
    // 0.
    const int targets = matrix_text::readResetHeader(c.message).accepted()
                            ? matrix_text::readResetHeader(c.message).targets
                            : 0;
    EXPECT_EQ(statusCalls(m.inst->calls), announced(kPinFirstTarget, targets, c.status, 0))
        << c.message;
  }
}

TEST_F(Mixer, RejectedHeaderMarksTheTargetsOfTheLastGrowthAsChangedOnce) {
  struct Case {
    std::vector<std::string> before;
    // Targets recorded when the route arrays last grew. In the first case three slots were made
    // with 4 targets, and the later single item fits into them, so the 8 of the second header is
    // not taken over.
    int grownTargets;
  } cases[] = {
      // Fewer items and more targets reuse the arrays: the 4 targets stay.
      {{"R(4,4,3)(0,0,10.00)(1,1,10.00)(2,2,10.00)", "R(8,8,1)(0,0,10.00)"}, 4},
      // More items grow them again, with the later count of targets.
      {{"R(4,4,1)(0,0,10.00)", "R(8,8,2)(0,0,10.00)(1,1,10.00)"}, 8},
      {{"R(3,3,1)(0,0,10.00)"}, 3},
      {{}, 0},
      // A rejected header already released them.
      {{"R(5,5,1)(0,0,10.00)", "R(5,5,0)"}, 0},
  };
  for (const Case& c : cases) {
    MixerInstance m(*lib);
    m.sendAll(c.before);
    m.inst->bufferClock = 512;
    m.inst->clearCalls();
    // A count of 0 makes this header rejected. Its own T of 5 must not appear in the announcement,
    // which covers the targets of the last growth instead.
    m.send("R(3,5,0)");
    EXPECT_EQ(statusCalls(m.inst->calls),
              announced(kPinFirstTarget, c.grownTargets, STATUS_ONCE, 512))
        << c.grownTargets;
  }
}

TEST_F(Mixer, SourceStatusEventRecomputesStatusButDoesNotRereadTheText) {
  MixerInstance m(*lib);
  m.send("R(1,1,1)(0,0,50.00)");
  host::PinValue changed;
  changed.text = "R(1,1,1)(0,0,100.00)";
  m.inst->writeValue(0, changed);  // no event: the mixer must not see it yet
  m.inst->clearCalls();
  // The event concerns a source pin, so the mixer updates its output status and process function
  // but keeps the route parsed earlier. The mix below therefore still has gain 0.5, not the 1.0 of
  // the text now lying in pin 0.
  m.inst->sendPinStatus(kPinFirstSource, STATUS_STREAMING);
  EXPECT_EQ(statusCalls(m.inst->calls), announced(kPinFirstTarget, 1, STATUS_STREAMING, 0));
  m.fillSources();
  m.inst->process(0, 64);
  m.expectMix({{0, 0, 50.0f}}, 0, 64, "after a source event");
}

// ---------------------------------------------------------------- settling

TEST_F(Mixer, SettlingAsksToSleepAfterOneBlockAndOnEveryLaterCall) {
  struct Case {
    int blockSize, count;
    // Cumulative counts. The countdown starts at the block size and drops by each call's sample
    // count; the call that uses it up asks to sleep, and so does each one after it. With 1024 and
    // 256 that is the fourth call (4 x 256 = 1024); with 100 and 64 the second, since 36 are left
    // after the first.
    std::vector<size_t> sleepsAfterEachCall;
  } cases[] = {
      {1024, 256, {0, 0, 0, 1, 2, 3}},
      {1024, 1024, {1, 2}},
      {1024, 1000, {0, 1, 2}},
      {100, 64, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    MixerInstance m(*lib, c.blockSize);
    m.send("R(1,1,1)(0,0,50.00)");
    m.inst->clearCalls();
    for (size_t k = 0; k < c.sleepsAfterEachCall.size(); ++k) {
      m.inst->process(0, c.count);
      EXPECT_EQ(sleeps(*m.inst), c.sleepsAfterEachCall[k])
          << c.blockSize << "/" << c.count << " call " << k;
    }
  }
}

TEST_F(Mixer, StreamingNeverSleepsAndAnyStatusEventReloadsTheCountdown) {
  MixerInstance m(*lib);
  m.send("R(1,1,1)(0,0,50.00)");
  m.inst->sendPinStatus(kPinFirstSource, STATUS_STREAMING);
  m.inst->clearCalls();
  for (int k = 0; k < 8; ++k) m.inst->processBlock(1024);
  EXPECT_EQ(sleeps(*m.inst), 0u);

  // With no streaming source left the mixer goes over to settling, and this event loads the full
  // countdown of one block.
  m.inst->sendPinStatus(kPinFirstSource, STATUS_STATIC);  // the source stops
  m.inst->process(0, 1000);
  EXPECT_EQ(sleeps(*m.inst), 0u);
  // This pin lies beyond the header's single source, yet its event still reloads the countdown.
  // Without the reload the next 1000 samples would bring the total to 2000, past the block of
  // 1024, and a sleep request would come too early.
  m.inst->sendPinStatus(kPinFirstSource + 5, STATUS_ONCE);  // any event: the countdown starts again
  m.inst->process(0, 1000);
  EXPECT_EQ(sleeps(*m.inst), 0u);
  // 1000 + 24 = 1024 samples since the last event, exactly one block, so the first request falls
  // on this call.
  m.inst->process(0, 24);
  EXPECT_EQ(sleeps(*m.inst), 1u);
  EXPECT_TRUE(m.inst->sleeping());
}

// ---------------------------------------------------------------- mixing

TEST_F(Mixer, MixesEveryRouteInSlotOrderAndClearsAllOtherTargets) {
  struct Case {
    std::vector<std::string> messages;
    // The routes expected in the slots after the last message, in slot order, including leftovers
    // of earlier sends. Where a second send leaves (1,0,30.00) in the third slot after writing
    // (1,0,50.00), Target 1 gets 0.5 + 0.3 of Source 2. An item cut off as "(0,0" replaces only
    // the source, so an old (1,1,20.00) becomes Source 1 to Target 2 at 20.
    std::vector<Route> routes;
  } cases[] = {
      {{"R(2,2,1)(0,1,50.00)"}, {{0, 1, 50.0f}}},
      // Two routes to one target add up: 0.75 x Source 1.
      {{"R(1,1,2)(0,0,50.00)(0,0,25.00)"}, {{0, 0, 50.0f}, {0, 0, 25.0f}}},
      // Only Target 3: every other target is cleared, whatever T.
      {{"R(3,3,1)(2,2,100.00)"}, {{2, 2, 100.0f}}},
      // Inversion.
      {{"R(2,2,1)(1,0,-100.00)"}, {{1, 0, -100.0f}}},
      // Routes may name pins beyond the header's S and T.
      {{"R(2,2,3)(0,5,10.00)(9,5,20.00)(15,15,30.00)"},
       {{0, 5, 10.0f}, {9, 5, 20.0f}, {15, 15, 30.0f}}},
      // Items naming no pin are skipped.
      {{"R(2,2,4)(3,0,10.00)(16,0,50.00)(0,-1,50.00)(99999999999,1,5.00)"}, {{3, 0, 10.0f}}},
      // A value that prints as 0.00 routes with gain 0.
      {{"R(2,2,1)(0,0,0.00)"}, {}},
      // Blanks and signs inside the fields are read.
      {{"R( 2, 2, 1)( 1,+1, 12.5)"}, {{1, 1, 12.5f}}},
      // Items of one send in several messages.
      {{"R(2,2,3)(0,0,10.00)(1,1,20.00)", "A(1,0,30.00)"},
       {{0, 0, 10.0f}, {1, 1, 20.0f}, {1, 0, 30.0f}}},
      // An append once all N items came is ignored.
      {{"R(2,2,1)(0,0,10.00)", "A(1,1,30.00)"}, {{0, 0, 10.0f}}},
      // An append before any accepted reset message changes nothing.
      {{"A(0,0,50.00)"}, {}},
      {{"R(2,2,0)", "A(0,0,50.00)"}, {}},
      // Messages beginning with neither R nor A are ignored.
      {{"R(2,2,1)(0,0,10.00)", "X(2,2,1)(1,1,50.00)", "", "r(2,2,1)(1,1,50.00)"}, {{0, 0, 10.0f}}},
      // A later reset with fewer items reuses the slots it does not fill.
      {{"R(2,2,3)(0,0,10.00)(1,1,20.00)(1,0,30.00)", "R(2,2,3)(0,1,40.00)(1,0,50.00)"},
       {{0, 1, 40.0f}, {1, 0, 50.0f}, {1, 0, 30.0f}}},
      {{"R(2,2,3)(0,0,10.00)(1,1,20.00)(1,0,30.00)", "R(2,2,3)(0,1,40.00)(1,0,50.00)",
        "A(0,0,60.00)"},
       {{0, 1, 40.0f}, {1, 0, 50.0f}, {0, 0, 60.0f}}},
      // Grown slots that no item filled route nothing.
      {{"R(2,2,1)(0,0,10.00)", "R(2,2,4)(1,1,20.00)"}, {{1, 1, 20.0f}}},
      // A cut-short item keeps the fields it did not reach from the slot's
      // earlier route; in a fresh slot they route nothing.
      {{"R(2,2,2)(0,0,10.00)(1,1,20.00)", "R(2,2,2)(0,1,40.00)(0,0"},
       {{0, 1, 40.0f}, {0, 1, 20.0f}}},
      {{"R(2,2,2)(0,1,40.00)(1,1"}, {{0, 1, 40.0f}}},
      // Nothing after a cut-short item is read, and the header is never read
      // back as a route; the slot it left waits for an append.
      {{"R(4,4,3)(0,1,50.00)(1,0,2"}, {{0, 1, 50.0f}}},
      {{"R(4,4,3)(0,1,50.00)(1,0,2", "A(2,2,10.00)"}, {{0, 1, 50.0f}, {2, 2, 10.0f}}},
      // Rejected headers end all routing.
      {{"R(2,2,1)(0,0,10.00)", "R(0,2,1)(0,0,50.00)"}, {}},
      {{"R(2,2,1)(0,0,10.00)", "R(17,2,1)(0,0,50.00)"}, {}},
      {{"R(2,2,1)(0,0,10.00)", "R(2,17,1)(0,0,50.00)"}, {}},
      {{"R(2,2,1)(0,0,10.00)", "R(2,2,-1)(0,0,50.00)"}, {}},
      {{"R(2,2,1)(0,0,10.00)", "R(2,2,1"}, {}},
      {{"R(2,2,1)(0,0,10.00)", "R"}, {}},
      {{"R(2,2,1)(0,0,10.00)", "R(2,2,0)", "A(0,0,50.00)"}, {}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& msg : c.messages) what += msg + " ";
    // A new mixer for each case, because slots outlive messages and would carry routes over from
    // the case before.
    MixerInstance m(*lib);
    m.sendAll(c.messages);
    m.fillSources();
    // Any target the mixer fails to clear or overwrite keeps the 7 and fails the comparison.
    m.fillTargets(7.0f);
    m.inst->process(0, 1024);
    m.expectMix(c.routes, 0, 1024, what);
  }
}

TEST_F(Mixer, FullMatrixOfMinus100ArrivesInThreeMessagesAndInvertsTheSumOfAllSources) {
  matrix_text::GainMatrix matrix(16, 16, -100.0f, 100.0f);
  std::vector<Route> routes;
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 16; ++s) {
      // The matrix takes the target first, while a route lists the source first. The loops run
      // target by target with sources ascending, so the expected sums add up in one fixed order;
      // float addition gives different roundings in another.
      matrix.setCell(t, s, -100.0f);
      routes.push_back({s, t, -100.0f});
    }
  // The text for 256 cells is too long for one message, so it is cut into several, which must be
  // sent in this order: only the first carries the reset header, and the rest append to its slots.
  const std::vector<std::string> messages =
      matrix_text::cutIntoMessages(matrix_text::resetMessage(matrix));
  ASSERT_EQ(messages.size(), 3u);
  MixerInstance m(*lib);
  m.sendAll(messages);
  m.fillSources();
  m.inst->process(0, 1024);
  m.expectMix(routes, 0, 1024, "16 x 16 of -100");
}

TEST_F(Mixer, ShortAndOffsetCallsMixExactlyTheirSamples) {
  // The same routes as in the message below, in the same slot order. Target 1 gets 0.5 x Source 1
  // - 0.25 x Source 2, and Target 4 gets Source 3 + 0.125 x Source 1.
  const std::vector<Route> routes = {{0, 0, 50.0f}, {1, 0, -25.0f}, {2, 3, 100.0f}, {0, 3, 12.5f}};
  // Odd starts and counts around 4 and 8 reach the lead-in and remainder samples that a mix
  // working in groups has to treat apart.
  for (int start : {0, 1, 2, 3, 5, 8, 13}) {
    for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 64, 250}) {
      MixerInstance m(*lib);
      m.send("R(3,4,4)(0,0,50.00)(1,0,-25.00)(2,3,100.00)(0,3,12.50)");
      m.fillSources();
      m.fillTargets(7.0f);
      m.inst->process(start, count);
      const std::string what = "start " + std::to_string(start) + " count " + std::to_string(count);
      m.expectMix(routes, start, count, what);
      for (int t = 0; t < kChannels; ++t) {
        // Samples before start and from start + count on must keep their 7. With start 3 and count
        // 5 only samples 3 to 7 may change.
        for (int n = 0; n < m.inst->bufferCapacity(); ++n)
          if (n < start || n >= start + count) {
            ASSERT_EQ(m.target(t)[n], 7.0f) << what << " sample " << n;
          }
      }
    }
  }
}

// ---------------------------------------------------------------- hostile text

TEST_F(Mixer, NoTextMakesTheMixerTouchMemoryOutsideItsBuffers) {
  const char* tokens[] = {"R",
                          "A",
                          "(",
                          ")",
                          ",",
                          "0",
                          "1",
                          "15",
                          "16",
                          "-1",
                          "-",
                          "+",
                          ".",
                          "50.00",
                          "1e999",
                          "-1e999",
                          "nan",
                          "inf",
                          "99999999999",
                          "2147483647",
                          "-2147483648",
                          " ",
                          "x",
                          "e5",
                          "(0,0,100.00)",
                          "(15,15,-100.00)",
                          "R(16,16,300)"};
  const int tokenCount = sizeof tokens / sizeof tokens[0];
  // A fixed seed, so that each run goes through the same texts and a failure can be repeated.
  uint32_t state = 12345;
  // A linear congruential generator on wrapping 32-bit arithmetic. The low 8 bits are dropped
  // because they repeat after short periods. The result lies in 0 to below - 1, and below must be
  // greater than 0.
  auto random = [&state](int below) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<uint32_t>(below));
  };
  // One mixer lives through all rounds, so each text meets the slots, counts and capacity that the
  // earlier ones left behind. A failure may therefore depend on more than the text it prints.
  MixerInstance m(*lib);
  m.fillSources();
  for (int round = 0; round < 3000; ++round) {
    // A third of the texts begin as a reset, a third as an append, and the rest with whatever
    // token comes first, or stay empty when length is 0.
    std::string text = round % 3 == 0 ? "R" : (round % 3 == 1 ? "A" : "");
    const int length = random(24);
    for (int k = 0; k < length; ++k) text += tokens[random(tokenCount)];
    m.send(text);
    // Status events between messages switch the mixer between streaming and settling, so both
    // kinds of process function meet the odd routes.
    if (round % 5 == 0) m.inst->sendPinStatus(kPinFirstSource + random(16), random(3));
    const int start = random(8);
    // The count runs from 1 to 1024 - start, so start + count never exceeds 1024: with start 7 at
    // most 1017 samples are asked for. The call itself stays in range, and a damaged guard must
    // come from the mixer.
    m.inst->process(start, 1 + random(1024 - start));
    // Checked for every audio pin after every round, so that damage is reported in the round that
    // caused it.
    for (int a = 0; a < m.inst->audioPinCount(); ++a)
      ASSERT_TRUE(m.inst->guardsIntact(a)) << "after " << text;
  }
}

}  // namespace
