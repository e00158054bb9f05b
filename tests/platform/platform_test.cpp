// The drawing rules the matrix panel relies on, checked on real pixels: in
// the windows build against Windows' own GDI (under wine), elsewhere against
// our stand-in, so the two are held to the same rules. The stand-in's log,
// object count and refusals are checked natively only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/memory_canvas.h"
#if !defined(_WIN32)
#include "platform/gdi_standin.h"
#endif

using platform::dibPixel;
using platform::MemoryCanvas;

namespace {

// A COLORREF keeps red in its low byte and blue in its third, while a 32-bit DIB pixel keeps them
// the other way round. Expected pixels therefore go through dibPixel; white reads the same in both
// orders.
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kBlue = 0xFF0000;

// The caller owns the font and must delete it. A negative height asks for the character height, a
// positive one for the cell height, so -12 gives 12-pixel characters.
HFONT makeFont(const char* face, LONG height) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_MODERN;
  // The copy stops one short of the array and lf starts zeroed, so the last byte stays zero: a
  // longer face name is cut off but still terminated.
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// Paints `text` at (x, y) in `colour` on white, transparent, top-left aligned.
void drawText(MemoryCanvas& canvas, const char* face, LONG height, int x, int y, const char* text,
              COLORREF colour) {
  HFONT font = makeFont(face, height);
  HGDIOBJ previous = SelectObject(canvas.dc(), font);
  SetTextColor(canvas.dc(), colour);
  SetBkMode(canvas.dc(), TRANSPARENT);
  SetTextAlign(canvas.dc(), TA_TOP | TA_LEFT);
  TextOutA(canvas.dc(), x, y, text, static_cast<int>(std::strlen(text)));
  // The old font goes back before the delete, since a font must not be deleted while selected.
  // Colour, background mode and alignment stay as set on the canvas.
  SelectObject(canvas.dc(), previous);
  DeleteObject(font);
}

}  // namespace

TEST(GdiPixels, DibSectionRowsRunTopDownWhenTheHeightIsNegative) {
  MemoryCanvas canvas(8, 4);
  ASSERT_TRUE(canvas.ready());
  canvas.fill(kWhite);
  // Three unlike bytes make the order visible: red 0x56, green 0x34 and blue 0x12 in the COLORREF
  // come back as 0x563412. With a grey or white brush a missing swap would pass unseen.
  HBRUSH brush = CreateSolidBrush(0x123456);
  RECT topRow{0, 0, 8, 1};
  EXPECT_NE(FillRect(canvas.dc(), &topRow, brush), 0);
  DeleteObject(brush);
  EXPECT_EQ(canvas.pixel(3, 0), 0x563412u);  // blue in the low byte of a DIB pixel
  EXPECT_EQ(canvas.pixel(3, 1), 0xFFFFFFu);
}

TEST(GdiPixels, FillRectCoversLeftAndTopButNotRightAndBottom) {
  MemoryCanvas canvas(12, 12);
  ASSERT_TRUE(canvas.ready());
  canvas.fill(kWhite);
  HBRUSH brush = CreateSolidBrush(kRed);
  // Width is 5 - 2 = 3 and height 7 - 3 = 4, the 12 pixels counted below. (4, 6) is the last pixel
  // inside; (5, 6) and (4, 7) are the first past the right and bottom edges.
  RECT r{2, 3, 5, 7};
  FillRect(canvas.dc(), &r, brush);
  DeleteObject(brush);
  EXPECT_EQ(canvas.count(dibPixel(kRed), 0, 0, 12, 12), 3 * 4);
  EXPECT_EQ(canvas.pixel(2, 3), dibPixel(kRed));
  EXPECT_EQ(canvas.pixel(4, 6), dibPixel(kRed));
  EXPECT_EQ(canvas.pixel(5, 6), dibPixel(kWhite));
  EXPECT_EQ(canvas.pixel(4, 7), dibPixel(kWhite));
}

