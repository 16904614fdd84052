// Sections: cursor objects | the standard arrow | icons from resources |
// showing cursors and icons through SDL2 | the public calls | the pointer's
// position and the program's own placements of it.
#include <SDL2/SDL.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "detail/gdi_internal.h"
#include "detail/window_internal.h"
#include "detail/x11_window.h"
#include "platform_log.h"
#include "windows.h"

namespace {
// ---- Cursor objects ------------------------------------------------------------------------------------------------

// A cursor or an icon: monochrome (AND and XOR masks, 0 or 1 per pixel) or
// colour (0xAARRGGBB pixels and an AND mask).
struct Cursor : HICON__ {
  bool icon = false;
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<uint32_t> andMask;
  std::vector<uint32_t> xorMask;  // monochrome only
  std::vector<uint32_t> colour;   // colour only
  SDL_SystemCursor system = SDL_NUM_SYSTEM_CURSORS;  // what SDL2 shows for a standard cursor
  SDL_Cursor* shown = nullptr;                       // made on first use
  bool shared = false;                               // standard cursors are never destroyed
};

struct Cursors {
  std::mutex mutex;
  std::map<Cursor*, std::unique_ptr<Cursor>> objects;
  HCURSOR current = nullptr;
  int displayCount = 0;
};

Cursors& TheCursors() {
  static Cursors cursors;
  return cursors;
}

Cursor* Find(HICON handle) {
  auto& objects = TheCursors().objects;
  auto it = objects.find(static_cast<Cursor*>(handle));
  return it == objects.end() ? nullptr : it->second.get();
}

HICON Keep(std::unique_ptr<Cursor> cursor) {
  Cursor* handle = cursor.get();
  TheCursors().objects[handle] = std::move(cursor);
  return handle;
}

// ---- The standard arrow --------------------------------------------------------------------------------------------

// The arrow's picture: 'B' black (AND 0, XOR 0), 'W' white (AND 0, XOR 1),
// anything else transparent (AND 1, XOR 0); hot spot at the tip.
const char* const kArrow[] = {
    "B",           "BB",          "BWB",         "BWWB",        "BWWWB",       "BWWWWB",       "BWWWWWB",
    "BWWWWWWB",    "BWWWWWWWB",   "BWWWWWWWWB",  "BWWWWWWWWWB", "BWWWWWWBBBBB", "BWWWBWWB",     "BWWB BWWB",
    "BWB  BWWB",   "BB    BWWB",  "B     BWWB",  "       BWWB", "        BB",
};
constexpr int kStandardSize = 32;

std::unique_ptr<Cursor> MakeArrow() {
  auto cursor = std::make_unique<Cursor>();
  cursor->width = cursor->height = kStandardSize;
  cursor->andMask.assign(kStandardSize * kStandardSize, 1);
  cursor->xorMask.assign(kStandardSize * kStandardSize, 0);
  for (int y = 0; y < int(sizeof(kArrow) / sizeof(kArrow[0])); ++y)
    for (int x = 0; kArrow[y][x]; ++x) {
      const size_t at = size_t(y * kStandardSize + x);
      if (kArrow[y][x] == 'B' || kArrow[y][x] == 'W') cursor->andMask[at] = 0;
      if (kArrow[y][x] == 'W') cursor->xorMask[at] = 1;
    }
  cursor->system = SDL_SYSTEM_CURSOR_ARROW;
  cursor->shared = true;
  return cursor;
}

// ---- Icons from resources ------------------------------------------------------------------------------------------

uint32_t Read32(const BYTE* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Read16(const BYTE* p) { return uint16_t(p[0] | p[1] << 8); }

// The largest 32-bit image of an .ico file: a DIB of twice the height (the
// colour rows, then the AND mask), bottom row first.
std::unique_ptr<Cursor> ParseIcon(const BYTE* data, DWORD size) {
  if (size < 6 || Read16(data) != 0 || Read16(data + 2) != 1) return nullptr;
  const int count = Read16(data + 4);
  std::unique_ptr<Cursor> best;
  for (int i = 0; i < count; ++i) {
    const DWORD entry = 6 + DWORD(i) * 16;
    if (entry + 16 > size) break;
    const DWORD bytes = Read32(data + entry + 8), offset = Read32(data + entry + 12);
    if (offset > size || bytes > size - offset || bytes < 40) continue;
    const BYTE* dib = data + offset;
    if (Read32(dib) != 40 || Read16(dib + 14) != 32 || Read32(dib + 16) != BI_RGB) continue;
    const int width = int(Read32(dib + 4)), height = int(Read32(dib + 8)) / 2;
    if (width <= 0 || height <= 0 || width > 256 || height > 256) continue;
    const DWORD maskRow = DWORD((width + 31) / 32) * 4;
    if (40 + DWORD(width * height) * 4 + maskRow * DWORD(height) > bytes) continue;
    if (best && best->width >= width) continue;
    auto icon = std::make_unique<Cursor>();
    icon->icon = true;
    icon->width = width;
    icon->height = height;
    icon->hotX = width / 2;
    icon->hotY = height / 2;
    icon->colour.resize(size_t(width * height));
    icon->andMask.resize(size_t(width * height));
    const BYTE* pixels = dib + 40;
    const BYTE* mask = pixels + size_t(width * height) * 4;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int row = height - 1 - y;
        icon->colour[size_t(y * width + x)] = Read32(pixels + size_t(row * width + x) * 4);
        icon->andMask[size_t(y * width + x)] = (mask[size_t(row) * maskRow + size_t(x / 8)] >> (7 - x % 8)) & 1u;
      }
    best = std::move(icon);
  }
  return best;
}

// ---- Showing cursors and icons through SDL2 ------------------------------------------------------------------------

SDL_Cursor* SdlCursorOf(Cursor& cursor) {
  if (cursor.shown) return cursor.shown;
  if (cursor.system != SDL_NUM_SYSTEM_CURSORS) {
    cursor.shown = SDL_CreateSystemCursor(cursor.system);
  } else if (!cursor.colour.empty()) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(cursor.colour.data(), cursor.width, cursor.height, 32,
                                                              cursor.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface) {
      cursor.shown = SDL_CreateColorCursor(surface, cursor.hotX, cursor.hotY);
      SDL_FreeSurface(surface);
    }
  } else {
    // SDL2's monochrome bits: data 1 + mask 1 black, data 0 + mask 1 white,
    // data 0 + mask 0 transparent, data 1 + mask 0 inverted.
    const int rowBytes = (cursor.width + 7) / 8;
    std::vector<Uint8> bits(size_t(rowBytes * cursor.height), 0), mask(bits.size(), 0);
    for (int y = 0; y < cursor.height; ++y)
      for (int x = 0; x < cursor.width; ++x) {
        const size_t at = size_t(y * cursor.width + x);
        const Uint8 bit = Uint8(0x80 >> (x % 8));
        if (cursor.andMask[at] == cursor.xorMask[at]) bits[size_t(y * rowBytes + x / 8)] |= bit;
        if (!cursor.andMask[at]) mask[size_t(y * rowBytes + x / 8)] |= bit;
      }
    cursor.shown = SDL_CreateCursor(bits.data(), mask.data(), cursor.width, cursor.height, cursor.hotX, cursor.hotY);
  }
  if (!cursor.shown) platform::LogOnce("SetCursor.sdl", "SetCursor: the cursor cannot be shown: %s\n", SDL_GetError());
  return cursor.shown;
}

