// A small GDI of our own for systems without Windows: the operations the
// matrix panel draws with, plus memory device contexts and 32-bit DIB
// sections to paint into. Every call is logged; drawing is rasterised into
// the DIB section selected into the device context, following GDI's rules:
//  - FillRect covers left <= x < right, top <= y < bottom;
//  - LineTo draws one-pixel lines from the current position and leaves the
//    end point itself undrawn (diagonals step along the major axis with the
//    minor coordinate rounded half up, which may differ from GDI by a pixel);
//  - TextOutA with alignment 0 puts the top-left of the text's cell at the
//    point; the cell's top is the font's ascent above the baseline. Glyphs
//    come from Liberation fonts via stb_truetype, one colour, no smoothing:
//    a pixel is drawn where the glyph covers at least half of it.
// Fonts: "Arial" is Liberation Sans, "Courier New" Liberation Mono, "Times
// New Roman" Liberation Serif (metric-compatible); every other face falls
// back to Liberation Sans. lfHeight < 0 is the character (em) height in
// pixels, > 0 the cell height, 0 a 16-pixel cell. Heights beyond 1024 pixels
// are drawn at 1024.
// Alignments other than 0 are drawn as 0; OPAQUE mode fills the text cell in
// white (GDI's default background colour, as nothing here sets another).
// Handles are keys into tables and never reused, so a stale or made-up handle
// is refused rather than followed.
#include "platform/gdi_standin.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

namespace platform {
namespace {

enum class Kind { Brush, Pen, Font, Bitmap };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  Kind kind;
  bool stock = false;
  COLORREF colour = 0;
  int style = PS_SOLID;
  int width = 0;
  LOGFONTA font{};
  LONG bitmapWidth = 0, bitmapHeight = 0;  // 0: nothing to draw into
  bool topDown = false;
  std::unique_ptr<uint32_t[]> pixels;
  uintptr_t selectedInto = 0;  // DC, 0 when not selected (pens, brushes, fonts: count)
  int selections = 0;
};

struct Dc {
  uintptr_t pen, brush, font, bitmap;
  COLORREF textColour = 0;  // black
  int bkMode = OPAQUE;
  UINT align = 0;
  LONG x = 0, y = 0;  // current position
};

struct State {
  std::map<uintptr_t, Object> objects;
  std::map<uintptr_t, Dc> dcs;
  uintptr_t next = 0x10000;
  uintptr_t stockPen = 0, stockBrush = 0, stockFont = 0, stockBitmap = 0;
  std::vector<GdiRecord> records;

  uintptr_t add(Object o) {
    next += 0x10;
    objects.emplace(next, std::move(o));
    return next;
  }
  State() {
    Object pen{Kind::Pen};
    pen.stock = true;
    stockPen = add(std::move(pen));
    Object brush{Kind::Brush};
    brush.stock = true;
    brush.colour = 0xFFFFFF;
    stockBrush = add(std::move(brush));
    Object font{Kind::Font};
    font.stock = true;
    std::strcpy(font.font.lfFaceName, "Arial");
    stockFont = add(std::move(font));
    Object bitmap{Kind::Bitmap};
    bitmap.stock = true;
    stockBitmap = add(std::move(bitmap));
  }
};

State& state() {
  static State s;
  return s;
}

uintptr_t key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

Object* objectOf(const void* handle) {
  auto it = state().objects.find(key(handle));
  return it == state().objects.end() ? nullptr : &it->second;
}

Dc* dcOf(HDC dc) {
  auto it = state().dcs.find(key(dc));
  return it == state().dcs.end() ? nullptr : &it->second;
}

GdiRecord& record(GdiOp op, HDC dc) {
  GdiRecord r;
  r.op = op;
  r.dc = dc;
  state().records.push_back(std::move(r));
  return state().records.back();
}

// 32-bit DIB pixels hold blue in the low byte, then green, then red.
uint32_t pixelOf(COLORREF c) { return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }

// The bitmap a DC draws into, or null when it has none with pixels.
Object* targetOf(const Dc& dc) {
  Object* b = objectOf(reinterpret_cast<void*>(dc.bitmap));
  return b != nullptr && b->pixels ? b : nullptr;
}

void plot(Object& b, int64_t x, int64_t y, uint32_t pixel) {
  if (x < 0 || y < 0 || x >= b.bitmapWidth || y >= b.bitmapHeight) return;
  const int64_t row = b.topDown ? y : b.bitmapHeight - 1 - y;
  b.pixels[static_cast<size_t>(row * b.bitmapWidth + x)] = pixel;
}

void fill(Object& b, int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t pixel) {
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, b.bitmapWidth);
  bottom = std::min<int64_t>(bottom, b.bitmapHeight);
  for (int64_t y = top; y < bottom; ++y)
    for (int64_t x = left; x < right; ++x) plot(b, x, y, pixel);
}

