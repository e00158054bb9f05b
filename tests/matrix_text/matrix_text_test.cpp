// The matrix text on its own: writer, message cut, both readers, and number
// conversion that ignores the C locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "matrix_text/gain_matrix.h"
#include "matrix_text/item_text.h"
#include "matrix_text/stored_form.h"
#include "matrix_text/wire_reader.h"
#include "matrix_text/wire_writer.h"

namespace {

using matrix_text::cutIntoMessages;
using matrix_text::GainMatrix;
using matrix_text::readStoredForm;
using matrix_text::resetMessage;
using matrix_text::storedForm;

// One non-zero cell in the order the item text uses, source before target. GainMatrix takes its
// arguments the other way round, target first, so a cell has to be swapped on its way into a
// matrix.
struct Cell {
  int source, target;
  float value;
};

// Builds a matrix through setCell, which stores values as they come: the limits of -100 and 100
// given here act only on addClamped. A later duplicate in the list overwrites the earlier one, and
// a cell outside the grid is ignored.
GainMatrix matrixOf(int sources, int targets, const std::vector<Cell>& cells) {
  GainMatrix m(sources, targets, -100.0f, 100.0f);
  for (const Cell& c : cells) m.setCell(c.target, c.source, c.value);
  return m;
}

// The reference for the two-decimal writer. The float is widened explicitly because printf takes
// doubles, and 64 characters suffice: the longest finite value, the negative largest float, takes
// a sign, 39 digits, a point and two decimals, 43 in all.
std::string printfFixed2(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
  return text;
}

// Turns the writer's output into a string. writeFixed2 returns the number of characters it wrote,
// and that count is the index at which the terminator is placed here.
std::string fixed2(float v) {
  char text[64];
  text[matrix_text::writeFixed2(text, v)] = '\0';
  return text;
}

// ---------------------------------------------------------------- writer

TEST(MatrixWriter, WritesStoredFormAndResetMessageTargetFirstThenSource) {
  // The third number of the stored header is the item count. The size of the cell list is compared
  // with countNonZero, so a case must not list a zero value or the same cell twice.
  struct Case {
    int sources, targets;
    std::vector<Cell> cells;
    const char* stored;
  } cases[] = {
      {2, 3, {{0, 0, 50.0f}, {1, 2, -12.5f}}, "(2,3,2)(0,0,50.00)(1,2,-12.50)"},
      {4, 4, {}, "(4,4,0)"},
      {3, 5, {}, "(3,5,0)"},
      // Order: target 0 first (sources 0, 1), then target 1.
      {2,
       2,
       {{1, 1, 4.0f}, {0, 1, 3.0f}, {1, 0, 2.0f}, {0, 0, 1.0f}},
       "(2,2,4)(0,0,1.00)(1,0,2.00)(0,1,3.00)(1,1,4.00)"},
      // Non-zero cells that print as zero are still items.
      {2, 2, {{0, 0, 0.004f}, {1, 1, -0.004f}}, "(2,2,2)(0,0,0.00)(1,1,-0.00)"},
      {2, 2, {{1, 0, -100.0f}, {0, 1, 100.0f}}, "(2,2,2)(1,0,-100.00)(0,1,100.00)"},
      // Fine steps that add up off the two decimals are rounded as printf does.
      {2, 2, {{0, 0, 0.1f + 0.1f + 0.1f}}, "(2,2,1)(0,0,0.30)"},
  };
  // One expected text serves both writers, since the reset message is the stored form with an "R"
  // in front.
  for (const Case& c : cases) {
    const GainMatrix m = matrixOf(c.sources, c.targets, c.cells);
    EXPECT_EQ(storedForm(m), c.stored);
    EXPECT_EQ(resetMessage(m), std::string("R") + c.stored);
    EXPECT_EQ(m.countNonZero(), static_cast<int>(c.cells.size()));
  }
}

TEST(MatrixWriter, FixedTwoDecimalsEqualsPrintfOfTheWidenedFloat) {
  // 0.125 and 0.375 are exact halves of a hundredth, so they test how ties are rounded, while
  // 2.675f and 1.005f only look like ties because the widened float lies beside them. Texts are
  // compared, not numbers, so the sign of -0.0f counts too.
  const float table[] = {0.0f,          -0.0f,          0.125f,  0.375f,      2.675f, 1.005f,
                         -1.005f,       0.005f,         -0.015f, 99.995f,     1e7f,   -12345678.9f,
                         3.4028235e38f, -3.4028235e38f, 1e-30f,  0.30000001f, 50.0f,  -12.5f};
  for (float v : table) EXPECT_EQ(fixed2(v), printfFixed2(v)) << v;
  // And a sweep over many magnitudes and fractions.
  for (int i = -200000; i <= 200000; i += 7) {
    // The sweep runs from about -740 to 740 in steps of about 0.026. ASSERT ends it at the first
    // difference, which avoids tens of thousands of repeated messages.
    const float v = static_cast<float>(i) * 0.0037f;
    ASSERT_EQ(fixed2(v), printfFixed2(v)) << v;
  }
}

// An item is written only if the text with it and its terminator stays below the room. Two items
// need 20 + 1 = 21 characters, so a room of 21 keeps only the first and a room of 22 takes both.
TEST(MatrixWriter, WriteItemsKeepsWithinRoomAndDropsOverflowingItems) {
  // Items (0,0,1.00)(1,0,2.00): 10 characters each.
  const GainMatrix m = matrixOf(2, 1, {{0, 0, 1.0f}, {1, 0, 2.0f}});
  struct Case {
    int room;
    const char* written;
  } cases[] = {
      {1, ""},
      {11, ""},  // total 11 reaches the room: dropped
      {12, "(0,0,1.00)"},
      {21, "(0,0,1.00)"},
      {22, "(0,0,1.00)(1,0,2.00)"},
      {41, "(0,0,1.00)(1,0,2.00)"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // No item contains '#', so filling the buffer with it makes a write at or behind the room
    // visible in the loop below.
    std::memset(buffer, '#', sizeof buffer);
    const int length = m.writeItems(buffer, c.room);
    EXPECT_STREQ(buffer, c.written) << c.room;
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.written))) << c.room;
    for (int k = c.room; k < static_cast<int>(sizeof buffer); ++k)
      ASSERT_EQ(buffer[k], '#') << "room " << c.room << " written at " << k;
  }
  // With a room of 0 there is no place even for the terminator, so the one character must stay as
  // it was.
  char untouched = '#';
  EXPECT_EQ(m.writeItems(&untouched, 0), 0);
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(m.writeItems(nullptr, 10), 0);  // no buffer, nothing written
}

