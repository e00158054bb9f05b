// The panel's paint, into a 32-bit DIB section selected into a memory DC.
// Pixels are checked in both builds (Windows' own GDI under wine, the
// stand-in natively); the recorded drawing operations natively.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "tests/matrix_editor/panel_fixture.h"
#include "platform/memory_canvas.h"
#if !defined(_WIN32)
#include "platform/gdi_standin.h"
#endif

using namespace panel_test;
using platform::dibPixel;
using platform::MemoryCanvas;

namespace {

// A COLORREF holds blue in the high byte, then green, then red. This one is red 0, green 0x31 and
// blue 0x62.
constexpr COLORREF kBackground = 0x623100;
constexpr COLORREF kText = 0xFFFF80;
// One part text to five parts background. In red that is (128 + 5 * 0) / 6 = 21, or 0x15, and in
// green (255 + 5 * 49) / 6 = 83, or 0x53.
constexpr COLORREF kLine = 0x7C5315;
// One part text to two parts background. In red that is 128 / 3 = 42, or 0x2A.
constexpr COLORREF kDim = 0x96752A;
constexpr COLORREF kWhite = 0xFFFFFF;

// (line, dim) colours by the per-channel formulas, for any text and background.
std::pair<COLORREF, COLORREF> derived(COLORREF text, COLORREF background) {
  COLORREF line = 0, dim = 0;
  // Works on red, green and blue in turn. The weights add up to the divisor, so a channel cannot
  // exceed 255 and spill into its neighbour, and the division drops any fraction.
  for (int shift = 0; shift <= 16; shift += 8) {
    const COLORREF t = (text >> shift) & 0xFF, b = (background >> shift) & 0xFF;
    line |= ((t + 5 * b) / 6) << shift;
    dim |= ((t + 2 * b) / 3) << shift;
  }
  return {line, dim};
}

// Paints the panel into a white canvas larger than the panel.
void paintInto(PlacedPanel& p, MemoryCanvas& canvas) {
  ASSERT_TRUE(canvas.ready());
  // Refilling before each paint lets a test paint twice on one canvas and see the second result
  // alone. Pixels the panel does not touch stay white.
  canvas.fill(kWhite);
  p.panel().paint(canvas.dc());
}

// A placed panel, opened as new, then with a saved matrix of this size.
void openWith(PlacedPanel& p, int sources, int targets, const std::string& store) {
  p.openNew();
  p.set(SOURCES, intValue(sources));
  p.set(TARGETS, intValue(targets));
  // The first group gives sources, targets and the number of cells that follow; each later group
  // is source, target, value. Sources are rows and targets are columns, so "(3,2,1)(2,1,7.00)"
  // puts 7 in row 2, column 1, whose corner is x = 30, y = 40.
  p.set(STORE, textValue(store));
}

}  // namespace

TEST(GridDrawing, ANewPanelShowsTwoByTwoDimZerosOnDarkBlueWithOneLine) {
  PlacedPanel p;
  p.openNew();
  // Larger than the panel's 100 by 100, so that drawing past its edges can be seen.
  MemoryCanvas canvas(120, 120);
  paintInto(p, canvas);
  // Background over pixels 0..100 both ways, the right and bottom edges included.
  EXPECT_EQ(canvas.pixel(0, 0), dibPixel(kBackground));
  EXPECT_EQ(canvas.pixel(100, 100), dibPixel(kBackground));
  EXPECT_EQ(canvas.pixel(101, 50), dibPixel(kWhite));
  EXPECT_EQ(canvas.pixel(50, 101), dibPixel(kWhite));
  // One line at y = 20, from x = 0 up to but not including the width.
  EXPECT_EQ(canvas.count(dibPixel(kLine), 0, 20, 100, 21), 100);
  // The line stops one pixel short of the background, which reaches x = 100.
  EXPECT_EQ(canvas.pixel(100, 20), dibPixel(kBackground));
  EXPECT_EQ(canvas.count(dibPixel(kLine), 0, 0, 120, 20), 0);
  EXPECT_EQ(canvas.count(dibPixel(kLine), 0, 21, 120, 120), 0);
  // A dim "0" in each of the four cells, nothing in the text colour.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_GT(canvas.count(dibPixel(kDim), c * 30, r * 20, c * 30 + 30, r * 20 + 20), 3)
          << r << "," << c;
  // Glyph pixels differ between the two builds, so drawn text is checked with a small lower limit,
  // while its absence is checked as an exact zero.
  EXPECT_EQ(canvas.count(dibPixel(kText), 0, 0, 120, 120), 0);
  EXPECT_EQ(canvas.count(dibPixel(kDim), 0, 40, 120, 120), 0);  // no third row
}

