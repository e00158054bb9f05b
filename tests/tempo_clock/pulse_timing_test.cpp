// BPM Clock2's pulse timing through the stand-in host: the worked examples,
// a table against ideal edge times, call layouts, the clock without time
// information or without a usable tempo, and numbers that are no numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/tempo_clock/clock_run.h"

using namespace clock_test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<int32_t> clocksOf(const std::vector<Edge>& edges, size_t count) {
  std::vector<int32_t> out;
  for (size_t k = 0; k < edges.size() && k < count; ++k) out.push_back(edges[k].clock);
  return out;
}

// Pulse Out alternates 0.5 / 0.0 from a rising edge; Bar Start is 0.0 on
// every falling edge.
void expectAlternating(const std::vector<Edge>& edges) {
  for (size_t k = 0; k < edges.size(); ++k) {
    EXPECT_EQ(edges[k].pulse, k % 2 == 0 ? 0.5f : 0.0f) << "edge " << k;
    if (k % 2 == 1) {
      EXPECT_EQ(edges[k].bar, 0.0f) << "edge " << k;
    }
  }
}

ClockSetup example() {
  ClockSetup s;  // 44100 Hz, 120 beats per minute, Pulse Divide 4, stopped
  return s;
}

void changeDivide(ClockRun& r, int divide) {
  host::PinValue v;
  v.bits = divide;
  r.inst.changeValue(kPulseDividePin, v);
}

}  // namespace

// ---- The worked examples -------------------------------------------------

TEST(Examples, StoppedAt120InCallsOf4096) {
  ClockRun r(example());
  r.keepTrace = true;
  EXPECT_EQ(halfPeriodOf(44100, 120, 4), 2756.25f);
  r.run(90112, 4096);
  const std::vector<Edge> e = r.edges();
  EXPECT_EQ(clocksOf(e, 6), (std::vector<int32_t>{0, 2757, 5513, 8269, 11025, 13782}));
  expectAlternating(e);
  EXPECT_EQ(e[0].bar, 0.5f);
  EXPECT_EQ(r.barStarts(), (std::vector<int32_t>{0, 88200}));
  // 16 pulses of 5512.5 samples on average between the bar starts.
  EXPECT_EQ(e[32].clock, 88200);
  // Sample by sample, as the host reads the buffers.
  for (size_t k = 0; k + 1 < 6; ++k)
    for (int32_t i = e[k].clock; i < e[k + 1].clock; ++i)
      ASSERT_EQ(r.trace[kPulseOut][i], k % 2 == 0 ? 0.5f : 0.0f) << i;
  for (int32_t i = 0; i < 90112; ++i) {
    ASSERT_EQ(r.trace[kBarStart][i], (i < 2757 || (i >= 88200 && i < 88200 + 2757)) ? 0.5f : 0.0f)
        << i;
    ASSERT_EQ(r.trace[kTempoOut][i], 12.0f) << i;
    ASSERT_EQ(r.trace[kTransportRun][i], 0.0f) << i;
  }
  EXPECT_TRUE(r.guardsIntact());
}

TEST(Examples, PlayingFromPosition0InCallsOf512GivesTheSameEdges) {
  ClockSetup s = example();
  s.transport.playing = true;
  ClockRun r(s);
  r.run(90112, 512);
  const std::vector<Edge> e = r.edges();
  EXPECT_EQ(clocksOf(e, 6), (std::vector<int32_t>{0, 2757, 5513, 8269, 11025, 13782}));
  expectAlternating(e);
  EXPECT_EQ(r.barStarts(), (std::vector<int32_t>{0, 88200}));
  ASSERT_EQ(r.announcedOn(kTransportRun).size(), 1u);
  EXPECT_EQ(r.announcedOn(kTransportRun)[0].clock, 0);
  EXPECT_EQ(r.announcedOn(kTransportRun)[0].levels[kTransportRun], 1.0f);
}

TEST(Examples, PlayingFromPosition0Point1PullsTheEdgesOntoQuarterBeats) {
  ClockSetup s = example();
  s.transport.playing = true;
  s.transport.beatPosition = 0.1;
  ClockRun r(s);
  r.run(90112, 512);
  const std::vector<Edge> e = r.edges();
  EXPECT_EQ(clocksOf(e, 5), (std::vector<int32_t>{0, 552, 3308, 6064, 8820}));
  expectAlternating(e);
  // The first pulse is a bar start whatever the position; the next is at 4.0.
  EXPECT_EQ(r.barStarts(), (std::vector<int32_t>{0, 85995}));
}