TEST(MatrixWriter, LargeValuesAreNotDroppedFromTheWholeTexts) {
  // Every item of 20 characters or more, over the 20-per-item budget.
  GainMatrix m(16, 16, -1e30f, 1e30f);
  // This value lies far above the matrix maximum of 1e30 and is still expected in full below,
  // because setCell does not limit what it stores.
  m.setCell(0, 0, 3.4028235e38f);
  m.setCell(15, 15, -10000000.0f);
  m.setCell(7, 3, 12345678.0f);
  const int n = m.countNonZero();
  ASSERT_EQ(n, 3);
  // The budgeted writer loses cells here: that is why the texts are sized from
  // the items.
  std::vector<char> budget(static_cast<size_t>(n) * 20 + 1);
  // The room is 3 * 20 + 1 = 61. The first item alone takes 48 characters, five before the number,
  // 42 for it and the closing parenthesis, so 13 remain and neither of the other two fits.
  m.writeItems(budget.data(), static_cast<int>(budget.size()));
  EXPECT_LT(std::strlen(budget.data()), 3u * 20u);

  // Items run by target, then source, so the cell set last above, target 7 and source 3, comes
  // second and is written as "(3,7,". The largest float goes through printf because its 39 digits
  // are easy to mistype.
  const std::string items =
      "(0,0," + printfFixed2(3.4028235e38f) + ")(3,7,12345678.00)(15,15,-10000000.00)";
  EXPECT_EQ(storedForm(m), "(16,16,3)" + items);
  EXPECT_EQ(resetMessage(m), "R(16,16,3)" + items);

  // The limits are deliberately far narrower than the values: equality below holds only if the
  // stored reader neither clamps nor drops them.
  GainMatrix back(16, 16, -100.0f, 100.0f);
  readStoredForm(storedForm(m).c_str(), back);
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 16; ++s) EXPECT_EQ(back.cell(t, s), m.cell(t, s)) << s << "," << t;
}

