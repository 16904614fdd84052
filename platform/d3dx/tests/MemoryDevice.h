// A Direct3D 8 device that keeps textures and buffers in memory and counts the
// calls D3DX makes: enough for the texture and mesh calls to run without a
// display. Default-pool textures refuse LockRect as Direct3D 8's do, and rows
// are padded so that code ignoring the locked pitch shows.
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "D3D8Stubs.h"

namespace memory_device {

constexpr UINT kRowPadding = 12;  // extra bytes at the end of every locked row

// Reference counting of the test objects: deleted at zero unless `kept`.
template <typename Base>
class Counted : public Base {
 public:
  virtual ~Counted() = default;
  ULONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
};

struct LevelData {
  UINT width, height, pitch, rows;
  std::vector<BYTE> bytes;
};

std::vector<LevelData> MakeLevels(UINT width, UINT height, UINT levels, D3DFORMAT format);

class Direct3D final : public d3d8stubs::StubDirect3D8 {
 public:
  std::set<D3DFORMAT> textureFormats;
  std::set<D3DFORMAT> renderTargetFormats = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                              D3DFORMAT format) override {
    const auto& formats = (usage & D3DUSAGE_RENDERTARGET) ? renderTargetFormats : textureFormats;
    return formats.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  ULONG references = 1;
};

class Texture;
class CubeTexture;

class Device final : public d3d8stubs::StubDirect3DDevice8 {
 public:
  Device();
  Direct3D d3d;
  D3DCAPS8 caps{};
  int texturesCreated = 0, cubesCreated = 0, updates = 0, draws = 0;
  std::vector<UINT> drawnFaceStarts, drawnFaceCounts;
  DWORD vertexShader = 0;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D8** out) override {
    d3d.AddRef();
    *out = &d3d;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS8* out) override {
    *out = caps;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE* mode) override {
    *mode = D3DDISPLAYMODE{640, 480, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) override {
    *p = D3DDEVICE_CREATION_PARAMETERS{0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING};
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture8** texture) override;
  HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DCubeTexture8** cube) override;
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer8** buffer) override;
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer8** buffer) override;
  HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* dest) override;
  HRESULT STDMETHODCALLTYPE SetVertexShader(DWORD handle) override {
    vertexShader = handle;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStreamSource(UINT, IDirect3DVertexBuffer8*, UINT) override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer8*, UINT) override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE, UINT, UINT, UINT startIndex,
                                                 UINT primitiveCount) override {
    ++draws;
    drawnFaceStarts.push_back(startIndex / 3);
    drawnFaceCounts.push_back(primitiveCount);
    return D3D_OK;
  }
};

class Texture final : public Counted<d3d8stubs::StubDirect3DTexture8> {
 public:
  Texture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : format(format), usage(usage), pool(pool), data(MakeLevels(width, height, levels, format)) {}
  D3DFORMAT format;
  DWORD usage;
  D3DPOOL pool;
  std::vector<LevelData> data;

  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return DWORD(data.size()); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT) override { return D3D_OK; }
  // The texel word at (x, y) of a level (plain formats only).
  DWORD At(UINT level, UINT x, UINT y) const;
};

class CubeTexture final : public Counted<d3d8stubs::StubDirect3DCubeTexture8> {
 public:
  CubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  D3DFORMAT format;
  DWORD usage;
  D3DPOOL pool;
  std::vector<LevelData> faces[6];

  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return DWORD(faces[0].size()); }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                     DWORD flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES, UINT) override { return D3D_OK; }
  DWORD At(UINT face, UINT level, UINT x, UINT y) const;
};

// A lockable surface of one level.
class Surface final : public Counted<d3d8stubs::StubDirect3DSurface8> {
 public:
  Surface(UINT width, UINT height, D3DFORMAT format)
      : format(format), level(MakeLevels(width, height, 1, format)[0]) {}
  D3DFORMAT format;
  LevelData level;

  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE UnlockRect() override { return D3D_OK; }
  DWORD At(UINT x, UINT y) const;
};

// Vertex and index buffers: bytes, their description, and lock counts.
template <typename Interface, typename Desc>
class Buffer final : public Counted<Interface> {
 public:
  Buffer(UINT length, DWORD usage, D3DPOOL pool, DWORD fvfOrFormat) : bytes(length) {
    desc.Size = length;
    desc.Usage = usage;
    desc.Pool = pool;
    if constexpr (std::is_same_v<Desc, D3DVERTEXBUFFER_DESC>) {
      desc.FVF = fvfOrFormat;
      desc.Format = D3DFMT_VERTEXDATA;
      desc.Type = D3DRTYPE_VERTEXBUFFER;
    } else {
      desc.Format = D3DFORMAT(fvfOrFormat);
      desc.Type = D3DRTYPE_INDEXBUFFER;
    }
  }
  std::vector<BYTE> bytes;
  Desc desc{};
  int locks = 0;

  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, BYTE** data, DWORD) override {
    if (offset > bytes.size() || size > bytes.size() - offset) return D3DERR_INVALIDCALL;
    ++locks;
    *data = bytes.data() + offset;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE GetDesc(Desc* out) override {
    *out = desc;
    return D3D_OK;
  }
};
using VertexBuffer = Buffer<d3d8stubs::StubDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = Buffer<d3d8stubs::StubDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC>;

}  // namespace memory_device
