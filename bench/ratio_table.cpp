/*
 * Joins what the benchmarks promise to show with what they measured, and prints the result as
 * Markdown tables. Registration appends sections and cells to two process-wide lists, whose order
 * becomes the order of tables, lines and columns. While benchmarks run, the reporter files times
 * and counters under the run name; printTables then looks up each cell and its baselines by that
 * name. It therefore has to come after both registration and the runs.
 */
#include "bench/ratio_table.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace bench {
namespace {

std::vector<Section>& sections() {
  static std::vector<Section> all;
  return all;
}

std::vector<Cell>& cells() {
  static std::vector<Cell> all;
  return all;
}

// Medians, so that one disturbed repetition on a shared machine moves nothing.
double median(std::vector<double> v) {
  // An even count averages the middle pair: 1, 2, 3, 10 gives 2.5.
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

std::string formatted(const char* format, double v) {
  char text[48];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The unit is picked before rounding, so 999.6 prints as "1000 ns".
std::string formatTime(double ns) {
  if (ns < 1e3) return formatted("%.0f ns", ns);
  if (ns < 1e6) return formatted("%.2f us", ns / 1e3);
  return formatted("%.2f ms", ns / 1e6);
}

double toNanoseconds(double t, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kSecond: return t * 1e9;
    case benchmark::kMillisecond: return t * 1e6;
    case benchmark::kMicrosecond: return t * 1e3;
    default: return t;
  }
}

// Keeps first-seen order, which a set would lose.
template <class T>
void addOnce(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

struct Tally {
  int goals = 0, met = 0;
};

}  // namespace

void addSection(const Section& section) { sections().push_back(section); }
void addCell(const Cell& cell) { cells().push_back(cell); }

RatioReporter::RatioReporter() : benchmark::ConsoleReporter(OO_None) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  benchmark::ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) ++errors_;
    // Aggregate rows such as mean and median are skipped, since the tables take their own medians
    // over the repetitions.
    if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
    Measured& m = measured_[run.run_name.str()];
    // CPU time: a thread the shared machine takes off its processor for a
    // while is not charged for the wait.
    m.nanoseconds.push_back(toNanoseconds(run.GetAdjustedCPUTime(), run.time_unit));
    const auto allocations = run.counters.find(kAllocationsPerCall);
    // The worst repetition is kept here, so a single allocating one still shows; host calls are
    // collected for a median.
    if (allocations != run.counters.end())
      m.allocations = std::max(m.allocations, allocations->second.value);
    const auto hostCalls = run.counters.find(kHostCallsPerCall);
    if (hostCalls != run.counters.end()) m.hostCalls.push_back(hostCalls->second.value);
  }
}

// Null means no usable time, whether the benchmark was filtered out, failed or was never
// registered.
const RatioReporter::Measured* RatioReporter::find(const std::string& name) const {
  const auto it = measured_.find(name);
  return it == measured_.end() || it->second.nanoseconds.empty() ? nullptr : &it->second;
}

void RatioReporter::printTables(std::ostream& out) const {
  Tally modules;
  for (const Section& section : sections()) {
    std::vector<std::string> lines, columns;
    // A line or column exists only if a cell's own benchmark ran; a measured baseline alone does
    // not create one.
    for (const Cell& c : cells())
      if (c.section == section.name && find(c.ours) != nullptr) {
        addOnce(lines, c.line);
        addOnce(columns, c.column);
      }
    if (lines.empty()) continue;

    out << "\n" << section.name << "\n\n| " << section.lineTitle;
    for (const std::string& b : section.baselines) out << " | " << b;
    for (const std::string& c : columns) out << " | " << c;
    out << " | allocations per " << section.perCall << " | host calls per " << section.perCall
        << " |\n|---";
    // The 2 stands for the allocation and host call columns; the line title's rule is already
    // written above.
    for (size_t k = 0; k < section.baselines.size() + columns.size() + 2; ++k) out << "|---";
    out << "|\n";

    for (const std::string& line : lines) {
      std::vector<std::string> baselineTimes(section.baselines.size(), "-");
      std::vector<std::string> ratios(columns.size(), "-");
      double allocations = -1.0, hostCalls = -1.0;
      for (const Cell& c : cells()) {
        if (c.section != section.name || c.line != line) continue;
        const Measured* ours = find(c.ours);
        if (ours == nullptr) continue;
        // One line shares its counters among its cells, so the highest value is shown.
        allocations = std::max(allocations, ours->allocations);
        if (!ours->hostCalls.empty()) hostCalls = std::max(hostCalls, median(ours->hostCalls));
        std::string cell;
        for (size_t k = 0; k < c.comparisons.size(); ++k) {
          const Measured* baseline = find(c.comparisons[k].baseline);
          if (!cell.empty()) cell += " / ";
          if (baseline == nullptr) {
            cell += "-";
            continue;
          }
          const double baselineTime = median(baseline->nanoseconds);
          // Comparison k fills baseline column k, so a cell must list its comparisons in the
          // section's baseline order.
          if (k < baselineTimes.size()) baselineTimes[k] = formatTime(baselineTime);
          const double ratio = median(ours->nanoseconds) / baselineTime;
          const std::string shown = formatted("%.2f", ratio);
          // A limit of 0 shows the ratio without judging it or counting a goal.
          if (c.comparisons[k].limit <= 0.0) {
            cell += shown;
            continue;
          }
          ++modules.goals;
          // The unrounded ratio is judged: 1.204 against 1.2 prints as a bold 1.20.
          const bool meets = ratio <= c.comparisons[k].limit;
          if (meets) ++modules.met;
          cell += meets ? shown : "**" + shown + "**";
        }
        // Always found, because the same test on the same cells filled the columns.
        const size_t column = static_cast<size_t>(
            std::find(columns.begin(), columns.end(), c.column) - columns.begin());
        ratios[column] = cell;
      }
      out << "| " << line;
      for (const std::string& t : baselineTimes) out << " | " << t;
      for (const std::string& r : ratios) out << " | " << r;
      out << " | " << (allocations < 0.0 ? std::string("-") : formatted("%.3g", allocations))
          << " | " << (hostCalls < 0.0 ? std::string("-") : formatted("%.3g", hostCalls)) << " |\n";
    }
  }
  out << "\nGoals met by the modules: " << modules.met << " of " << modules.goals
      << " (a ratio in bold misses its goal).\n";
}

}  // namespace bench
