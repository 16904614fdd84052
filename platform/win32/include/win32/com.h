// The COM base the platform interfaces derive from: IUnknown with reference
// counting and interface queries, the method-declaring macros and GUID
// definitions.
// Does not: marshal, register classes, create objects by CLSID, or provide
// apartments; CoInitialize-style calls are not offered.
#pragma once

#include "win32/base.h"
#include "win32/errors.h"

#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base

// DEFINE_GUID declares and defines a GUID constant: inline variables keep one
// definition per program whatever the number of including files.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

DECLARE_INTERFACE(IUnknown) {
  STDMETHOD(QueryInterface)(REFIID riid, void** object) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;

 protected:
  // Objects end through Release, never through delete of the interface.
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;
