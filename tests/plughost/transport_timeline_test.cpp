// The timeline places tempo changes in order of sample and resolves times
// in beats against the tempo map in about n log n: it places every change
// exactly where placing them one by one, earliest first, re-resolving every
// open change against the map so far, puts them (the reference below, which
// takes cubic time), for tables of changes given in beats, seconds and
// samples, with ties, stops, tempos of 0 and tempos near 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "plughost/patch/patch.h"
#include "plughost/patch/transport_timeline.h"

using namespace plughost;

namespace {

// Placement one change at a time, each round re-resolving every open change
// against the pieces placed so far, walking the pieces from the start.
struct Reference {
  struct Piece {
    int64_t start;
    double tempo;
  };
  double rate;
  std::vector<Piece> map;
  std::vector<int64_t> samples;  // of the events, in order
  std::vector<size_t> order;     // the changes' indices, in event order
  bool unreachable = false;

  std::optional<int64_t> atBeats(double beats) const {
    double done = 0.0;
    for (size_t k = 0; k < map.size(); ++k) {
      if (k + 1 < map.size() && map[k + 1].start == map[k].start) continue;
      const double perSample = map[k].tempo / (60.0 * rate);
      const bool last = k + 1 == map.size();
      const double span = last ? std::numeric_limits<double>::infinity()
                               : static_cast<double>(map[k + 1].start - map[k].start);
      if (perSample > 0.0 && done + perSample * span >= beats)
        return map[k].start + std::llround(std::min((beats - done) / perSample, 1e12));
      if (beats <= done) return map[k].start;
      if (!last) done += perSample * span;
    }
    return std::nullopt;
  }
  std::optional<int64_t> resolve(const PatchTime& t) const {
    if (t.unit == PatchTime::Unit::Beats) return atBeats(t.amount);
    return std::llround(t.unit == PatchTime::Unit::Seconds ? t.amount * rate : t.amount);
  }

