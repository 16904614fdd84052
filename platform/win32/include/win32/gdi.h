// Plain GDI record types that other platform interfaces pass around (palette
// entries, region data). No drawing call is offered here.
#pragma once

#include "win32/base.h"

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;

#define RDH_RECTANGLES 1

typedef struct _RGNDATAHEADER {
  DWORD dwSize;
  DWORD iType;
  DWORD nCount;
  DWORD nRgnSize;
  RECT rcBound;
} RGNDATAHEADER, *PRGNDATAHEADER;

typedef struct _RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];
} RGNDATA, *PRGNDATA, *LPRGNDATA;

// ---- Bitmaps, device contexts and stock objects ------------------------------------------------------------------
// Bitmaps live in memory as 1-bit (monochrome) or 32-bit pixels; device
// contexts are tokens that GetDIBits accepts. Enough for reading a cursor's
// or an icon's pixels; nothing draws.
// Does not: draw (no lines, text, blits or brushes beyond the stock ones),
//   palettes, or bitmap formats other than 1 and 32 bits per pixel.

#define BI_RGB 0
#define DIB_RGB_COLORS 0

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

// bits: rows top first; 1-bit rows are padded to 16 bits, the leftmost pixel
// in the highest bit; 32-bit pixels are 0x00RRGGBB. Null bits: all 0.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
BOOL DeleteObject(HGDIOBJ object);
// A BITMAP for a bitmap; the size of what was written, 0 on failure.
int GetObjectA(HANDLE object, int size, LPVOID out);
#define GetObject GetObjectA
HGDIOBJ GetStockObject(int which);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Rows of a bitmap as 32-bit BI_RGB pixels (the only output format), bottom
// row first for a positive height in the header as on Windows; 1-bit pixels
// read as 0x000000 and 0xFFFFFF. Null bits fill the header with the
// bitmap's size. Returns the rows copied, 0 on failure.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);
