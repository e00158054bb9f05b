/*
 * Turns the timing program's tab-separated results into Markdown tables that set the 32-bit build
 * against the native one. All result files are first merged into one map per build, and the table
 * functions then look times up by the row keys the timing program wrote. A key that was not
 * measured becomes a dash instead of stopping the run. Ratios that have a goal are counted in a
 * shared tally as they are formatted, so the closing summary has to be printed after the last
 * table.
 */
#include "bench/shipped/shipped_table.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace shipped {
namespace {

using Results = std::map<std::string, double>;  // key: fastest ns per call

// Merges one file into what earlier files left in the map, so several runs of a build can be given
// together. Returns false only when the file cannot be opened; an empty file counts as read.
bool readResults(const std::string& path, Results& results) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    // Lines without a tab carry no result and are skipped.
    if (tab == std::string::npos) continue;
    const double ns = std::atof(line.c_str() + tab + 1);
    auto [it, added] = results.emplace(line.substr(0, tab), ns);
    // A key seen before keeps its smaller time: 120.00 in one file and 115.50 in the next leave
    // 115.50.
    if (!added && ns < it->second) it->second = ns;
  }
  return true;
}

// Goals met and judged over every table.
struct Tally {
  // A ratio with a missing time adds to neither count, so judged shrinks when rows were not
  // measured.
  int met = 0, judged = 0;
};

class Tables {
 public:
  Tables(const Results& native, const Results& windows) : native_(native), windows_(windows) {}

  // Whole nanoseconds below 1000, otherwise microseconds with two decimals: 640.4 gives "640 ns"
  // and 1234 gives "1.23 us".
  static std::string time(double ns) {
    char text[32];
    if (!std::isfinite(ns)) return "-";
    if (ns < 1000.0) std::snprintf(text, sizeof text, "%.0f ns", ns);
    else std::snprintf(text, sizeof text, "%.2f us", ns / 1000.0);
    return text;
  }
  static double of(const Results& r, const std::string& key) {
    const auto it = r.find(key);
    // NAN marks a missing key; time() and ratio() both turn it into a dash through their isfinite
    // checks.
    return it == r.end() ? NAN : it->second;
  }
  double native(const std::string& key) const { return of(native_, key); }
  double windows(const std::string& key) const { return of(windows_, key); }

  // a / b, in bold when it misses a goal (goal 0: shown, not judged).
  std::string ratio(double a, double b, double goal) {
    // Leaves before the tally is touched, and keeps a zero divisor out of the division.
    if (!std::isfinite(a) || !std::isfinite(b) || b <= 0.0) return "-";
    const double r = a / b;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", r);
    if (goal <= 0.0) return text;
    ++tally.judged;
    // Compares the unrounded ratio, so 1.154 against a goal of 1.15 is a miss although it prints
    // as **1.15**.
    if (r <= goal) {
      ++tally.met;
      return text;
    }
    return std::string("**") + text + "**";
  }

  // Changed by each ratio() call with a goal, so such a ratio must be formatted just once per
  // printed cell.
  Tally tally;

 private:
  // References, not copies: both maps must outlive this object.
  const Results& native_;
  const Results& windows_;
};

// These sizes and the wave names below are parts of the lookup keys. They must match the lists the
// timing program builds its keys from, or the cells turn into dashes.
const int kBlockSizes[] = {64, 256, 1024};
const char* const kWaveNames[] = {"Saw", "Ramp", "Pulse"};

