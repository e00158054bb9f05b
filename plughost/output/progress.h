// The progress bar of a long render, on standard error, and the CPU time
// the summary divides by.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace plughost {

// "rendering [#####     ] 42%  0:12 elapsed, 0:16 left": the time left is
// the time so far scaled by the part still to do, shown once a second has
// passed and a percent is done.
class ProgressBar {
 public:
  // Draws nothing unless `enabled`. `clock` gives seconds from any origin.
  ProgressBar(std::ostream& err, int64_t total, bool enabled,
              std::function<double()> clock = wallSeconds);
  void update(int64_t done);
  // Clears the bar's line.
  void finish();

  static double wallSeconds();
  // "0:07", "12:34", "1:02:03".
  static std::string clockText(double seconds);

 private:
  std::ostream& err_;
  int64_t total_;
  bool enabled_;
  std::function<double()> clock_;
  double start_;
  int shownPercent_ = -1;
  int64_t shownSecond_ = -1;
  size_t shownLength_ = 0;
};

// Whether standard error is a terminal (where a bar makes sense).
bool standardErrorIsTerminal();

// Processor time this process has used, in seconds.
double cpuSeconds();

}  // namespace plughost
