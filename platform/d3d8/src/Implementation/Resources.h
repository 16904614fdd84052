// Resources as Direct3D 8 keeps them: vertex and index buffers, textures, cube
// textures and surfaces, with their reference counts, locks and CPU copies.
//
// Reference counts follow Direct3D: every object a device creates holds a
// reference to the device while the application holds one to it; a surface
// of a texture shares its texture's count; the device's own bindings (set
// textures, streams, indices, render targets) keep an object alive without
// showing in its count.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "Implementation/Backend.h"
#include "d3d8.h"

namespace d3d8 {

class Device;

class Lifetime {
 public:
  Lifetime(Device* device, bool ownedByDevice);
  ULONG AddRefPublic();
  ULONG ReleasePublic();
  void Bind();
  void Unbind();
  ULONG PublicRefs() const { return refs_; }
  Device* OwningDevice() const { return device_; }
  // Whether the object lives in the default pool (Reset waits for these).
  virtual bool InDefaultPool() const = 0;

 protected:
  virtual ~Lifetime();
  // Frees the object once neither the application nor the device holds it.
  virtual void Destroy() { delete this; }

 private:
  Device* device_;
  bool ownedByDevice_;  // swap-chain surfaces: the device frees them
  std::atomic<ULONG> refs_;
  ULONG binds_ = 0;
};

// Private data of SetPrivateData, per object.
class PrivateData {
 public:
  PrivateData() = default;
  PrivateData(const PrivateData&) = delete;
  PrivateData& operator=(const PrivateData&) = delete;
  ~PrivateData();  // releases the objects it holds
  HRESULT Set(REFGUID guid, const void* data, DWORD size, DWORD flags);
  HRESULT Get(REFGUID guid, void* data, DWORD* size) const;
  HRESULT Free(REFGUID guid);

 private:
  struct Entry {
    std::vector<uint8_t> bytes;
    IUnknown* object = nullptr;
  };
  std::vector<std::pair<GUID, Entry>> entries_;
};

// A resource's bytes in system memory, counted in Live().cpuBytes while held.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { Release(); }
  void Assign(size_t size);  // zeros
  void Adopt(std::vector<uint8_t>&& bytes);
  void Release();
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Bytes with 16-byte alignment, as lock pointers are; counted in
// Live().cpuBytes while held. Empty for a size of 0.
class AlignedBytes {
 public:
  AlignedBytes() = default;
  AlignedBytes(const AlignedBytes&) = delete;
  AlignedBytes& operator=(const AlignedBytes&) = delete;
  ~AlignedBytes();
  void Resize(size_t size);
  uint8_t* Data() { return data_.get(); }
  const uint8_t* Data() const { return data_.get(); }
  size_t Size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

// Bytes at one address for the object's life, page-aligned: the address is
// reserved at the first Resize, and a Resize to 0 gives the pages back to the
// system (they read as zeros after) without giving the address up. Counted
// in Live().cpuBytes while of a size other than 0.
class PinnedBytes {
 public:
  PinnedBytes() = default;
  PinnedBytes(const PinnedBytes&) = delete;
  PinnedBytes& operator=(const PinnedBytes&) = delete;
  ~PinnedBytes();
  // False when no address can be had for the size.
  bool Resize(size_t size);
  uint8_t* Data() { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t reserved_ = 0;  // bytes of the mapping, whole pages
  size_t size_ = 0;
};

// ---- Buffers ------------------------------------------------------------------------------------------------------

// Whether a discarding lock of a buffer made with these gives it new
// contents, as in Direct3D 8: only a dynamic buffer in video memory is
// discarded. Managed and system-memory buffers, those of a device that
// processes vertices in software, and static buffers keep their bytes and
// their lock pointer, and programs rely on both.
bool DiscardsOnLock(const Device* device, DWORD usage, D3DPOOL pool);

// A buffer's GPU store. The buffer keeps no copy in system memory: a lock
// gets a staging area that holds the locked ranges (read back from the GPU,
// except for a discarding lock of a buffer that DiscardsOnLock, which needs
// none of the old contents), and the last unlock writes what was locked for
// writing back to the GPU and lets the staging area's memory go. A buffer
// that is never discarded stages at one address, so that every lock hands
// out the same pointer.
class BufferStore {
 public:
  BufferStore(Device* device, UINT size, bool discards);
  ~BufferStore();
  HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags);
  HRESULT Unlock();
  // The GPU copy (zeros for a buffer never written).
  GpuBuffer* Gpu();
  UINT Size() const { return size_; }
  bool Locked() const { return lockCount_ > 0; }