TEST(GridDrawing, WithoutAMatrixOnlyTheBackgroundIsDrawn) {
  PlacedPanel p;  // not opened: no matrix yet
  MemoryCanvas canvas(110, 110);
  paintInto(p, canvas);
  // The background covers 101 by 101 pixels, and finding all of them in that colour means that no
  // text or line was drawn over it.
  EXPECT_EQ(canvas.count(dibPixel(kBackground), 0, 0, 110, 110), 101 * 101);
}

TEST(GridDrawing, NonZeroCellsAreInTheTextColourEvenWhenTheyPrintAsZero) {
  PlacedPanel p;
  // 0.004 rounds to 0 in the default format but is not zero. The colour has to follow the stored
  // value, not the printed text.
  openWith(p, 2, 2, "(2,2,2)(0,0,0.004)(1,1,-50.00)");
  MemoryCanvas canvas(120, 120);
  paintInto(p, canvas);
  EXPECT_GT(canvas.count(dibPixel(kText), 0, 0, 30, 20), 3);  // 0.004 drawn as "  0"
  EXPECT_EQ(canvas.count(dibPixel(kDim), 0, 0, 30, 20), 0);
  EXPECT_GT(canvas.count(dibPixel(kText), 30, 20, 60, 40), 3);  // -50
  EXPECT_GT(canvas.count(dibPixel(kDim), 30, 0, 60, 20), 3);    // zeros stay dim
  EXPECT_GT(canvas.count(dibPixel(kDim), 0, 20, 30, 40), 3);
}

TEST(GridDrawing, HiddenZerosLeaveTheirCellsEmptyButTheLinesStay) {
  PlacedPanel p;
  openWith(p, 3, 2, "(3,2,1)(2,1,7.00)");
  p.set(HIDE_ZEROS, intValue(1));
  MemoryCanvas canvas(120, 120);
  paintInto(p, canvas);
  EXPECT_EQ(canvas.count(dibPixel(kDim), 0, 0, 120, 120), 0);
  // Source 2, target 1 is the cell in the third row and second column. Hiding zeros must not move
  // it up or to the left.
  EXPECT_GT(canvas.count(dibPixel(kText), 30, 40, 60, 60), 3);
  // Lines above rows 1 and 2, across the whole width, not only the grid.
  for (int y : {20, 40}) EXPECT_EQ(canvas.count(dibPixel(kLine), 0, y, 100, y + 1), 100) << y;
  // Turning the lines off leaves the paint with neither zeros nor lines, and the refilled canvas
  // keeps none from before.
  p.set(HORIZ_LINES, intValue(0));
  paintInto(p, canvas);
  EXPECT_EQ(canvas.count(dibPixel(kLine), 0, 0, 120, 120), 0);
}

TEST(GridDrawing, RowsAndColumnsBeginningBeyondThePanelAreNotDrawn) {
  PlacedPanel p;
  std::string store = "(16,16,256)";
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 16; ++s)
      store += "(" + std::to_string(s) + "," + std::to_string(t) + ",5.00)";
  openWith(p, 16, 16, store);
  // At this size row 3 begins at y = 60, exactly on the bottom edge, and column 4 would begin at x
  // = 120, past the right edge.
  p.panel().size = PanelSize{100, 60};
  MemoryCanvas canvas(200, 200);
  paintInto(p, canvas);
  // Rows at 0, 20, 40 and 60 (the very edge) and columns at 0, 30, 60, 90.
  // Texts are not clipped: the "5" at x = 90 runs past the width.
  EXPECT_GT(canvas.count(dibPixel(kText), 90, 60, 130, 80), 3);
  // Row 4 would begin at y = 80, and the rows still drawn, the last of them at 60, are 20 pixels
  // high.
  EXPECT_EQ(canvas.count(dibPixel(kText), 0, 80, 200, 200), 0);   // no row at 80
  EXPECT_EQ(canvas.count(dibPixel(kText), 125, 0, 200, 200), 0);  // no column at 120
  // The background covers the panel only.
  EXPECT_EQ(canvas.count(dibPixel(kBackground), 0, 0, 200, 200),
            canvas.count(dibPixel(kBackground), 0, 0, 101, 61));
}