TEST(GdiPixels, FillRectBeyondTheBitmapIsClipped) {
  MemoryCanvas canvas(6, 5);
  ASSERT_TRUE(canvas.ready());
  HBRUSH brush = CreateSolidBrush(kBlue);
  RECT r{-100, -100, 100000, 100000};
  FillRect(canvas.dc(), &r, brush);
  DeleteObject(brush);
  EXPECT_EQ(canvas.count(dibPixel(kBlue), 0, 0, 6, 5), 30);
}

TEST(GdiPixels, OnePixelLinesLeaveTheEndPointUndrawn) {
  MemoryCanvas canvas(16, 16);
  ASSERT_TRUE(canvas.ready());
  canvas.fill(kWhite);
  HPEN pen = CreatePen(PS_SOLID, 0, kRed);
  HGDIOBJ previous = SelectObject(canvas.dc(), pen);
  MoveToEx(canvas.dc(), 2, 4, nullptr);
  LineTo(canvas.dc(), 9, 4);   // across: x 2..8
  // LineTo leaves the current position at its end point, (9, 4), although it did not draw that
  // pixel. The second line begins there and so fills the corner.
  LineTo(canvas.dc(), 9, 12);  // then down from the current position: y 4..11
  SelectObject(canvas.dc(), previous);
  DeleteObject(pen);
  const uint32_t red = dibPixel(kRed);
  EXPECT_EQ(canvas.count(red, 0, 4, 16, 5), 8);  // 2..8 and the corner (9, 4)
  for (int x = 2; x <= 9; ++x) EXPECT_EQ(canvas.pixel(x, 4), red) << x;
  EXPECT_NE(canvas.pixel(1, 4), red);
  EXPECT_EQ(canvas.count(red, 9, 0, 10, 16), 8);  // y 4..11
  EXPECT_NE(canvas.pixel(9, 12), red);            // the last end point
  EXPECT_EQ(canvas.count(red, 0, 0, 16, 16), 7 + 8);
}

TEST(GdiPixels, ALineFromFarOutsideDrawsTheVisibleRow) {
  MemoryCanvas canvas(10, 3);
  ASSERT_TRUE(canvas.ready());
  canvas.fill(kWhite);
  HPEN pen = CreatePen(PS_SOLID, 0, kBlue);
  HGDIOBJ previous = SelectObject(canvas.dc(), pen);
  // Both ends lie far off the canvas, yet x 0 to 9 must be filled. The second count spans the
  // whole bitmap and equals the first, so rows 0 and 2 are untouched.
  MoveToEx(canvas.dc(), -20000, 1, nullptr);
  LineTo(canvas.dc(), 20000, 1);
  SelectObject(canvas.dc(), previous);
  DeleteObject(pen);
  EXPECT_EQ(canvas.count(dibPixel(kBlue), 0, 1, 10, 2), 10);
  EXPECT_EQ(canvas.count(dibPixel(kBlue), 0, 0, 10, 3), 10);
}

TEST(GdiPixels, TextLiesBelowAndRightOfItsPointInTheTextColour) {
  MemoryCanvas canvas(60, 40);
  ASSERT_TRUE(canvas.ready());
  canvas.fill(kWhite);
  drawText(canvas, "Courier New", -12, 20, 10, "00", kRed);
  const uint32_t red = dibPixel(kRed);
  // Two digits of a 12-pixel character height, each about 7 pixels wide.
  EXPECT_GT(canvas.count(red, 20, 10, 40, 26), 10);
  EXPECT_EQ(canvas.count(red, 0, 0, 60, 10), 0);   // nothing above the point
  EXPECT_EQ(canvas.count(red, 0, 0, 20, 40), 0);   // nothing left of it
  EXPECT_EQ(canvas.count(red, 0, 26, 60, 40), 0);  // nothing below the cell
  // Transparent mode: the white around the glyph strokes stays white.
  EXPECT_GT(canvas.count(dibPixel(kWhite), 20, 10, 40, 26), 40);
}