TEST(Examples, TempoOutShowsATenthOfTheTempoAndTenForNone) {
  const double tempos[] = {120,  0,     60,    133.3, 174.9, 0.5,  -0.0,
                           -120, 1e-50, 1e300, kNaN,  kInf,  -kInf};
  for (double tempo : tempos) {
    SCOPED_TRACE(tempo);
    ClockSetup s = example();
    s.transport.tempo = tempo;
    ClockRun r(s);
    r.block(4096);
    EXPECT_EQ(r.inst.buffer(kTempoOut)[0], tempoLevelOf(tempo));
    EXPECT_EQ(r.inst.buffer(kTempoOut)[4095], tempoLevelOf(tempo));
  }
  EXPECT_EQ(tempoLevelOf(120), 12.0f);
  EXPECT_EQ(tempoLevelOf(0), 10.0f);
}

TEST(Examples, TempoOutAndTransportRunChangeOnlyAtTheFirstEdgeOfACall) {
  ClockRun r(example());
  r.block(4096);  // edges at 0 and 2757
  r.inst.transport.playing = true;
  r.inst.transport.tempo = 90.0;
  r.block(1000);  // 4096..5095: no edge, nothing read
  EXPECT_EQ(r.announcedOn(kTransportRun).size(), 0u);
  r.block(4096);  // 5096..: first edge at 5513 reads tempo and transport
  const auto run = r.announcedOn(kTransportRun);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].clock, 5513);
  EXPECT_EQ(run[0].levels[kTransportRun], 1.0f);
  const auto tempo = r.announcedOn(kTempoOut);
  ASSERT_EQ(tempo.size(), 3u);  // 10.0 at open, 12.0 at 0, 9.0 at 5513
  EXPECT_EQ(tempo[2].clock, 5513);
  EXPECT_EQ(tempo[2].levels[kTempoOut], 9.0f);
  r.inst.transport.playing = false;
  const int32_t stoppedAt = r.clock();
  r.run(4096 * 3, 4096);
  const auto stopped = r.announcedOn(kTransportRun);
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_EQ(stopped[1].levels[kTransportRun], 0.0f);
  // Stamped at the first edge after the change.
  for (const Edge& e : r.edges())
    if (e.clock >= stoppedAt) {
      EXPECT_EQ(stopped[1].clock, e.clock);
      break;
    }
}

// ---- A table against ideal edge times ------------------------------------

struct TimingCase {
  float sampleRate;
  double tempo;
  int pulseDivide;
};

