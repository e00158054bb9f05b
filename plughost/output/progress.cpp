/*
 * Draws a one-line progress bar with elapsed and estimated remaining time, and measures wall and
 * CPU time. update() redraws only when the whole percent or the elapsed second changes; it keeps
 * both, and the line's length, so that later calls can overwrite or blank what was shown.
 */
#include "plughost/output/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace plughost {

// A total of zero or less becomes 1, as update() divides by it. The class must declare clock_
// before start_, which calls it.
ProgressBar::ProgressBar(std::ostream& err, int64_t total, bool enabled,
                         std::function<double()> clock)
    : err_(err),
      total_(total > 0 ? total : 1),
      enabled_(enabled),
      clock_(std::move(clock)),
      start_(clock_()) {}

double ProgressBar::wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string ProgressBar::clockText(double seconds) {
  // Rounds to the nearest second, never below zero: 59.6 gives "1:00", 3661 gives "1:01:01".
  const auto s = static_cast<int64_t>(std::max(0.0, std::round(seconds)));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  else
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s / 60), static_cast<int>(s % 60));
  return text;
}

void ProgressBar::update(int64_t done) {
  if (!enabled_) return;
  // Rounds down, so 199 of 200 shows 99% and 100% appears only once `done` reaches the total.
  const int percent = static_cast<int>(std::clamp<int64_t>(done, 0, total_) * 100 / total_);
  const double elapsed = clock_() - start_;
  const auto second = static_cast<int64_t>(elapsed);
  if (percent == shownPercent_ && second == shownSecond_) return;
  shownPercent_ = percent;
  shownSecond_ = second;
  constexpr int kWidth = 40;
  const int filled = percent * kWidth / 100;
  std::string line = "rendering [" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kWidth - filled), ' ') + "] " +
                     std::to_string(percent) + "%  " + clockText(elapsed) + " elapsed";
  // Assumes a steady rate: 30 s at a fraction of 0.25 leaves 90 s. Requiring one percent keeps the
  // divisor above zero.
  if (elapsed >= 1.0 && percent >= 1) {
    const double fraction = static_cast<double>(done) / static_cast<double>(total_);
    line += ", " + clockText(elapsed * (1.0 - fraction) / fraction) + " left";
  }
  // Blanks over what a longer line before left behind.
  const size_t length = line.size();
  if (line.size() < shownLength_) line += std::string(shownLength_ - line.size(), ' ');
  // The length without padding, so the blanks are not carried into later lines.
  shownLength_ = length;
  err_ << "\r" << line << std::flush;
}

void ProgressBar::finish() {
  if (enabled_ && shownPercent_ >= 0)
    err_ << "\r" << std::string(std::max<size_t>(shownLength_, 60), ' ') << "\r" << std::flush;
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
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) *
           1e-7;
  };
  return seconds(kernel) + seconds(user);
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

}  // namespace plughost