// Steps 0 .. n-1 of a line whose major coordinate runs from m0 by sm; only
// the steps that land inside [0, extent) are visited.
void stepRange(int64_t m0, int sm, int64_t n, int64_t extent, int64_t& lo, int64_t& hi) {
  if (sm > 0) {
    lo = std::max<int64_t>(0, -m0);
    hi = std::min<int64_t>(n, extent - m0);
  } else {
    lo = std::max<int64_t>(0, m0 - extent + 1);
    hi = std::min<int64_t>(n, m0 + 1);
  }
}

int64_t floorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int64_t>(q);
}

// One-pixel line from (x0, y0) towards (x1, y1), the end point excluded.
void line(Object& b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t pixel) {
  const int64_t dx = x1 - x0, dy = y1 - y0;
  const int64_t n = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
  if (n == 0) return;
  const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const int64_t m0 = xMajor ? x0 : y0, c0 = xMajor ? y0 : x0;
  const int64_t dm = xMajor ? dx : dy, dc = xMajor ? dy : dx;
  const int sm = dm > 0 ? 1 : -1;
  int64_t lo, hi;
  stepRange(m0, sm, n, xMajor ? b.bitmapWidth : b.bitmapHeight, lo, hi);
  for (int64_t i = lo; i < hi; ++i) {
    const int64_t m = m0 + sm * i;
    const int64_t c =
        c0 + floorDiv(static_cast<__int128>(2) * i * dc + n, static_cast<__int128>(2) * n);
    if (xMajor) plot(b, m, c, pixel);
    else plot(b, c, m, pixel);
  }
}

// --- text ---

struct FontFile {
  std::vector<unsigned char> data;
  stbtt_fontinfo info{};
  bool ok = false;
};

const char* const kFontFolder = "/usr/share/fonts/truetype/liberation/";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const FontFile* loadFont(const std::string& face) {
  static std::map<std::string, std::unique_ptr<FontFile>> cache;
  const std::string file = fontFileFor(face);
  auto it = cache.find(file);
  if (it != cache.end()) return it->second->ok ? it->second.get() : nullptr;
  auto font = std::make_unique<FontFile>();
  std::ifstream in(std::string(kFontFolder) + file, std::ios::binary);
  font->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!font->data.empty()) {
    const int offset = stbtt_GetFontOffsetForIndex(font->data.data(), 0);
    font->ok = offset >= 0 && stbtt_InitFont(&font->info, font->data.data(), offset) != 0;
  }
  const FontFile* result = font->ok ? font.get() : nullptr;
  cache.emplace(file, std::move(font));
  return result;
}

