// D3DX 8 core: the D3DX result codes, D3DX_DEFAULT, ID3DXBuffer, error texts
// and the shader assembler.
//
// The assembler reads the text of vs.1.0, vs.1.1 and ps.1.0 to ps.1.4 shaders
// (comments with ";", "//" and "/* */"; mnemonics and register names in any
// letter case) into Direct3D 8 token streams, and checks them with the rules
// Direct3D's validation applies unless D3DXASM_SKIPVALIDATION is given. A
// fault fails the call with D3DXERR_INVALIDDATA and the errors buffer holds
// one line, "line N: what is wrong". D3DXASM_DEBUG puts a comment token
// naming the source line before each instruction. A vertex shader's def
// instructions stay in its tokens (the device loads them when the shader is
// set) and also come back in the constants buffer as a declaration fragment
// (D3DVSD_CONST tokens, no end token).
//
// Does not: offer fonts, sprites or render-to-surface; preprocess shader text
// (#define, #include are errors); assemble Direct3D 9 syntax (vs_1_1, dcl).
#pragma once

#include "d3d8.h"

// "Use the default": sizes from the file, full mip chains, default filters.
#define D3DX_DEFAULT ((UINT)-1)

#ifndef MAKE_DDHRESULT
#define _FACDD 0x876
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#endif

enum _D3DXERR {
  D3DXERR_CANNOTMODIFYINDEXBUFFER = MAKE_DDHRESULT(2900),
  D3DXERR_INVALIDMESH = MAKE_DDHRESULT(2901),
  D3DXERR_CANNOTATTRSORT = MAKE_DDHRESULT(2902),
  D3DXERR_SKINNINGNOTSUPPORTED = MAKE_DDHRESULT(2903),
  D3DXERR_TOOMANYINFLUENCES = MAKE_DDHRESULT(2904),
  D3DXERR_INVALIDDATA = MAKE_DDHRESULT(2905),
  D3DXERR_LOADEDMESHASNODATA = MAKE_DDHRESULT(2906),
};

DEFINE_GUID(IID_ID3DXBuffer, 0x932e6a7e, 0xc68e, 0x45dd, 0xa7, 0xbf, 0x53, 0xd1, 0x9c, 0x86, 0xdb, 0x1f);

// A reference-counted block of bytes (assembled shaders, error texts, remap tables).
DECLARE_INTERFACE_(ID3DXBuffer, IUnknown) {
  STDMETHOD_(LPVOID, GetBufferPointer)(THIS) PURE;
  STDMETHOD_(DWORD, GetBufferSize)(THIS) PURE;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// A zero-filled buffer of that many bytes, with one reference.
HRESULT WINAPI D3DXCreateBuffer(DWORD numBytes, LPD3DXBUFFER* buffer);

// The name of a result code ("D3DERR_INVALIDCALL", "D3DXERR_INVALIDDATA", ...),
// cut to fit the buffer and always terminated. Unknown codes read "Unknown
// error 0x........".
HRESULT WINAPI D3DXGetErrorStringA(HRESULT hr, LPSTR buffer, UINT bufferLength);
#define D3DXGetErrorString D3DXGetErrorStringA

#define D3DXASM_DEBUG 0x0001u
#define D3DXASM_SKIPVALIDATION 0x0002u

// Assembles shader text of `srcDataLen` bytes. `constants` and
// `compilationErrors` may be null.
HRESULT WINAPI D3DXAssembleShader(LPCVOID srcData, UINT srcDataLen, DWORD flags, LPD3DXBUFFER* constants,
                                  LPD3DXBUFFER* compiledShader, LPD3DXBUFFER* compilationErrors);
// The same for the text of a file.
HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR srcFile, DWORD flags, LPD3DXBUFFER* constants,
                                           LPD3DXBUFFER* compiledShader, LPD3DXBUFFER* compilationErrors);
// The same for the text of an RT_RCDATA resource of the program.
HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE srcModule, LPCSTR srcResource, DWORD flags,
                                               LPD3DXBUFFER* constants, LPD3DXBUFFER* compiledShader,
                                               LPD3DXBUFFER* compilationErrors);
#define D3DXAssembleShaderFromFile D3DXAssembleShaderFromFileA
#define D3DXAssembleShaderFromResource D3DXAssembleShaderFromResourceA
