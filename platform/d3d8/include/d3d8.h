// Direct3D 8 over OpenGL: the Direct3D object, devices and resources with the
// interfaces, methods and result codes of the Direct3D 8 API.
//
// Does:
//   [x] adapters from SDL2's displays with their modes, identifiers and
//       monitors; capabilities from a capability profile (the default one
//       describes what the layer implements; QUILLOMER_D3D_CAPS names a
//       weaker card's profile, see DescribeCapabilityProfiles in
//       d3d8_platform.h)
//   [x] windowed and full-screen devices on the SDL2 window behind an HWND,
//       with an OpenGL context (a full-screen window covers its display also
//       where no window manager places it); Reset, lost and not-reset devices
//       (a device for a window that another program destroys before the
//       device's context takes it, its owner or any other, fails with
//       D3DERR_DEVICELOST; one whose hidden helper windows another program
//       destroys at their birth draws and presents on its window alone);
//       another program's window may be on any screen of the X display
//   [x] swap chains of up to three back buffers: presents of the flip and
//       discard swap effects exchange images, the copy effects copy
//   [x] vertex and index buffers, textures, cube textures, image, render-target
//       and depth-stencil surfaces, locks, CopyRects, front and back buffers
//   [x] the fixed-function pipeline (transforms, lights, material, fog,
//       texture stages, texture-coordinate generation and transforms, alpha
//       test, blending, stencil) as generated GLSL
//   [x] gamma ramps, the device cursor, ValidateDevice from the current state
//   [x] vertex shaders 1.0 and 1.1 (declarations with streams, registers and
//       constants) and pixel shaders 1.0 to 1.4, read and checked with their
//       version's rules (d3d8_shader_code.h) and translated to GLSL; they share
//       the program cache with the fixed-function pipeline
// Does not:
//   [ ] volume textures, palettes (P8, A8P8), YUV formats, multisampling,
//       patches, N-patches, vertex blending and tweening, point sprites,
//       user clip planes, additional swap chains, W-buffering, software
//       devices (REF and SW device types), state blocks (Begin/End/Apply/
//       Capture/Create/DeleteStateBlock; no caller needs them): each is
//       refused with a defined error (D3DERR_NOTAVAILABLE or
//       D3DERR_INVALIDCALL) and logged once
//   [ ] provide a Windows binary interface (no calling conventions, no COM
//       registration); interfaces are C++ classes
#pragma once

#include "windows.h"
#include "d3d8types.h"
#include "d3d8caps.h"

// Direct3D 8.1's version; Direct3DCreate8 also takes 8.0's (120).
#define D3D_SDK_VERSION 220

#define D3DAPI WINAPI

// These values are part of the published interface. A caller that passes its own copy of an
// identifier to QueryInterface or GetContainer matches only when all sixteen bytes agree, so none
// of them may be changed or regenerated.
DEFINE_GUID(IID_IDirect3D8, 0x1dd9e8da, 0x1c77, 0x4d40, 0xb0, 0xcf, 0x98, 0xfe, 0xfd, 0xff, 0x95, 0x12);
DEFINE_GUID(IID_IDirect3DDevice8, 0x7385e5df, 0x8fe8, 0x41d5, 0x86, 0xb6, 0xd7, 0xb4, 0x85, 0x47, 0xb6, 0xcf);
DEFINE_GUID(IID_IDirect3DResource8, 0x1b36bb7b, 0x09b7, 0x410a, 0xb4, 0x45, 0x7d, 0x14, 0x30, 0xd7, 0xb3, 0x3f);
DEFINE_GUID(IID_IDirect3DBaseTexture8, 0xb4211cfa, 0x51b9, 0x4a9f, 0xab, 0x78, 0xdb, 0x99, 0xb2, 0xbb, 0x67, 0x8e);
DEFINE_GUID(IID_IDirect3DTexture8, 0xe4cdd575, 0x2866, 0x4f01, 0xb1, 0x2e, 0x7e, 0xec, 0xe1, 0xec, 0x93, 0x58);
DEFINE_GUID(IID_IDirect3DCubeTexture8, 0x3ee5b968, 0x2aca, 0x4c34, 0x8b, 0xb5, 0x7e, 0x0c, 0x3d, 0x19, 0xb7, 0x50);
DEFINE_GUID(IID_IDirect3DVolumeTexture8, 0x4b8aaafa, 0x140f, 0x42ba, 0x91, 0x31, 0x59, 0x7e, 0xaf, 0xaa, 0x2e, 0xad);
DEFINE_GUID(IID_IDirect3DVertexBuffer8, 0x8aeeeac7, 0x05f9, 0x44d4, 0xb5, 0x91, 0x00, 0x0b, 0x0d, 0xf1, 0xcb, 0x95);
DEFINE_GUID(IID_IDirect3DIndexBuffer8, 0x0e689c9a, 0x053d, 0x44a0, 0x9d, 0x92, 0xdb, 0x0e, 0x3d, 0x75, 0x0f, 0x86);
DEFINE_GUID(IID_IDirect3DSurface8, 0xb96eebca, 0xb326, 0x4ea5, 0x88, 0x2f, 0x2f, 0xf5, 0xba, 0xe0, 0x21, 0xdd);
DEFINE_GUID(IID_IDirect3DVolume8, 0xbd7349f5, 0x14f1, 0x42e4, 0x9c, 0x79, 0x97, 0x23, 0x80, 0xdb, 0x40, 0xc0);
DEFINE_GUID(IID_IDirect3DSwapChain8, 0x928c088b, 0x76b9, 0x4c6b, 0xa5, 0x36, 0xa5, 0x90, 0x85, 0x38, 0x76, 0xcd);