TEST(GridDrawing, AColumnBeginningExactlyAtTheRightEdgeIsDrawn) {
  PlacedPanel p;
  std::string store = "(2,16,32)";
  for (int t = 0; t < 16; ++t)
    for (int s = 0; s < 2; ++s)
      store += "(" + std::to_string(s) + "," + std::to_string(t) + ",5.00)";
  openWith(p, 2, 16, store);
  // Column 3 begins at 3 * 30 = 90, which equals the width. A test for "less than the width" would
  // lose it.
  p.panel().size = PanelSize{90, 40};  // target columns at 0, 30, 60 and 90, the edge
  MemoryCanvas canvas(200, 100);
  paintInto(p, canvas);
  EXPECT_GT(canvas.count(dibPixel(kText), 90, 0, 120, 40), 3);
  EXPECT_EQ(canvas.count(dibPixel(kText), 120, 0, 200, 100), 0);  // none at 120
}

TEST(GridDrawing, ColourPinsSetTheBackgroundAndTheDerivedColours) {
  // Red on black gives a line red of 255 / 6 = 42 and a dim red of 255 / 3 = 85. The second pair
  // has six different channel values, so swapped channels would show.
  struct Case {
    COLORREF text, background;
  } cases[] = {{0x0000FF, 0x000000}, {0x123456, 0xABCDEF}, {0xFFFFFF, 0x010203}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.text << " on " << c.background);
    PlacedPanel p;
    p.openNew();
    p.set(TEXT_RGB, intValue(static_cast<int32_t>(c.text)));
    p.set(BACKGROUND, intValue(static_cast<int32_t>(c.background)));
    const auto [line, dim] = derived(c.text, c.background);
    MemoryCanvas canvas(110, 110);
    paintInto(p, canvas);
    EXPECT_EQ(canvas.pixel(100, 100), dibPixel(c.background));
    EXPECT_EQ(canvas.count(dibPixel(line), 0, 20, 100, 21), 100);
    EXPECT_GT(canvas.count(dibPixel(dim), 0, 0, 30, 20), 3);
  }
  // Ties the constants written out above to the same formula, so that the two cannot drift apart.
  EXPECT_EQ(derived(kText, kBackground), std::make_pair(kLine, kDim));
}

TEST(GridDrawing, BothColourPinsZeroAtOpenKeepTheBuiltInColoursButALaterZeroIsBlack) {
  PlacedPanel p;
  // The pins are preset before the panel opens, and this order is the point: zeros present at
  // opening leave the built-in colours, while the zero set afterwards is taken as a colour.
  p.preset(TEXT_RGB, intValue(0));
  p.preset(BACKGROUND, intValue(0));
  p.openNew();
  MemoryCanvas canvas(110, 110);
  paintInto(p, canvas);
  EXPECT_EQ(canvas.pixel(100, 100), dibPixel(kBackground));
  p.set(BACKGROUND, intValue(0));
  paintInto(p, canvas);
  EXPECT_EQ(canvas.pixel(100, 100), 0u);
}

#if !defined(_WIN32)

using platform::GdiOp;
using platform::GdiRecord;

namespace {

std::vector<GdiRecord> paintRecords(PlacedPanel& p, PanelSize size = PanelSize{100, 100}) {
  // The canvas is made before the log is cleared, so the result holds the calls of this one paint
  // and none from setting up the canvas.
  MemoryCanvas canvas(size.width + 20, size.height + 20);
  p.panel().size = size;
  platform::clearGdiRecords();
  p.panel().paint(canvas.dc());
  return platform::gdiRecords();
}

// Keeps the order of drawing, which is row by row. With two by two cells, text 1 is row 0, column
// 1 and text 2 is row 1, column 0.
std::vector<std::string> textsOf(const std::vector<GdiRecord>& records) {
  std::vector<std::string> texts;
  for (const GdiRecord& r : records)
    if (r.op == GdiOp::TextOut) texts.push_back(r.text);
  return texts;
}

}  // namespace

