/*
 * Scores each candidate by its edit distance to the mistyped name and turns the nearest one within
 * a limit into message text, which is empty when none qualifies, so callers can append it
 * unconditionally.
 */
#include "plughost/patch/suggestion.h"

#include <algorithm>
#include <cctype>

namespace plughost {

namespace {
// Levenshtein distance, case ignored.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // One row serves as the whole table: `diagonal` keeps the previous row's cell to the left,
    // which has already been overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}
}  // namespace

std::string closestName(const std::string& given, const std::vector<std::string>& candidates) {
  // Names of any length are compared; very long ones cannot be meant.
  if (given.size() > 200) return "";
  const size_t limit = std::max<size_t>(1, (given.size() + 1) / 3);
  std::string best;
  // Starting one past the limit admits distances up to it, and ties keep the earlier candidate:
  // "pluse" allows 2 edits and is 2 from "Pulse".
  size_t bestDistance = limit + 1;
  for (const std::string& c : candidates) {
    if (c.size() > 200) continue;
    const size_t d = editDistance(given, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

std::string didYouMean(const std::string& given, const std::vector<std::string>& candidates) {
  const std::string best = closestName(given, candidates);
  return best.empty() ? "" : "; did you mean \"" + best + "\"?";
}

}  // namespace plughost