// The interfaces name one another in a cycle: CreateDevice hands out an IDirect3DDevice8, whose
// GetDirect3D hands back an IDirect3D8. The declarations below use them only through pointers, for
// which an incomplete type is enough.
struct IDirect3D8;
struct IDirect3DDevice8;
struct IDirect3DResource8;
struct IDirect3DBaseTexture8;
struct IDirect3DTexture8;
struct IDirect3DVolumeTexture8;
struct IDirect3DCubeTexture8;
struct IDirect3DVertexBuffer8;
struct IDirect3DIndexBuffer8;
struct IDirect3DSurface8;
struct IDirect3DVolume8;
struct IDirect3DSwapChain8;

// Each name carries its own star, so both spellings are pointers. Adding const to such a typedef
// makes the pointer constant, not the object it points to.
typedef IDirect3D8 *LPDIRECT3D8, *PDIRECT3D8;
typedef IDirect3DDevice8 *LPDIRECT3DDEVICE8, *PDIRECT3DDEVICE8;
typedef IDirect3DResource8 *LPDIRECT3DRESOURCE8, *PDIRECT3DRESOURCE8;
typedef IDirect3DBaseTexture8 *LPDIRECT3DBASETEXTURE8, *PDIRECT3DBASETEXTURE8;
typedef IDirect3DTexture8 *LPDIRECT3DTEXTURE8, *PDIRECT3DTEXTURE8;
typedef IDirect3DVolumeTexture8 *LPDIRECT3DVOLUMETEXTURE8, *PDIRECT3DVOLUMETEXTURE8;
typedef IDirect3DCubeTexture8 *LPDIRECT3DCUBETEXTURE8, *PDIRECT3DCUBETEXTURE8;
typedef IDirect3DVertexBuffer8 *LPDIRECT3DVERTEXBUFFER8, *PDIRECT3DVERTEXBUFFER8;
typedef IDirect3DIndexBuffer8 *LPDIRECT3DINDEXBUFFER8, *PDIRECT3DINDEXBUFFER8;
typedef IDirect3DSurface8 *LPDIRECT3DSURFACE8, *PDIRECT3DSURFACE8;
typedef IDirect3DVolume8 *LPDIRECT3DVOLUME8, *PDIRECT3DVOLUME8;
typedef IDirect3DSwapChain8 *LPDIRECT3DSWAPCHAIN8, *PDIRECT3DSWAPCHAIN8;

// ---- Result codes --------------------------------------------------------------------------------------------------

#define _FACD3D 0x876
// Severity 1 sets the top bit, the facility goes into the bits from 16 up and the code into the
// low 16 bits. For D3DERR_INVALIDCALL, 2156 is 0x86C and the result is 0x8876086C. The set top bit
// is what makes FAILED() true, and a code must stay below 65536 or it would spill into the
// facility.
#define MAKE_D3DHRESULT(code) MAKE_HRESULT(1, _FACD3D, code)