 private:
  // Makes the staged range cover [begin, end), reading what it did not hold.
  void Stage(UINT begin, UINT end);
  void ReadBack(UINT begin, UINT end);
  uint8_t* Staging() { return discards_ ? staging_.Data() : pinned_.Data(); }

  Device* device_;
  UINT size_;
  bool discards_;
  AlignedBytes staging_;  // while locked, for a buffer that discards
  PinnedBytes pinned_;    // while locked, for one that does not
  UINT stagedBegin_ = 0, stagedEnd_ = 0;
  GpuBuffer* gpu_ = nullptr;
  UINT lockCount_ = 0;
  UINT dirtyBegin_ = 0, dirtyEnd_ = 0;
  bool discard_ = false;
};

// A vertex or an index buffer: the two differ only in their description.
template <class Interface, class Desc, D3DRESOURCETYPE kType>
class Buffer final : public Interface, public Lifetime {
 public:
  Buffer(Device* device, const Desc& desc)
      : Lifetime(device, false), desc_(desc), store_(device, desc.Size, DiscardsOnLock(device, desc.Usage, desc.Pool)) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override { return AddRefPublic(); }
  STDMETHOD_(ULONG, Release)() override { return ReleasePublic(); }
  STDMETHOD(GetDevice)(IDirect3DDevice8** device) override;
  STDMETHOD(SetPrivateData)(REFGUID g, const void* d, DWORD s, DWORD f) override { return private_.Set(g, d, s, f); }
  STDMETHOD(GetPrivateData)(REFGUID g, void* d, DWORD* s) override { return private_.Get(g, d, s); }
  STDMETHOD(FreePrivateData)(REFGUID g) override { return private_.Free(g); }
  STDMETHOD_(DWORD, SetPriority)(DWORD priority) override {
    std::swap(priority, priority_);
    return priority;
  }
  STDMETHOD_(DWORD, GetPriority)() override { return priority_; }
  STDMETHOD_(void, PreLoad)() override {}
  STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return kType; }
  STDMETHOD(Lock)(UINT offset, UINT size, BYTE** data, DWORD flags) override { return store_.Lock(offset, size, data, flags); }
  STDMETHOD(Unlock)() override { return store_.Unlock(); }
  STDMETHOD(GetDesc)(Desc* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = desc_;
    return D3D_OK;
  }

  BufferStore& Store() { return store_; }
  D3DFORMAT Format() const { return desc_.Format; }
  bool Is32Bit() const { return desc_.Format == D3DFMT_INDEX32; }
  bool InDefaultPool() const override { return desc_.Pool == D3DPOOL_DEFAULT; }

 private:
  Desc desc_;
  BufferStore store_;
  PrivateData private_;
  DWORD priority_ = 0;
};

using VertexBuffer = Buffer<IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC, D3DRTYPE_VERTEXBUFFER>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC, D3DRTYPE_INDEXBUFFER>;

// ---- Images and surfaces -------------------------------------------------------------------------------------------

// One image's storage: a GPU image (textures, render targets, depth buffers)
// and/or a CPU copy. Only what has no GPU image (image surfaces, system-memory
// textures) or no way back from it (formats converted on upload) keeps a CPU
// copy for good; a managed level also keeps one while it holds a write that
// D3DLOCK_NO_DIRTY_UPDATE kept from its video copy. Other levels are locked
// through a transient copy read back from the GPU and written back on unlock.
// Where both exist the CPU copy leads and the GPU follows at the next draw.
class Surface;
class BaseTexture;

class Surface final : public IDirect3DSurface8 {
 public:
  enum class Kind { TextureLevel, Image, RenderTarget, DepthStencil, BackBuffer, AutoDepthStencil };

  // A lone surface (image, render target, depth buffer, swap-chain buffer).
  Surface(Device* device, Kind kind, const D3DSURFACE_DESC& desc, bool lockable, GpuTexture* gpu);
  // A level of a texture's face.
  Surface(Device* device, BaseTexture* container, UINT face, UINT level, const D3DSURFACE_DESC& desc);
  ~Surface();