// The whole texts take every item of any matrix: 256 cells of the longest
// value still fit the room the allocation-free writer is given.
TEST(MatrixWriter, WholeTextOfTheLongestItemsFitsItsRoomWithNoItemLeftOut) {
  // The negative largest float gives the longest item, "(15,15," plus 43 characters plus ")", 51
  // in all. For negative v the limits passed below are inverted, with no effect on setCell.
  for (float v : {-std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), -1e7f}) {
    GainMatrix m(16, 16, -v, v);
    std::string items;
    for (int t = 0; t < 16; ++t)
      for (int s = 0; s < 16; ++s) {
        m.setCell(t, s, v);
        char item[96];
        std::snprintf(item, sizeof item, "(%d,%d,%.2f)", s, t, static_cast<double>(v));
        items += item;
      }
    // Filled with '#', not zeros, so that the check for '\0' at the returned length proves the
    // writer terminated the text itself.
    std::vector<char> text(matrix_text::kWireTextRoom, '#');
    const size_t length = matrix_text::writeResetMessage(text.data(), m);
    // Has to come before text[length] is read: a length equal to the size would index past the end
    // of the vector.
    ASSERT_LT(length, text.size()) << v;
    EXPECT_EQ(std::string(text.data(), length), "R(16,16,256)" + items) << v;
    EXPECT_EQ(text[length], '\0') << v;
    EXPECT_EQ(storedForm(m), "(16,16,256)" + items) << v;
  }
}

// ---------------------------------------------------------------- the cut

// A wire text of exactly `length` characters: a header, then items of ten
// characters, the last one widened to land on the length.
std::string wireTextOf(size_t length, std::vector<size_t>& itemStarts) {
  // The header is ten characters, like each regular item, so every item starts at a multiple of
  // ten.
  std::string text = "R(9,9,999)";
  itemStarts.clear();
  // Stops when fewer than 20 characters are left, which makes the last item 10 to 19 long. For
  // 1501 the text grows to 1490, and the last item fills the remaining 11 characters.
  while (text.size() + 10 + 10 <= length) {
    itemStarts.push_back(text.size());
    text += "(1,2,3.00)";
  }
  itemStarts.push_back(text.size());
  // The 6 counts "(1,2," and the closing parenthesis; sevens fill the rest. The subtraction is
  // unsigned, so the length must leave room for an item behind the header: callers pass at least
  // 20.
  text += "(1,2," + std::string(length - text.size() - 6, '7') + ")";
  return text;
}

TEST(MatrixCut, AtMost1500CharactersGoOutAsOneMessage) {
  for (size_t length : {0u, 1u, 12u, 1499u, 1500u}) {
    std::vector<size_t> starts;
    // Lengths below 20 cannot hold a header and a full item, so plain characters take their place.
    // Length 0 is included because an empty text still gives one message, itself empty.
    const std::string text = length < 20 ? std::string(length, 'x') : wireTextOf(length, starts);
    const std::vector<std::string> messages = cutIntoMessages(text);
    ASSERT_EQ(messages.size(), 1u) << length;
    EXPECT_EQ(messages[0], text);
  }
}

TEST(MatrixCut, LongerTextIsCutAtTheLastItemStartAtOrBeforeIndex1499) {
  for (size_t length : {1501u, 1510u, 2999u}) {
    std::vector<size_t> starts;
    const std::string text = wireTextOf(length, starts);
    ASSERT_EQ(text.size(), length);
    // The expected cut is worked out from the recorded item starts, independently of the code
    // under test. For all three lengths it is 1490, the last multiple of ten not above 1499.
    size_t cut = 0;
    for (size_t s : starts)
      if (s <= 1499) cut = s;
    const std::vector<std::string> messages = cutIntoMessages(text);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], text.substr(0, cut));
    EXPECT_EQ(messages[1].substr(0, 2), "A(");
    std::string joined = messages[0];
    // Each later message carries an added "A", which is removed before joining. With length 2999
    // the rest after the first cut is 1509 characters, too many for one message, so the cut must
    // also work on a text that begins with "A".
    for (size_t k = 1; k < messages.size(); ++k) joined += messages[k].substr(1);
    EXPECT_EQ(joined, text);
    for (const std::string& m : messages) EXPECT_LE(m.size(), 1500u);
  }
}