#define D3D_OK S_OK
// The codes from here on have gaps (2080, 2083 to 2085, 2088 to 2149), so they cannot be replaced
// by a running enumeration. Callers compare against the exact values. Those up to 2086 tell a
// caller of ValidateDevice which part of the texture-stage or render state cannot be drawn.
#define D3DERR_WRONGTEXTUREFORMAT MAKE_D3DHRESULT(2072)
#define D3DERR_UNSUPPORTEDCOLOROPERATION MAKE_D3DHRESULT(2073)
#define D3DERR_UNSUPPORTEDCOLORARG MAKE_D3DHRESULT(2074)
#define D3DERR_UNSUPPORTEDALPHAOPERATION MAKE_D3DHRESULT(2075)
#define D3DERR_UNSUPPORTEDALPHAARG MAKE_D3DHRESULT(2076)
#define D3DERR_TOOMANYOPERATIONS MAKE_D3DHRESULT(2077)
#define D3DERR_CONFLICTINGTEXTUREFILTER MAKE_D3DHRESULT(2078)
#define D3DERR_UNSUPPORTEDFACTORVALUE MAKE_D3DHRESULT(2079)
#define D3DERR_CONFLICTINGRENDERSTATE MAKE_D3DHRESULT(2081)
#define D3DERR_UNSUPPORTEDTEXTUREFILTER MAKE_D3DHRESULT(2082)
#define D3DERR_CONFLICTINGTEXTUREPALETTE MAKE_D3DHRESULT(2086)
#define D3DERR_DRIVERINTERNALERROR MAKE_D3DHRESULT(2087)
#define D3DERR_NOTFOUND MAKE_D3DHRESULT(2150)
#define D3DERR_MOREDATA MAKE_D3DHRESULT(2151)
// This and the next code are both failures, but they ask for different reactions: on
// D3DERR_DEVICELOST the caller waits and polls TestCooperativeLevel again, on
// D3DERR_DEVICENOTRESET it calls Reset. A bare FAILED() test cannot tell them apart.
#define D3DERR_DEVICELOST MAKE_D3DHRESULT(2152)
#define D3DERR_DEVICENOTRESET MAKE_D3DHRESULT(2153)
#define D3DERR_NOTAVAILABLE MAKE_D3DHRESULT(2154)
// The code 380 lies outside the range of its neighbours and gives 0x8876017C, the same value as
// DirectDraw's out-of-video-memory error.
#define D3DERR_OUTOFVIDEOMEMORY MAKE_D3DHRESULT(380)
#define D3DERR_INVALIDDEVICE MAKE_D3DHRESULT(2155)
#define D3DERR_INVALIDCALL MAKE_D3DHRESULT(2156)
#define D3DERR_DRIVERINVALIDCALL MAKE_D3DHRESULT(2157)

// ---- Flags of the Direct3D object ----------------------------------------------------------------------------------

#define D3DADAPTER_DEFAULT 0
#define D3DENUM_NO_WHQL_LEVEL 0x00000002u

// The creation flags are single bits, combined with OR in the behaviorFlags of CreateDevice.
#define D3DCREATE_FPU_PRESERVE 0x00000002u
#define D3DCREATE_MULTITHREADED 0x00000004u
// In Direct3D 8 a pure device goes with hardware vertex processing and gives up most Get calls for
// state, so a program that asks for it has to remember its own state.
#define D3DCREATE_PUREDEVICE 0x00000010u
// Direct3D 8 expects exactly one of this and the next two flags. A pure hardware device, for
// example, is 0x40 | 0x10 = 0x50.
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020u
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040u
#define D3DCREATE_MIXED_VERTEXPROCESSING 0x00000080u

// A flag for SetPrivateData: the data is then an IUnknown pointer to be reference-counted, not a
// block of bytes to copy, and the size is that of the pointer.
#define D3DSPD_IUNKNOWN 0x00000001u

#define D3DCURRENT_DISPLAY_MODE 0x00EFFFFFu

// ---- Interfaces ----------------------------------------------------------------------------------------------------

DECLARE_INTERFACE_(IDirect3D8, IUnknown) {
  // STDMETHOD returns an HRESULT, while STDMETHOD_ names another return type, so those methods
  // have no result code to report a failure with. PURE makes each method pure virtual: an
  // implementing class stays abstract until it overrides them all with exactly these signatures.
  STDMETHOD(RegisterSoftwareDevice)(void* initializeFunction) PURE;
  STDMETHOD_(UINT, GetAdapterCount)(THIS) PURE;
  STDMETHOD(GetAdapterIdentifier)(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* identifier) PURE;
  // Gives the bound for EnumAdapterModes, whose mode index runs from 0 to this count minus one.
  STDMETHOD_(UINT, GetAdapterModeCount)(UINT adapter) PURE;
  STDMETHOD(EnumAdapterModes)(UINT adapter, UINT mode, D3DDISPLAYMODE* displayMode) PURE;
  STDMETHOD(GetAdapterDisplayMode)(UINT adapter, D3DDISPLAYMODE* displayMode) PURE;
  // Asks about the display and back-buffer formats as a pair, because a back buffer may carry
  // alpha that the display format lacks.
  STDMETHOD(CheckDeviceType)(UINT adapter, D3DDEVTYPE checkType, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                             BOOL windowed) PURE;
  // The answer depends on the whole combination: a format usable for a plain texture may be
  // refused with render-target usage or for another resource type.
  STDMETHOD(CheckDeviceFormat)(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                               D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) PURE;
  STDMETHOD(CheckDeviceMultiSampleType)(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat, BOOL windowed,
                                        D3DMULTISAMPLE_TYPE multiSampleType) PURE;
  // Accepting each format alone through CheckDeviceFormat does not show that they work together,
  // so a depth format is checked here against the render target it will be used with.
  STDMETHOD(CheckDepthStencilMatch)(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                    D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) PURE;
  STDMETHOD(GetDeviceCaps)(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS8* caps) PURE;
  STDMETHOD_(HMONITOR, GetAdapterMonitor)(UINT adapter) PURE;
  // The presentation parameters are not const, because Direct3D 8 may write back what it settled
  // on, such as the back-buffer count. Callers must pass a writable structure and read it again
  // afterwards. The device comes back with a reference that the caller owns.
  STDMETHOD(CreateDevice)(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                          D3DPRESENT_PARAMETERS* presentationParameters, IDirect3DDevice8** returnedDevice) PURE;
};

