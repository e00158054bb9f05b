// The progress bar of a long render: percent, elapsed time and the time left,
// on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <sstream>

#include "plughost/output/progress.h"

using plughost::ProgressBar;

namespace {
// The bar as the terminal shows it after the last carriage return.
std::string lastLine(const std::string& shown) {
  const size_t cr = shown.find_last_of('\r');
  std::string line = cr == std::string::npos ? shown : shown.substr(cr + 1);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}
}  // namespace

TEST(ProgressBar, ShowsElapsedTimeAndTheTimeLeftAtTheRateSoFar) {
  double now = 100.0;
  std::ostringstream err;
  ProgressBar bar(err, 1000, true, [&] { return now; });
  struct Step {
    double seconds;
    int64_t done;
    const char* tail;  // after the bar
  };
  const Step steps[] = {
      {100.5, 5, "0%  0:01 elapsed"},     // under a percent: no estimate yet
      {100.9, 100, "10%  0:01 elapsed"},  // under a second: no estimate yet
      {104.0, 250, "25%  0:04 elapsed, 0:12 left"},
      {130.0, 500, "50%  0:30 elapsed, 0:30 left"},
      {100.0 + 2 * 3600.0, 800, "80%  2:00:00 elapsed, 30:00 left"},
  };
  for (const Step& s : steps) {
    now = s.seconds;
    bar.update(s.done);
    const std::string line = lastLine(err.str());
    EXPECT_EQ(line.substr(line.find("] ") + 2), s.tail) << line;
  }
  EXPECT_EQ(
      lastLine(err.str()).rfind("rendering [################################        ] 80%", 0), 0u);
  bar.finish();
  EXPECT_EQ(lastLine(err.str()), "");
}

TEST(ProgressBar, AShorterLineBlanksWhatTheLongerOneLeftBehind) {
  double now = 0.0;
  std::ostringstream err;
  ProgressBar bar(err, 100, true, [&] { return now; });
  now = 5000.0;
  bar.update(10);  // "1:23:20 elapsed, 12:30:00 left"
  const size_t longer = err.str().size();
  err.str("");
  now = 5001.0;
  bar.update(99);
  EXPECT_GE(err.str().size(), longer);
}

TEST(ProgressBar, DrawsNothingWhenNotEnabled) {
  std::ostringstream err;
  ProgressBar bar(err, 100, false, [] { return 7.0; });
  bar.update(50);
  bar.finish();
  EXPECT_EQ(err.str(), "");
}

TEST(ProgressBar, ClockTexts) {
  const std::pair<double, const char*> cases[] = {{0.0, "0:00"},       {7.4, "0:07"},
                                                  {59.6, "1:00"},      {754.0, "12:34"},
                                                  {3723.0, "1:02:03"}, {-3.0, "0:00"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(ProgressBar::clockText(seconds), text) << seconds;
}
