#include "Implementation/Buffer.h"

#include <atomic>
#include <new>
#include <vector>

namespace {

class Buffer final : public ID3DXBuffer {
 public:
  explicit Buffer(DWORD size) : bytes_(size, 0) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXBuffer) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return DWORD(bytes_.size()); }

 private:
  ~Buffer() = default;
  std::atomic<ULONG> references_{1};
  std::vector<unsigned char> bytes_;
};

}  // namespace

HRESULT WINAPI D3DXCreateBuffer(DWORD numBytes, LPD3DXBUFFER* buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = new (std::nothrow) Buffer(numBytes);
  return *buffer ? D3D_OK : E_OUTOFMEMORY;
}

namespace quillomer::d3dx {
HRESULT MakeBuffer(const void* data, size_t size, ID3DXBuffer** buffer) {
  HRESULT hr = D3DXCreateBuffer(DWORD(size), buffer);
  if (SUCCEEDED(hr) && size) memcpy((*buffer)->GetBufferPointer(), data, size);
  return hr;
}
}  // namespace quillomer::d3dx
