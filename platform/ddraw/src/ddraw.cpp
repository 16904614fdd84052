#include "ddraw.h"

#include <atomic>
#include <cstdint>

#include "Implementation/video_memory.h"
#include "platform_log.h"

namespace {
class DirectDraw final : public IDirectDraw7 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDirectDraw7) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_References; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_References;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override {
    if (!caps) return DDERR_INVALIDPARAMS;
    uint64_t bytes = 0;
    if (caps->dwCaps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_TEXTURE)) {
      bytes = ddraw::VideoMemoryBytes();
      if (bytes == 0) return DDERR_NODIRECTDRAWHW;
    }
    const DWORD clamped = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(bytes);
    if (total) *total = clamped;
    if (free) *free = clamped;
    return DD_OK;
  }

 private:
  ~DirectDraw() = default;
  std::atomic<ULONG> m_References{1};
};
}  // namespace

HRESULT WINAPI DirectDrawCreateEx(GUID* driver, LPVOID* directDraw, REFIID iid, IUnknown* outer) {
  if (!directDraw) return DDERR_INVALIDPARAMS;
  *directDraw = nullptr;
  if (outer) return E_NOINTERFACE;  // no aggregation, as on Windows
  if (driver) {
    platform::LogOnce("ddraw-driver", "DirectDrawCreateEx: only the display's own driver exists here\n");
    return DDERR_INVALIDPARAMS;
  }
  if (iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;
  *directDraw = static_cast<IDirectDraw7*>(new DirectDraw);
  return DD_OK;
}