  STDMETHOD(QueryInterface)(REFIID riid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetDevice)(IDirect3DDevice8** device) override;
  STDMETHOD(SetPrivateData)(REFGUID g, const void* d, DWORD s, DWORD f) override { return private_.Set(g, d, s, f); }
  STDMETHOD(GetPrivateData)(REFGUID g, void* d, DWORD* s) override { return private_.Get(g, d, s); }
  STDMETHOD(FreePrivateData)(REFGUID g) override { return private_.Free(g); }
  STDMETHOD(GetContainer)(REFIID riid, void** container) override;
  STDMETHOD(GetDesc)(D3DSURFACE_DESC* desc) override;
  STDMETHOD(LockRect)(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  STDMETHOD(UnlockRect)() override;

  Kind GetKind() const { return kind_; }
  const D3DSURFACE_DESC& Desc() const { return desc_; }
  // The GPU image, null for CPU-only surfaces (images, system-memory textures).
  GpuSurface Gpu() const;
  bool HasCpuCopy() const { return !cpu_.empty(); }
  // Whether copies to and from this image go through memory: image surfaces
  // and lockable texture levels (whether or not they keep a CPU copy just
  // now); render targets and depth buffers copy on the GPU.
  bool CopiesThroughMemory() const { return kind_ == Kind::Image || (kind_ == Kind::TextureLevel && lockable_); }
  UINT Pitch() const;
  // Reads or writes a rectangle in lock form, wherever the image lives.
  bool Read(const RECT& rect, uint8_t* data, UINT pitch);
  bool Write(const RECT& rect, const uint8_t* data, UINT pitch);
  // Marks a rectangle of the CPU copy as changed (the GPU copy follows).
  void MarkDirty(const RECT& rect);
  // The area changed since the last upload (or, in system memory, since the
  // last UpdateTexture); false when nothing changed.
  bool DirtyRect(RECT* rect) const {
    if (dirty_) *rect = dirtyRect_;
    return dirty_;
  }
  void ClearDirty() { dirty_ = false; }
  // Brings the GPU image up to date with the CPU copy (or, for a level never
  // written, with zeros); a draw is about to use it when `forDraw`. A CPU copy
  // nothing needs any more is dropped afterwards.
  void Upload(bool forDraw = false);
  // The object whose count this surface shares, for bindings.
  Lifetime* Owner();
  bool Locked() const { return locked_; }
  void ReplaceGpu(GpuTexture* gpu) { gpu_ = gpu; }
  void SetLockable(bool lockable) { lockable_ = lockable; }

 private:
  class StandaloneLifetime;
  Device* device_;
  Kind kind_;
  D3DSURFACE_DESC desc_;
  BaseTexture* container_ = nullptr;
  UINT face_ = 0, level_ = 0;
  bool lockable_ = false;
  GpuTexture* gpu_ = nullptr;  // lone surfaces own it; texture levels borrow the container's
  HeldBytes cpu_;
  bool keepCpu_ = false;     // the CPU copy is the image's only full record
  bool gpuReady_ = true;     // false: a texture level never written, which reads as zeros
  bool drawn_ = false;       // a draw has used the level (its video copy counts as loaded)
  bool hiddenWrite_ = false;  // the CPU copy holds a write the video copy must not show yet
  bool dirty_ = false;
  RECT dirtyRect_ = {0, 0, 0, 0};
  bool locked_ = false;
  DWORD lockFlags_ = 0;
  RECT lockRect_ = {0, 0, 0, 0};
  std::vector<uint8_t> lockScratch_;  // the level in lock form while a GPU image without a CPU copy is locked
  // Writes zeros over a level never written, so that a part written next
  // leaves the rest as a new level reads.
  void ClearUnwrittenLevel();
  void FreeScratch();
  // Whether a lock with these flags writes what the video copy must not show
  // until the level is marked dirty or evicted (D3DLOCK_NO_DIRTY_UPDATE).
  bool HidesWrite(DWORD flags) const;
  std::unique_ptr<StandaloneLifetime> lifetime_;
  PrivateData private_;
};

class BaseTexture {
 public:
  BaseTexture(Device* device, D3DRESOURCETYPE type, UINT width, UINT levels, DWORD usage, D3DFORMAT format,
              D3DPOOL pool, UINT height);
  virtual ~BaseTexture();
  virtual IDirect3DBaseTexture8* Interface() = 0;
  virtual Lifetime& TextureLifetime() = 0;

