// The writing half of the item text; apart from the reading half so that a
// side that only reads (the mixer) links no writer.
#include "matrix_text/item_text.h"

#include <charconv>

namespace matrix_text {

int writeInteger(char* out, int value) {
  const std::to_chars_result r = std::to_chars(out, out + 12, value);
  return static_cast<int>(r.ptr - out);
}

int writeFixed2(char* out, float value) {
  const std::to_chars_result r =
      std::to_chars(out, out + 48, static_cast<double>(value), std::chars_format::fixed, 2);
  return static_cast<int>(r.ptr - out);
}

int writeItem(char* out, int source, int target, float value) {
  int n = 0;
  out[n++] = '(';
  n += writeInteger(out + n, source);
  out[n++] = ',';
  n += writeInteger(out + n, target);
  out[n++] = ',';
  n += writeFixed2(out + n, value);
  out[n++] = ')';
  out[n] = '\0';
  return n;
}

}  // namespace matrix_text