void drawText(Object& b, const Dc& dc, const LOGFONTA& lf, LONG x, LONG y, const char* text,
              int count) {
  std::string face(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
  const FontFile* font = loadFont(face);
  if (font == nullptr) return;  // no font file: logged, not drawn
  const stbtt_fontinfo* info = &font->info;
  const float height = std::min(1024.0f, lf.lfHeight < 0 ? -static_cast<float>(lf.lfHeight)
                                                         : static_cast<float>(lf.lfHeight));
  const float scale = lf.lfHeight < 0   ? stbtt_ScaleForMappingEmToPixels(info, height)
                      : lf.lfHeight > 0 ? stbtt_ScaleForPixelHeight(info, height)
                                        : stbtt_ScaleForPixelHeight(info, 16.0f);
  int ascent, descent, gap;
  stbtt_GetFontVMetrics(info, &ascent, &descent, &gap);
  const int64_t baseline = y + static_cast<int64_t>(ascent * scale + 0.5f);
  const uint32_t pixel = pixelOf(dc.textColour & 0xFFFFFF);

  if (dc.bkMode == OPAQUE) {
    int64_t width = 0;
    for (int i = 0; i < count; ++i) {
      int advance, bearing;
      stbtt_GetCodepointHMetrics(info, static_cast<unsigned char>(text[i]), &advance, &bearing);
      width += static_cast<int64_t>(advance * scale + 0.5f);
    }
    const int64_t cell = static_cast<int64_t>((ascent - descent) * scale + 0.5f);
    fill(b, x, y, x + width, y + cell, pixelOf(0xFFFFFF));
  }

  int64_t penX = x;
  std::vector<unsigned char> coverage;
  for (int i = 0; i < count; ++i) {
    const int glyph = stbtt_FindGlyphIndex(info, static_cast<unsigned char>(text[i]));
    int x0, y0, x1, y1;
    stbtt_GetGlyphBitmapBox(info, glyph, scale, scale, &x0, &y0, &x1, &y1);
    const int w = x1 - x0, h = y1 - y0;
    // A glyph that lies wholly off the bitmap costs no rasterising.
    const int64_t left = penX + x0, top = baseline + y0;
    const bool visible =
        left < b.bitmapWidth && top < b.bitmapHeight && left + w > 0 && top + h > 0;
    if (visible && w > 0 && h > 0) {
      coverage.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
      stbtt_MakeGlyphBitmap(info, coverage.data(), w, h, w, scale, scale, glyph);
      for (int gy = 0; gy < h; ++gy)
        for (int gx = 0; gx < w; ++gx)
          if (coverage[static_cast<size_t>(gy) * w + gx] >= 128)
            plot(b, penX + x0 + gx, baseline + y0 + gy, pixel);
    }
    int advance, bearing;
    stbtt_GetGlyphHMetrics(info, glyph, &advance, &bearing);
    penX += static_cast<int64_t>(advance * scale + 0.5f);
  }
}

uintptr_t& slotFor(Dc& dc, Kind kind) {
  switch (kind) {
    case Kind::Pen: return dc.pen;
    case Kind::Brush: return dc.brush;
    case Kind::Font: return dc.font;
    case Kind::Bitmap:
    default: return dc.bitmap;
  }
}

}  // namespace

const std::vector<GdiRecord>& gdiRecords() { return state().records; }
void clearGdiRecords() { state().records.clear(); }

std::vector<GdiRecord> gdiRecordsOf(GdiOp op) {
  std::vector<GdiRecord> out;
  for (const GdiRecord& r : state().records)
    if (r.op == op) out.push_back(r);
  return out;
}

int gdiLiveObjects() {
  int live = static_cast<int>(state().dcs.size());
  for (const auto& entry : state().objects)
    if (!entry.second.stock) ++live;
  return live;
}

std::vector<std::string> gdiLiveObjectKinds() {
  std::vector<std::string> kinds(state().dcs.size(), "device context");
  for (const auto& entry : state().objects) {
    if (entry.second.stock) continue;
    switch (entry.second.kind) {
      case Kind::Brush: kinds.push_back("brush"); break;
      case Kind::Pen: kinds.push_back("pen"); break;
      case Kind::Font: kinds.push_back("font"); break;
      case Kind::Bitmap: kinds.push_back("bitmap"); break;
    }
  }
  return kinds;
}

std::string fontFileFor(const std::string& face) {
  const std::string f = lower(face);
  if (f == "courier new") return "LiberationMono-Regular.ttf";
  if (f == "times new roman") return "LiberationSerif-Regular.ttf";
  return "LiberationSans-Regular.ttf";  // Arial, and the fallback for every other face
}

}  // namespace platform

using namespace platform;