std::vector<TimingCase> timingCases() {
  std::vector<TimingCase> cases;
  for (float rate : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
    for (double tempo : {40.0, 120.0, 133.7, 250.0})
      for (int divide : {1, 2, 3, 4, 6, 12, 24, 64}) cases.push_back({rate, tempo, divide});
  return cases;
}

std::string timingName(const ::testing::TestParamInfo<TimingCase>& info) {
  const TimingCase& c = info.param;
  std::string tempo = std::to_string(c.tempo);
  tempo.erase(tempo.find_last_not_of('0') + 1);
  if (tempo.back() == '.') tempo.pop_back();
  for (char& ch : tempo)
    if (ch == '.') ch = '_';
  return std::to_string(static_cast<int>(c.sampleRate)) + "Hz_" + tempo + "bpm_divide" +
         std::to_string(c.pulseDivide);
}

class Timing : public ::testing::TestWithParam<TimingCase> {
 protected:
  // Samples for two bars and a beat.
  int64_t runLength() const {
    const TimingCase& c = GetParam();
    return static_cast<int64_t>(9.0 * 60.0 * c.sampleRate / c.tempo);
  }
  // Edge k ideally falls at k half pulses, exact arithmetic; the clock makes
  // it on the first sample at or after that, up to single-precision drift.
  static void expectAtOrJustAfter(int32_t edge, double ideal, size_t k) {
    const double drift = 1e-3 + 1e-7 * ideal;
    EXPECT_GE(edge, ideal - drift) << "edge " << k;
    EXPECT_LT(edge, ideal + 1.0 + drift) << "edge " << k;
  }
};

TEST_P(Timing, StoppedEdgesFallOnWholeHalfPulsesAndBarsEveryFourBeats) {
  const TimingCase& c = GetParam();
  ClockSetup s;
  s.sampleRate = c.sampleRate;
  s.pulseDivide = c.pulseDivide;
  s.blockSize = 1024;
  s.transport.tempo = c.tempo;
  ClockRun r(s);
  r.run(runLength(), 1024);
  const double half = 60.0 * c.sampleRate / (2.0 * c.tempo * c.pulseDivide);
  const std::vector<Edge> e = r.edges();
  ASSERT_GE(e.size(), static_cast<size_t>(16 * c.pulseDivide));
  for (size_t k = 0; k < e.size(); ++k) {
    expectAtOrJustAfter(e[k].clock, k * half, k);
    const size_t rising = k / 2;
    if (k % 2 == 0) {
      EXPECT_EQ(e[k].bar, rising % (4 * c.pulseDivide) == 0 ? 0.5f : 0.0f) << "edge " << k;
    }
  }
  expectAlternating(e);
  EXPECT_EQ(r.barStarts().size(), 3u);
  EXPECT_TRUE(r.guardsIntact());
}

TEST_P(Timing, PlayingEdgesFollowTheHostsBeatGrid) {
  const TimingCase& c = GetParam();
  for (double start : {0.0, 2.7}) {
    SCOPED_TRACE(start);
    ClockSetup s;
    s.sampleRate = c.sampleRate;
    s.pulseDivide = c.pulseDivide;
    s.blockSize = 1024;
    s.transport.tempo = c.tempo;
    s.transport.playing = true;
    s.transport.beatPosition = start;
    ClockRun r(s);
    r.run(runLength(), 1024);
    const double beatsPerSample = c.tempo / (static_cast<double>(c.sampleRate) * 60.0);
    // After the first edge (clock phase 0 at the host's `start`), the clock
    // takes the host's phase: edge k sits k half pulses after the beat
    // position start - phaseError, the error folded into half a beat.
    double error = start - std::floor(start);
    if (error > 0.5) error -= 1.0;
    const int base = static_cast<int>(std::lround(start - error));  // a whole beat
    const int halfPulsesPerBeat = 2 * c.pulseDivide;
    const std::vector<Edge> e = r.edges();
    ASSERT_GE(e.size(), static_cast<size_t>(8 * halfPulsesPerBeat));
    EXPECT_EQ(e[0].clock, 0);
    EXPECT_EQ(e[0].bar, 0.5f);  // the very first pulse, wherever the host is
    for (size_t k = 1; k < e.size(); ++k) {
      const double at = base + static_cast<double>(k) / halfPulsesPerBeat;
      expectAtOrJustAfter(e[k].clock, (at - start) / beatsPerSample, k);
      // Bar starts on the host's multiples of four beats.
      const bool onBar =
          (base * halfPulsesPerBeat + static_cast<int>(k)) % (4 * halfPulsesPerBeat) == 0;
      EXPECT_EQ(e[k].bar, onBar ? 0.5f : 0.0f) << "edge " << k;
    }
    expectAlternating(e);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Timing, ::testing::ValuesIn(timingCases()), timingName);

// At a beat's first edge the host's position can read a hair below the
// whole beat; the bar count still follows the beat the clock starts.
TEST(Timing, ABeatReadJustBeforeItsWholeNumberStillCountsBarsOfFour) {
  ClockSetup s;
  s.sampleRate = 8000.0f;
  s.transport.tempo = 250.0;  // 1920 samples per beat
  s.pulseDivide = 1;
  s.blockSize = 1024;
  s.transport.playing = true;
  ClockRun r(s);
  r.run(1920 * 17, 1024);
  EXPECT_EQ(r.barStarts(), (std::vector<int32_t>{0, 7680, 15360, 23040, 30720}));
}

// After a relocation the pulses move onto the host's grid and bar starts
// onto its multiples of four beats, wherever in the beat the jump lands.
TEST(Timing, AfterARelocationBarStartsFallOnTheHostsMultiplesOfFour) {
  for (double target : {10.05, 10.45, 10.55, 10.95, 11.999, 13.2, 15.7}) {
    SCOPED_TRACE(target);
    ClockSetup s = example();
    s.blockSize = 512;
    s.transport.playing = true;
    ClockRun r(s);
    r.run(512 * 60, 512);
    r.inst.transport.beatPosition = target;
    const int32_t jumped = r.clock();
    const int32_t length = 512 * 700;
    r.run(length, 512);
    // From a beat after the jump on, the clock has taken the host's phase.
    const int32_t settled = jumped + 22050;
    std::vector<int32_t> expected;
    for (double bar = 4.0 * std::ceil(target / 4.0); (bar - target) * 22050 < length - 512;
         bar += 4.0)
      if (jumped + (bar - target) * 22050 >= settled)
        expected.push_back(jumped + static_cast<int32_t>(std::ceil((bar - target) * 22050)));
    std::vector<int32_t> bars;
    for (int32_t b : r.barStarts())
      if (b >= settled) bars.push_back(b);
    ASSERT_EQ(bars.size(), expected.size());
    for (size_t b = 0; b < expected.size(); ++b) EXPECT_NEAR(bars[b], expected[b], 1) << b;
  }
}

TEST(Timing, HalfPulsesBelowTwoSamplesLastExactlyTwoWhileStopped) {
  for (int divide : {64, 32767}) {
    SCOPED_TRACE(divide);
    ClockSetup s;
    s.sampleRate = 8000.0f;
    s.transport.tempo = 2000.0;  // 1.875 samples per half pulse at 64
    s.pulseDivide = divide;
    s.blockSize = 333;
    ClockRun r(s);
    r.run(333 * 30, 333);
    const std::vector<Edge> e = r.edges();
    ASSERT_EQ(e.size(), 333u * 30 / 2);
    for (size_t k = 0; k < e.size(); ++k) ASSERT_EQ(e[k].clock, static_cast<int32_t>(2 * k));
  }
}

TEST(Timing, PulseDivideOneMakesEveryFourthPulseABarStart) {
  ClockSetup s = example();
  s.pulseDivide = 1;
  ClockRun r(s);
  r.run(44100 * 9 / 2, 4096);  // nine beats
  EXPECT_EQ(r.barStarts(), (std::vector<int32_t>{0, 88200, 176400}));
  EXPECT_EQ(r.edges()[2].clock, 22050);
}

TEST(Timing, APulseDivideWrittenOutOfTheListCountsAsOneBelowOne) {
  ClockSetup one = example();
  one.pulseDivide = 1;
  ClockRun reference(one);
  reference.run(200000, 4096);
  for (int divide : {0, -3, -32768}) {
    SCOPED_TRACE(divide);
    ClockSetup s = example();
    s.pulseDivide = divide;
    ClockRun r(s);
    r.run(200000, 4096);
    EXPECT_EQ(clocksOf(r.edges(), 1000), clocksOf(reference.edges(), 1000));
    EXPECT_EQ(r.barStarts(), reference.barStarts());
  }
}

TEST(Timing, ANewPulseDivideCountsAtTheNextRisingEdgeAndTimesFromTheNextReading) {
  ClockRun r(example());
  r.run(4096 * 3, 4096);  // edges every 2756.25 samples
  changeDivide(r, 2);
  const size_t before = r.edges().size();
  r.run(4096 * 12, 4096);
  const std::vector<Edge> e = r.edges();
  // From the first edge of the next call on: 5512.5 samples per half pulse.
  const int32_t first = e[before].clock;
  EXPECT_EQ(first, 13782);  // already scheduled with the old value
  // 13782 carried -0.75: ceil(-0.75 + 5512.5) = 5512, then ceil(-0.25 + 5512.5).
  EXPECT_EQ(e[before + 1].clock, first + 5512);
  EXPECT_EQ(e[before + 2].clock, first + 5512 + 5513);
}

// A lower Pulse Divide while playing: the count above the new value is folded
// as the next rising edge will fold it, so no interval grows beyond half a
// beat of correction.
TEST(Timing, LoweringPulseDivideWhilePlayingNeverStallsTheClock) {
  for (int changeAfter = 1; changeAfter <= 24; ++changeAfter) {
    SCOPED_TRACE(changeAfter);
    ClockSetup s = example();
    s.pulseDivide = 64;
    s.blockSize = 512;
    s.transport.playing = true;
    ClockRun r(s);
    r.run(512 * changeAfter, 512);
    changeDivide(r, 4);
    const size_t before = r.edges().size();
    r.run(512 * 200, 512);
    const std::vector<Edge> e = r.edges();
    const double half = halfPeriodOf(44100, 120, 4);
    for (size_t k = before; k + 1 < e.size(); ++k)
      ASSERT_LE(e[k + 1].clock - e[k].clock, (4 + 1) * half + 2) << "edge " << k;
  }
}

// ---- Call layouts ---------------------------------------------------------

struct Layout {
  const char* name;
  std::vector<std::vector<int>> blocks;  // repeated: each block's calls
  bool wholeBlocks;                      // every block 4096 samples long
};

class CallLayout : public ::testing::TestWithParam<Layout> {};

// Edges fall at 0, 2757, 5513, 8269, 11025, 13782, ...: the layouts put them
// on call ends, just after, just before, and inside split blocks.
TEST_P(CallLayout, GivesTheSameEdgesStampsAndSamplesAsWholeBlocks) {
  constexpr int32_t kLength = 100000;
  ClockRun reference(example());
  reference.keepTrace = true;
  reference.run(kLength, 4096);
  ClockRun r(example());
  r.keepTrace = true;
  for (size_t b = 0; r.clock() < kLength; ++b)
    r.block(GetParam().blocks[b % GetParam().blocks.size()]);
  std::vector<Edge> want = reference.edges();
  std::vector<Edge> got = r.edges();
  auto beyond = [&](const Edge& e) { return e.clock >= kLength; };
  want.erase(std::remove_if(want.begin(), want.end(), beyond), want.end());
  got.erase(std::remove_if(got.begin(), got.end(), beyond), got.end());
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].clock, want[k].clock) << "edge " << k;
    EXPECT_EQ(got[k].pulse, want[k].pulse) << "edge " << k;
    EXPECT_EQ(got[k].bar, want[k].bar) << "edge " << k;
  }
  auto within = [&](const ClockRun& run) {
    std::vector<Announcement> out;
    for (const Announcement& a : run.announced)
      if (a.clock < kLength) out.push_back(a);
    return out;
  };
  const std::vector<Announcement> wantAll = within(reference);
  const std::vector<Announcement> gotAll = within(r);
  ASSERT_EQ(gotAll.size(), wantAll.size());
  for (size_t k = 0; k < gotAll.size(); ++k) {
    EXPECT_EQ(gotAll[k].pin, wantAll[k].pin) << k;
    EXPECT_EQ(gotAll[k].status, wantAll[k].status) << k;
    EXPECT_EQ(gotAll[k].clock, wantAll[k].clock) << k;
    EXPECT_EQ(gotAll[k].levels, wantAll[k].levels) << k;
  }
  // Where every host buffer is a whole block, each change's one block of
  // samples covers the whole buffer, so every sample agrees too.
  if (GetParam().wholeBlocks) {
    for (int pin = 0; pin < kOutputs; ++pin)
      for (int32_t i = 0; i < kLength; ++i)
        ASSERT_EQ(r.trace[pin][i], reference.trace[pin][i]) << pin << " " << i;
  }
  EXPECT_TRUE(r.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CallLayout,
    ::testing::Values(Layout{"EveryEdgeOnACallStart", {{2757}, {2756}, {2756}, {2756}}, false},
                      Layout{"CallsOf2757", {{2757}}, false},
                      Layout{"CallsOf2756", {{2756}}, false},
                      Layout{"CallsOf2758", {{2758}}, false}, Layout{"SingleSamples", {{1}}, false},
                      Layout{"SplitAtTheEdge", {{2757, 1339}}, true},
                      Layout{"SplitJustBeforeAndAfter", {{2756, 1, 1, 1338}}, true},
                      Layout{"ZeroSampleCallsBetween", {{0, 1000, 0, 3096, 0}}, true},
                      Layout{"OddSplits", {{7, 4089}, {1023, 3073}, {3001, 2, 1093}}, true},
                      Layout{"OddSizes", {{7, 4089}, {1023}, {3001, 2}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CallLayout, AnEdgeDueAtACallsEndIsStampedWithTheNextCallsClock) {
  ClockRun r(example());
  r.block({2757});
  EXPECT_EQ(r.edges().size(), 1u);
  r.inst.clearCalls();
  r.block({100});
  ASSERT_EQ(r.edges().size(), 2u);
  EXPECT_EQ(r.edges()[1].clock, 2757);
  EXPECT_EQ(r.inst.buffer(kPulseOut)[0], 0.0f);
  const auto clocks = host::callsWith(r.inst.calls, AH_GET_SAMPLE_CLOCK);
  EXPECT_EQ(clocks.size(), 1u);
}

TEST(CallLayout, ACallForNoSamplesOrBeyondTheBlockDoesNothing) {
  ClockRun r(example());
  r.block(4096);
  for (int pin = 0; pin < kOutputs; ++pin)
    std::fill(r.inst.buffer(pin), r.inst.buffer(pin) + 4096, -7.0f);
  r.inst.clearCalls();
  const size_t announced = r.announced.size();
  const int max = std::numeric_limits<int32_t>::max();
  // Empty, negative, or reaching past the block of 4096 samples.
  const std::pair<int, int> calls[] = {{0, 0},    {100, 0},      {0, -1},
                                       {-1, 10},  {-4096, 4096}, {4000, 97},
                                       {1, 4096}, {10, max},     {max - 5000, 1}};
  // Straight through the plug: the stand-in host refuses to make such calls.
  AudioPlug* plug = r.inst.plug();
  for (const auto& [start, count] : calls) plug->process(plug->object, start, count);
  EXPECT_TRUE(r.inst.calls.empty());
  EXPECT_EQ(r.announced.size(), announced);
  for (int pin = 0; pin < kOutputs; ++pin)
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(r.inst.buffer(pin)[i], -7.0f);
  EXPECT_TRUE(r.guardsIntact());
  // The clock's state did not move: the next edge is still at 5513.
  r.block(4096);
  EXPECT_EQ(r.edges()[2].clock, 5513);
}

TEST(CallLayout, OnlyCallsWithAnEdgeAskTheHostAnything) {
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing);
    ClockSetup s = example();
    s.blockSize = 512;
    s.transport.playing = playing;
    ClockRun r(s);
    int quiet = 0;
    for (int call = 0; call < 400; ++call) {
      r.inst.clearCalls();
      const size_t before = r.edges().size();
      r.block(512);
      const size_t edges = r.edges().size() - before;
      if (edges == 0) {
        ++quiet;
        EXPECT_TRUE(r.inst.calls.empty()) << "call " << call;
      } else {
        EXPECT_EQ(host::callsWith(r.inst.calls, AH_GET_TIME_INFO).size(), 1u) << "call " << call;
        EXPECT_EQ(host::callsWith(r.inst.calls, AH_GET_SAMPLE_CLOCK).size(), edges)
            << "call " << call;
        const auto info = host::callsWith(r.inst.calls, AH_GET_TIME_INFO);
        EXPECT_EQ(info[0].index, 0);
        EXPECT_EQ(info[0].value, 0x600);
        EXPECT_EQ(info[0].ptr, 0);
        EXPECT_EQ(info[0].opt, 0.0f);
      }
    }
    EXPECT_GT(quiet, 200);
  }
}

// ---- Without time information ---------------------------------------------

TEST(NoTimeInformation, BeforeAnyReadingTheClockRunsAt120AtTheCurrentRateAndDivide) {
  ClockSetup s;
  s.sampleRate = 48000.0f;
  s.pulseDivide = 3;
  s.blockSize = 1000;
  s.transport.available = false;
  ClockRun r(s);
  r.run(17000, 1000);  // 4000 samples per half pulse: edges on call starts
  changeDivide(r, 6);  // 2000 from the next scheduling on
  r.run(9000, 1000);
  EXPECT_EQ(clocksOf(r.edges(), 100),
            (std::vector<int32_t>{0, 4000, 8000, 12000, 16000, 20000, 22000, 24000}));
  EXPECT_EQ(r.announcedOn(kTempoOut).size(), 1u);  // 10.0 from open
  EXPECT_TRUE(r.announcedOn(kTransportRun).empty());
}

TEST(NoTimeInformation, EveryEdgeOfTheCallAsksAgain) {
  ClockSetup s = example();
  s.sampleRate = 8000.0f;  // 500 samples per half pulse
  s.transport.available = false;
  ClockRun r(s);
  r.inst.clearCalls();
  r.block(4096);  // edges at 0, 500, ..., 4000
  EXPECT_EQ(host::callsWith(r.inst.calls, AH_GET_TIME_INFO).size(), 9u);
  EXPECT_EQ(r.edges().size(), 9u);
}

TEST(NoTimeInformation, TheLastHalfPeriodReadGoesOn) {
  ClockSetup s = example();
  s.transport.tempo = 90.0;  // 3675 samples per half pulse
  ClockRun r(s);
  r.block(4096);
  r.inst.transport.available = false;
  r.run(4096 * 5, 4096);
  r.inst.setSampleRate(22050.0f);  // not read while the host gives nothing
  r.run(4096 * 5, 4096);
  std::vector<Edge> e = r.edges();
  for (size_t k = 0; k < e.size(); ++k) EXPECT_EQ(e[k].clock, static_cast<int32_t>(3675 * k));
  // The host answers again: its tempo, at the new rate, from the next edge.
  r.inst.transport.available = true;
  r.inst.transport.tempo = 180.0;  // 918.75 samples per half pulse at 22050
  const size_t before = e.size();
  r.run(4096 * 2, 4096);
  e = r.edges();
  ASSERT_GT(e.size(), before + 2);
  EXPECT_EQ(e[before].clock, static_cast<int32_t>(3675 * before));
  EXPECT_EQ(e[before + 1].clock - e[before].clock, 919);
  EXPECT_EQ(r.announcedOn(kTempoOut).back().levels[kTempoOut], 18.0f);
}

// ---- Without a usable tempo -------------------------------------------------

struct Unusable {
  const char* name;
  double tempo;
  float sampleRate;
  bool available;
};

class NoUsableTempo : public ::testing::TestWithParam<Unusable> {};

// The edge is made, then the pulse outputs hold; each call asks once for the
// time information and returns; a usable tempo restarts the clock at once.
TEST_P(NoUsableTempo, HoldsTheLevelsAsksEveryCallAndResumes) {
  const Unusable& c = GetParam();
  ClockSetup s;
  s.sampleRate = c.sampleRate;
  s.blockSize = 1024;
  s.transport.tempo = c.tempo;
  s.transport.available = c.available;
  ClockRun r(s);
  r.block(1024);
  ASSERT_EQ(r.edges().size(), 1u);
  EXPECT_EQ(r.edges()[0].pulse, 0.5f);
  EXPECT_EQ(r.edges()[0].bar, 0.5f);
  EXPECT_EQ(r.inst.buffer(kTempoOut)[0], c.available ? tempoLevelOf(c.tempo) : 10.0f);
  for (int call = 0; call < 50; ++call) {
    r.inst.clearCalls();
    r.block(1024);
    EXPECT_EQ(host::callsWith(r.inst.calls, AH_GET_TIME_INFO).size(), 1u);
    EXPECT_TRUE(host::callsWith(r.inst.calls, AH_SET_PIN_STATUS).empty());
  }
  EXPECT_EQ(r.edges().size(), 1u);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(r.inst.buffer(kPulseOut)[i], 0.5f);

  r.inst.setSampleRate(44100.0f);
  r.inst.transport = host::Transport{};
  const int32_t resumed = r.clock();
  r.run(1024 * 8, 1024);
  const std::vector<Edge> e = r.edges();
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[1].clock, resumed + 2757);  // a half pulse after the call that read it
  EXPECT_EQ(e[1].pulse, 0.0f);
  EXPECT_EQ(e[2].clock, resumed + 5513);
  EXPECT_EQ(r.inst.buffer(kTempoOut)[0], 12.0f);
  EXPECT_TRUE(r.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Tempos, NoUsableTempo,
    ::testing::Values(Unusable{"Zero", 0.0, 44100.0f, true},
                      Unusable{"TooSlowFor32Bits", 1e-4, 44100.0f, true},
                      Unusable{"FarTooSlow", 1e-30, 44100.0f, true},
                      Unusable{"BelowSinglePrecision", 1e-50, 44100.0f, true},
                      Unusable{"Negative", -120.0, 44100.0f, true},
                      Unusable{"NotANumber", kNaN, 44100.0f, true},
                      Unusable{"Infinite", kInf, 44100.0f, true},
                      Unusable{"MinusInfinite", -kInf, 44100.0f, true},
                      Unusable{"BeyondSinglePrecision", 1e300, 44100.0f, true},
                      Unusable{"SampleRateZero", 120.0, 0.0f, true},
                      Unusable{"SampleRateNotANumber", 120.0, static_cast<float>(kNaN), true},
                      Unusable{"NoTimeInformationAtSampleRateZero", 120.0, 0.0f, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With no time information ever, the 120 beats-per-minute half pulse is
// taken at the current rate: a clock held for a rate of 0 starts once the
// host sets a usable one.
TEST(NoUsableTempo, WithoutTimeInformationAUsableRateRestartsTheFallback) {
  ClockSetup s = example();
  s.sampleRate = 0.0f;
  s.blockSize = 1024;
  s.transport.available = false;
  ClockRun r(s);
  r.run(1024 * 4, 1024);
  ASSERT_EQ(r.edges().size(), 1u);
  r.inst.setSampleRate(44100.0f);
  const int32_t resumed = r.clock();
  r.run(1024 * 8, 1024);
  const std::vector<Edge> e = r.edges();
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[1].clock, resumed + 2757);
  EXPECT_EQ(e[2].clock, resumed + 5513);
}

TEST(NoUsableTempo, ATempoOfZeroMidRunHoldsAfterTheEdgeThatReadIt) {
  ClockRun r(example());
  r.run(4096 * 2, 4096);  // edges 0, 2757, 5513
  r.inst.transport.tempo = 0.0;
  r.run(4096 * 4, 4096);
  const std::vector<Edge> e = r.edges();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[3].clock, 8269);  // the first edge of the next call, then nothing
  const auto tempo = r.announcedOn(kTempoOut);
  EXPECT_EQ(tempo.back().clock, 8269);
  EXPECT_EQ(tempo.back().levels[kTempoOut], 10.0f);
  // 8269 carried -0.25 of a sample; a resumed clock counts a whole half
  // pulse from the call that read the usable tempo.
  r.inst.transport.tempo = 120.0;
  const int32_t resumed = r.clock();
  r.run(4096 * 2, 4096);
  ASSERT_EQ(r.edges().size(), 6u);
  EXPECT_EQ(r.edges()[4].clock, resumed + 2757);
  EXPECT_EQ(r.edges()[5].clock, resumed + 5513);
}

// A tempo so large that the half pulse is nearly 0: two-sample half pulses,
// and once the host is sane again (tempo, and a relocated position), so is
// the clock.
TEST(NoUsableTempo, AnAbsurdTempoWhilePlayingLeavesNoTraceOnceASaneOneReturns) {
  for (double absurd : {1e44, 2e44, 1e200}) {
    SCOPED_TRACE(absurd);
    ClockSetup s = example();
    s.transport.playing = true;
    s.transport.beatPosition = 0.3;
    ClockRun r(s);
    r.run(4096 * 3, 4096);
    r.inst.transport.tempo = absurd;
    r.run(4096, 4096);
    r.inst.transport.tempo = 120.0;
    r.inst.transport.beatPosition = 20.0;
    const int32_t relocated = r.clock();
    r.run(4096 * 20, 4096);
    std::vector<Edge> e = r.edges();
    e.erase(e.begin(), std::find_if(e.begin(), e.end(), [&](const Edge& x) {
              return x.clock >= relocated + 4 * 4096;
            }));
    ASSERT_GE(e.size(), 20u);
    expectAlternating(std::vector<Edge>(e.begin() + (e[0].pulse == 0.5f ? 0 : 1), e.end()));
    for (size_t k = 0; k + 1 < e.size(); ++k) {
      EXPECT_GE(e[k + 1].clock - e[k].clock, 2756) << k;
      EXPECT_LE(e[k + 1].clock - e[k].clock, 2757) << k;
    }
  }
}

TEST(NoUsableTempo, TransportRunFollowsWhileTheClockWaits) {
  ClockSetup s = example();
  s.transport.tempo = 0.0;
  ClockRun r(s);
  r.block(4096);
  r.inst.transport.playing = true;
  r.block(4096);
  const auto run = r.announcedOn(kTransportRun);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0].clock, 4096);
  EXPECT_EQ(run[0].levels[kTransportRun], 1.0f);
  EXPECT_EQ(r.edges().size(), 1u);
}

