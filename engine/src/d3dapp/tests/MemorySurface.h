// A surface that keeps its texels in memory, for the texel and texture tests.
// Rows carry padding so that code ignoring the locked pitch shows; a surface
// can be told to refuse its locks.
#pragma once

#include <cstring>
#include <vector>

#include "d3d8.h"

namespace d3dapp_test {

class MemorySurface final : public IDirect3DSurface8 {
 public:
  static constexpr UINT kRowPadding = 8;

  MemorySurface(UINT width, UINT height, D3DFORMAT format, UINT bytesPerTexel)
      : m_Width(width), m_Height(height), m_Format(format), m_Pitch(width * bytesPerTexel + kRowPadding),
        m_Bytes(size_t(m_Pitch) * height, 0) {}

  bool refuseLock = false;
  int locks = 0, unlocks = 0;

  BYTE* Row(UINT y) { return m_Bytes.data() + size_t(y) * m_Pitch; }
  template <class Word>
  Word At(UINT x, UINT y) {
    Word w;
    std::memcpy(&w, Row(y) + x * sizeof(Word), sizeof(Word));
    return w;
  }
  template <class Word>
  void Set(UINT x, UINT y, Word w) {
    std::memcpy(Row(y) + x * sizeof(Word), &w, sizeof(Word));
  }
  ULONG References() const { return m_References; }
  // Every texel (and the padding) to one byte value.
  void Fill(BYTE value) { std::fill(m_Bytes.begin(), m_Bytes.end(), value); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_References; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_References; }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice8**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override {
    *desc = D3DSURFACE_DESC{};
    desc->Format = m_Format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Pool = D3DPOOL_MANAGED;
    desc->Size = UINT(m_Bytes.size());
    desc->Width = m_Width;
    desc->Height = m_Height;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT*, DWORD) override {
    if (refuseLock) return D3DERR_INVALIDCALL;
    ++locks;
    locked->Pitch = INT(m_Pitch);
    locked->pBits = m_Bytes.data();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRect() override {
    ++unlocks;
    return D3D_OK;
  }

 private:
  UINT m_Width, m_Height;
  D3DFORMAT m_Format;
  UINT m_Pitch;
  std::vector<BYTE> m_Bytes;
  ULONG m_References = 1;
};

}  // namespace d3dapp_test
