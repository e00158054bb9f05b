/*
 * Draws a render's progress on one terminal line, redrawn only when the whole percent changes, and
 * reads the process's CPU time.
 */
#include "plughost/progress.h"

#include <ctime>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace plughost {

// A total of zero or less becomes 1, so the division in update is always defined.
ProgressBar::ProgressBar(std::ostream& err, int64_t total, bool enabled)
    : err_(err), total_(total > 0 ? total : 1), enabled_(enabled) {}

void ProgressBar::update(int64_t done) {
  if (!enabled_) return;
  // Rounded down: 1 of 3 gives 33, which fills 13 of the 40 places.
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == shown_) return;
  shown_ = percent;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  err_ << "\rrendering [" << std::string(static_cast<size_t>(filled), '#')
       << std::string(static_cast<size_t>(kWidth - filled), ' ') << "] " << percent << "%" << std::flush;
}

void ProgressBar::finish() {
  // The full bar takes 57 columns, so 60 spaces cover it. Nothing is cleared if nothing was drawn.
  if (enabled_ && shown_ >= 0) err_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
}

bool standardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

double cpuSeconds() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
  auto seconds = [](const FILETIME& t) {
    // FILETIME counts units of 100 ns.
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

}  // namespace plughost