TEST(MatrixCut, FullMatrixOfMinus100MakesThreeMessages) {
  GainMatrix m(16, 16, -100.0f, 100.0f);
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 16; ++s) m.setCell(t, s, -100.0f);
  const std::string text = resetMessage(m);
  // The sum is 12 for the header, 256 * 11 for the fixed part of "(s,t,-100.00)" and 704 for the
  // index digits: 16 * 22 for the sources and the same for the targets.
  EXPECT_EQ(text.size(), 3532u);
  EXPECT_EQ(text.substr(0, 12), "R(16,16,256)");
  EXPECT_EQ(text.substr(text.size() - 15), "(15,15,-100.00)");
  const std::vector<std::string> messages = cutIntoMessages(text);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0][0], 'R');
  // A cut at index 1499 or before leaves at most 1499 characters in front of it. Only a text that
  // goes out uncut may have 1500.
  for (size_t k = 0; k < 2; ++k) EXPECT_LE(messages[k].size(), 1499u);
  for (size_t k = 1; k < 3; ++k) EXPECT_EQ(messages[k].substr(0, 2), "A(");
  // Ending in ")" shows that no item was split between two messages, so a receiver can read each
  // message on its own.
  for (const std::string& msg : messages) EXPECT_EQ(msg.back(), ')');
  EXPECT_EQ(messages[0] + messages[1].substr(1) + messages[2].substr(1), text);
}

// The cut without copies: each message terminated where it ends, the same
// messages as the copying cut, and the lent text given back as it was.
TEST(MatrixCut, MessagesCutInPlaceLeaveTheTextAsItWas) {
  GainMatrix m(16, 16, -1e30f, 1e30f);
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 16; ++s)
      m.setCell(t, s, (s + t) % 5 == 0 ? 0.0f : -3.1e29f * static_cast<float>(s - t));
  std::vector<char> text(matrix_text::kWireTextRoom);
  const size_t length = matrix_text::writeResetMessage(text.data(), m);
  ASSERT_EQ(std::string(text.data()), resetMessage(m));
  EXPECT_EQ(std::string(text.data() + 1), storedForm(m));
  // Copies the whole buffer, not just the text, so the comparison after sending also catches a
  // change behind the terminator.
  const std::vector<char> before = text;
  std::vector<std::string> lent;
  // The message points into the lent text, which is changed in place from one message to the next,
  // so it has to be copied during the call. strlen equal to n proves that a terminator stands at
  // the end of each message.
  matrix_text::sendInMessages(text.data(), length, [&](const char* message, size_t n) {
    EXPECT_EQ(std::strlen(message), n);
    lent.emplace_back(message, n);
  });
  EXPECT_EQ(text, before);
  EXPECT_GE(lent.size(), 5u);
  EXPECT_EQ(lent, cutIntoMessages(resetMessage(m)));
}

TEST(MatrixCut, TextWithoutAPlaceToCutGoesOutWhole) {
  // The texts have no "(" at all, one only at index 1, and one at every index after the first. A
  // cut at index 1 of an "A" message would leave the same text to cut again without end, so the
  // number of messages is bounded as well as their content.
  for (const std::string& text :
       {std::string(2000, 'x'), "R(" + std::string(2000, '1'), "A" + std::string(1600, '(')}) {
    const std::vector<std::string> messages = cutIntoMessages(text);
    std::string joined = messages[0];
    for (size_t k = 1; k < messages.size(); ++k) joined += messages[k].substr(1);
    EXPECT_EQ(joined, text);
    EXPECT_LE(messages.size(), 2u);
  }
}

// ---------------------------------------------------------------- numbers

TEST(MatrixNumbers, IntegersBetweenDelimiters) {
  // Leading spaces and one sign are accepted, then digits up to the first other character; without
  // digits the result is 0, as for "- 5". Values beyond int saturate. The smallest int is written
  // as a subtraction because 2147483648 does not fit an int literal.
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"15", 15},
               {"  7", 7},
               {"-3", -3},
               {"+4", 4},
               {"", 0},
               {"x1", 0},
               {"12ab", 12},
               {"- 5", 0},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483647 - 1}};
  for (const Case& c : cases)
    EXPECT_EQ(matrix_text::readInteger(c.text, c.text + std::strlen(c.text)), c.value) << c.text;
  const char* text = "123";
  EXPECT_EQ(matrix_text::readInteger(text, text + 2), 12);  // the range ends the number
}

