// The reading half of the item text: integers and decimals between two
// delimiters, and the rounding to single precision.
#include "matrix_text/item_text.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>

namespace matrix_text {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skipBlanks(const char* p, const char* end) {
  while (p < end && isBlank(*p)) ++p;
  return p;
}

// What from_chars could not represent: the decimal exponent of the leading
// digit says whether it was too large or too small.
double outOfRange(const char* p, const char* end) {
  long magnitude = 0;
  while (p < end && *p == '0') ++p;
  while (p < end && isDigit(*p)) ++magnitude, ++p;
  if (p < end && *p == '.') {
    ++p;
    if (magnitude == 0) {
      while (p < end && *p == '0') --magnitude, ++p;
    }
    while (p < end && isDigit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    const long exponent = readInteger(p + 1, end);
    magnitude += exponent;
  }
  return magnitude > 0 ? HUGE_VAL : 0.0;
}

}  // namespace

int readInteger(const char* begin, const char* end) {
  const char* p = skipBlanks(begin, end);
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long v = 0;
  for (; p < end && isDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

double readDecimal(const char* begin, const char* end) {
  const char* p = skipBlanks(begin, end);
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Only digits and a point start a number here; from_chars would also take
  // a second sign, "inf" and "nan".
  const bool number = p < end && (isDigit(*p) || (*p == '.' && p + 1 < end && isDigit(p[1])));
  if (!number) return 0.0;
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) v = outOfRange(p, r.ptr);
  else if (r.ec != std::errc()) v = 0.0;
  return negative ? -v : v;
}

float toSingle(double v) {
  // Halfway between FLT_MAX and the next power of two rounds to infinity.
  const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  if (v >= limit) return HUGE_VALF;
  if (v <= -limit) return -HUGE_VALF;
  return static_cast<float>(v);
}

}  // namespace matrix_text
