// The panel's writer of the wire form: the reset message "R(S,T,N)" + items,
// cut into messages of at most 1500 characters, the later ones "A" + items.
//
// Functions that return std::string or std::vector may throw std::bad_alloc;
// callers catch.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "matrix_text/gain_matrix.h"
#include "matrix_text/item_text.h"

namespace matrix_text {

constexpr size_t kMessageLimit = 1500;  // characters per wire message

// Room for the longest reset message of any matrix: "R(16,16,256)" and 256
// of the longest items, terminated.
constexpr size_t kWireTextRoom = 16 + kMaxCount * kMaxCount * (kItemRoom - 1) + 1;
// The reset message "R(S,T,N)" + items into out (kWireTextRoom characters),
// terminated, without allocating; returns its length. The stored form is the
// same text after its "R".
size_t writeResetMessage(char* out, const GainMatrix& m);
// "R(S,T,N)" followed by every item; sized from the items, so none is dropped.
std::string resetMessage(const GainMatrix& m);

// The 1500-character cut: while the text is longer than 1500, send up to the
// last "(" at or before index 1499 and go on with "A" + the rest. A rest that
// has no "(" at which a cut would shorten it goes out whole.
std::vector<std::string> cutIntoMessages(const std::string& wireText);

// The same cut of the terminated `text` of `length` characters, without
// copying it: each message is handed to send(message, messageLength)
// terminated in place, an "A" in front where the cut puts one, by changing
// two characters of the text for the call. The text is as it was when this
// returns.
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