// Unlike strtod, "inf" and "nan" read as 0. An "e" without digits is left out, so "1e" is 1, and a
// zero mantissa stays 0 whatever its exponent, so "0.000e999" must not turn into infinity.
TEST(MatrixNumbers, DecimalsBetweenDelimiters) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"50.00", 50.0},  {"-12.50", -12.5}, {" 0.5", 0.5},     {"+2", 2.0},
               {"1e2", 100.0},   {"2.5E-1", 0.25},  {".5", 0.5},       {"5.", 5.0},
               {"", 0.0},        {"abc", 0.0},      {"inf", 0.0},      {"nan", 0.0},
               {"--5", 0.0},     {"3x", 3.0},       {"1e", 1.0},       {"1e999", inf},
               {"-1e999", -inf}, {"1e-999", 0.0},   {"0.000e999", 0.0}};
  for (const Case& c : cases)
    EXPECT_EQ(matrix_text::readDecimal(c.text, c.text + std::strlen(c.text)), c.value) << c.text;
  // The exponent is not enough to bring either number into the range of a double: the first is
  // about 1e390 and gives infinity, the second is 1e-391 and gives 0.
  const std::string big = std::string(400, '9') + "e-10";
  EXPECT_EQ(matrix_text::readDecimal(big.data(), big.data() + big.size()), inf);
  const std::string tiny = "0." + std::string(400, '0') + "1e10";
  EXPECT_EQ(matrix_text::readDecimal(tiny.data(), tiny.data() + tiny.size()), 0.0);
}