DECLARE_INTERFACE_(IDirect3DDevice8, IUnknown) {
  STDMETHOD(TestCooperativeLevel)(THIS) PURE;
  STDMETHOD_(UINT, GetAvailableTextureMem)(THIS) PURE;
  STDMETHOD(ResourceManagerDiscardBytes)(DWORD bytes) PURE;
  // By the COM rule, methods that hand out an interface through a double pointer add a reference,
  // so the caller must release it. The same goes for GetBackBuffer, GetRenderTarget,
  // GetDepthStencilSurface, GetTexture, GetStreamSource and GetIndices; a forgotten release keeps
  // the object alive.
  STDMETHOD(GetDirect3D)(IDirect3D8** d3d) PURE;
  STDMETHOD(GetDeviceCaps)(D3DCAPS8* caps) PURE;
  STDMETHOD(GetDisplayMode)(D3DDISPLAYMODE* mode) PURE;
  STDMETHOD(GetCreationParameters)(D3DDEVICE_CREATION_PARAMETERS* parameters) PURE;
  STDMETHOD(SetCursorProperties)(UINT xHotSpot, UINT yHotSpot, IDirect3DSurface8* cursorBitmap) PURE;
  STDMETHOD_(void, SetCursorPosition)(int x, int y, DWORD flags) PURE;
  // Returns whether the cursor was shown before the call, not whether the call succeeded.
  STDMETHOD_(BOOL, ShowCursor)(BOOL show) PURE;
  STDMETHOD(CreateAdditionalSwapChain)(D3DPRESENT_PARAMETERS* presentationParameters,
                                       IDirect3DSwapChain8** swapChain) PURE;
  // Direct3D 8 requires the program to release its default-pool resources first, including render
  // targets and depth surfaces it still holds, or the call fails. After a successful reset the
  // device state is back at its defaults and has to be set again.
  STDMETHOD(Reset)(D3DPRESENT_PARAMETERS* presentationParameters) PURE;
  // Null rectangles mean the whole source and the whole client area, and a null window means the
  // device's own. Direct3D 8 allows source and destination rectangles only with the copy swap
  // effects.
  STDMETHOD(Present)(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                     const RGNDATA* dirtyRegion) PURE;
  STDMETHOD(GetBackBuffer)(UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) PURE;
  STDMETHOD(GetRasterStatus)(D3DRASTER_STATUS* rasterStatus) PURE;
  STDMETHOD_(void, SetGammaRamp)(DWORD flags, const D3DGAMMARAMP* ramp) PURE;
  STDMETHOD_(void, GetGammaRamp)(D3DGAMMARAMP* ramp) PURE;
  // A level count of 0 asks for the full mipmap chain down to 1x1. A 256x64 texture then gets 9
  // levels, as the longer side halves from 256 to 1 while the shorter one stops at 1.
  STDMETHOD(CreateTexture)(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                           IDirect3DTexture8** texture) PURE;
  STDMETHOD(CreateVolumeTexture)(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool, IDirect3DVolumeTexture8** volumeTexture) PURE;
  STDMETHOD(CreateCubeTexture)(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DCubeTexture8** cubeTexture) PURE;
  // The length is in bytes, not vertices: 100 vertices of 32 bytes need 3200. An fvf of 0 suits a
  // buffer whose layout is given by a vertex shader declaration.
  STDMETHOD(CreateVertexBuffer)(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                IDirect3DVertexBuffer8** vertexBuffer) PURE;
  // The length is again in bytes, so 300 indices need 600 bytes with D3DFMT_INDEX16 and 1200 with
  // D3DFMT_INDEX32.
  STDMETHOD(CreateIndexBuffer)(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DIndexBuffer8** indexBuffer) PURE;
  STDMETHOD(CreateRenderTarget)(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                BOOL lockable, IDirect3DSurface8** surface) PURE;
  // Unlike CreateRenderTarget this has no lockable argument; for depth surfaces Direct3D 8
  // expresses that through the format, as in D3DFMT_D16_LOCKABLE.
  STDMETHOD(CreateDepthStencilSurface)(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       IDirect3DSurface8** surface) PURE;
  STDMETHOD(CreateImageSurface)(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface) PURE;
  // Null rectangles copy the whole surface, and null points put each rectangle at its source
  // position. Otherwise both arrays need rectCount entries. The points carry no size because
  // Direct3D 8 neither stretches nor converts formats here.
  STDMETHOD(CopyRects)(IDirect3DSurface8* sourceSurface, const RECT* sourceRects, UINT rectCount,
                       IDirect3DSurface8* destinationSurface, const POINT* destPoints) PURE;
  // Direct3D 8 copies from a system-memory texture to a default-pool one and may limit the copy to
  // the source's dirty regions, which locks and AddDirtyRect record.
  STDMETHOD(UpdateTexture)(IDirect3DBaseTexture8* sourceTexture, IDirect3DBaseTexture8* destinationTexture) PURE;
  STDMETHOD(GetFrontBuffer)(IDirect3DSurface8* destSurface) PURE;
  // The two nulls differ: a null render target keeps the current colour surface, while a null
  // depth surface detaches the current one. To change only the colour target, pass the present
  // depth surface again. Direct3D 8 also resets the viewport to the full target, so a custom
  // viewport must be set afterwards.
  STDMETHOD(SetRenderTarget)(IDirect3DSurface8* renderTarget, IDirect3DSurface8* newZStencil) PURE;
  STDMETHOD(GetRenderTarget)(IDirect3DSurface8** renderTarget) PURE;
  STDMETHOD(GetDepthStencilSurface)(IDirect3DSurface8** zStencilSurface) PURE;
  STDMETHOD(BeginScene)(THIS) PURE;
  STDMETHOD(EndScene)(THIS) PURE;
  // A count of 0 with null rectangles clears the whole viewport, not necessarily the whole target.
  // The flags choose which of colour, depth and stencil are written; the values for the others are
  // ignored.
  STDMETHOD(Clear)(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) PURE;
  STDMETHOD(SetTransform)(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) PURE;
  STDMETHOD(GetTransform)(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) PURE;
  // The given matrix is multiplied on the left of the current one. With Direct3D's row vectors it
  // therefore acts on a vertex before the transform already set.
  STDMETHOD(MultiplyTransform)(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) PURE;
  STDMETHOD(SetViewport)(const D3DVIEWPORT8* viewport) PURE;
  STDMETHOD(GetViewport)(D3DVIEWPORT8* viewport) PURE;
  STDMETHOD(SetMaterial)(const D3DMATERIAL8* material) PURE;
  STDMETHOD(GetMaterial)(D3DMATERIAL8* material) PURE;
  // Stores the light's properties without switching it on; LightEnable does that separately. The
  // index is a name for the light and is not bounded by the number of lights that may be active at
  // once.
  STDMETHOD(SetLight)(DWORD index, const D3DLIGHT8* light) PURE;
  STDMETHOD(GetLight)(DWORD index, D3DLIGHT8* light) PURE;
  STDMETHOD(LightEnable)(DWORD index, BOOL enable) PURE;
  STDMETHOD(GetLightEnable)(DWORD index, BOOL* enable) PURE;
  STDMETHOD(SetClipPlane)(DWORD index, const float* plane) PURE;
  STDMETHOD(GetClipPlane)(DWORD index, float* plane) PURE;
  // Values travel as 32 raw bits. A float state, such as the fog start, needs its bit pattern
  // rather than a numeric conversion: 1.0f is passed as 0x3F800000, not as 1.
  STDMETHOD(SetRenderState)(D3DRENDERSTATETYPE state, DWORD value) PURE;
  STDMETHOD(GetRenderState)(D3DRENDERSTATETYPE state, DWORD* value) PURE;
  STDMETHOD(BeginStateBlock)(THIS) PURE;
  STDMETHOD(EndStateBlock)(DWORD* token) PURE;
  STDMETHOD(ApplyStateBlock)(DWORD token) PURE;
  STDMETHOD(CaptureStateBlock)(DWORD token) PURE;
  STDMETHOD(DeleteStateBlock)(DWORD token) PURE;
  STDMETHOD(CreateStateBlock)(D3DSTATEBLOCKTYPE type, DWORD* token) PURE;
  STDMETHOD(SetClipStatus)(const D3DCLIPSTATUS8* clipStatus) PURE;
  STDMETHOD(GetClipStatus)(D3DCLIPSTATUS8* clipStatus) PURE;
  STDMETHOD(GetTexture)(DWORD stage, IDirect3DBaseTexture8** texture) PURE;
  // A null texture unbinds the stage. In Direct3D 8 a bound texture is referenced by the device,
  // so it lives on after the program's own release until the stage is changed.
  STDMETHOD(SetTexture)(DWORD stage, IDirect3DBaseTexture8* texture) PURE;
  STDMETHOD(GetTextureStageState)(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) PURE;
  STDMETHOD(SetTextureStageState)(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) PURE;
  STDMETHOD(ValidateDevice)(DWORD* numPasses) PURE;
  STDMETHOD(GetInfo)(DWORD devInfoId, void* devInfoStruct, DWORD devInfoStructSize) PURE;
  STDMETHOD(SetPaletteEntries)(UINT paletteNumber, const PALETTEENTRY* entries) PURE;
  STDMETHOD(GetPaletteEntries)(UINT paletteNumber, PALETTEENTRY* entries) PURE;
  STDMETHOD(SetCurrentTexturePalette)(UINT paletteNumber) PURE;
  STDMETHOD(GetCurrentTexturePalette)(UINT* paletteNumber) PURE;
  // Counts primitives, not vertices: 10 triangles read 30 vertices as a list but 12 as a strip or
  // fan.
  STDMETHOD(DrawPrimitive)(D3DPRIMITIVETYPE primitiveType, UINT startVertex, UINT primitiveCount) PURE;
  // The base vertex from SetIndices is added to every index: with a base of 100, index 5 reads
  // vertex 105. minIndex and numVertices describe the range of indices used, before the base is
  // added.
  STDMETHOD(DrawIndexedPrimitive)(D3DPRIMITIVETYPE primitiveType, UINT minIndex, UINT numVertices, UINT startIndex,
                                  UINT primitiveCount) PURE;
  // Takes vertices straight from the caller's memory. In Direct3D 8 this leaves stream 0 without a
  // source, so SetStreamSource is needed again before the next buffered draw; the indexed variant
  // clears the index buffer likewise.
  STDMETHOD(DrawPrimitiveUP)(D3DPRIMITIVETYPE primitiveType, UINT primitiveCount, const void* vertexStreamZeroData,
                             UINT vertexStreamZeroStride) PURE;
  STDMETHOD(DrawIndexedPrimitiveUP)(D3DPRIMITIVETYPE primitiveType, UINT minVertexIndex, UINT numVertexIndices,
                                    UINT primitiveCount, const void* indexData, D3DFORMAT indexDataFormat,
                                    const void* vertexStreamZeroData, UINT vertexStreamZeroStride) PURE;
  STDMETHOD(ProcessVertices)(UINT srcStartIndex, UINT destIndex, UINT vertexCount,
                             IDirect3DVertexBuffer8* destBuffer, DWORD flags) PURE;
  // A null function keeps fixed-function processing but reads the vertices as the declaration lays
  // them out.
  STDMETHOD(CreateVertexShader)(const DWORD* declaration, const DWORD* function, DWORD* handle, DWORD usage) PURE;
  // Takes either a vertex format code or a handle from CreateVertexShader, so the two kinds of
  // number must remain distinguishable.
  STDMETHOD(SetVertexShader)(DWORD handle) PURE;
  STDMETHOD(GetVertexShader)(DWORD* handle) PURE;
  STDMETHOD(DeleteVertexShader)(DWORD handle) PURE;
  // The count is in registers of four floats: setting one 4x4 matrix means a count of 4 and reads
  // 64 bytes.
  STDMETHOD(SetVertexShaderConstant)(DWORD registerIndex, const void* constantData, DWORD constantCount) PURE;
  STDMETHOD(GetVertexShaderConstant)(DWORD registerIndex, void* constantData, DWORD constantCount) PURE;
  // Sizes are asked for in two steps: a call with null data stores the needed byte count, and a
  // second call fills a buffer of that size. A buffer that is too small gives D3DERR_MOREDATA. The
  // function getters work the same way.
  STDMETHOD(GetVertexShaderDeclaration)(DWORD handle, void* data, DWORD* sizeOfData) PURE;
  STDMETHOD(GetVertexShaderFunction)(DWORD handle, void* data, DWORD* sizeOfData) PURE;
  STDMETHOD(SetStreamSource)(UINT streamNumber, IDirect3DVertexBuffer8* streamData, UINT stride) PURE;
  STDMETHOD(GetStreamSource)(UINT streamNumber, IDirect3DVertexBuffer8** streamData, UINT* stride) PURE;
  // The base vertex is state set here, not an argument of the draw call, so drawing another mesh
  // from a shared vertex buffer means calling this again.
  STDMETHOD(SetIndices)(IDirect3DIndexBuffer8* indexData, UINT baseVertexIndex) PURE;
  STDMETHOD(GetIndices)(IDirect3DIndexBuffer8** indexData, UINT* baseVertexIndex) PURE;
  STDMETHOD(CreatePixelShader)(const DWORD* function, DWORD* handle) PURE;
  // A handle of 0 returns pixel processing to the fixed-function texture stages.
  STDMETHOD(SetPixelShader)(DWORD handle) PURE;
  STDMETHOD(GetPixelShader)(DWORD* handle) PURE;
  STDMETHOD(DeletePixelShader)(DWORD handle) PURE;
  STDMETHOD(SetPixelShaderConstant)(DWORD registerIndex, const void* constantData, DWORD constantCount) PURE;
  STDMETHOD(GetPixelShaderConstant)(DWORD registerIndex, void* constantData, DWORD constantCount) PURE;
  STDMETHOD(GetPixelShaderFunction)(DWORD handle, void* data, DWORD* sizeOfData) PURE;
  STDMETHOD(DrawRectPatch)(UINT handle, const float* numSegs, const D3DRECTPATCH_INFO* rectPatchInfo) PURE;
  STDMETHOD(DrawTriPatch)(UINT handle, const float* numSegs, const D3DTRIPATCH_INFO* triPatchInfo) PURE;
  STDMETHOD(DeletePatch)(UINT handle) PURE;
};

