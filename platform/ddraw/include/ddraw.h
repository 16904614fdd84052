// DirectDraw 7, as far as the programs ask it about the graphics card: the
// DirectDraw object and its total video memory. The memory is what Mesa's
// renderer reports for the X display (GLX_MESA_query_renderer); where no
// display or no such report answers, the query fails and callers count 0.
// It is asked once per process, in a child process of its own: an X server
// that ends meanwhile, or a driver that fails, costs the answer, never the
// program, and the program loads no GL driver for it.
// Does not: create surfaces or overlays, set cooperative levels or display
//   modes, enumerate drivers, or tell the free memory apart from the total
//   (both are the total). Those calls are not declared.
#pragma once

#include "windows.h"

#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_NODIRECTDRAWHW MAKE_HRESULT(1, 0x876, 567)

#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_LOCALVIDMEM 0x10000000u
#define DDSCAPS_TEXTURE 0x00001000u

typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
} DDSCAPS2, *LPDDSCAPS2;

DEFINE_GUID(IID_IDirectDraw7, 0x15e65ec0, 0x3b9c, 0x11d2, 0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b);

DECLARE_INTERFACE_(IDirectDraw7, IUnknown) {
  // total and free may each be null. A card with 4 GB or more reports
  // 0xFFFFFFFF bytes, the most a DWORD holds.
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) PURE;
};
typedef IDirectDraw7* LPDIRECTDRAW7;

// driver must be null (the display's own driver); iid IID_IDirectDraw7.
HRESULT WINAPI DirectDrawCreateEx(GUID* driver, LPVOID* directDraw, REFIID iid, IUnknown* outer);