extern "C" {

HBRUSH CreateSolidBrush(COLORREF colour) {
  Object o{Kind::Brush};
  o.colour = colour;
  const uintptr_t id = state().add(std::move(o));
  GdiRecord& r = record(GdiOp::CreateSolidBrush, nullptr);
  r.object = reinterpret_cast<HGDIOBJ>(id);
  r.colour = colour;
  r.succeeded = true;
  return reinterpret_cast<HBRUSH>(id);
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  Object o{Kind::Pen};
  o.style = style;
  o.width = width;
  o.colour = colour;
  const uintptr_t id = state().add(std::move(o));
  GdiRecord& r = record(GdiOp::CreatePen, nullptr);
  r.object = reinterpret_cast<HGDIOBJ>(id);
  r.colour = colour;
  r.value = style;
  r.penWidth = width;
  r.succeeded = true;
  return reinterpret_cast<HPEN>(id);
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  GdiRecord& r = record(GdiOp::CreateFont, nullptr);
  if (font == nullptr) return nullptr;
  Object o{Kind::Font};
  o.font = *font;
  o.font.lfFaceName[LF_FACESIZE - 1] = 0;  // a face name that fills the field ends there
  r.value = o.font.lfHeight;
  r.text = o.font.lfFaceName;
  r.pitchAndFamily = o.font.lfPitchAndFamily;
  const uintptr_t id = state().add(std::move(o));
  r.object = reinterpret_cast<HGDIOBJ>(id);
  r.succeeded = true;
  return reinterpret_cast<HFONT>(id);
}

BOOL DeleteObject(HGDIOBJ handle) {
  GdiRecord& r = record(GdiOp::DeleteObject, nullptr);
  r.object = handle;
  Object* o = objectOf(handle);
  if (o == nullptr) return 0;
  if (o->stock) {
    r.succeeded = true;
    return 1;  // deleting a stock object is harmless
  }
  if (o->selections > 0) return 0;  // still selected: refused, the object stays alive
  state().objects.erase(key(handle));
  r.succeeded = true;
  return 1;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ handle) {
  GdiRecord& r = record(GdiOp::SelectObject, dc);
  r.object = handle;
  Dc* d = dcOf(dc);
  Object* o = objectOf(handle);
  if (d == nullptr || o == nullptr) return nullptr;
  if (o->kind == Kind::Bitmap && o->selections > 0 && o->selectedInto != key(dc) && !o->stock)
    return nullptr;  // a bitmap is selected into one DC at a time
  uintptr_t& slot = slotFor(*d, o->kind);
  const uintptr_t previous = slot;
  if (Object* old = objectOf(reinterpret_cast<void*>(previous))) --old->selections;
  slot = key(handle);
  ++o->selections;
  o->selectedInto = key(dc);
  r.succeeded = true;
  return reinterpret_cast<HGDIOBJ>(previous);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  GdiRecord& r = record(GdiOp::FillRect, dc);
  r.object = brush;
  Dc* d = dcOf(dc);
  Object* b = objectOf(brush);
  if (d == nullptr || rect == nullptr || b == nullptr || b->kind != Kind::Brush) return 0;
  r.x0 = rect->left;
  r.y0 = rect->top;
  r.x1 = rect->right;
  r.y1 = rect->bottom;
  r.colour = b->colour;
  r.succeeded = true;
  if (Object* target = targetOf(*d))
    fill(*target, rect->left, rect->top, rect->right, rect->bottom, pixelOf(b->colour & 0xFFFFFF));
  return 1;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  GdiRecord& r = record(GdiOp::SetTextColor, dc);
  r.colour = colour;
  Dc* d = dcOf(dc);
  if (d == nullptr) return CLR_INVALID;
  const COLORREF previous = d->textColour;
  d->textColour = colour;
  r.succeeded = true;
  return previous;
}

int SetBkMode(HDC dc, int mode) {
  GdiRecord& r = record(GdiOp::SetBkMode, dc);
  r.value = mode;
  Dc* d = dcOf(dc);
  if (d == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  const int previous = d->bkMode;
  d->bkMode = mode;
  r.succeeded = true;
  return previous;
}

UINT SetTextAlign(HDC dc, UINT align) {
  GdiRecord& r = record(GdiOp::SetTextAlign, dc);
  r.value = static_cast<int>(align);
  Dc* d = dcOf(dc);
  if (d == nullptr) return GDI_ERROR;
  const UINT previous = d->align;
  d->align = align;
  r.succeeded = true;
  return previous;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  GdiRecord& r = record(GdiOp::MoveTo, dc);
  r.x1 = x;
  r.y1 = y;
  Dc* d = dcOf(dc);
  if (d == nullptr) return 0;
  r.x0 = d->x;
  r.y0 = d->y;
  if (previous != nullptr) *previous = POINT{d->x, d->y};
  d->x = x;
  d->y = y;
  r.succeeded = true;
  return 1;
}

BOOL LineTo(HDC dc, int x, int y) {
  GdiRecord& r = record(GdiOp::LineTo, dc);
  r.x1 = x;
  r.y1 = y;
  Dc* d = dcOf(dc);
  if (d == nullptr) return 0;
  r.x0 = d->x;
  r.y0 = d->y;
  const Object* pen = objectOf(reinterpret_cast<void*>(d->pen));
  const COLORREF colour = pen != nullptr ? pen->colour : 0;
  r.colour = colour;
  r.penWidth = pen != nullptr ? pen->width : 0;
  Object* target = targetOf(*d);
  if (target != nullptr && (pen == nullptr || pen->style != PS_NULL))
    line(*target, d->x, d->y, x, y, pixelOf(colour & 0xFFFFFF));
  d->x = x;
  d->y = y;
  r.succeeded = true;
  return 1;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int count) {
  GdiRecord& r = record(GdiOp::TextOut, dc);
  r.x0 = x;
  r.y0 = y;
  Dc* d = dcOf(dc);
  if (d == nullptr || count < 0 || (text == nullptr && count > 0)) return 0;
  r.text.assign(text != nullptr ? text : "", static_cast<size_t>(count));
  r.colour = d->textColour;
  r.bkMode = d->bkMode;
  r.align = d->align;
  const Object* font = objectOf(reinterpret_cast<void*>(d->font));
  LOGFONTA lf{};
  if (font != nullptr) lf = font->font;
  r.face = lf.lfFaceName;
  r.fontHeight = lf.lfHeight;
  r.succeeded = true;
  if (Object* target = targetOf(*d)) drawText(*target, *d, lf, x, y, r.text.data(), count);
  return 1;
}

BOOL PtInRect(const RECT* rect, POINT point) {
  if (rect == nullptr) return 0;
  return point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
         point.y < rect->bottom;
}

HDC CreateCompatibleDC(HDC) {
  State& s = state();
  s.next += 0x10;
  const uintptr_t id = s.next;
  Dc dc{s.stockPen, s.stockBrush, s.stockFont, s.stockBitmap};
  for (uintptr_t stock : {s.stockPen, s.stockBrush, s.stockFont, s.stockBitmap})
    ++s.objects.at(stock).selections;
  s.dcs.emplace(id, dc);
  GdiRecord& r = record(GdiOp::CreateDC, reinterpret_cast<HDC>(id));
  r.succeeded = true;
  return reinterpret_cast<HDC>(id);
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
  GdiRecord& r = record(GdiOp::CreateDIBSection, dc);
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  // Only what painting into memory needs: 32-bit uncompressed, of sane size.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 ||
      h.biCompression != BI_RGB || h.biWidth <= 0 || h.biWidth > 16384 || height == 0 ||
      height > 16384)
    return nullptr;
  Object o{Kind::Bitmap};
  o.bitmapWidth = h.biWidth;
  o.bitmapHeight = static_cast<LONG>(height);
  o.topDown = h.biHeight < 0;
  o.pixels.reset(new uint32_t[static_cast<size_t>(h.biWidth) * static_cast<size_t>(height)]());
  void* memory = o.pixels.get();
  const uintptr_t id = state().add(std::move(o));
  r.object = reinterpret_cast<HGDIOBJ>(id);
  r.x1 = h.biWidth;
  r.y1 = h.biHeight;
  r.succeeded = true;
  if (bits != nullptr) *bits = memory;
  return reinterpret_cast<HBITMAP>(id);
}

BOOL DeleteDC(HDC dc) {
  GdiRecord& r = record(GdiOp::DeleteDC, dc);
  Dc* d = dcOf(dc);
  if (d == nullptr) return 0;
  // Whatever is selected stays alive and becomes free to delete.
  for (uintptr_t selected : {d->pen, d->brush, d->font, d->bitmap})
    if (Object* o = objectOf(reinterpret_cast<void*>(selected))) --o->selections;
  state().dcs.erase(key(dc));
  r.succeeded = true;
  return 1;
}

BOOL GdiFlush() { return 1; }  // nothing is batched

}  // extern "C"
