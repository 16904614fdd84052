#include "Implementation/Buffer.h"
#include "Implementation/ComObject.h"

#include <new>
#include <vector>

namespace {

class Buffer final : public quillomer::d3dx::ComObject<ID3DXBuffer> {
 public:
  explicit Buffer(DWORD size) : bytes_(size, 0) {}

  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return DWORD(bytes_.size()); }

 private:
  bool Implements(REFIID riid) const override { return riid == IID_ID3DXBuffer; }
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
