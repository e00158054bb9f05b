#include "matrix_text/matrix_text.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace matrix_text {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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

int writeHeader(char* out, const char* prefix, const GainMatrix& m, int count) {
  int n = 0;
  for (const char* p = prefix; *p != '\0'; ++p) out[n++] = *p;
  out[n++] = '(';
  n += writeInteger(out + n, m.sources());
  out[n++] = ',';
  n += writeInteger(out + n, m.targets());
  out[n++] = ',';
  n += writeInteger(out + n, count);
  out[n++] = ')';
  out[n] = '\0';
  return n;
}

size_t writeWholeText(char* out, const char* prefix, const GainMatrix& m) {
  size_t n = static_cast<size_t>(writeHeader(out, prefix, m, m.countNonZero()));
  for (int t = 0; t < m.targets(); ++t)
    for (int s = 0; s < m.sources(); ++s)
      if (m.cell(t, s) != 0.0f) n += static_cast<size_t>(writeItem(out + n, s, t, m.cell(t, s)));
  return n;
}

}  // namespace

float heldValue(double stored) {
  // The writer cannot write infinity or NaN as a number ("%.2f" gives "inf"),
  // and this reader reads such a text back as 0; reading them as 0 at once
  // keeps what the panel holds equal to what it stores.
  const float v = toSingle(stored);
  return std::isfinite(v) ? v : 0.0f;
}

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

size_t writeResetMessage(char* out, const GainMatrix& m) { return writeWholeText(out, "R", m); }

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

ResetHeader readResetHeader(std::string_view message) {
  ResetHeader h;
  const char* text = message.data();
  const size_t open = message.find('(');
  if (open == std::string_view::npos) return h;
  const size_t comma1 = message.find(',', open + 1);
  if (comma1 == std::string_view::npos) return h;
  h.sources = readInteger(text + open + 1, text + comma1);
  const size_t comma2 = message.find(',', comma1 + 1);
  if (comma2 == std::string_view::npos) return h;
  h.targets = readInteger(text + comma1 + 1, text + comma2);
  const size_t close = message.find(')', comma2 + 1);
  if (close == std::string_view::npos) return h;
  h.count = readInteger(text + comma2 + 1, text + close);
  h.end = close + 1;
  return h;
}

bool WireItemReader::next(WireItem& item) {
  if (ended_ || next_ >= text_.size()) return false;
  const size_t open = text_.find('(', next_);
  if (open == std::string_view::npos || open == 0) return false;
  const char* text = text_.data();
  item = WireItem{};
  ended_ = true;  // until this item proves whole
  const size_t comma1 = text_.find(',', open + 1);
  if (comma1 == std::string_view::npos) return true;
  item.source = readInteger(text + open + 1, text + comma1);
  item.fieldsRead = 1;
  const size_t comma2 = text_.find(',', comma1 + 1);
  if (comma2 == std::string_view::npos) return true;
  item.target = readInteger(text + comma1 + 1, text + comma2);
  item.fieldsRead = 2;
  const size_t close = text_.find(')', comma2 + 1);
  if (close == std::string_view::npos) return true;
  item.value = readDecimal(text + comma2 + 1, text + close);
  item.fieldsRead = 3;
  ended_ = false;
  next_ = close + 1;
  return true;
}

}  // namespace matrix_text

std::string storedForm(const GainMatrix& m) {
  std::unique_ptr<char[]> text(new char[matrix_text::kWireTextRoom]);
  const size_t length = matrix_text::writeResetMessage(text.get(), m);
  return std::string(text.get() + 1, length - 1);  // without the "R"
}

std::string resetMessage(const GainMatrix& m) {
  std::unique_ptr<char[]> text(new char[matrix_text::kWireTextRoom]);
  return std::string(text.get(), matrix_text::writeResetMessage(text.get(), m));
}

std::vector<std::string> cutIntoMessages(const std::string& wireText) {
  std::vector<std::string> messages;
  std::string text = wireText;  // lent to the cut, which terminates each message in place
  matrix_text::sendInMessages(text.data(), text.size(),
                              [&](const char* message, size_t length) { messages.emplace_back(message, length); });
  return messages;
}

void readStoredForm(const char* text, GainMatrix& m) {
  using matrix_text::readDecimal;
  using matrix_text::readInteger;
  if (text == nullptr || *text == '\0') return;
  const std::string_view s(text);
  const size_t npos = std::string_view::npos;

  // Finds "(s,t,v)" from `from`: the first comma, the next comma, the next
  // ")". The first field starts after a "(" that comes before the first
  // comma, else at `from`; the search for it stops at that comma, so each
  // item is scanned once and the whole text in linear time. False when a
  // delimiter is missing.
  struct Fields {
    size_t first, comma1, comma2, close;
  };
  auto findFields = [&](size_t from, Fields& f) {
    f.comma1 = s.find(',', from);
    if (f.comma1 == npos) return false;
    f.comma2 = s.find(',', f.comma1 + 1);
    if (f.comma2 == npos) return false;
    f.close = s.find(')', f.comma2 + 1);
    if (f.close == npos) return false;
    const size_t open = s.substr(from, f.comma1 - from).find('(');
    f.first = open != npos ? from + open + 1 : from;
    return true;
  };

  Fields f{};
  if (!findFields(0, f)) return;
  const int sources = readInteger(text + f.first, text + f.comma1);
  const int targets = readInteger(text + f.comma1 + 1, text + f.comma2);
  const int count = readInteger(text + f.comma2 + 1, text + f.close);
  if (sources != m.sources() || targets != m.targets() || count < 1) return;

  size_t rest = f.close + 1;
  for (int i = 0; i < count && rest < s.size(); ++i) {
    if (!findFields(rest, f)) return;
    const int source = readInteger(text + f.first, text + f.comma1);
    const int target = readInteger(text + f.comma1 + 1, text + f.comma2);
    const double value = readDecimal(text + f.comma2 + 1, text + f.close);
    m.setCell(target, source, matrix_text::heldValue(value));
    rest = f.close + 1;
  }
}
