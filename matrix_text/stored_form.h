// The stored form "(S,T,N)" + items, which the panel keeps in its store pin
// for the host to save with the patch, and its reader.
//
// storedForm may throw std::bad_alloc; callers catch.
#pragma once

#include <string>

#include "matrix_text/gain_matrix.h"

namespace matrix_text {

// "(S,T,N)" followed by every item; sized from the items, so none is dropped.
std::string storedForm(const GainMatrix& m);

// Sets the cells the items name, only when the header matches the matrix's
// size and announces at least one item. Values are not limited to the
// minimum and maximum (beyond the float range they read as 0, see
// heldValue); cells outside the grid are skipped. Null or empty text reads
// nothing.
void readStoredForm(const char* text, GainMatrix& m);

// The cell a stored value becomes: rounded to single precision, and 0 where
// that is not finite, which is what a store and reopen of it would give.
float heldValue(double stored);

}  // namespace matrix_text
