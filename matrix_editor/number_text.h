// The number text of one grid cell: a value written with a number format of
// the form "%W.Pf" or "%0W.Pf" (minimum width W, P digits after the point,
// padded with blanks or zeros), exactly as printf writes the value as a
// double, with a point whatever the C locale.
#pragma once

namespace number_text {

// Room of one cell's text, its terminating zero included.
constexpr int kRoom = 27;
// The widest and most precise format a cell uses.
constexpr int kMaxWidth = 10;
constexpr int kMaxDecimals = 2;

// Writes the text of `value` into `out` (always terminated when room >= 1)
// and returns its length. A text longer than the room allows is cut to it,
// as snprintf cuts; only values far beyond any the grid edits (about 1e22
// and up) are that long. A format that is not of the form above is read as
// far as it goes: missing width 0, missing precision 0; widths and
// precisions beyond kMaxWidth and kMaxDecimals are taken as those.
int format(char* out, int room, const char* numberFormat, float value);

}  // namespace number_text