void ApplyCursor() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  Cursors& cursors = TheCursors();
  Cursor* cursor = Find(cursors.current);
  SDL_Cursor* shown = cursor ? SdlCursorOf(*cursor) : nullptr;
  if (shown) SDL_SetCursor(shown);
  SDL_ShowCursor(shown && cursors.displayCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
}
}  // namespace

bool win32::detail::SetWindowIcon(HWND window, HICON icon) {
  std::lock_guard<std::mutex> lock(TheCursors().mutex);
  Cursor* image = Find(icon);
  SDL_Window* sdl = win32::SdlWindowOf(window);
  if (!image || !sdl || image->colour.empty()) return false;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image->colour.data(), image->width, image->height, 32,
                                                            image->width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return false;
  SDL_SetWindowIcon(sdl, surface);
  SDL_FreeSurface(surface);
  return true;
}

// ---- The public calls ----------------------------------------------------------------------------------------------

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance || !IS_INTRESOURCE(name)) {
    platform::LogOnce("LoadCursor.resource", "LoadCursor: only the standard cursors are offered\n");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  static const struct {
    ULONG_PTR id;
    SDL_SystemCursor system;
  } kStandard[] = {{32512, SDL_SYSTEM_CURSOR_ARROW},
                   {32513, SDL_SYSTEM_CURSOR_IBEAM},
                   {32514, SDL_SYSTEM_CURSOR_WAIT},
                   {32515, SDL_SYSTEM_CURSOR_CROSSHAIR},
                   {32649, SDL_SYSTEM_CURSOR_HAND}};
  static std::map<ULONG_PTR, HCURSOR> loaded;
  std::lock_guard<std::mutex> lock(TheCursors().mutex);
  const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
  if (loaded.count(id)) return loaded[id];
  for (const auto& standard : kStandard) {
    if (standard.id != id) continue;
    // Every standard cursor carries the arrow's bitmaps; SDL2 shows its own
    // picture of the kind.
    std::unique_ptr<Cursor> cursor = MakeArrow();
    cursor->system = standard.system;
    return loaded[id] = Keep(std::move(cursor));
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HICON LoadIconA(HINSTANCE, LPCSTR name) {
  const BYTE* data = nullptr;
  DWORD size = 0;
  if (!win32::GetResourceBytes(name, RT_GROUP_ICON, &data, &size)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::unique_ptr<Cursor> icon = ParseIcon(data, size);
  if (!icon) {
    platform::LogOnce("LoadIcon.format", "LoadIcon: the icon has no 32-bit image\n");
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(TheCursors().mutex);
  return Keep(std::move(icon));
}

HCURSOR CreateCursor(HINSTANCE, int hotX, int hotY, int width, int height, const void* andPlane,
                     const void* xorPlane) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || !andPlane || !xorPlane) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto cursor = std::make_unique<Cursor>();
  cursor->width = width;
  cursor->height = height;
  cursor->hotX = hotX;
  cursor->hotY = hotY;
  const size_t rowBytes = size_t((width + 15) / 16) * 2;
  for (const auto& plane : {std::make_pair(static_cast<const BYTE*>(andPlane), &cursor->andMask),
                            std::make_pair(static_cast<const BYTE*>(xorPlane), &cursor->xorMask)}) {
    plane.second->resize(size_t(width * height));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        (*plane.second)[size_t(y * width + x)] = (plane.first[size_t(y) * rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1u;
  }
  std::lock_guard<std::mutex> lock(TheCursors().mutex);
  return Keep(std::move(cursor));
}

namespace {
BOOL Destroy(HICON handle) {
  std::unique_ptr<Cursor> doomed;
  Cursors& cursors = TheCursors();
  std::lock_guard<std::mutex> lock(cursors.mutex);
  auto it = cursors.objects.find(static_cast<Cursor*>(handle));
  if (it == cursors.objects.end()) return FALSE;
  if (it->second->shared) return TRUE;  // standard cursors stay
  if (cursors.current == handle) return FALSE;  // a cursor in use cannot go
  doomed = std::move(it->second);
  cursors.objects.erase(it);
  if (doomed->shown) SDL_FreeCursor(doomed->shown);
  return TRUE;
}
}  // namespace

BOOL DestroyCursor(HCURSOR cursor) { return Destroy(cursor); }
BOOL DestroyIcon(HICON icon) { return Destroy(icon); }

BOOL GetIconInfo(HICON handle, PICONINFO info) {
  std::lock_guard<std::mutex> lock(TheCursors().mutex);
  Cursor* cursor = Find(handle);
  if (!cursor || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->fIcon = cursor->icon ? TRUE : FALSE;
  info->xHotspot = DWORD(cursor->hotX);
  info->yHotspot = DWORD(cursor->hotY);
  std::vector<uint32_t> mask = cursor->andMask;
  if (cursor->colour.empty()) {
    mask.insert(mask.end(), cursor->xorMask.begin(), cursor->xorMask.end());
    info->hbmMask = win32::detail::MakeBitmap(cursor->width, cursor->height * 2, 1, std::move(mask));
    info->hbmColor = nullptr;
  } else {
    info->hbmMask = win32::detail::MakeBitmap(cursor->width, cursor->height, 1, std::move(mask));
    info->hbmColor = win32::detail::MakeBitmap(cursor->width, cursor->height, 32, cursor->colour);
  }
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> lock(TheCursors().mutex);
  Cursors& cursors = TheCursors();
  const HCURSOR previous = cursors.current;
  cursors.current = Find(cursor) ? cursor : nullptr;
  ApplyCursor();
  return previous;
}

int ShowCursor(BOOL show) {
  std::lock_guard<std::mutex> lock(TheCursors().mutex);
  Cursors& cursors = TheCursors();
  cursors.displayCount += show ? 1 : -1;
  ApplyCursor();
  return cursors.displayCount;
}

// ---- The pointer's position and the program's own placements of it ----------------------------------------------

namespace {
struct Placements {
  std::mutex mutex;
  unsigned count = 0;
  POINT last{0, 0};
};

Placements& ThePlacements() {
  static Placements placements;
  return placements;
}

void NotePlacement(int x, int y) {
  POINT at{x, y};
  // Where the server put it: a place off the screen ends at its edge.
  GetCursorPos(&at);
  std::lock_guard<std::mutex> lock(ThePlacements().mutex);
  ++ThePlacements().count;
  ThePlacements().last = at;
}
}  // namespace

BOOL GetCursorPos(LPPOINT point) {
  if (!point || !SDL_WasInit(SDL_INIT_VIDEO)) return FALSE;
  int x = 0, y = 0;
  // SDL2 keeps its global mouse state from its own events and can miss a
  // move made through another client (a person's, XTest's): the server knows.
  if (!win32::detail::PointerOnScreen(&x, &y)) SDL_GetGlobalMouseState(&x, &y);
  point->x = x;
  point->y = y;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_WarpMouseGlobal(x, y) != 0) return FALSE;
  NotePlacement(x, y);
  return TRUE;
}

unsigned win32::CursorPlacements(POINT* last) {
  std::lock_guard<std::mutex> lock(ThePlacements().mutex);
  if (last) *last = ThePlacements().last;
  return ThePlacements().count;
}

void win32::NoteCursorPlacement() {
  POINT at{0, 0};
  if (GetCursorPos(&at)) NotePlacement(at.x, at.y);
}
