#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "detail/gdi_internal.h"
#include "platform_log.h"
#include "windows.h"

namespace {
struct Bitmap : HBITMAP__ {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  std::vector<uint32_t> pixels;  // top row first, one value per pixel
};

struct DeviceContext : HDC__ {};

std::mutex g_Mutex;
std::map<Bitmap*, std::unique_ptr<Bitmap>> g_Bitmaps;
std::map<DeviceContext*, std::unique_ptr<DeviceContext>> g_Contexts;

// Stock objects are never freed: tokens at fixed addresses.
HBRUSH__ g_StockBrushes[NULL_BRUSH + 1];

Bitmap* FindBitmap(HANDLE handle) {
  auto it = g_Bitmaps.find(static_cast<Bitmap*>(reinterpret_cast<HBITMAP>(handle)));
  return it == g_Bitmaps.end() ? nullptr : it->second.get();
}

LONG RowBytes(const Bitmap& bitmap) {
  return bitmap.bitsPerPixel == 1 ? ((bitmap.width + 15) / 16) * 2 : bitmap.width * 4;
}
}  // namespace

HBITMAP win32::detail::MakeBitmap(int width, int height, int bitsPerPixel, std::vector<uint32_t> pixels) {
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->pixels = std::move(pixels);
  bitmap->pixels.resize(size_t(width) * size_t(height));
  std::lock_guard<std::mutex> lock(g_Mutex);
  Bitmap* handle = bitmap.get();
  g_Bitmaps[handle] = std::move(bitmap);
  return handle;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) {
    platform::LogOnce("CreateBitmap.format", "CreateBitmap: only 1- and 32-bit bitmaps are supported\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0);
  if (bits) {
    const auto* bytes = static_cast<const BYTE*>(bits);
    const size_t rowBytes = bitsPerPixel == 1 ? size_t((width + 15) / 16) * 2 : size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
      const BYTE* row = bytes + size_t(y) * rowBytes;
      for (int x = 0; x < width; ++x) {
        uint32_t value;
        if (bitsPerPixel == 1) {
          value = (row[x / 8] >> (7 - x % 8)) & 1u;
        } else {
          memcpy(&value, row + size_t(x) * 4, 4);
        }
        pixels[size_t(y) * size_t(width) + size_t(x)] = value;
      }
    }
  }
  return win32::detail::MakeBitmap(width, height, int(bitsPerPixel), std::move(pixels));
}

BOOL DeleteObject(HGDIOBJ object) {
  std::unique_ptr<Bitmap> doomed;  // freed outside the lock
  std::lock_guard<std::mutex> lock(g_Mutex);
  auto it = g_Bitmaps.find(static_cast<Bitmap*>(reinterpret_cast<HBITMAP>(object)));
  if (it != g_Bitmaps.end()) {
    doomed = std::move(it->second);
    g_Bitmaps.erase(it);
    return TRUE;
  }
  for (HBRUSH__& brush : g_StockBrushes)
    if (object == &brush) return TRUE;  // deleting a stock object does nothing
  return FALSE;
}

int GetObjectA(HANDLE object, int size, LPVOID out) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  Bitmap* bitmap = FindBitmap(object);
  if (!bitmap || !out || size < int(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAP result{};
  result.bmWidth = bitmap->width;
  result.bmHeight = bitmap->height;
  result.bmWidthBytes = RowBytes(*bitmap);
  result.bmPlanes = 1;
  result.bmBitsPixel = WORD(bitmap->bitsPerPixel);
  memcpy(out, &result, sizeof(result));
  return int(sizeof(BITMAP));
}

HGDIOBJ GetStockObject(int which) {
  if (which < WHITE_BRUSH || which > NULL_BRUSH) {
    platform::LogOnce("GetStockObject", "GetStockObject: only the stock brushes are offered\n");
    return nullptr;
  }
  return &g_StockBrushes[which];
}

HDC CreateCompatibleDC(HDC) {
  auto context = std::make_unique<DeviceContext>();
  std::lock_guard<std::mutex> lock(g_Mutex);
  DeviceContext* handle = context.get();
  g_Contexts[handle] = std::move(context);
  return handle;
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  return g_Contexts.erase(static_cast<DeviceContext*>(dc)) ? TRUE : FALSE;
}

HDC GetDC(HWND) { return CreateCompatibleDC(nullptr); }
int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  Bitmap* bitmap = FindBitmap(handle);
  if (!bitmap || !info || !g_Contexts.count(static_cast<DeviceContext*>(dc))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& header = info->bmiHeader;
  if (!bits) {
    header.biWidth = bitmap->width;
    header.biHeight = bitmap->height;
    header.biPlanes = 1;
    header.biBitCount = WORD(bitmap->bitsPerPixel);
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(RowBytes(*bitmap) * bitmap->height);
    return bitmap->height;
  }
  if (header.biBitCount != 32 || header.biCompression != BI_RGB || header.biWidth != bitmap->width) {
    platform::LogOnce("GetDIBits.format", "GetDIBits: only 32-bit BI_RGB rows of the bitmap's width are offered\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool bottomUp = header.biHeight > 0;
  auto* out = static_cast<uint32_t*>(bits);
  UINT copied = 0;
  for (UINT line = start; line < start + lines && line < UINT(bitmap->height); ++line, ++copied) {
    // Line n of a bottom-up DIB is the bitmap's row counted from the bottom.
    const int row = bottomUp ? bitmap->height - 1 - int(line) : int(line);
    const uint32_t* source = bitmap->pixels.data() + size_t(row) * size_t(bitmap->width);
    uint32_t* target = out + size_t(copied) * size_t(bitmap->width);
    for (int x = 0; x < bitmap->width; ++x)
      target[x] = bitmap->bitsPerPixel == 1 ? (source[x] ? 0x00FFFFFFu : 0u) : source[x];
  }
  return int(copied);
}