TEST(GridDrawingLog, APaintMakesAndDeletesItsObjectsInOrder) {
  PlacedPanel p;
  p.openNew();
  MemoryCanvas canvas(120, 120);
  // Counted once the canvas exists, so its own objects are part of the baseline. An equal count
  // after the paint means that the brush, font and pen are all gone.
  const int live = platform::gdiLiveObjects();
  platform::clearGdiRecords();
  p.panel().paint(canvas.dc());
  EXPECT_EQ(platform::gdiLiveObjects(), live);
  std::vector<GdiOp> ops;
  for (const GdiRecord& r : platform::gdiRecords()) ops.push_back(r.op);
  // The brush is deleted as soon as the background is filled. Font and pen stay selected while
  // drawing, and each is selected out before it is deleted, because GDI objects must not be
  // deleted while selected into a DC. The line of row 1 is drawn between the texts of row 0 and
  // those of row 1.
  const std::vector<GdiOp> expected{
      GdiOp::CreateSolidBrush, GdiOp::FillRect,     GdiOp::DeleteObject, GdiOp::CreateFont,
      GdiOp::SelectObject,     GdiOp::CreatePen,    GdiOp::SelectObject, GdiOp::SetTextColor,
      GdiOp::SetBkMode,        GdiOp::SetTextAlign, GdiOp::TextOut,      GdiOp::TextOut,
      GdiOp::MoveTo,           GdiOp::LineTo,       GdiOp::TextOut,      GdiOp::TextOut,
      GdiOp::SelectObject,     GdiOp::DeleteObject, GdiOp::SelectObject, GdiOp::DeleteObject};
  EXPECT_EQ(ops, expected);
  for (const GdiRecord& r : platform::gdiRecords()) EXPECT_TRUE(r.succeeded);
  const std::vector<GdiRecord>& log = platform::gdiRecords();
  // The fixed positions from here on rely on the order just checked: 1 is FillRect, 3 CreateFont,
  // 5 CreatePen, 7 to 9 the text settings and 13 LineTo. FillRect leaves out its right and bottom
  // edges, so 101 is needed to colour pixel 100.
  EXPECT_EQ(log[1].x0, 0);
  EXPECT_EQ(log[1].y0, 0);
  EXPECT_EQ(log[1].x1, 101);
  EXPECT_EQ(log[1].y1, 101);
  EXPECT_EQ(log[1].colour, kBackground);
  EXPECT_EQ(log[3].text, "Courier New");  // font 2
  // A negative height asks GDI for the height of the characters rather than of the whole line
  // cell.
  EXPECT_EQ(log[3].value, -12);
  EXPECT_EQ(log[3].pitchAndFamily, FF_MODERN | VARIABLE_PITCH);
  EXPECT_EQ(log[5].value, PS_SOLID);
  // Width 0 makes a pen one pixel wide whatever the DC's mapping.
  EXPECT_EQ(log[5].penWidth, 0);
  EXPECT_EQ(log[5].colour, kLine);
  EXPECT_EQ(log[7].colour, kDim);
  EXPECT_EQ(log[8].value, TRANSPARENT);
  // Alignment 0 is left and top, so a text's position is its upper left corner.
  EXPECT_EQ(log[9].value, 0);
  EXPECT_EQ(log[13].x0, 0);
  EXPECT_EQ(log[13].y0, 20);
  EXPECT_EQ(log[13].x1, 100);
  EXPECT_EQ(log[13].y1, 20);
  EXPECT_EQ(textsOf(log), (std::vector<std::string>{"  0", "  0", "  0", "  0"}));
}

TEST(GridDrawingLog, FontsFollowTheTable) {
  struct Case {
    int index;
    const char* face;
    int family;
  } cases[] = {{0, "Arial", FF_SWISS},           {1, "Comic Sans MS", FF_DECORATIVE},
               {3, "Georgia", FF_ROMAN},         {5, "Script", FF_SCRIPT},
               {7, "Times New Roman", FF_ROMAN}, {10, "WST_Engl", FF_ROMAN}};
  for (const Case& c : cases) {
    PlacedPanel p;
    p.openNew();
    p.set(FONT, intValue(c.index));
    p.set(FONT_SIZE, intValue(20));
    const std::vector<GdiRecord> log = paintRecords(p);
    // Entry 3 is the font's creation, as in the ordered log above; the assertion below guards that
    // position.
    const GdiRecord& font = log.at(3);
    ASSERT_EQ(font.op, GdiOp::CreateFont);
    EXPECT_EQ(font.text, c.face);
    EXPECT_EQ(font.value, -20);
    EXPECT_EQ(font.pitchAndFamily, c.family | VARIABLE_PITCH);
    for (const GdiRecord& r : log) {
      if (r.op != GdiOp::TextOut) continue;
      // Checks the font in use at each text, so a font that was created but never selected would
      // be noticed.
      EXPECT_EQ(r.face, c.face);
    }
  }
}