// A plain cast of a double beyond the float range is undefined in C++, so the saturation has to
// come from toSingle itself. 3.4028235e38 is slightly above the largest float but still rounds to
// it.
TEST(MatrixNumbers, RoundingToSinglePrecisionSaturatesToInfinity) {
  EXPECT_EQ(matrix_text::toSingle(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(matrix_text::toSingle(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(matrix_text::toSingle(3.4028235e38), 3.4028235e38f);
  EXPECT_EQ(matrix_text::toSingle(0.1), 0.1f);
}

// A decimal-comma locale changes neither the written nor the read numbers.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Locale names differ between systems, so several are tried. A name counts only if its decimal
    // point really is a comma, since setlocale may accept a name without giving that.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German", "de-DE"}) {
      if (std::setlocale(LC_ALL, name) != nullptr && *std::localeconv()->decimal_point == ',')
        return;
    }
    // One of the tried names may have been accepted without a comma and still be in force, so the
    // locale is set back before skipping.
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no decimal-comma locale on this system";
  }
  // The locale belongs to the whole process and would otherwise leak into the tests that run
  // afterwards.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, WritesPointsAndReadsThemBack) {
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.2f", 50.0);
  ASSERT_STREQ(printed, "50,00");  // the locale is really in force
  const GainMatrix m = matrixOf(2, 2, {{0, 0, 50.0f}, {1, 1, 12.5f}});
  EXPECT_EQ(storedForm(m), "(2,2,2)(0,0,50.00)(1,1,12.50)");
  const char* fifty = "50.00";
  EXPECT_EQ(matrix_text::readDecimal(fifty, fifty + 5), 50.0);
  GainMatrix back(2, 2, -100.0f, 100.0f);
  readStoredForm("(2,2,2)(0,0,50.00)(1,1,12.50)", back);
  EXPECT_EQ(back.cell(0, 0), 50.0f);
  // This value tells the readers apart: one that followed the locale would stop at the point and
  // give 12, whereas 50.00 would come out right either way.
  EXPECT_EQ(back.cell(1, 1), 12.5f);
  // The header's end is an index, not a pointer, so it can be used with the second literal as long
  // as both texts are the same.
  const matrix_text::ResetHeader h = matrix_text::readResetHeader("R(2,2,1)(0,0,12.50)");
  matrix_text::WireItemReader items("R(2,2,1)(0,0,12.50)", h.end);
  matrix_text::WireItem item;
  ASSERT_TRUE(items.next(item));
  EXPECT_EQ(item.value, 12.5);
}

// ---------------------------------------------------------------- stored form

TEST(MatrixStoredReader, ReadsOnlyAMatchingHeaderWithItems) {
  struct Case {
    const char* text;
    int sources, targets;
    std::vector<Cell> cells;  // the cells set afterwards; all others 0
  } cases[] = {
      {"(4,4,2)(0,0,5.00)(1,1,5.00)", 4, 4, {{0, 0, 5.0f}, {1, 1, 5.0f}}},
      {"(4,4,2)(0,0,5.00)(1,1,5.00)", 4, 3, {}},  // size differs
      {"(3,4,2)(0,0,25.00)(2,3,-50.00)", 3, 4, {{0, 0, 25.0f}, {2, 3, -50.0f}}},
      {"(3,4,2)(0,0,25.00)(2,3,-50.00)", 4, 4, {}},
      {"(2,2,0)(0,0,5.00)", 2, 2, {}},  // announces no items
      {"", 2, 2, {}},
      {"(2,2", 2, 2, {}},
      {"(2,2,1", 2, 2, {}},
      {"2,2,1)(1,1,7.00)", 2, 2, {{1, 1, 7.0f}}},  // no "(": counts from the start
      // No clamping to minimum and maximum.
      {"(2,2,1)(1,0,250.00)", 2, 2, {{1, 0, 250.0f}}},
      // At most item-count items.
      {"(2,2,1)(0,0,1.00)(1,1,2.00)", 2, 2, {{0, 0, 1.0f}}},
      // Reading stops at the first item that lacks a delimiter.
      {"(2,2,3)(0,0,1.00)(1,1", 2, 2, {{0, 0, 1.0f}}},
      {"(2,2,3)(0,0,1.00)(1,1,2.00", 2, 2, {{0, 0, 1.0f}}},
      // The searches take the next delimiters wherever they are.
      {"(2,2,3)(0,0,1.00)(1,1,2.00(0,1,3.00)", 2, 2, {{0, 0, 1.0f}, {1, 1, 2.0f}}},
      // Cells outside the grid are skipped; later ones still count.
      {"(2,2,3)(5,0,1.00)(0,-1,2.00)(1,1,3.00)", 2, 2, {{1, 1, 3.0f}}},
      // Text between items is skipped by the searches.
      {"(2,2,2)xx(0,1,1.50) (1,0,2.25)", 2, 2, {{0, 1, 1.5f}, {1, 0, 2.25f}}},
      // An item without "(" starts where the one before ended, even when a
      // later item has its "(".
      {"(2,2,2)0,1,1.50)(1,0,2.25)", 2, 2, {{0, 1, 1.5f}, {1, 0, 2.25f}}},
      {"(2,2,2)(0,1,1.50)1,0,2.25)", 2, 2, {{0, 1, 1.5f}, {1, 0, 2.25f}}},
      // A value beyond the float range cannot be stored as a number: it is
      // held as 0, as a store and reopen would leave it.
      {"(2,2,3)(0,0,1e999)(1,0,-1e39)(1,1,3.4e38)", 2, 2, {{1, 1, 3.4e38f}}},
  };
  for (const Case& c : cases) {
    GainMatrix m(c.sources, c.targets, -100.0f, 100.0f);
    readStoredForm(c.text, m);
    const GainMatrix expected = matrixOf(c.sources, c.targets, c.cells);
    // Goes over all 16 by 16 positions, also for smaller matrices: cell() gives 0 outside the
    // grid, so both sides agree there.
    for (int t = 0; t < 16; ++t)
      for (int s = 0; s < 16; ++s)
        EXPECT_EQ(m.cell(t, s), expected.cell(t, s)) << c.text << " cell " << s << "," << t;
  }
  GainMatrix m(2, 2, -100.0f, 100.0f);
  readStoredForm(nullptr, m);
  EXPECT_EQ(m.countNonZero(), 0);
}

TEST(MatrixStoredReader, ReadsBackWhatTheWriterStored) {
  GainMatrix m(7, 5, -100.0f, 100.0f);
  for (int t = 0; t < 5; ++t)
    for (int s = 0; s < 7; ++s)
      if ((s + 2 * t) % 3 != 0)
        m.setCell(t, s, static_cast<float>((s * 37 + t * 11) % 200 - 100) + 0.25f);
  // A whole number plus 0.25 is exact both in a float and in two decimals, so the values can be
  // compared with ==. The 7 by 5 grid would expose a swap of source and target.
  GainMatrix back(7, 5, -100.0f, 100.0f);
  readStoredForm(storedForm(m).c_str(), back);
  for (int t = 0; t < 5; ++t)
    for (int s = 0; s < 7; ++s) EXPECT_EQ(back.cell(t, s), m.cell(t, s));
}

TEST(MatrixStoredReader, WhatIsReadSurvivesStoreAndReopenUnchanged) {
  // Stores as a patch may hold them: values beyond the float range, the
  // largest floats, and values written with two decimals.
  const char* stores[] = {
      "(2,2,4)(0,0,1e999)(1,0,-1e999)(0,1,25.50)(1,1,-0.25)",
      "(2,2,3)(0,0,340282346638528859811704183484516925440.00)(1,0,-1e39)(1,1,-100.00)",
      "(2,2,2)(0,0,340282356779733661637539395458142568448.00)(1,1,3.4028234663852886e38)",
  };
  // The first reading may change values, such as 1e999 to 0. From then on, what is held must pass
  // through writing and reading without any further change, in text and in cells.
  for (const char* text : stores) {
    GainMatrix held(2, 2, -100.0f, 100.0f);
    readStoredForm(text, held);
    const std::string stored = storedForm(held);
    GainMatrix reopened(2, 2, -100.0f, 100.0f);
    readStoredForm(stored.c_str(), reopened);
    EXPECT_EQ(storedForm(reopened), stored) << text;
    for (int t = 0; t < 2; ++t)
      for (int s = 0; s < 2; ++s) {
        EXPECT_TRUE(std::isfinite(held.cell(t, s))) << text;
        EXPECT_EQ(reopened.cell(t, s), held.cell(t, s)) << text << " cell " << s << "," << t;
      }
  }
  // The largest floats are kept exactly; what rounds beyond them is held as 0.
  GainMatrix m(2, 2, -100.0f, 100.0f);
  // The first number of this store lies exactly halfway between the largest float and 2 to the
  // power of 128. Ties round to even, which here means up to infinity, so it is held as 0; the
  // second is the largest float itself.
  readStoredForm(stores[2], m);
  EXPECT_EQ(m.cell(0, 0), 0.0f);
  EXPECT_EQ(m.cell(1, 1), std::numeric_limits<float>::max());
}

// ---------------------------------------------------------------- wire form

TEST(MatrixWireReader, ReadsResetHeadersAsFarAsTheirDelimiters) {
  // A field counts only once the delimiter behind it is found, else it stays 0: "R(4,4,2" gives
  // count 0. A header is accepted when both sizes are within 1 to 16 and the count is above 0;
  // refused headers still report the numbers they held.
  struct Case {
    const char* text;
    int sources, targets, count;
    bool accepted;
  } cases[] = {
      {"R(2,3,2)(0,0,50.00)", 2, 3, 2, true},
      {"R(16,16,256)", 16, 16, 256, true},
      {"R(4,4,0)", 4, 4, 0, false},
      {"R(0,4,1)", 0, 4, 1, false},
      {"R(17,4,1)", 17, 4, 1, false},
      {"R(4,17,1)", 4, 17, 1, false},
      {"R(4,-1,1)", 4, -1, 1, false},
      {"R(4,4,-3)", 4, 4, -3, false},
      {"R(4,4,2", 4, 4, 0, false},
      {"R(4,4", 4, 0, 0, false},
      {"R(4", 0, 0, 0, false},
      {"R", 0, 0, 0, false},
      {"Rx(1,1,1)", 1, 1, 1, true},
  };
  for (const Case& c : cases) {
    const matrix_text::ResetHeader h = matrix_text::readResetHeader(c.text);
    EXPECT_EQ(h.sources, c.sources) << c.text;
    EXPECT_EQ(h.targets, c.targets) << c.text;
    EXPECT_EQ(h.count, c.count) << c.text;
    EXPECT_EQ(h.accepted(), c.accepted) << c.text;
  }
  // The end is the index just behind the header's ")", which stands at 7, so item reading can
  // start there.
  EXPECT_EQ(matrix_text::readResetHeader("R(2,3,2)(0,0,50.00)").end, 8u);
}

TEST(MatrixWireReader, ReadsItemFieldsUntilTheFirstMissingDelimiter) {
  // fieldsRead tells how many fields had their delimiter, so a cut-off item is still returned
  // once, with its unread fields 0: "A(3,4" gives 1 and source 3. Without a "(" there is no item
  // at all. Indices are not checked against a grid, as 99 and -7 show.
  struct Case {
    const char* text;
    size_t start;
    std::vector<matrix_text::WireItem> items;
  } cases[] = {
      {"A(0,1,50.00)(1,2,-12.50)", 1, {{3, 0, 1, 50.0}, {3, 1, 2, -12.5}}},
      {"A", 1, {}},
      {"A(3", 1, {{0, 0, 0, 0.0}}},
      {"A(3,4", 1, {{1, 3, 0, 0.0}}},
      {"A(3,4,5.00", 1, {{2, 3, 4, 0.0}}},
      // After an item that lacks a delimiter nothing more is read.
      {"A(0,0,1.00)(1,1,2.00(2,2,3.00", 1, {{3, 0, 0, 1.0}, {2, 1, 1, 0.0}}},
      {"A(0,0,1.00)(1,1", 1, {{3, 0, 0, 1.0}, {1, 1, 0, 0.0}}},
      {"A junk (0,0,1.00) junk", 1, {{3, 0, 0, 1.0}}},
      {"A(99,-7,1e3)", 1, {{3, 99, -7, 1000.0}}},
  };
  for (const Case& c : cases) {
    matrix_text::WireItemReader reader(c.text, c.start);
    matrix_text::WireItem item;
    size_t k = 0;
    while (reader.next(item)) {
      // Stops before the expected list is indexed past its end, and also ends the loop if the
      // reader kept returning items.
      ASSERT_LT(k, c.items.size()) << c.text;
      EXPECT_EQ(item.fieldsRead, c.items[k].fieldsRead) << c.text << " item " << k;
      EXPECT_EQ(item.source, c.items[k].source) << c.text << " item " << k;
      EXPECT_EQ(item.target, c.items[k].target) << c.text << " item " << k;
      EXPECT_EQ(item.value, c.items[k].value) << c.text << " item " << k;
      ++k;
    }
    EXPECT_EQ(k, c.items.size()) << c.text;
  }
}

// ---------------------------------------------------------------- the grid

TEST(GainMatrixCells, CountsClampAndOutsideCellsAreIgnored) {
  // Both counts are limited to 1 through 16, so a matrix has at least one cell.
  struct Case {
    int sources, targets, expectSources, expectTargets;
  } cases[] = {{0, 0, 1, 1}, {-5, 40, 1, 16}, {16, 16, 16, 16}, {2, 3, 2, 3}};
  for (const Case& c : cases) {
    GainMatrix m(c.sources, c.targets, -100.0f, 100.0f);
    EXPECT_EQ(m.sources(), c.expectSources);
    EXPECT_EQ(m.targets(), c.expectTargets);
  }
  GainMatrix m(2, 3, -100.0f, 100.0f);
  // Pairs are target, then source. {3, 0} and {0, 2} lie one step outside the 2-source, 3-target
  // grid yet within 16 by 16, so the check has to use the matrix's own counts and not just the
  // largest size.
  for (auto [t, s] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {16, 16}}) {
    m.setCell(t, s, 5.0f);
    m.addClamped(t, s, 5.0f);
    EXPECT_EQ(m.cell(t, s), 0.0f);
  }
  EXPECT_EQ(m.countNonZero(), 0);
  m.setCell(2, 1, 5.0f);
  EXPECT_EQ(m.cell(2, 1), 5.0f);
  m.clear();
  EXPECT_EQ(m.cell(2, 1), 0.0f);
}