  explicit Reference(const PatchTransport& given) : rate(given.sampleRate) {
    map.push_back({0, given.tempo});
    std::vector<size_t> open;
    for (size_t k = 0; k < given.changes.size(); ++k) open.push_back(k);
    while (!open.empty()) {
      size_t best = 0;
      int64_t bestSample = std::numeric_limits<int64_t>::max();
      for (size_t k = 0; k < open.size(); ++k) {
        const std::optional<int64_t> s = resolve(given.changes[open[k]].at);
        if (!s) {
          unreachable = true;
          return;
        }
        if (*s < bestSample) {
          bestSample = *s;
          best = k;
        }
      }
      const TransportChange& c = given.changes[open[best]];
      if (c.tempo) map.push_back({bestSample, *c.tempo});
      samples.push_back(bestSample);
      order.push_back(open[best]);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
};

PatchTransport transportWith(std::mt19937& random, int changes, double sampleRate) {
  PatchTransport t;
  t.sampleRate = sampleRate;
  t.tempo = 120;
  t.length = PatchTime{PatchTime::Unit::Beats, 64, "/transport/length"};
  const double tempos[] = {60, 120, 133.7, 0.5, 1e-300, 999.9, 90};
  std::uniform_int_distribution<int> unit(0, 9), tempo(0, 6), beat(0, 64), second(0, 20);
  for (int k = 0; k < changes; ++k) {
    TransportChange c;
    c.path = "/transport/changes/" + std::to_string(k);
    const int u = unit(random);
    // Mostly beats, many of them on the same beat; some seconds and samples.
    if (u < 7) c.at = PatchTime{PatchTime::Unit::Beats, beat(random) / 2.0, c.path + "/at"};
    else if (u < 9)
      c.at = PatchTime{PatchTime::Unit::Seconds, second(random) * 0.25, c.path + "/at"};
    else c.at = PatchTime{PatchTime::Unit::Samples, double(second(random) * 1000), c.path + "/at"};
    if (unit(random) < 8) c.tempo = tempos[tempo(random)];
    else c.position = 3.0;
    t.changes.push_back(c);
  }
  return t;
}

TEST(TimelinePlacement, EveryChangeLandsWhereOneByOnePlacementPutsIt) {
  std::mt19937 random(2026);
  int compared = 0;
  for (const double rate : {44100.0, 48000.0, 1000.0})
    for (const int changes : {1, 2, 5, 17, 60, 200}) {
      for (int round = 0; round < 20; ++round) {
        const PatchTransport given = transportWith(random, changes, rate);
        const Reference want(given);
        if (want.unreachable) {
          EXPECT_THROW(TransportTimeline(given, "t.json"), PatchError);
          continue;
        }
        try {
          const TransportTimeline got(given, "t.json");
          ASSERT_EQ(got.events().size(), want.samples.size());
          for (size_t k = 0; k < want.samples.size(); ++k) {
            const TransportChange& c = given.changes[want.order[k]];
            EXPECT_EQ(got.events()[k].sample, want.samples[k])
                << changes << " changes, event " << k;
            EXPECT_EQ(got.events()[k].tempo, c.tempo) << changes << " changes, event " << k;
            EXPECT_EQ(got.events()[k].position, c.position) << changes << " changes, event " << k;
          }
          for (double b = 0; b <= 64; b += 0.75) {
            const PatchTime at{PatchTime::Unit::Beats, b, ""};
            if (const std::optional<int64_t> s = want.atBeats(b)) {
              EXPECT_EQ(got.toSample(at), *s) << "beat " << b;
            }
          }
          ++compared;
        } catch (const PatchError& e) {
          // Only the length may be out of bounds (a tempo near 0 puts beat 64 far beyond).
          EXPECT_NE(std::string(e.what()).find("/transport/length"), std::string::npos) << e.what();
        }
      }
    }
  EXPECT_GT(compared, 100);
}

// Thousands of tempo changes in beats are placed at once (they took minutes).
TEST(TimelinePlacement, TenThousandChangesInBeatsArePlaced) {
  PatchTransport t;
  t.sampleRate = 48000;
  t.tempo = 120;
  t.length = PatchTime{PatchTime::Unit::Beats, 2600, "/transport/length"};
  for (int k = 10000; k-- > 0;) {  // listed latest first, a quarter beat apart
    TransportChange c;
    c.at = PatchTime{PatchTime::Unit::Beats, k * 0.25, ""};
    c.tempo = 100.0 + k % 50;
    t.changes.push_back(c);
  }
  const TransportTimeline got(t, "t.json");
  ASSERT_EQ(got.events().size(), 10000u);
  for (size_t k = 1; k < got.events().size(); ++k)
    ASSERT_LT(got.events()[k - 1].sample, got.events()[k].sample) << k;
  // A quarter beat at 100 bpm after beat 0 (the change listed last).
  EXPECT_EQ(got.events()[1].sample, 7200);
}

// A tempo near 0 puts beat 1 beyond any render: an action there is after
// the end, rather than an overflow that ran it at sample 0.
TEST(TimelinePlacement, ABeatAtATempoNearZeroLiesBeyondTheRender) {
  PatchTransport t;
  t.sampleRate = 44100;
  t.tempo = 1e-300;
  t.length = PatchTime{PatchTime::Unit::Seconds, 1, "/transport/length"};
  const TransportTimeline got(t, "t.json");
  EXPECT_GT(got.toSample(PatchTime{PatchTime::Unit::Beats, 1, ""}), got.length());
  t.length = PatchTime{PatchTime::Unit::Beats, 1, "/transport/length"};
  EXPECT_THROW(TransportTimeline(t, "t.json"), PatchError);
}

// Changes that land on one sample: many at one beat, beats a hair apart,
// and beats, seconds and samples at one place, with tempos that move the
// rest of a tie further on (a slower tempo) or bring later ones into it (a
// faster one). Each table row is compared with one-by-one placement.
TEST(TimelinePlacement, ChangesThatLandOnOneSampleGoInPatchOrderAsOneByOnePlacementPutsThem) {
  struct Row {
    const char* name;
    PatchTime (*at)(int k);
  };
  const Row rows[] = {{"one beat",
                       [](int) {
                         return PatchTime{PatchTime::Unit::Beats, 4, ""};
                       }},
                      {"beats within a sample",
                       [](int k) {
                         return PatchTime{PatchTime::Unit::Beats, 1 + k * 1e-9, ""};
                       }},
                      {"beats within a few samples",
                       [](int k) {
                         return PatchTime{PatchTime::Unit::Beats, 2 + (k % 13) * 2e-5, ""};
                       }},
                      {"beats, seconds and samples at one place", [](int k) {
                         // Beat 2 at 120 bpm and 48 kHz is second 1, sample 48000.
                         if (k % 3 == 0) return PatchTime{PatchTime::Unit::Seconds, 1, ""};
                         if (k % 3 == 1) return PatchTime{PatchTime::Unit::Samples, 48000, ""};
                         return PatchTime{PatchTime::Unit::Beats, 2, ""};
                       }}};
  const double tempos[] = {120, 30, 480, 120, 1e-300, 120, 0.5, 999};
  for (const Row& row : rows)
    for (const int withTempo : {1, 2, 3}) {  // every change, every other, every third
      PatchTransport t;
      t.sampleRate = 48000;
      t.tempo = 120;
      t.length = PatchTime{PatchTime::Unit::Seconds, 10, "/transport/length"};
      for (int k = 0; k < 300; ++k) {
        TransportChange c;
        c.at = row.at(k);
        if (k % withTempo == 0) c.tempo = tempos[k % 8];
        else c.position = k;
        t.changes.push_back(c);
      }
      const Reference want(t);
      ASSERT_FALSE(want.unreachable) << row.name;
      const TransportTimeline got(t, "t.json");
      ASSERT_EQ(got.events().size(), want.samples.size()) << row.name;
      for (size_t k = 0; k < want.samples.size(); ++k) {
        const TransportChange& c = t.changes[want.order[k]];
        ASSERT_EQ(got.events()[k].sample, want.samples[k]) << row.name << ", event " << k;
        ASSERT_EQ(got.events()[k].tempo, c.tempo) << row.name << ", event " << k;
        ASSERT_EQ(got.events()[k].position, c.position) << row.name << ", event " << k;
      }
    }
}

// Tens of thousands of changes at one beat are placed at once, in patch
// order (each tie was walked again for every change placed).
TEST(TimelinePlacement, FortyThousandChangesAtOneBeatArePlacedInPatchOrder) {
  PatchTransport t;
  t.sampleRate = 44100;
  t.tempo = 120;
  t.length = PatchTime{PatchTime::Unit::Beats, 16, "/transport/length"};
  for (int k = 0; k < 40000; ++k) {
    TransportChange c;
    c.at = PatchTime{PatchTime::Unit::Beats, 4, ""};
    c.position = k;
    t.changes.push_back(c);
  }
  const TransportTimeline got(t, "t.json");
  ASSERT_EQ(got.events().size(), 40000u);
  for (size_t k = 0; k < got.events().size(); ++k) {
    ASSERT_EQ(got.events()[k].sample, 88200) << k;
    ASSERT_EQ(got.events()[k].position, static_cast<double>(k)) << k;
  }
}

}  // namespace