void mixerTable(Tables& t) {
  std::printf(
      "\nShipped mixer: ns per process call; goal 32-bit / native <= 1.15 (anchor: the plain SSE\n"
      "route-by-route mix in the same build, not judged)\n\n");
  std::printf(
      "| routes, block, Target 1 | native | 32-bit | 32-bit / native | native / anchor | 32-bit / anchor |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const char* routes : {"routes16", "dense", "panel"})
    for (int block : kBlockSizes)
      for (const char* align : {"aligned32", "off16"}) {
        // Gives for example "dense/256/off16", the tail shared by the mixer's row and its anchor's
        // row.
        const std::string config = std::string(routes) + "/" + std::to_string(block) + "/" + align;
        const double n = t.native("mixer/" + config), w = t.windows("mixer/" + config);
        // Goal 0 keeps the anchor ratios out of the tally; only 32-bit / native is judged here.
        const std::string nr = t.ratio(n, t.native("anchor/mix/" + config), 0.0);
        const std::string wr = t.ratio(w, t.windows("anchor/mix/" + config), 0.0);
        std::printf("| %s, %d, %s | %s | %s | %s | %s | %s |\n",
                    std::string(routes) == "dense"   ? "dense 16 x 16"
                    : std::string(routes) == "panel" ? "dense, the panel's order"
                                                     : "16",
                    block, std::string(align) == "off16" ? "16 bytes off 32" : "on 32 bytes",
                    Tables::time(n).c_str(), Tables::time(w).c_str(), t.ratio(w, n, 1.15).c_str(),
                    nr.c_str(), wr.c_str());
      }
}

void oscillatorTable(Tables& t) {
  std::printf(
      "\nShipped oscillator: 32-bit / native per process call at 440 Hz (goal <= 1.15), and each\n"
      "build's time per call of 1024 / its own one-pole smoothing (goal <= 1.15; eight Pulse\n"
      "voices, which add their threshold after scaling: / the one-pole with that add, lifted)\n\n");
  std::printf(
      "| body, voices | 64 | 256 | 1024 | native, 1024 | 32-bit, 1024 | native / one-pole | 32-bit / one-pole |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  // Each row judges five ratios: three block sizes across the builds, then each build against its
  // own smoothing anchor. With 8 voice counts and 3 waves that makes 120.
  for (int voices = 1; voices <= 8; ++voices)
    for (int wave = 1; wave <= 3; ++wave) {
      const std::string body =
          std::string("oscillator/") + kWaveNames[wave - 1] + "/" + std::to_string(voices) + "/";
      std::printf("| %s, %d |", kWaveNames[wave - 1], voices);
      // The row is printed in pieces, one cell per block size, and its newline comes only with the
      // last printf below.
      for (int block : kBlockSizes) {
        const std::string key = body + std::to_string(block);
        std::printf(" %s |", t.ratio(t.windows(key), t.native(key), 1.15).c_str());
      }
      const double n = t.native(body + "1024"), w = t.windows(body + "1024");
      // Wave numbers start at 1, so 3 is Pulse. Only its eight-voice row is held against the
      // longer chain, and the cell says so.
      const bool lifted = wave == 3 && voices == 8;
      const std::string anchor = lifted ? "anchor/onePoleLifted/1024" : "anchor/onePole/1024";
      std::printf(" %s | %s | %s%s | %s%s |\n", Tables::time(n).c_str(), Tables::time(w).c_str(),
                  t.ratio(n, t.native(anchor), 1.15).c_str(), lifted ? " (lifted)" : "",
                  t.ratio(w, t.windows(anchor), 1.15).c_str(), lifted ? " (lifted)" : "");
    }
  // The anchors themselves across the two builds, unjudged, show how much of a difference the bare
  // loop already has. The last two cells stay empty, since the anchor would be divided by itself.
  std::printf("| one-pole |");
  for (int block : kBlockSizes) {
    const std::string key = "anchor/onePole/" + std::to_string(block);
    std::printf(" %s |", t.ratio(t.windows(key), t.native(key), 0.0).c_str());
  }
  std::printf(" %s | %s | | |\n", Tables::time(t.native("anchor/onePole/1024")).c_str(),
              Tables::time(t.windows("anchor/onePole/1024")).c_str());
  std::printf("| one-pole, lifted |");
  for (int block : kBlockSizes) {
    const std::string key = "anchor/onePoleLifted/" + std::to_string(block);
    std::printf(" %s |", t.ratio(t.windows(key), t.native(key), 0.0).c_str());
  }
  std::printf(" %s | %s | | |\n", Tables::time(t.native("anchor/onePoleLifted/1024")).c_str(),
              Tables::time(t.windows("anchor/onePoleLifted/1024")).c_str());

  std::printf(
      "\nOscillator, one Saw voice: a call at Pitch 0.437 / one at 440 Hz (goal <= 1.2)\n\n");
  std::printf(
      "| samples per call | native, 440 Hz | native, 0.437 | native ratio | 32-bit, 440 Hz | 32-bit, 0.437 | 32-bit ratio |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (int count : {1, 16}) {
    // The last part of these keys is the samples per call, 1 or 16, not one of the block sizes.
    const std::string at440 = "oscillator/pitch/440/" + std::to_string(count);
    const std::string other = "oscillator/pitch/0.437/" + std::to_string(count);
    std::printf("| %d | %s | %s | %s |", count, Tables::time(t.native(at440)).c_str(),
                Tables::time(t.native(other)).c_str(),
                t.ratio(t.native(other), t.native(at440), 1.2).c_str());
    std::printf(" %s | %s | %s |\n", Tables::time(t.windows(at440)).c_str(),
                Tables::time(t.windows(other)).c_str(),
                t.ratio(t.windows(other), t.windows(at440), 1.2).c_str());
  }
}

void clockTable(Tables& t) {
  std::printf(
      "\nShipped clock: ns per process call over one second of audio; goal 32-bit / native <= 1.15\n"
      "(anchor: memset of the four outputs in the same build, not judged)\n\n");
  std::printf(
      "| block | native | 32-bit | 32-bit / native | native / memset | 32-bit / memset |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (int block : kBlockSizes) {
    const std::string key = "clock/" + std::to_string(block),
                      anchor = "anchor/memset/" + std::to_string(block);
    // Both times are already per process call, because the timing program divides each one-second
    // run by the calls it makes.
    const double n = t.native(key), w = t.windows(key);
    const std::string nr = t.ratio(n, t.native(anchor), 0.0),
                      wr = t.ratio(w, t.windows(anchor), 0.0);
    std::printf("| %d | %s | %s | %s | %s | %s |\n", block, Tables::time(n).c_str(),
                Tables::time(w).c_str(), t.ratio(w, n, 1.15).c_str(), nr.c_str(), wr.c_str());
  }
}

void wavTable(Tables& t) {
  std::printf(
      "\nplughost's WAV writer, two channels of 1024 frames per write: 16-bit PCM / float (goal <= 1.3)\n\n");
  std::printf("| build | float | 16-bit PCM | PCM / float |\n");
  std::printf("|---|---|---|---|\n");
  // The number in the key is the bit depth: 32 is the float file, 16 the PCM one. The ratio stays
  // within one build, so the builds are not compared here.
  const double nf = t.native("wav/32"), np = t.native("wav/16");
  std::printf("| native | %s | %s | %s |\n", Tables::time(nf).c_str(), Tables::time(np).c_str(),
              t.ratio(np, nf, 1.3).c_str());
  const double wf = t.windows("wav/32"), wp = t.windows("wav/16");
  std::printf("| 32-bit | %s | %s | %s |\n", Tables::time(wf).c_str(), Tables::time(wp).c_str(),
              t.ratio(wp, wf, 1.3).c_str());
}

}  // namespace

// Returns 0 once the tables are printed, or 1 at the first file that cannot be read, before
// anything has gone to standard output.
int printTables(const std::vector<std::string>& args) {
  Results native, windows;
  Results* into = nullptr;
  // Starts at 1 because args[0] is the word "table". A flag directs all files after it until the
  // next flag, so "--native a b --windows c" merges a and b.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--native") into = &native;
    else if (args[i] == "--windows") into = &windows;
    else if (into == nullptr || !readResults(args[i], *into)) {
      std::fprintf(stderr, "shipped_bench: %s: cannot read these results\n", args[i].c_str());
      return 1;
    }
  }
  Tables t(native, windows);
  mixerTable(t);
  oscillatorTable(t);
  clockTable(t);
  wavTable(t);
  // With every row measured, 147 ratios are judged: 18 mixer, 120 oscillator bodies, 4 pitch, 3
  // clock and 2 WAV.
  std::printf("\nShipped goals met: %d of %d (a ratio in bold misses its goal).\n", t.tally.met,
              t.tally.judged);
  return 0;
}

}  // namespace shipped
