// The cell number text: printf's fixed-point rounding and padding, without
// the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "matrix_editor/number_text.h"

namespace {

std::string formatted(const char* format, float v, int room = number_text::kRoom) {
  char out[64];
  std::memset(out, 'x', sizeof out);
  const int n = number_text::format(out, room, format, v);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(out));
  return out;
}

}  // namespace

TEST(NumberText, WritesWidthPlacesAndPadding) {
  // clang-format off
  struct Case {
    const char* format;
    float value;
    const char* text;
  } cases[] = {
      {"%3.0f", 0.0f, "  0"},        {"%3.0f", -50.0f, "-50"},       {"%3.0f", 0.004f, "  0"},
      {"%3.0f", 2.5f, "  2"},        {"%3.0f", 3.5f, "  4"},         {"%3.0f", -0.4f, " -0"},
      {"%3.0f", -0.0f, " -0"},       {"%3.0f", 1234.0f, "1234"},     {"%03.0f", 7.0f, "007"},
      {"%03.0f", -7.0f, "-07"},      {"%05.2f", 0.0f, "00.00"},      {"%5.2f", 0.0f, " 0.00"},
      {"%5.2f", 0.125f, " 0.12"},    {"%5.2f", 0.375f, " 0.38"},     {"%4.1f", 0.25f, " 0.2"},
      {"%4.1f", 0.35f, " 0.3"},      {"%4.1f", 0.45f, " 0.4"},       {"%1.2f", 0.005f, "0.00"},
      {"%1.2f", 99.995f, "100.00"},  {"%10.2f", -100.0f, "   -100.00"},
      {"%010.2f", -1.5f, "-000001.50"}, {"%1.0f", 1e15f, "999999986991104"},
      // Large values are written in full while their text fits the room.
      {"%1.0f", 1e16f, "10000000272564224"},  {"%10.2f", 1e20f, "100000002004087734272.00"},
      {"%1.0f", -1e22f, "-9999999778196308361216"},
      {"%3.0f", std::numeric_limits<float>::infinity(), "inf"},
      {"%05.0f", -std::numeric_limits<float>::infinity(), " -inf"},
      {"%4.0f", std::numeric_limits<float>::quiet_NaN(), " nan"},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(formatted(c.format, c.value), c.text) << c.format << " " << c.value;
}

TEST(NumberText, OutOfRangeFormatsAreBoundedToTheirRoom) {
  EXPECT_EQ(formatted("%99.9f", 1.0f), "      1.00");  // width 10, 2 places
  EXPECT_EQ(formatted("nonsense", 12.5f), "12");       // no width, no places
  EXPECT_EQ(formatted(nullptr, 3.0f), "3");
  // Texts longer than the room are cut to it, as snprintf cuts them.
  EXPECT_EQ(formatted("%10.2f", -3e38f), "-3000000005497755757778039");
  EXPECT_EQ(formatted("%1.0f", 3e38f), "30000000054977557577780399");
  EXPECT_EQ(formatted("%10.2f", 123.0f, 4), "   ");  // cut to the room
  char out[1] = {'x'};
  EXPECT_EQ(number_text::format(out, 1, "%3.0f", 5.0f), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(number_text::format(nullptr, 10, "%3.0f", 5.0f), 0);
}

#if !defined(_WIN32)
// Against the C library's printf, under a locale with a decimal comma where
// the system has one.
TEST(NumberText, MatchesPrintfAndIgnoresTheLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string kept = previous != nullptr ? previous : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const char* formats[] = {"%3.0f", "%03.0f", "%5.1f", "%05.1f", "%6.2f", "%06.2f", "%1.2f"};
  for (const char* f : formats) {
    for (int i = -4000; i <= 4000; ++i) {
      const float v = static_cast<float>(i) * 0.00125f;  // exact halves, near-halves and others
      std::setlocale(LC_NUMERIC, "C");
      char expected[64];
      std::snprintf(expected, sizeof expected, f, static_cast<double>(v));
      std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
      ASSERT_EQ(formatted(f, v), expected) << f << " " << v;
    }
  }
  std::setlocale(LC_NUMERIC, kept.c_str());
}
#endif