TEST(GdiPixels, NegativeHeightIsTheCharacterHeight) {
  // A digit is about 0.7 of the character height in these faces.
  for (LONG height : {12, 24, 48}) {
    MemoryCanvas canvas(200, 100);
    ASSERT_TRUE(canvas.ready());
    canvas.fill(kWhite);
    drawText(canvas, "Arial", -height, 0, 0, "8", kBlue);
    int top = -1, bottom = -1;
    for (int y = 0; y < 100; ++y)
      if (canvas.count(dibPixel(kBlue), 0, y, 200, y + 1) > 0) {
        if (top < 0) top = y;
        bottom = y;
      }
    // With nothing drawn, top and bottom both stay -1 and the height would come out as -1 - -1 + 1
    // = 1, so a row must have been found before it is measured.
    ASSERT_GE(top, 0) << height;
    const int digitHeight = bottom - top + 1;
    // Integer division sets the bounds: height 12 allows 7 to 10 rows, 24 allows 14 to 20, and 48
    // allows 28 to 39.
    EXPECT_GE(digitHeight, height * 6 / 10) << height;
    EXPECT_LE(digitHeight, height * 8 / 10 + 1) << height;
  }
}

TEST(GdiHitTest, PtInRectIncludesLeftAndTopOnly) {
  // The edges x 40 and y 39 are outside, so (39, 38) is the last point in. Each failing case steps
  // over one edge and keeps the other coordinate inside.
  const RECT r{10, 20, 40, 39};
  struct Case {
    LONG x, y;
    bool in;
  } cases[] = {{10, 20, true},  {39, 38, true}, {40, 30, false},
               {20, 39, false}, {9, 30, false}, {20, 19, false}};
  for (const Case& c : cases)
    EXPECT_EQ(PtInRect(&r, POINT{c.x, c.y}) != 0, c.in) << c.x << "," << c.y;
}

TEST(GdiObjects, DeletingNothingFails) { EXPECT_EQ(DeleteObject(nullptr), 0); }

#if !defined(_WIN32)

using platform::GdiOp;
using platform::GdiRecord;

TEST(GdiStandIn, EveryCallIsLoggedWithWhatItUsed) {
  MemoryCanvas canvas(20, 20);
  ASSERT_TRUE(canvas.ready());
  // Clearing after the canvas is made drops whatever its set-up logged, so index 0 below is the
  // CreatePen call.
  platform::clearGdiRecords();
  HPEN pen = CreatePen(PS_SOLID, 0, 0x7C5315);
  HGDIOBJ previous = SelectObject(canvas.dc(), pen);
  MoveToEx(canvas.dc(), 0, 5, nullptr);
  LineTo(canvas.dc(), 20, 5);
  SelectObject(canvas.dc(), previous);
  DeleteObject(pen);
  drawText(canvas, "Courier New", -12, 3, 4, "-50", 0xFFFF80);

  const std::vector<GdiRecord>& log = platform::gdiRecords();
  std::vector<GdiOp> ops;
  for (const GdiRecord& r : log) ops.push_back(r.op);
  EXPECT_EQ(ops, (std::vector<GdiOp>{GdiOp::CreatePen, GdiOp::SelectObject, GdiOp::MoveTo,
                                     GdiOp::LineTo, GdiOp::SelectObject, GdiOp::DeleteObject,
                                     GdiOp::CreateFont, GdiOp::SelectObject, GdiOp::SetTextColor,
                                     GdiOp::SetBkMode, GdiOp::SetTextAlign, GdiOp::TextOut,
                                     GdiOp::SelectObject, GdiOp::DeleteObject}));
  // Entry 3 is the LineTo. It holds the start taken from MoveToEx and the end as given, x 20,
  // though the canvas stops at x 19: the log keeps arguments, not clipped pixels.
  const GdiRecord& line = log[3];
  EXPECT_EQ(line.x0, 0);
  EXPECT_EQ(line.y0, 5);
  EXPECT_EQ(line.x1, 20);
  EXPECT_EQ(line.y1, 5);
  EXPECT_EQ(line.colour, 0x7C5315u);
  // Entry 11 is the TextOut, which gathers the font, colour, mode and alignment that earlier calls
  // set on the DC. TA_TOP and TA_LEFT are both zero, hence the 0 for align.
  const GdiRecord& text = log[11];
  EXPECT_EQ(text.text, "-50");
  EXPECT_EQ(text.face, "Courier New");
  EXPECT_EQ(text.fontHeight, -12);
  EXPECT_EQ(text.colour, 0xFFFF80u);
  EXPECT_EQ(text.bkMode, TRANSPARENT);
  EXPECT_EQ(text.align, 0u);
  for (const GdiRecord& r : log) EXPECT_TRUE(r.succeeded);
}