DECLARE_INTERFACE_(IDirect3DSwapChain8, IUnknown) {
  STDMETHOD(Present)(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                     const RGNDATA* dirtyRegion) PURE;
  STDMETHOD(GetBackBuffer)(UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** backBufferSurface) PURE;
};

DECLARE_INTERFACE_(IDirect3DResource8, IUnknown) {
  STDMETHOD(GetDevice)(IDirect3DDevice8** device) PURE;
  // Entries are keyed by GUID, and setting one again replaces it. Without D3DSPD_IUNKNOWN the
  // bytes are copied, so the caller's buffer need not outlive the call.
  STDMETHOD(SetPrivateData)(REFGUID refguid, const void* data, DWORD sizeOfData, DWORD flags) PURE;
  STDMETHOD(GetPrivateData)(REFGUID refguid, void* data, DWORD* sizeOfData) PURE;
  STDMETHOD(FreePrivateData)(REFGUID refguid) PURE;
  // Returns the previous priority, which lets a caller restore it later.
  STDMETHOD_(DWORD, SetPriority)(DWORD priorityNew) PURE;
  STDMETHOD_(DWORD, GetPriority)(THIS) PURE;
  STDMETHOD_(void, PreLoad)(THIS) PURE;
  // Tells a holder of a base pointer which derived interface it has, and so which cast is valid.
  STDMETHOD_(D3DRESOURCETYPE, GetType)(THIS) PURE;
};

