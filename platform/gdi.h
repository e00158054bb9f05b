// The drawing and hit-test operations the matrix editor panel uses, by their
// Windows names. The one place that chooses: on Windows the system's own GDI32
// and USER32; elsewhere our small stand-in (platform/gdi_standin.cpp), which
// records every call and rasterises into the selected 32-bit DIB section so
// the same paint can be checked on any system.
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX  // keep std::min and std::max usable
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

#include <cstdint>

#define PLATFORM_GDI_API __attribute__((visibility("default")))

extern "C" {

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef char CHAR;
typedef void* HANDLE;

// 0x00BBGGRR.
typedef DWORD COLORREF;

// Handles are opaque: the stand-in looks every one up in its own table, so a
// stale or made-up handle is refused, never dereferenced.
struct PlatformDc;
struct PlatformBrush;
struct PlatformPen;
struct PlatformFont;
struct PlatformBitmap;
typedef PlatformDc* HDC;
typedef PlatformBrush* HBRUSH;
typedef PlatformPen* HPEN;
typedef PlatformFont* HFONT;
typedef PlatformBitmap* HBITMAP;
typedef void* HGDIOBJ;

struct RECT {
  LONG left, top, right, bottom;
};

struct POINT {
  LONG x, y;
};

enum { LF_FACESIZE = 32 };

struct LOGFONTA {
  LONG lfHeight;  // < 0: character height in pixels; > 0: cell height; 0: default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: top-down rows
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

enum {
  TRANSPARENT = 1,
  OPAQUE = 2,
  PS_SOLID = 0,
  PS_NULL = 5,
  TA_TOP = 0,
  TA_LEFT = 0,
  BI_RGB = 0,
  DIB_RGB_COLORS = 0,
  DEFAULT_PITCH = 0,
  FIXED_PITCH = 1,
  VARIABLE_PITCH = 2,
  FF_DONTCARE = 0x00,
  FF_ROMAN = 0x10,
  FF_SWISS = 0x20,
  FF_MODERN = 0x30,
  FF_SCRIPT = 0x40,
  FF_DECORATIVE = 0x50,
};

constexpr UINT GDI_ERROR = 0xFFFFFFFFu;
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

PLATFORM_GDI_API HBRUSH CreateSolidBrush(COLORREF colour);
PLATFORM_GDI_API HPEN CreatePen(int style, int width, COLORREF colour);
PLATFORM_GDI_API HFONT CreateFontIndirectA(const LOGFONTA* font);
PLATFORM_GDI_API BOOL DeleteObject(HGDIOBJ object);
PLATFORM_GDI_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
PLATFORM_GDI_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
PLATFORM_GDI_API COLORREF SetTextColor(HDC dc, COLORREF colour);
PLATFORM_GDI_API int SetBkMode(HDC dc, int mode);
PLATFORM_GDI_API UINT SetTextAlign(HDC dc, UINT align);
PLATFORM_GDI_API BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
PLATFORM_GDI_API BOOL LineTo(HDC dc, int x, int y);
PLATFORM_GDI_API BOOL TextOutA(HDC dc, int x, int y, const char* text, int count);
PLATFORM_GDI_API BOOL PtInRect(const RECT* rect, POINT point);

// Painting into memory.
PLATFORM_GDI_API HDC CreateCompatibleDC(HDC dc);
PLATFORM_GDI_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                          HANDLE section, DWORD offset);
PLATFORM_GDI_API BOOL DeleteDC(HDC dc);
PLATFORM_GDI_API BOOL GdiFlush();

}  // extern "C"

#endif
