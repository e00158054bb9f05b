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

// Room for the longest reset message of any matrix: "R(16,16,256)" and 256
// of the longest items, terminated.
constexpr size_t kWireTextRoom =
    16 + GainMatrix::kMaxCount * GainMatrix::kMaxCount * (kItemRoom - 1) + 1;
// The reset message "R(S,T,N)" + items into out (kWireTextRoom characters),
// terminated, without allocating; returns its length. The stored form is the
// same text after its "R".
size_t writeResetMessage(char* out, const GainMatrix& m);

// The 1500-character cut (see cutIntoMessages) of the terminated `text` of
// `length` characters, without copying it: each message is handed to
// send(message, messageLength) terminated in place, an "A" in front where
// the cut puts one, by changing two characters of the text for the call.
// The text is as it was when this returns.
template <class Send>
void sendInMessages(char* text, size_t length, Send send);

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

template <class Send>
void sendInMessages(char* text, size_t length, Send send) {
  // The rest of the text starts at `start`; after the first cut its first
  // character stands for the "A" put in front of it.
  size_t start = 0;
  bool appended = false;
  auto lend = [&](size_t count) {
    char& first = text[start];
    const char firstWas = first;
    if (appended) first = 'A';
    char& end = text[start + count];
    const char endWas = end;
    end = '\0';
    send(static_cast<const char*>(text + start), count);
    end = endWas;
    first = firstWas;
  };
  while (length - start > kMessageLimit) {
    // The last "(" at or before index 1499 of the rest; a cut before index 2
    // would leave a rest at least as long as this one.
    size_t cut = kMessageLimit - 1;
    while (cut >= 2 && text[start + cut] != '(') --cut;
    if (cut < 2) break;
    lend(cut);
    start += cut - 1;  // the "A" of the next rest takes the place of the message's last character
    appended = true;
  }
  lend(length - start);
}

}  // namespace matrix_text
