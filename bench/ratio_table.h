// The tables the benchmark program prints. A cell puts one benchmark of our
// code beside the baselines of its line, measured in the same run, as the
// ratio of its time to theirs; a ratio that misses its goal is shown in bold.
// Each line also shows the baselines' own times and the largest allocation
// and host-call counts of its cells.
#pragma once

#include <benchmark/benchmark.h>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Counters every benchmark of our code sets, per call of the thing measured.
constexpr const char* kAllocationsPerCall = "allocs_per_call";
constexpr const char* kHostCallsPerCall = "host_calls_per_call";

struct Comparison {
  std::string baseline;  // benchmark name
  double limit = 0.0;    // goal: ours / baseline <= limit; 0: no goal, the ratio is shown
};

struct Cell {
  std::string section;
  std::string line;                     // the table line it is on
  std::string column;                   // the column it fills
  std::string ours;                     // benchmark name
  std::vector<Comparison> comparisons;  // one per baseline column of the section, in order
};

struct Section {
  std::string name;                    // the table's title, goals included
  std::string lineTitle;               // heading of the first column
  std::vector<std::string> baselines;  // headings of the baseline time columns
  std::string perCall;                 // what the counters count per
};

void addSection(const Section& section);
void addCell(const Cell& cell);

// Shows every run as the console reporter does (on its own stream) and keeps
// the times and counters for the tables.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter();
  void ReportRuns(const std::vector<Run>& runs) override;
  // One Markdown table per section that has a cell whose benchmarks ran,
  // and how many goals were met.
  void printTables(std::ostream& out) const;
  // Benchmarks that stopped with an error (a plug-in that did not load, a
  // mixer that did not read every route).
  int errors() const { return errors_; }

 private:
  struct Measured {
    std::vector<double> nanoseconds;  // CPU time per iteration, one per repetition
    double allocations = -1.0;        // the largest count any repetition saw; -1: none counted
    std::vector<double> hostCalls;
  };
  const Measured* find(const std::string& name) const;
  std::map<std::string, Measured> measured_;
  int errors_ = 0;
};

}  // namespace bench