TEST(GridDrawingLog, CellsAreDrawnAtTheirCornersWithinThePanelOnly) {
  PlacedPanel p;
  // No cell values are given, yet all 256 cells exist as zeros, and zeros are drawn by default.
  openWith(p, 16, 16, "(16,16,0)");
  p.set(VERTICAL_SPACING, intValue(20));
  p.set(HORIZONTAL_SPACING, intValue(30));
  // A set drops order and repeats, so this test settles where cells are drawn, not how often.
  std::set<std::pair<int, int>> at;
  std::vector<int> lines;
  for (const GdiRecord& r : paintRecords(p, PanelSize{100, 60})) {
    if (r.op == GdiOp::TextOut) at.insert({r.x0, r.y0});
    if (r.op == GdiOp::LineTo) lines.push_back(r.y1);
  }
  std::set<std::pair<int, int>> expected;
  for (int y : {0, 20, 40, 60})
    for (int x : {0, 30, 60, 90}) expected.insert({x, y});
  EXPECT_EQ(at, expected);
  // Each line is the upper edge of a row after the first, including the row that begins on the
  // bottom edge, and there is none at y = 0.
  EXPECT_EQ(lines, (std::vector<int>{20, 40, 60}));
}

TEST(GridDrawingLog, NonZeroCellsSwitchToTheTextColourAndBack) {
  PlacedPanel p;
  openWith(p, 2, 2, "(2,2,1)(1,0,-50.00)");
  std::vector<std::pair<std::string, COLORREF>> drawn;
  std::vector<COLORREF> colours;
  for (const GdiRecord& r : paintRecords(p)) {
    if (r.op == GdiOp::TextOut) drawn.push_back({r.text, r.colour});
    if (r.op == GdiOp::SetTextColor) colours.push_back(r.colour);
  }
  EXPECT_EQ(drawn, (std::vector<std::pair<std::string, COLORREF>>{
                       {"  0", kDim}, {"  0", kDim}, {"-50", kText}, {"  0", kDim}}));
  // The colour is set once at the start and then at each change, not for each cell: the first two
  // zeros share one call, -50 needs a second and the last zero a third.
  EXPECT_EQ(colours, (std::vector<COLORREF>{kDim, kText, kDim}));
}

TEST(GridDrawingLog, NumberFormatsFollowWidthPlacesAndLeadingZeros) {
  struct Case {
    // The width counts the sign and the point, and it is a minimum. At width 5 with two places,
    // -7.5 fills it as "-7.50"; at width 1 with one place, zero still takes three characters.
    int width, places, leadingZeros;
    const char* zero;
    const char* value;     // 12.345 as a float: 12.3450002...
    const char* negative;  // -7.5: an exact half rounds to even
  } cases[] = {{3, 0, 0, "  0", " 12", " -8"},
               {3, 0, 1, "000", "012", "-08"},
               {5, 2, 1, "00.00", "12.35", "-7.50"},
               {5, 2, 0, " 0.00", "12.35", "-7.50"},
               {1, 1, 0, "0.0", "12.3", "-7.5"},
               {6, 1, 1, "0000.0", "0012.3", "-007.5"},
               {10, 2, 1, "0000000.00", "0000012.35", "-000007.50"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "." << c.places << " zeros " << c.leadingZeros);
    PlacedPanel p;
    // Value, zero and negative come out as texts 0, 1 and 2. The fourth text is a second zero.
    openWith(p, 2, 2, "(2,2,2)(0,0,12.345)(1,0,-7.5)");
    p.set(NUMBER_WIDTH, intValue(c.width));
    p.set(DECIMAL_PLACES, intValue(c.places));
    p.set(LEADING_ZEROS, intValue(c.leadingZeros));
    const std::vector<std::string> texts = textsOf(paintRecords(p));
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], c.value);
    EXPECT_EQ(texts[1], c.zero);
    EXPECT_EQ(texts[2], c.negative);
  }
}

TEST(GridDrawingLog, LargeValuesAreDrawnInFullUpToTheRoomAndCutBeyondIt) {
  PlacedPanel p;
  openWith(p, 2, 2, "(2,2,3)(0,0,3e38)(1,0,-1e30)(0,1,1e20)");
  // A width of 10 does not shorten longer numbers, since it only pads.
  p.set(NUMBER_WIDTH, intValue(10));
  p.set(DECIMAL_PLACES, intValue(2));
  const std::vector<std::string> texts = textsOf(paintRecords(p));
  ASSERT_EQ(texts.size(), 4u);
  // This text has 21 digits, a point and two places, 24 characters in all, so it still fits.
  EXPECT_EQ(texts[1], "100000002004087734272.00");  // the float nearest 1e20, as printf writes it
  // Longer than the 26 characters a cell's text has room for: cut there.
  EXPECT_EQ(texts[0], "30000000054977557577780399");
  // The minus sign takes one of the 26 characters, which leaves 25 of the 31 digits.
  EXPECT_EQ(texts[2], "-1000000015047466219876688");
}

#endif
