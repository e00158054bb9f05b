// Matrix text: the stored form "(S,T,N)" + items and the wire form, a reset
// message "R(S,T,N)" + items cut into messages of at most 1500 characters,
// the later ones "A" + items. Item: "(s,t,v)", s and t decimal, v "%.2f".
//
// Numbers are written and read without the C locale (to_chars/from_chars):
// a host that set a decimal-comma locale still gets "50.00", and reads it
// back as 50; the comma is the grammar's own delimiter.
//
// Functions that return std::string may throw std::bad_alloc; callers catch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "matrix_text/gain_matrix.h"

namespace matrix_text {

constexpr size_t kMessageLimit = 1500;  // characters per wire message
// Longest item GainMatrix writes: "(15,15," + the 43 characters of the
// largest float with two decimals + ")". Room enough for any int indices too.
constexpr int kItemRoom = 80;

// "%d" of value into out; returns the length. Needs 12 characters of room.
int writeInteger(char* out, int value);
// "%.2f" of value widened to double, correctly rounded; returns the length.
// Needs 48 characters of room.
int writeFixed2(char* out, float value);
// "(s,t,v)" into out (kItemRoom characters, terminated); returns the length.
int writeItem(char* out, int source, int target, float value);

// The decimal integer in [begin, end): leading blanks, an optional sign,
// digits up to the first other character; 0 without digits. Saturates at
// the int limits.
int readInteger(const char* begin, const char* end);
// The decimal number in [begin, end): leading blanks, an optional sign,
// digits with an optional point and fraction digits, an optional exponent;
// 0 without a number. Too large: +-infinity; too small: +-0.
double readDecimal(const char* begin, const char* end);
// A double rounded to single precision; beyond the float range, +-infinity.
float toSingle(double v);
// The cell a stored value becomes: rounded to single precision, and 0 where
// that is not finite, which is what a store and reopen of it would give.
float heldValue(double stored);

}  // namespace matrix_text

// "(S,T,N)" followed by every item; sized from the items, so none is dropped.
std::string storedForm(const GainMatrix& m);
// "R(S,T,N)" followed by every item; sized from the items likewise.
std::string resetMessage(const GainMatrix& m);
// The 1500-character cut: while the text is longer than 1500, send up to the
// last "(" at or before index 1499 and go on with "A" + the rest. A rest that
// has no "(" at which a cut would shorten it goes out whole.
std::vector<std::string> cutIntoMessages(const std::string& wireText);
// Stored-form reader: sets the cells the items name, only when the header
// matches the matrix's size and announces at least one item. Values are not
// limited to the minimum and maximum (beyond the float range they read as 0,
// see heldValue); cells outside the grid are skipped.
// Null or empty text reads nothing.
void readStoredForm(const char* text, GainMatrix& m);

namespace matrix_text {

// The header of a reset message, as far as its delimiters were found.
struct ResetHeader {
  int sources = 0;
  int targets = 0;
  int count = 0;     // stays 0 unless the ")" was found
  size_t end = 0;    // just after the ")": where the items begin

  bool accepted() const {
    return count >= 1 && sources >= 1 && sources <= GainMatrix::kMaxCount && targets >= 1 &&
           targets <= GainMatrix::kMaxCount;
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