TEST(NoUsableTempo, ASlowTempoWhoseIntervalFitsStaysScheduledAndQuiet) {
  ClockSetup s = example();
  s.transport.tempo = 1e-3;  // 330750000 samples per half pulse
  ClockRun r(s);
  r.block(4096);
  for (int call = 0; call < 20; ++call) {
    r.inst.clearCalls();
    r.block(4096);
    EXPECT_TRUE(r.inst.calls.empty());
  }
}

// ---- Positions that are no numbers, or huge ---------------------------------

TEST(Positions, APositionThatIsNoNumberLeavesThePulsesFreeRunning) {
  ClockRun reference(example());
  reference.run(100000, 512);
  for (double position : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(position);
    ClockSetup s = example();
    s.transport.playing = true;
    s.transport.beatPosition = position;
    ClockRun r(s);
    r.run(100000, 512);
    EXPECT_EQ(clocksOf(r.edges(), 1000), clocksOf(reference.edges(), 1000));
    EXPECT_EQ(r.barStarts(), reference.barStarts());
    EXPECT_EQ(r.announcedOn(kTransportRun).at(0).levels[kTransportRun], 1.0f);
  }
}

TEST(Positions, APositionBeyondTheIntegerRangeStillCountsBarsOnMultiplesOfFour) {
  ClockSetup s = example();
  s.transport.playing = true;
  s.transport.beatPosition = 4e9 + 0.1;  // a multiple of four beats, plus 0.1
  ClockRun r(s);
  r.run(90112, 4096);
  // Positions this large carry 2^-21 beats of rounding: exact where the
  // ideal edge is not a whole sample.
  EXPECT_EQ(clocksOf(r.edges(), 4), (std::vector<int32_t>{0, 552, 3308, 6064}));
  const std::vector<int32_t> bars = r.barStarts();
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_NEAR(bars[1], 85995, 1);
}

