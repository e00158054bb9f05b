#include "matrix_text/stored_form.h"

#include <cmath>
#include <memory>
#include <string_view>

#include "matrix_text/item_text.h"
#include "matrix_text/wire_writer.h"

namespace matrix_text {

std::string storedForm(const GainMatrix& m) {
  std::unique_ptr<char[]> text(new char[kWireTextRoom]);
  const size_t length = writeResetMessage(text.get(), m);
  return std::string(text.get() + 1, length - 1);  // without the "R"
}

float heldValue(double stored) {
  // The writer cannot write infinity or NaN as a number ("%.2f" gives "inf"),
  // and this reader reads such a text back as 0; reading them as 0 at once
  // keeps what the panel holds equal to what it stores.
  const float v = toSingle(stored);
  return std::isfinite(v) ? v : 0.0f;
}

void readStoredForm(const char* text, GainMatrix& m) {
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
    m.setCell(target, source, heldValue(value));
    rest = f.close + 1;
  }
}

}  // namespace matrix_text