  D3DRESOURCETYPE Type() const { return type_; }
  UINT Levels() const { return levels_; }
  DWORD Usage() const { return usage_; }
  D3DFORMAT Format() const { return format_; }
  D3DPOOL Pool() const { return pool_; }
  UINT Faces() const { return type_ == D3DRTYPE_CUBETEXTURE ? 6 : 1; }
  Surface* Level(UINT face, UINT level) { return surfaces_[face * levels_ + level].get(); }
  GpuTexture* Gpu() const { return gpu_; }
  // Uploads changed levels before a draw.
  void Upload();
  // Drops a managed texture's video copy: the next draw uploads every level
  // whole, writes a lock kept from the dirty region included.
  void Evict();
  bool Valid() const { return valid_; }
  TextureKind Kind() const { return type_ == D3DRTYPE_CUBETEXTURE ? TextureKind::Cube : TextureKind::Tex2D; }
  DWORD lod_ = 0;
  DWORD priority_ = 0;
  PrivateData private_;

 protected:
  Device* device_;
  D3DRESOURCETYPE type_;
  UINT levels_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  GpuTexture* gpu_ = nullptr;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  bool valid_ = false;
};

// What 2D and cube textures share: counts, resource and level-of-detail calls.
template <class ComInterface, D3DRESOURCETYPE kType>
class TextureResource : public ComInterface, public Lifetime, public BaseTexture {
 public:
  TextureResource(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : Lifetime(device, false), BaseTexture(device, kType, width, levels, usage, format, pool, height) {}
  IDirect3DBaseTexture8* Interface() override { return this; }
  Lifetime& TextureLifetime() override { return *this; }
  bool InDefaultPool() const override { return pool_ == D3DPOOL_DEFAULT; }
  STDMETHOD(QueryInterface)(REFIID riid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override { return AddRefPublic(); }
  STDMETHOD_(ULONG, Release)() override { return ReleasePublic(); }
  STDMETHOD(GetDevice)(IDirect3DDevice8** device) override;
  STDMETHOD(SetPrivateData)(REFGUID g, const void* d, DWORD s, DWORD f) override { return private_.Set(g, d, s, f); }
  STDMETHOD(GetPrivateData)(REFGUID g, void* d, DWORD* s) override { return private_.Get(g, d, s); }
  STDMETHOD(FreePrivateData)(REFGUID g) override { return private_.Free(g); }
  STDMETHOD_(DWORD, SetPriority)(DWORD priority) override {
    std::swap(priority, priority_);
    return priority;
  }
  STDMETHOD_(DWORD, GetPriority)() override { return priority_; }
  STDMETHOD_(void, PreLoad)() override { Upload(); }
  STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return kType; }
  STDMETHOD_(DWORD, SetLOD)(DWORD lod) override {
    // Only managed textures have a level of detail.
    if (pool_ != D3DPOOL_MANAGED) return 0;
    std::swap(lod, lod_);
    return lod;
  }
  STDMETHOD_(DWORD, GetLOD)() override { return lod_; }
  STDMETHOD_(DWORD, GetLevelCount)() override { return levels_; }
  STDMETHOD(GetLevelDesc)(UINT level, D3DSURFACE_DESC* desc) override;
};

class Texture final : public TextureResource<IDirect3DTexture8, D3DRTYPE_TEXTURE> {
 public:
  using TextureResource::TextureResource;
  STDMETHOD(GetSurfaceLevel)(UINT level, IDirect3DSurface8** surface) override;
  STDMETHOD(LockRect)(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  STDMETHOD(UnlockRect)(UINT level) override;
  STDMETHOD(AddDirtyRect)(const RECT* rect) override;
};

class CubeTexture final : public TextureResource<IDirect3DCubeTexture8, D3DRTYPE_CUBETEXTURE> {
 public:
  using TextureResource::TextureResource;
  STDMETHOD(GetCubeMapSurface)(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** surface) override;
  STDMETHOD(LockRect)(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                      DWORD flags) override;
  STDMETHOD(UnlockRect)(D3DCUBEMAP_FACES face, UINT level) override;
  STDMETHOD(AddDirtyRect)(D3DCUBEMAP_FACES face, const RECT* rect) override;
};

// The layer's texture behind an interface pointer the application passes in;
// null for a pointer the layer did not make.
BaseTexture* TextureFromInterface(IDirect3DBaseTexture8* texture);
Surface* SurfaceFromInterface(IDirect3DSurface8* surface);

// Number of levels of a full mip chain down to 1 x 1.
UINT FullMipCount(UINT width, UINT height);

}  // namespace d3d8