DECLARE_INTERFACE_(IDirect3DBaseTexture8, IDirect3DResource8) {
  // Returns the earlier setting. Level 0 is the largest image, so a higher number leaves out more
  // of the detailed levels.
  STDMETHOD_(DWORD, SetLOD)(DWORD lodNew) PURE;
  STDMETHOD_(DWORD, GetLOD)(THIS) PURE;
  STDMETHOD_(DWORD, GetLevelCount)(THIS) PURE;
};

DECLARE_INTERFACE_(IDirect3DTexture8, IDirect3DBaseTexture8) {
  STDMETHOD(GetLevelDesc)(UINT level, D3DSURFACE_DESC* desc) PURE;
  STDMETHOD(GetSurfaceLevel)(UINT level, IDirect3DSurface8** surfaceLevel) PURE;
  // A null rectangle locks the whole level. Rows start Pitch bytes apart, which can be more than
  // width times pixel size, so row y must be found at pBits + y * Pitch. Each lock needs its
  // UnlockRect on the same level.
  STDMETHOD(LockRect)(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) PURE;
  STDMETHOD(UnlockRect)(UINT level) PURE;
  // Marks a region as changed for later updates; null marks the whole texture.
  STDMETHOD(AddDirtyRect)(const RECT* dirtyRect) PURE;
};

