// "did you mean ...?" for a mistyped name: the closest of the names that
// were possible, if it is close enough to be the one meant.
#pragma once

#include <string>
#include <vector>

namespace plughost {

// The candidate nearest to `given` by edits of single characters (case
// ignored), within about a third of its length; empty if none is.
std::string closestName(const std::string& given, const std::vector<std::string>& candidates);

// "; did you mean \"NAME\"?" for the closest candidate, or "".
std::string didYouMean(const std::string& given, const std::vector<std::string>& candidates);

}  // namespace plughost