TEST(GainMatrixCells, AddClampedLimitsToMaximumThenMinimum) {
  struct Case {
    float minValue, maxValue, start, delta, result;
  } cases[] = {
      {-100, 100, 0, 30, 30},      {-100, 100, 90, 30, 100},
      {-100, 100, -90, -30, -100}, {10, 5, 0, 7, 10},  // above 5 is set to 5, then raised to 10
      {10, 5, 0, 1, 10},           {-100, 100, 0.25f, -0.25f, 0},
  };
  for (const Case& c : cases) {
    // The third and fourth arguments are minimum and maximum and are taken as given, even with the
    // minimum above the maximum. The order of limiting then decides the result.
    GainMatrix m(2, 2, c.minValue, c.maxValue);
    m.setCell(1, 0, c.start);
    m.addClamped(1, 0, c.delta);
    EXPECT_EQ(m.cell(1, 0), c.result);
  }
  GainMatrix m(2, 2, -1, 1);
  // Limits can be moved after construction and apply to later additions: the 5 added below ends at
  // 3, where the first maximum would have given 1.
  m.setMinimum(-3);
  m.setMaximum(3);
  EXPECT_EQ(m.minValue(), -3);
  EXPECT_EQ(m.maxValue(), 3);
  m.addClamped(0, 0, 5);
  EXPECT_EQ(m.cell(0, 0), 3);
}

}  // namespace