DECLARE_INTERFACE_(IDirect3DVolumeTexture8, IDirect3DBaseTexture8) {
  STDMETHOD(GetLevelDesc)(UINT level, D3DVOLUME_DESC* desc) PURE;
  STDMETHOD(GetVolumeLevel)(UINT level, IDirect3DVolume8** volumeLevel) PURE;
  // A box has two strides: the texel row y of slice z starts at z * SlicePitch + y * RowPitch from
  // the returned pointer.
  STDMETHOD(LockBox)(UINT level, D3DLOCKED_BOX* lockedVolume, const D3DBOX* box, DWORD flags) PURE;
  STDMETHOD(UnlockBox)(UINT level) PURE;
  STDMETHOD(AddDirtyBox)(const D3DBOX* dirtyBox) PURE;
};

DECLARE_INTERFACE_(IDirect3DCubeTexture8, IDirect3DBaseTexture8) {
  STDMETHOD(GetLevelDesc)(UINT level, D3DSURFACE_DESC* desc) PURE;
  STDMETHOD(GetCubeMapSurface)(D3DCUBEMAP_FACES faceType, UINT level, IDirect3DSurface8** cubeMapSurface) PURE;
  // Face and level together name one image, and UnlockRect must be given the same pair.
  STDMETHOD(LockRect)(D3DCUBEMAP_FACES faceType, UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect,
                      DWORD flags) PURE;
  STDMETHOD(UnlockRect)(D3DCUBEMAP_FACES faceType, UINT level) PURE;
  STDMETHOD(AddDirtyRect)(D3DCUBEMAP_FACES faceType, const RECT* dirtyRect) PURE;
};