TEST(GdiStandIn, LiveObjectsAreCountedUntilDeleted) {
  // The checks compare against what was alive before. The inner block ends the canvas's life, so
  // its DC and bitmap are gone before the last count.
  const int before = platform::gdiLiveObjects();
  {
    MemoryCanvas canvas(4, 4);  // a DC and a bitmap
    EXPECT_EQ(platform::gdiLiveObjects(), before + 2);
    HBRUSH brush = CreateSolidBrush(kRed);
    HPEN pen = CreatePen(PS_SOLID, 0, kRed);
    HFONT font = makeFont("Arial", -10);
    EXPECT_EQ(platform::gdiLiveObjects(), before + 5);
    DeleteObject(brush);
    DeleteObject(pen);
    DeleteObject(font);
  }
  EXPECT_EQ(platform::gdiLiveObjects(), before);
}

TEST(GdiStandIn, ASelectedObjectIsNotDeletedAndStaysCounted) {
  MemoryCanvas canvas(4, 4);
  const int before = platform::gdiLiveObjects();
  HPEN pen = CreatePen(PS_SOLID, 0, kRed);
  HGDIOBJ previous = SelectObject(canvas.dc(), pen);
  // While the pen is selected the delete returns 0 and the count keeps it. Once the old pen is
  // selected back the same call succeeds, which is the order drawText follows with its font.
  EXPECT_EQ(DeleteObject(pen), 0);
  EXPECT_EQ(platform::gdiLiveObjects(), before + 1);
  SelectObject(canvas.dc(), previous);
  EXPECT_NE(DeleteObject(pen), 0);
  EXPECT_EQ(platform::gdiLiveObjects(), before);
}

TEST(GdiStandIn, StaleAndMadeUpHandlesAreRefused) {
  MemoryCanvas canvas(4, 4);
  ASSERT_TRUE(canvas.ready());
  canvas.fill(kWhite);
  // After the delete, brush still holds the old handle value. Filling, selecting and deleting with
  // it must each report failure, and the fill must leave no red behind.
  HBRUSH brush = CreateSolidBrush(kRed);
  DeleteObject(brush);
  RECT all{0, 0, 4, 4};
  EXPECT_EQ(FillRect(canvas.dc(), &all, brush), 0);
  EXPECT_EQ(canvas.count(dibPixel(kRed), 0, 0, 4, 4), 0);
  EXPECT_EQ(SelectObject(canvas.dc(), brush), nullptr);
  EXPECT_EQ(DeleteObject(brush), 0);
  HDC madeUp = reinterpret_cast<HDC>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(TextOutA(madeUp, 0, 0, "x", 1), 0);
  EXPECT_EQ(LineTo(madeUp, 3, 3), 0);
  EXPECT_EQ(TextOutA(canvas.dc(), 0, 0, nullptr, 3), 0);
  EXPECT_EQ(TextOutA(canvas.dc(), 0, 0, "x", -1), 0);
}

