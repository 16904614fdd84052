// The mouse cursor and icons: the standard arrow, cursors made from AND and
// XOR masks, icons from the program's icon resources (.ico files with 32-bit
// images), showing and hiding the cursor over the process's windows (SDL2),
// its position, and the bitmaps behind a cursor (GetIconInfo).
// Does not: animate cursors, load cursor files or resources (only the
//   standard cursors by IDC_ name, of which the arrow has its own picture;
//   the others look like SDL2's system cursors), or read PNG-compressed icon
//   images.
#pragma once

#include "win32/base.h"
#include "win32/resource.h"

#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_HAND MAKEINTRESOURCE(32649)
#define IDI_APPLICATION MAKEINTRESOURCE(32512)

typedef struct _ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

// A standard cursor (instance null) by its IDC_ number.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// An icon resource of the program (RT_GROUP_ICON holding an .ico file).
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
#define LoadCursor LoadCursorA
#define LoadIcon LoadIconA
// Monochrome cursor from two 1-bit planes (rows padded to 16 bits).
HCURSOR CreateCursor(HINSTANCE instance, int hotX, int hotY, int width, int height, const void* andPlane,
                     const void* xorPlane);
BOOL DestroyCursor(HCURSOR cursor);
BOOL DestroyIcon(HICON icon);
// New bitmaps the caller deletes: the mask (for a monochrome cursor the AND
// mask above the XOR mask, twice the height) and, for a colour image, the
// colour bitmap.
BOOL GetIconInfo(HICON icon, PICONINFO info);
// The cursor over the process's windows; null hides it. Returns the previous.
HCURSOR SetCursor(HCURSOR cursor);
// Display counter: the cursor shows while it is 0 or more.
int ShowCursor(BOOL show);
// The pointer's place on the screen.
BOOL GetCursorPos(LPPOINT point);
// Moves the pointer on the screen; the move counts as the program's own
// (win32::CursorPlacements).
BOOL SetCursorPos(int x, int y);

namespace win32 {
// The pointer moves the program made itself: as on Windows, each reaches the
// window as a mouse move like a person's. How many placements there were
// (SetCursorPos, NoteCursorPlacement) and where the pointer stood after the
// last one (when last is given).
unsigned CursorPlacements(POINT* last);
// For a layer that moves the pointer by other means (a device's cursor): the
// pointer stands where the program put it.
void NoteCursorPlacement();
}  // namespace win32
