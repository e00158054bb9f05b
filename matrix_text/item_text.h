// The pieces of matrix text that the writer and both readers share: number
// text both ways and the one item writer, "(s,t,v)" with s and t decimal and
// v "%.2f".
//
// Numbers are written and read without the C locale (to_chars/from_chars):
// a host that set a decimal-comma locale still gets "50.00", and reads it
// back as 50; the comma is the grammar's own delimiter.
//
// Written in item_writing.cpp and read in number_reading.cpp, apart, so that
// the mixer, which only reads, carries no writer.
#pragma once

namespace matrix_text {

// Sources and targets a matrix text can name: S and T are at most 16.
constexpr int kMaxCount = 16;
// Longest item the writer makes: "(15,15," + the 43 characters of the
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

}  // namespace matrix_text
