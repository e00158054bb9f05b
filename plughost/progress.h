// The progress bar of a long render, on standard error, and the CPU time
// the summary divides by.
#pragma once

#include <cstdint>
#include <ostream>

namespace plughost {

class ProgressBar {
 public:
  // Draws nothing unless `enabled`.
  ProgressBar(std::ostream& err, int64_t total, bool enabled);
  void update(int64_t done);
  // Clears the bar's line.
  void finish();

 private:
  std::ostream& err_;
  int64_t total_;
  bool enabled_;
  int shown_ = -1;  // percent last drawn
};

// Whether standard error is a terminal (where a bar makes sense).
bool standardErrorIsTerminal();

// Processor time this process has used, in seconds.
double cpuSeconds();

}  // namespace plughost
