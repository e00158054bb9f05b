// The mixer's reader of the wire form: a reset message "R(S,T,N)" + items,
// then append messages "A" + items; each item "(s,t,v)". The fields are read
// as far as their delimiters were found; what the mixer does with them is
// its own.
#pragma once

#include <cstddef>
#include <string_view>

#include "matrix_text/item_text.h"

namespace matrix_text {

// The header of a reset message, as far as its delimiters were found.
struct ResetHeader {
  int sources = 0;
  int targets = 0;
  int count = 0;   // stays 0 unless the ")" was found
  size_t end = 0;  // just after the ")": where the items begin

  bool accepted() const {
    return count >= 1 && sources >= 1 && sources <= kMaxCount && targets >= 1 &&
           targets <= kMaxCount;
  }
};

// Reads "(S,T,N)" of a message that begins with "R".
ResetHeader readResetHeader(std::string_view message);

// One item of a wire message, its fields read as far as its delimiters go.
struct WireItem {
  int fieldsRead = 0;  // 0 to 3: source, then target, then value
  int source = 0;
  int target = 0;
  double value = 0.0;
};

// The items of one wire message, from a search start on.
class WireItemReader {
 public:
  WireItemReader(std::string_view message, size_t start) : text_(message), next_(start) {}

  // The next item, if a "(" follows. An item that lacks a delimiter is the
  // last one read from the message: nothing after it can be a whole item.
  bool next(WireItem& item);

 private:
  std::string_view text_;
  size_t next_;
  bool ended_ = false;
};

}  // namespace matrix_text
