// The number text of one grid cell: a value written with a number format of
// the form "%W.Pf" or "%0W.Pf" (minimum width W, P digits after the point,
// padded with blanks or zeros), exactly as printf rounds the value as a
// double, with a point whatever the C locale.
#pragma once

namespace number_text {

// Room of one cell's text, its terminating zero included.
constexpr int kRoom = 27;
// Magnitudes beyond this are written as this, so no text outgrows the room
// (1000000000000000.00 with a sign is 20 characters).
constexpr double kBound = 1e15;
// The widest and most precise format a cell uses.
constexpr int kMaxWidth = 10;
constexpr int kMaxDecimals = 2;

// Writes the text of `value` into `out` (always terminated when room >= 1)
// and returns its length. A format that is not of the form above is read as
// far as it goes: missing width 0, missing precision 0; widths and
// precisions beyond kMaxWidth and kMaxDecimals are taken as those.
int format(char* out, int room, const char* numberFormat, float value);

}  // namespace number_text
