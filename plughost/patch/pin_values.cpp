/*
 * Converts pin values between a patch's JSON and the host's form, in both directions, case by case
 * on the pin's data type. Going in, type and range are checked before a value is stored, so one
 * that doesn't fit ends in a PatchError with its file and path. Lists go through a helper that
 * uses the parsed list text both to match and to word the error.
 */
#include "plughost/patch/pin_values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "plughost/patch/suggestion.h"

namespace plughost {

// Gives, for example, "a whole number from 1 to 8" for a range and "one of "Saw", "Pulse"" for
// items.
std::string listChoices(const host::ListText& list) {
  if (list.isRange)
    return "a whole number from " + std::to_string(list.rangeLow) + " to " +
           std::to_string(list.rangeHigh);
  std::string out;
  for (const host::ListItem& item : list.items)
    out += std::string(out.empty() ? "" : ", ") + "\"" + item.label + "\"";
  return "one of " + out;
}

namespace {

// A whole number that fits int64_t (the reader keeps larger ones unsigned).
bool wholeNumber(const Json& j, int64_t& out) {
  // Without the unsigned test, 18446744073709551615 would convert to -1 and could pass a caller's
  // range check.
  if (j.is_number_integer() &&
      !(j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
    out = j.get<int64_t>();
    return true;
  }
  return false;
}

// Labels are matched exactly, case included, and the first match returns at once; other input must
// become a whole number that passes the check at the end.
int32_t listValue(const host::PinInfo& pin, const Json& j, const std::string& file,
                  const std::string& path) {
  const host::ListText list = host::parseListText(pin.listText);
  const std::string what =
      "pin \"" + pin.name + "\" takes " +
      (pin.listText.empty() ? std::string("a whole number") : listChoices(list));
  int64_t v = 0;
  if (j.is_string()) {
    const std::string label = j.get<std::string>();
    if (!list.isRange)
      for (const host::ListItem& item : list.items)
        if (item.label == label) return item.value;
    // A range, or a list without text, takes its numbers written as text too.
    const auto read = std::from_chars(label.data(), label.data() + label.size(), v);
    // The whole text must be a number, so "3x" is refused. Where the list has items, an unmatched
    // "3" is refused too: their values are taken only as JSON numbers.
    if (label.empty() || read.ptr != label.data() + label.size() ||
        (!list.isRange && !pin.listText.empty())) {
      std::vector<std::string> labels;
      for (const host::ListItem& item : list.items) labels.push_back(item.label);
      throw PatchError(file, path,
                       "unknown list label \"" + label + "\"; " + what + didYouMean(label, labels));
    }
    // A number too large for int64_t is still read to its last digit and leaves v at 0, so it
    // passes the test above and would count as 0 if not stopped here.
    if (read.ec != std::errc()) throw PatchError(file, path, what + ", got " + j.dump());
  } else if (!wholeNumber(j, v)) {
    throw PatchError(file, path, what + ", got " + j.dump());
  }
  // Without list text the limit is the 16-bit range, the width pinValueToJson writes; a range
  // includes both its bounds.
  bool allowed = pin.listText.empty() && v >= INT16_MIN && v <= INT16_MAX;
  if (list.isRange) allowed = v >= list.rangeLow && v <= list.rangeHigh;
  if (!list.isRange && !pin.listText.empty())
    for (const host::ListItem& item : list.items) allowed = allowed || item.value == v;
  if (!allowed) throw PatchError(file, path, what + ", got " + std::to_string(v));
  return static_cast<int32_t>(v);
}

// The smallest double that rounds to float infinity: FLT_MAX plus half its
// step (a tie rounds to the even neighbour, which is infinity).
constexpr double kFirstBeyondFloat = 0x1.ffffffp+127;

// A number, or one of the texts a saved patch writes for values JSON has no
// number for.
std::optional<double> realNumber(const Json& j) {
  if (j.is_number()) return j.get<double>();
  if (j == "inf") return std::numeric_limits<double>::infinity();
  if (j == "-inf") return -std::numeric_limits<double>::infinity();
  if (j == "nan") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

}  // namespace

host::PinValue pinValueFromJson(const host::PinInfo& pin, const Json& j, const std::string& file,
                                const std::string& path) {
  host::PinValue v;
  const std::string name = "pin \"" + pin.name + "\"";
  switch (pin.desc.dataType) {
    case PT_LIST: v.bits = listValue(pin, j, file, path); break;
    case PT_SIGNAL:
    case PT_FLOAT: {
      const std::optional<double> given = realNumber(j);
      if (!given)
        throw PatchError(file, path,
                         name + " takes a number (or \"inf\", \"-inf\", \"nan\"), got " + j.dump());
      // The limit below applies to the sample, not the volts: 5 volts becomes 0.5, and 1e39 volts
      // passes because 1e38 fits a float. Infinities and NaN skip it.
      const double x = *given, sample = pin.desc.dataType == PT_SIGNAL ? x * 0.1 : x;
      if (std::isfinite(x) && !(std::fabs(sample) < kFirstBeyondFloat))
        throw PatchError(file, path,
                         name + " takes a number that fits a 32-bit float (" +
                             (pin.desc.dataType == PT_SIGNAL ? "at most 3.4028235e39 volts"
                                                             : "at most 3.4028235e38") +
                             " either way), got " + j.dump());
      v.setReal(static_cast<float>(sample));
      break;
    }
    case PT_INT: {
      int64_t n = 0;
      if (j.is_string()) {
        const std::string s = j.get<std::string>();
        char* end = nullptr;
        // Base 0 follows the prefix: "0x10" is 16 and "010" is 8. Overflow saturates at the
        // int64_t limits, which the range check refuses.
        n = std::strtoll(s.c_str(), &end, 0);
        if (s.empty() || *end != '\0') n = INT64_MAX;
      } else if (!wholeNumber(j, n)) {
        n = INT64_MAX;
      }
      // Signed and unsigned spellings both pass: 4294967295 and -1 end as the same bits, which are
      // saved as -1.
      if (n < INT32_MIN || n > UINT32_MAX)
        throw PatchError(file, path,
                         name + " takes a 32-bit whole number (\"0x...\" too), got " + j.dump());
      v.bits = static_cast<int32_t>(static_cast<uint32_t>(n));
      break;
    }
    case PT_BOOL: {
      // wholeNumber leaves n untouched when it fails, so 1.0 or "true" keeps the -1 and is
      // refused.
      int64_t n = -1;
      if (j.is_boolean()) n = j.get<bool>() ? 1 : 0;
      else wholeNumber(j, n);
      if (n != 0 && n != 1)
        throw PatchError(file, path, name + " takes true or false, got " + j.dump());
      v.bits = static_cast<int32_t>(n);
      break;
    }
    case PT_TEXT:
      if (!j.is_string()) throw PatchError(file, path, name + " takes a text, got " + j.dump());
      v.text = j.get<std::string>();
      break;
    default:
      throw PatchError(file, path,
                       name + " is of data type " + std::to_string(pin.desc.dataType) +
                           ", which holds no value");
  }
  return v;
}

Json pinValueToJson(const host::PinInfo& pin, const host::PinValue& v) {
  switch (pin.desc.dataType) {
    case PT_LIST: {
      const host::ListText list = host::parseListText(pin.listText);
      // The first item with the value supplies the label; a value without one, or in a range, is
      // written as a number. Just the low 16 bits count.
      if (!list.isRange)
        for (const host::ListItem& item : list.items)
          if (item.value == static_cast<int16_t>(v.bits)) return item.label;
      return static_cast<int16_t>(v.bits);
    }
    case PT_SIGNAL:
    case PT_FLOAT: {
      // JSON has no number for these; the reader takes the texts back.
      const float f = v.real();
      if (std::isnan(f)) return "nan";
      if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
      // Exact: a float times ten fits a double, and a tenth of it rounds back.
      return pin.desc.dataType == PT_SIGNAL ? static_cast<double>(f) * 10.0
                                            : static_cast<double>(f);
    }
    case PT_BOOL: return v.bits != 0;
    case PT_TEXT: return v.text;
    default: return v.bits;
  }
}

}  // namespace plughost