TEST(GdiStandIn, OnlySaneThirtyTwoBitDibSectionsAreMade) {
  struct Case {
    LONG width, height;
    WORD bits;
  } refused[] = {{0, 4, 32},  {4, 0, 32},      {4, 4, 24},
                 {-4, 4, 32}, {100000, 4, 32}, {4, -100000, 32}};
  // Each row breaks one rule: zero width, zero height, 24 bits, negative width, too wide, too
  // high. A negative height is legal and means top-down, so -100000 is refused for its size.
  for (const Case& c : refused) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = c.width;
    info.bmiHeader.biHeight = c.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = c.bits;
    // A non-null start value, so that finding null afterwards proves the call cleared the pointer.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST(GdiStandIn, BottomUpDibSectionsKeepTheirLastRowFirst) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  // Height 2 is positive, which means bottom-up. A row is 3 pixels of 4 bytes with no padding, so
  // memory row 1 begins at pixels[3].
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(kRed);
  RECT topRow{0, 0, 3, 1};
  FillRect(dc, &topRow, brush);
  const uint32_t* pixels = static_cast<const uint32_t*>(bits);
  EXPECT_EQ(pixels[0], 0u);              // memory row 0 is the bottom row
  EXPECT_EQ(pixels[3], dibPixel(kRed));  // memory row 1 is the top row
  DeleteObject(brush);
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST(GdiStandIn, FacesMapToMetricCompatibleFontsAndTheRestToSans) {
  struct Case {
    const char* face;
    const char* file;
  } cases[] = {{"Arial", "LiberationSans-Regular.ttf"},
               {"Courier New", "LiberationMono-Regular.ttf"},
               {"Times New Roman", "LiberationSerif-Regular.ttf"},
               {"Georgia", "LiberationSans-Regular.ttf"},
               {"WST_Engl", "LiberationSans-Regular.ttf"},
               {"", "LiberationSans-Regular.ttf"}};
  for (const Case& c : cases) EXPECT_EQ(platform::fontFileFor(c.face), c.file) << c.face;
}

TEST(GdiStandIn, AFallbackFaceDrawsAsArialAndCourierNewDiffers) {
  auto pixelsOf = [](const char* face) {
    MemoryCanvas canvas(80, 30);
    canvas.fill(kWhite);
    drawText(canvas, face, -16, 2, 2, "-12.5", kBlue);
    std::vector<uint32_t> p;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 80; ++x) p.push_back(canvas.pixel(x, y));
    return p;
  };
  EXPECT_EQ(pixelsOf("Georgia"), pixelsOf("Arial"));
  EXPECT_NE(pixelsOf("Courier New"), pixelsOf("Arial"));
}

TEST(GdiStandIn, FontHeightsBeyondTheBoundAreDrawnAtIt) {
  auto pixelsOf = [](LONG height) {
    MemoryCanvas canvas(60, 60);
    canvas.fill(kWhite);
    // At 1024 pixels the digit is far larger than the canvas, so the text point is moved left and
    // up until a stroke crosses the 60 by 60 window.
    drawText(canvas, "Arial", height, -60, -300, "8", kBlue);  // a piece of the digit's stroke
    std::vector<uint32_t> p;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) p.push_back(canvas.pixel(x, y));
    return p;
  };
  const std::vector<uint32_t> bound = pixelsOf(-1024);
  // Without ink here the two comparisons below would also hold for blank canvases and show
  // nothing.
  EXPECT_NE(std::count(bound.begin(), bound.end(), dibPixel(kBlue)), 0);
  EXPECT_EQ(pixelsOf(-2000000000), bound);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int. This lowest value has
  // no positive counterpart, so a plain negation would overflow.
  EXPECT_EQ(pixelsOf(-2147483647 - 1), bound);
}

#endif