DECLARE_INTERFACE_(IDirect3DVertexBuffer8, IDirect3DResource8) {
  // Offset and size are in bytes, and 0 for both locks the whole buffer. The pointer is valid only
  // until Unlock, which must come before the buffer is drawn from.
  STDMETHOD(Lock)(UINT offsetToLock, UINT sizeToLock, BYTE** data, DWORD flags) PURE;
  STDMETHOD(Unlock)(THIS) PURE;
  STDMETHOD(GetDesc)(D3DVERTEXBUFFER_DESC* desc) PURE;
};

DECLARE_INTERFACE_(IDirect3DIndexBuffer8, IDirect3DResource8) {
  // Offsets here are bytes too: with 16-bit indices, index 10 starts at offset 20.
  STDMETHOD(Lock)(UINT offsetToLock, UINT sizeToLock, BYTE** data, DWORD flags) PURE;
  STDMETHOD(Unlock)(THIS) PURE;
  STDMETHOD(GetDesc)(D3DINDEXBUFFER_DESC* desc) PURE;
};

// Surfaces and volumes are not resources: they belong to a texture, a swap
// chain or the device, and GetContainer names their owner.
DECLARE_INTERFACE_(IDirect3DSurface8, IUnknown) {
  // The private-data methods are declared again because this interface derives from IUnknown. A
  // surface pointer therefore does not convert to IDirect3DResource8 and has no priority or
  // PreLoad.
  STDMETHOD(GetDevice)(IDirect3DDevice8** device) PURE;
  STDMETHOD(SetPrivateData)(REFGUID refguid, const void* data, DWORD sizeOfData, DWORD flags) PURE;
  STDMETHOD(GetPrivateData)(REFGUID refguid, void* data, DWORD* sizeOfData) PURE;
  STDMETHOD(FreePrivateData)(REFGUID refguid) PURE;
  // The riid chooses the interface asked of the owner, and the void pointer must be read as that
  // type. A caller unsure of the owner can try the texture's identifier first and then the
  // device's. The result carries a reference to release.
  STDMETHOD(GetContainer)(REFIID riid, void** container) PURE;
  STDMETHOD(GetDesc)(D3DSURFACE_DESC* desc) PURE;
  STDMETHOD(LockRect)(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) PURE;
  STDMETHOD(UnlockRect)(THIS) PURE;
};

DECLARE_INTERFACE_(IDirect3DVolume8, IUnknown) {
  STDMETHOD(GetDevice)(IDirect3DDevice8** device) PURE;
  STDMETHOD(SetPrivateData)(REFGUID refguid, const void* data, DWORD sizeOfData, DWORD flags) PURE;
  STDMETHOD(GetPrivateData)(REFGUID refguid, void* data, DWORD* sizeOfData) PURE;
  STDMETHOD(FreePrivateData)(REFGUID refguid) PURE;
  STDMETHOD(GetContainer)(REFIID riid, void** container) PURE;
  STDMETHOD(GetDesc)(D3DVOLUME_DESC* desc) PURE;
  // The same row and slice strides apply as for a volume texture's LockBox, but the level is
  // already fixed by the object.
  STDMETHOD(LockBox)(D3DLOCKED_BOX* lockedVolume, const D3DBOX* box, DWORD flags) PURE;
  STDMETHOD(UnlockBox)(THIS) PURE;
};

// Creates the Direct3D object; null when the SDK version is not one of
// Direct3D 8's or no display can be opened.
IDirect3D8* WINAPI Direct3DCreate8(UINT sdkVersion);
