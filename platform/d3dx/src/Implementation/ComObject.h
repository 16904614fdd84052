// Reference counting and interface queries shared by the D3DX objects.
#pragma once

#include <atomic>

#include "d3d8.h"

namespace quillomer::d3dx {

// `Interface` with AddRef/Release (deleting at zero) and a QueryInterface that
// answers IUnknown and the IIDs that Implements accepts.
template <typename Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || Implements(riid)) {
      AddRef();
      *object = static_cast<Interface*>(this);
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

 protected:
  virtual ~ComObject() = default;
  virtual bool Implements(REFIID riid) const = 0;

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace quillomer::d3dx