// Whole bars added to the position move no bar start, on either side of
// the 32-bit integer range (the bar count is taken differently there).
TEST(Positions, WholeBarsMoreMoveNoBarStartOnEitherSideOfTheIntegerRange) {
  auto barStartsFrom = [](double position) {
    ClockSetup s = example();
    s.transport.playing = true;
    s.transport.beatPosition = position;
    ClockRun r(s);
    r.run(200000, 4096);
    return r.barStarts();
  };
  const std::vector<int32_t> reference = barStartsFrom(5.1);  // beat 1 of a bar
  ASSERT_GE(reference.size(), 2u);
  for (double bars : {536870910.0, 536870911.0, 536870912.0, 536870913.0, 1e9}) {
    SCOPED_TRACE(bars);
    // Positions this large carry up to 2^-21 beats of rounding: a sample either way.
    const std::vector<int32_t> moved = barStartsFrom(4.0 * bars + 5.1);
    ASSERT_EQ(moved.size(), reference.size());
    for (size_t k = 0; k < moved.size(); ++k) EXPECT_NEAR(moved[k], reference[k], 1) << k;
  }
}

TEST(Positions, HugePositionsGiveDefinedPulses) {
  for (double position : {1e300, -1e300, 1e18, -4e9 - 0.3}) {
    SCOPED_TRACE(position);
    ClockSetup s = example();
    s.blockSize = 512;
    s.transport.playing = true;
    s.transport.beatPosition = position;
    ClockRun r(s);
    r.run(512 * 300, 512);
    const std::vector<Edge> e = r.edges();
    ASSERT_GT(e.size(), 20u);
    expectAlternating(e);
    for (size_t k = 0; k + 1 < e.size(); ++k) ASSERT_GE(e[k + 1].clock - e[k].clock, 2);
    for (const Edge& edge : e) ASSERT_TRUE(edge.bar == 0.0f || edge.bar == 0.5f);
    EXPECT_TRUE(r.guardsIntact());
  }
}

// Just before position 0 (a count-in) the clock's first pulse is pulled back
// onto the host's beat 0, and the bar count stays on the host's whole beats:
// the next bar start is at host position 4.0 even when the call is long
// enough to hold several beats without another alignment.
TEST(Timing, ACountInEndingAtZeroPutsTheNextBarStartOnPositionFour) {
  for (int blockSize : {512, 65536}) {
    SCOPED_TRACE(blockSize);
    ClockSetup s = example();
    s.pulseDivide = 1;
    s.blockSize = blockSize;
    s.transport.playing = true;
    s.transport.beatPosition = -0.1;
    ClockRun r(s);
    r.run(200000, blockSize);
    // Host position p falls on sample (p + 0.1) x 22050.
    EXPECT_EQ(r.barStarts(), (std::vector<int32_t>{0, 90405, 178605}));
  }
}
