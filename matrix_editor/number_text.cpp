// Fixed-point writing without printf: to_chars writes the exact binary value
// rounded to P places as printf does (nearest, an exact half to even), and
// never looks at the C locale. Sign and padding are added here.
#include "matrix_editor/number_text.h"

#include <charconv>
#include <cmath>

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

}  // namespace

int format(char* out, int room, const char* numberFormat, float value) {
  if (out == nullptr || room < 1) return 0;
  const FormatFields fields = readFields(numberFormat);
  const bool negative = std::signbit(value);
  char body[64];  // the largest float with two places has 42 characters
  int length = 0;
  bool zeroPadded = fields.zeroPadded;
  if (std::isnan(value) || std::isinf(value)) {
    const char* word = std::isnan(value) ? "nan" : "inf";
    for (const char* w = word; *w != 0; ++w) body[length++] = *w;
    zeroPadded = false;  // printf pads these with blanks
  } else {
    const std::to_chars_result r =
        std::to_chars(body, body + sizeof body, std::fabs(static_cast<double>(value)),
                      std::chars_format::fixed, fields.decimals);
    length = static_cast<int>(r.ptr - body);
  }

  // Sign, padding, digits, cut to the room.
  char text[sizeof body + kMaxWidth + 1];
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
