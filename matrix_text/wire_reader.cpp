/*
 * Finds each delimiter by searching on from the last one and converts the text between, so a
 * message cut short still yields the fields before the cut. Nothing is copied: the message's
 * characters must outlive the reader.
 */
#include "matrix_text/wire_reader.h"

namespace matrix_text {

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
  // A "(" at index 0 also ends the reading: "A(1,2,3.00)" gives an item, "(1,2,3.00)" none.
  if (open == std::string_view::npos || open == 0) return false;
  const char* text = text_.data();
  // A true return may leave fields unread; they are then 0, not the previous item's.
  item = WireItem{};
  ended_ = true;  // until this item proves whole
  const size_t comma1 = text_.find(',', open + 1);
  if (comma1 == std::string_view::npos) return true;
  // The number stops at a stray "(": "A(1(2,3,4)" gives source 1, target 3, value 4.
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
