// Fixed-point writing without printf: the value is a float, so the value
// times 10^P (P <= 2) is exact in a double and its rounding to an integer is
// exact too: nearest, and at an exact half the even neighbour, which is
// printf's rounding of the exact binary value.
#include "matrix_editor/number_text.h"

#include <cmath>
#include <cstdint>

namespace number_text {
namespace {

struct FormatFields {
  bool zeroPadded = false;
  int width = 0;
  int decimals = 0;
};

FormatFields readFields(const char* f) {
  FormatFields s;
  if (f == nullptr || *f != '%') return s;
  ++f;
  while (*f == '0') {
    s.zeroPadded = true;
    ++f;
  }
  while (*f >= '0' && *f <= '9') {
    s.width = s.width < kMaxWidth ? s.width * 10 + (*f - '0') : kMaxWidth;
    ++f;
  }
  if (*f == '.') {
    ++f;
    while (*f >= '0' && *f <= '9') {
      s.decimals = s.decimals < kMaxDecimals ? s.decimals * 10 + (*f - '0') : kMaxDecimals;
      ++f;
    }
  }
  if (s.width > kMaxWidth) s.width = kMaxWidth;
  if (s.decimals > kMaxDecimals) s.decimals = kMaxDecimals;
  return s;
}

// The digits of the value without sign, into `digits`; returns the count.
int writeDigits(char* digits, double magnitude, int decimals) {
  const uint64_t scale = decimals == 0 ? 1 : decimals == 1 ? 10 : 100;
  const double scaled = magnitude * static_cast<double>(scale);  // exact
  uint64_t units = static_cast<uint64_t>(std::floor(scaled));
  const double fraction = scaled - static_cast<double>(units);  // exact
  if (fraction > 0.5 || (fraction == 0.5 && (units & 1u) != 0)) ++units;

  char reversed[32];
  int n = 0;
  uint64_t whole = units / scale, part = units % scale;
  for (int d = 0; d < decimals; ++d) {
    reversed[n++] = static_cast<char>('0' + part % 10);
    part /= 10;
  }
  if (decimals > 0) reversed[n++] = '.';
  do {
    reversed[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

int format(char* out, int room, const char* numberFormat, float value) {
  if (out == nullptr || room < 1) return 0;
  const FormatFields fields = readFields(numberFormat);
  const bool negative = std::signbit(value);
  char body[32];
  int length = 0;
  bool zeroPadded = fields.zeroPadded;
  if (std::isnan(value) || std::isinf(value)) {
    const char* word = std::isnan(value) ? "nan" : "inf";
    for (const char* w = word; *w != 0; ++w) body[length++] = *w;
    zeroPadded = false;  // printf pads these with blanks
  } else {
    const double magnitude = std::fmin(std::fabs(static_cast<double>(value)), kBound);
    length = writeDigits(body, magnitude, fields.decimals);
  }

  // Sign, padding, digits, cut to the room.
  char text[64];
  int n = 0;
  const int wanted = length + (negative ? 1 : 0);
  const int padding = fields.width > wanted ? fields.width - wanted : 0;
  if (!zeroPadded)
    for (int i = 0; i < padding; ++i) text[n++] = ' ';
  if (negative) text[n++] = '-';
  if (zeroPadded)
    for (int i = 0; i < padding; ++i) text[n++] = '0';
  for (int i = 0; i < length; ++i) text[n++] = body[i];
  if (n > room - 1) n = room - 1;
  for (int i = 0; i < n; ++i) out[i] = text[i];
  out[n] = 0;
  return n;
}

}  // namespace number_text
