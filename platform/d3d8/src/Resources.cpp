// Buffers, textures and surfaces: reference counts, locks, CPU copies and the
// hand-over of changed data to the backend.
#include "Implementation/Resources.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Implementation/Device.h"
#include "Implementation/Formats.h"
#include "platform_log.h"

namespace d3d8 {

// ---- Lifetime -----------------------------------------------------------------------------------------------------

Lifetime::Lifetime(Device* device, bool ownedByDevice)
    : device_(device), ownedByDevice_(ownedByDevice), refs_(ownedByDevice ? 0 : 1) {
  if (!ownedByDevice) device_->AddRef();
  device_->Track(this);
  ++Live().resources;
}

Lifetime::~Lifetime() {
  device_->Untrack(this);
  --Live().resources;
}

ULONG Lifetime::AddRefPublic() {
  const ULONG n = ++refs_;
  if (n == 1) device_->AddRef();
  return n;
}

ULONG Lifetime::ReleasePublic() {
  if (refs_ == 0) return 0;
  const ULONG n = --refs_;
  if (n == 0) {
    Device* device = device_;
    if (binds_ == 0 && !ownedByDevice_) Destroy();
    // The device may go with this last reference: it goes after the object.
    device->Release();
  }
  return n;
}

void Lifetime::Bind() { ++binds_; }

void Lifetime::Unbind() {
  if (binds_ > 0 && --binds_ == 0 && refs_ == 0 && !ownedByDevice_) Destroy();
}

// ---- Private data --------------------------------------------------------------------------------------------------

#define D3DSPD_IUNKNOWN_FLAG 0x00000001u

PrivateData::~PrivateData() {
  for (auto& e : entries_)
    if (e.second.object) e.second.object->Release();
}

HRESULT PrivateData::Set(REFGUID guid, const void* data, DWORD size, DWORD flags) {
  if (!data && size) return D3DERR_INVALIDCALL;
  // With D3DSPD_IUNKNOWN the data is the object itself, not a pointer to it.
  if ((flags & D3DSPD_IUNKNOWN_FLAG) && (size != sizeof(IUnknown*) || !data)) return D3DERR_INVALIDCALL;
  Free(guid);
  Entry entry;
  if (flags & D3DSPD_IUNKNOWN_FLAG) {
    entry.object = static_cast<IUnknown*>(const_cast<void*>(data));
    entry.object->AddRef();
  } else {
    entry.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  }
  entries_.emplace_back(guid, std::move(entry));
  return D3D_OK;
}

HRESULT PrivateData::Get(REFGUID guid, void* data, DWORD* size) const {
  if (!size) return D3DERR_INVALIDCALL;
  for (const auto& e : entries_) {
    if (e.first != guid) continue;
    const DWORD needed = e.second.object ? DWORD(sizeof(IUnknown*)) : DWORD(e.second.bytes.size());
    if (!data || *size < needed) {
      *size = needed;
      return D3DERR_MOREDATA;
    }
    *size = needed;
    if (e.second.object) {
      e.second.object->AddRef();
      memcpy(data, &e.second.object, sizeof(IUnknown*));
    } else if (needed) {
      memcpy(data, e.second.bytes.data(), needed);
    }
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

HRESULT PrivateData::Free(REFGUID guid) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != guid) continue;
    if (it->second.object) it->second.object->Release();
    entries_.erase(it);
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

// ---- Held bytes ----------------------------------------------------------------------------------------------------

void HeldBytes::Assign(size_t size) {
  Release();
  bytes_.assign(size, 0);
  Live().cpuBytes += int64_t(bytes_.size());
}

void HeldBytes::Adopt(std::vector<uint8_t>&& bytes) {
  Release();
  bytes_ = std::move(bytes);
  Live().cpuBytes += int64_t(bytes_.size());
}

void HeldBytes::Release() {
  Live().cpuBytes -= int64_t(bytes_.size());
  // Assigning {} would keep the vector's capacity: the memory goes only with a swap.
  std::vector<uint8_t>().swap(bytes_);
}

// ---- Aligned bytes -------------------------------------------------------------------------------------------------

void AlignedBytes::Free::operator()(uint8_t* p) const { free(p); }

AlignedBytes::~AlignedBytes() { Live().cpuBytes -= int64_t(size_); }

void AlignedBytes::Resize(size_t size) {
  Live().cpuBytes -= int64_t(size_);
  data_.reset();
  size_ = 0;
  const size_t rounded = std::max<size_t>(16, (size + 15) & ~size_t(15));
  data_.reset(static_cast<uint8_t*>(aligned_alloc(16, rounded)));
  if (data_) memset(data_.get(), 0, rounded);
  size_ = data_ ? size : 0;
  Live().cpuBytes += int64_t(size_);
}

// ---- Pinned bytes --------------------------------------------------------------------------------------------------

PinnedBytes::~PinnedBytes() {
  Live().cpuBytes -= int64_t(size_);
  if (data_) munmap(data_, reserved_);
}

bool PinnedBytes::Resize(size_t size) {
  Live().cpuBytes -= int64_t(size_);
  size_ = 0;
  if (size == 0) {
    // The pages go; the address stays, and reads as zeros until written.
    if (data_) madvise(data_, reserved_, MADV_DONTNEED);
    return true;
  }
  if (size > reserved_) {
    if (data_) munmap(data_, reserved_);
    data_ = nullptr;
    reserved_ = 0;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t rounded = (size + page - 1) / page * page;
    void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(p);
    reserved_ = rounded;
  }
  size_ = size;
  Live().cpuBytes += int64_t(size_);
  return true;
}

// ---- Buffers -------------------------------------------------------------------------------------------------------

bool DiscardsOnLock(const Device* device, DWORD usage, D3DPOOL pool) {
  return pool == D3DPOOL_DEFAULT && (usage & D3DUSAGE_DYNAMIC) &&
         !(device->BehaviorFlags() & D3DCREATE_SOFTWARE_VERTEXPROCESSING);
}

BufferStore::BufferStore(Device* device, UINT size, bool discards) : device_(device), size_(size), discards_(discards) {}

BufferStore::~BufferStore() {
  if (!gpu_) return;
  device_->MakeCurrent();
  device_->GetBackend().DestroyBuffer(gpu_);
}

void BufferStore::Stage(UINT begin, UINT end) {
  if (stagedEnd_ > stagedBegin_) {
    // What lies between the staged range and the new one is read too, so that
    // the staged bytes stay one range.
    if (begin >= stagedBegin_ && end <= stagedEnd_) return;
    const UINT low = std::min(begin, stagedBegin_), high = std::max(end, stagedEnd_);
    ReadBack(low, stagedBegin_);
    ReadBack(stagedEnd_, high);
    stagedBegin_ = low, stagedEnd_ = high;
  } else {
    ReadBack(begin, end);
    stagedBegin_ = begin, stagedEnd_ = end;
  }
}

void BufferStore::ReadBack(UINT begin, UINT end) {
  // A buffer never written reads as the zeros the staging area starts with.
  if (end <= begin || !gpu_) return;
  device_->MakeCurrent();
  device_->GetBackend().ReadBuffer(gpu_, begin, end - begin, Staging() + begin);
}

HRESULT BufferStore::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
  // A failed lock leaves *data as it was.
  if (!data) return D3DERR_INVALIDCALL;
  if (offset > size_ || (size && offset + size > size_)) {
    platform::Log("Direct3D: buffer lock of %u bytes at %u outside its %u bytes\n", size, offset, size_);
    return D3DERR_INVALIDCALL;
  }
  if (size == 0) size = size_ - offset;
  if (lockCount_ == 0) {
    // The buffer's bytes exist in system memory only while it is locked: a
    // staging area of the buffer's size, holding the locked ranges.
    bool staged;
    if (discards_) {
      staging_.Resize(size_);
      staged = staging_.Data() != nullptr;
    } else {
      staged = pinned_.Resize(size_);
    }
    if (!staged) {
      platform::Log("Direct3D: no memory to lock a buffer of %u bytes\n", size_);
      return D3DERR_OUTOFVIDEOMEMORY;
    }
    stagedBegin_ = stagedEnd_ = 0;
  }
  // A discarding lock is written whole before it is used: its range needs
  // none of the old contents. Other locks may read the range or leave parts
  // of it unwritten: it is read back. So is a discarding lock of a buffer
  // that keeps its bytes.
  if (!discards_) flags &= ~DWORD(D3DLOCK_DISCARD);
  if ((flags & D3DLOCK_DISCARD) && lockCount_ == 0 && !(flags & D3DLOCK_READONLY)) {
    stagedBegin_ = offset;
    stagedEnd_ = offset + size;
  } else {
    Stage(offset, offset + size);
  }
  if (!(flags & D3DLOCK_READONLY)) {
    if (dirtyEnd_ == dirtyBegin_) {
      dirtyBegin_ = offset;
      dirtyEnd_ = offset + size;
    } else {
      dirtyBegin_ = std::min(dirtyBegin_, offset);
      dirtyEnd_ = std::max(dirtyEnd_, offset + size);
    }
    // Discarding lets the GPU keep drawing from the old contents while new
    // ones are written: a lock of the whole buffer replaces its GPU store.
    if (flags & D3DLOCK_DISCARD) discard_ = true;
  }
  ++lockCount_;
  *data = Staging() + offset;
  return D3D_OK;
}

HRESULT BufferStore::Unlock() {
  if (lockCount_ == 0) return D3DERR_INVALIDCALL;
  if (--lockCount_ > 0) return D3D_OK;
  if (dirtyEnd_ > dirtyBegin_) {
    device_->MakeCurrent();
    Backend& backend = device_->GetBackend();
    const bool fresh = !gpu_;
    if (fresh) gpu_ = backend.CreateBuffer(size_);
    if (gpu_) {
      // A new GPU buffer gets all of the staging area: zeros around what was
      // written, as a new buffer reads.
      if (fresh || (discard_ && dirtyBegin_ == 0 && dirtyEnd_ == size_))
        backend.UploadBuffer(gpu_, 0, size_, Staging(), true);
      else
        backend.UploadBuffer(gpu_, dirtyBegin_, dirtyEnd_ - dirtyBegin_, Staging() + dirtyBegin_, false);
    }
  }
  dirtyBegin_ = dirtyEnd_ = 0;
  discard_ = false;
  if (discards_)
    staging_.Resize(0);
  else
    pinned_.Resize(0);
  return D3D_OK;
}

GpuBuffer* BufferStore::Gpu() {
  if (gpu_) return gpu_;
  // Drawn before it was ever written: zeros.
  Backend& backend = device_->GetBackend();
  gpu_ = backend.CreateBuffer(size_);
  if (!gpu_) return nullptr;
  const std::vector<uint8_t> zeros(size_, 0);
  backend.UploadBuffer(gpu_, 0, size_, zeros.data(), true);
  return gpu_;
}

namespace {
HRESULT GetDeviceOf(Device* device, IDirect3DDevice8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

template <class Self>
HRESULT QueryResource(Self* self, REFIID riid, void** object, const IID& own) {
  if (!object) return E_POINTER;
  if (riid == own || riid == IID_IDirect3DResource8 || riid == IID_IUnknown) {
    self->AddRef();
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
}  // namespace

template <class Interface, class Desc, D3DRESOURCETYPE kType>
HRESULT Buffer<Interface, Desc, kType>::QueryInterface(REFIID riid, void** object) {
  return QueryResource(this, riid, object,
                       kType == D3DRTYPE_VERTEXBUFFER ? IID_IDirect3DVertexBuffer8 : IID_IDirect3DIndexBuffer8);
}

template <class Interface, class Desc, D3DRESOURCETYPE kType>
HRESULT Buffer<Interface, Desc, kType>::GetDevice(IDirect3DDevice8** device) {
  return GetDeviceOf(OwningDevice(), device);
}

template class Buffer<IDirect3DVertexBuffer8, D3DVERTEXBUFFER_DESC, D3DRTYPE_VERTEXBUFFER>;
template class Buffer<IDirect3DIndexBuffer8, D3DINDEXBUFFER_DESC, D3DRTYPE_INDEXBUFFER>;

// ---- Surfaces ------------------------------------------------------------------------------------------------------

class Surface::StandaloneLifetime final : public Lifetime {
 public:
  StandaloneLifetime(Device* device, Surface* surface, bool ownedByDevice)
      : Lifetime(device, ownedByDevice), surface_(surface) {}
  bool InDefaultPool() const override {
    // Images live in system memory; everything else a lone surface is, the
    // swap chain's back buffers and depth buffer included, is video memory
    // that a Reset must find released before it builds the swap chain anew.
    return surface_->GetKind() != Kind::Image;
  }

 protected:
  void Destroy() override { delete surface_; }

 private:
  Surface* surface_;
};

Surface::Surface(Device* device, Kind kind, const D3DSURFACE_DESC& desc, bool lockable, GpuTexture* gpu)
    : device_(device), kind_(kind), desc_(desc), lockable_(lockable), gpu_(gpu) {
  const bool ownedByDevice = kind == Kind::BackBuffer || kind == Kind::AutoDepthStencil;
  lifetime_.reset(new StandaloneLifetime(device, this, ownedByDevice));
  if (kind == Kind::Image) cpu_.Assign(LevelSize(desc.Format, desc.Width, desc.Height));
}

Surface::Surface(Device* device, BaseTexture* container, UINT face, UINT level, const D3DSURFACE_DESC& desc)
    : device_(device), kind_(Kind::TextureLevel), desc_(desc), container_(container), face_(face), level_(level) {
  lockable_ = !(desc.Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
  if (!lockable_) return;
  // A level with a GPU image keeps no CPU copy: locks read back from the GPU.
  // A system-memory level has nothing else, and a converted format cannot be
  // read back in its lock form.
  const FormatInfo* info = LookupFormat(desc.Format);
  const bool converted =
      info && (info->layout == GpuLayout::ConvertedBGRA8 || info->layout == GpuLayout::ConvertedFloat);
  keepCpu_ = !container->Gpu() || converted;
  if (keepCpu_) {
    cpu_.Assign(LevelSize(desc.Format, desc.Width, desc.Height));
    dirty_ = true;
    dirtyRect_ = RECT{0, 0, LONG(desc.Width), LONG(desc.Height)};
  } else {
    gpuReady_ = false;
  }
}

Surface::~Surface() {
  if (container_ || !gpu_) return;
  device_->MakeCurrent();
  device_->GetBackend().DestroyTexture(gpu_);
}

Lifetime* Surface::Owner() {
  if (container_) return &container_->TextureLifetime();
  return lifetime_.get();
}

ULONG Surface::AddRef() { return Owner()->AddRefPublic(); }
ULONG Surface::Release() { return Owner()->ReleasePublic(); }

HRESULT Surface::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IDirect3DSurface8 || riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IDirect3DSurface8*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT Surface::GetDevice(IDirect3DDevice8** device) { return GetDeviceOf(device_, device); }

HRESULT Surface::GetContainer(REFIID riid, void** container) {
  if (!container) return D3DERR_INVALIDCALL;
  *container = nullptr;
  if (container_) return container_->Interface()->QueryInterface(riid, container);
  // Lone and swap-chain surfaces belong to the device.
  return device_->QueryInterface(riid, container);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  *desc = desc_;
  return D3D_OK;
}

GpuSurface Surface::Gpu() const {
  if (container_) return GpuSurface{container_->Gpu(), face_, level_};
  return GpuSurface{gpu_, 0, 0};
}

UINT Surface::Pitch() const { return RowPitch(desc_.Format, desc_.Width); }

namespace {
bool ValidRect(const RECT& r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && UINT(r.right) <= width &&
         UINT(r.bottom) <= height;
}

// Byte offset of a rectangle's first texel (or block) in a level.
size_t RectOffset(D3DFORMAT format, const RECT& r, UINT pitch) {
  const FormatInfo* info = LookupFormat(format);
  if (info && info->compressed) return size_t(r.top / 4) * pitch + size_t(r.left / 4) * info->bytesPerBlock;
  return size_t(r.top) * pitch + size_t(r.left) * (info ? info->bytesPerBlock : 4);
}

void CopyRows(const uint8_t* src, UINT srcPitch, uint8_t* dst, UINT dstPitch, UINT rowBytes, UINT rows) {
  for (UINT y = 0; y < rows; ++y) memcpy(dst + size_t(y) * dstPitch, src + size_t(y) * srcPitch, rowBytes);
}

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}
}  // namespace

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  // A failed lock leaves *locked as it was.
  if (!locked) return D3DERR_INVALIDCALL;
  if (locked_) {
    platform::Log("Direct3D: LockRect on a surface that is locked already\n");
    return D3DERR_INVALIDCALL;
  }
  if (!lockable_) {
    platform::LogOnce("LockRect.notLockable", "Direct3D: LockRect on a surface that cannot be locked\n");
    return D3DERR_INVALIDCALL;
  }
  const RECT whole = {0, 0, LONG(desc_.Width), LONG(desc_.Height)};
  const RECT r = rect ? *rect : whole;
  if (!ValidRect(r, desc_.Width, desc_.Height) || !RectOnBlockGrid(desc_.Format, r, desc_.Width, desc_.Height)) {
    platform::Log("Direct3D: LockRect of (%d,%d)-(%d,%d) outside a %ux%u surface\n", int(r.left), int(r.top),
                  int(r.right), int(r.bottom), desc_.Width, desc_.Height);
    return D3DERR_INVALIDCALL;
  }
  const UINT pitch = Pitch();
  if (cpu_.empty()) {
    // A GPU image: the lock gets the level in lock form, read back where it
    // needs the old contents, and written back on unlock. A level never
    // written reads as zeros. A managed level whose write is to stay out of
    // its video copy reads the whole level: it keeps it as its CPU copy.
    device_->MakeCurrent();
    lockScratch_.assign(LevelSize(desc_.Format, desc_.Width, desc_.Height), 0);
    const RECT readBack = HidesWrite(flags) ? whole : r;
    if (gpuReady_ && !(flags & D3DLOCK_DISCARD) &&
        !device_->GetBackend().ReadTexture(Gpu(), readBack,
                                           lockScratch_.data() + RectOffset(desc_.Format, readBack, pitch), pitch)) {
      FreeScratch();
      return D3DERR_INVALIDCALL;
    }
    locked->pBits = lockScratch_.data() + RectOffset(desc_.Format, r, pitch);
  } else {
    locked->pBits = cpu_.data() + RectOffset(desc_.Format, r, pitch);
  }
  locked->Pitch = INT(pitch);
  locked_ = true;
  lockFlags_ = flags;
  lockRect_ = r;
  return D3D_OK;
}

bool Surface::HidesWrite(DWORD flags) const {
  // Before its first draw a managed level has no video copy to keep stale:
  // the whole level loads then.
  return (flags & D3DLOCK_NO_DIRTY_UPDATE) && !(flags & D3DLOCK_READONLY) && container_ &&
         container_->Pool() == D3DPOOL_MANAGED && drawn_;
}

HRESULT Surface::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  if (lockFlags_ & D3DLOCK_READONLY) {
    FreeScratch();
    return D3D_OK;
  }
  if (cpu_.empty()) {
    if (HidesWrite(lockFlags_)) {
      // The write waits in a CPU copy until the level is marked dirty or
      // evicted (see Upload).
      cpu_.Adopt(std::move(lockScratch_));
      FreeScratch();
      hiddenWrite_ = true;
      dirty_ = false;
      return D3D_OK;
    }
    device_->MakeCurrent();
    const UINT pitch = Pitch();
    // A level written for the first time is written whole: the rest of it
    // is the zeros a new level reads as.
    const RECT r = gpuReady_ ? lockRect_ : RECT{0, 0, LONG(desc_.Width), LONG(desc_.Height)};
    device_->GetBackend().UploadTexture(Gpu(), r, lockScratch_.data() + RectOffset(desc_.Format, r, pitch), pitch);
    gpuReady_ = true;
    FreeScratch();
  } else if (!(lockFlags_ & D3DLOCK_NO_DIRTY_UPDATE) || (container_ && container_->Pool() == D3DPOOL_DEFAULT)) {
    // A default-pool texture has no copy the flag could leave stale: what
    // the lock wrote is what draws (measured on the reference).
    MarkDirty(lockRect_);
  }
  return D3D_OK;
}

void Surface::FreeScratch() { std::vector<uint8_t>().swap(lockScratch_); }

void Surface::MarkDirty(const RECT& rect) {
  dirtyRect_ = dirty_ ? Union(dirtyRect_, rect) : rect;
  dirty_ = true;
}

void Surface::ClearUnwrittenLevel() {
  if (gpuReady_) return;
  const GpuSurface gpu = Gpu();
  if (!gpu) return;
  device_->MakeCurrent();
  const std::vector<uint8_t> zeros(LevelSize(desc_.Format, desc_.Width, desc_.Height), 0);
  device_->GetBackend().UploadTexture(gpu, RECT{0, 0, LONG(desc_.Width), LONG(desc_.Height)}, zeros.data(), Pitch());
  gpuReady_ = true;
}

void Surface::Upload(bool forDraw) {
  if (forDraw) drawn_ = true;
  if (cpu_.empty()) {
    if (forDraw) ClearUnwrittenLevel();
    return;
  }
  const GpuSurface gpu = Gpu();
  if (!gpu) return;
  if (dirty_) {
    RECT r = dirtyRect_;
    const FormatInfo* info = LookupFormat(desc_.Format);
    if (info && info->compressed) {
      // Whole blocks only.
      r.left &= ~3;
      r.top &= ~3;
      r.right = std::min<LONG>(LONG(desc_.Width), (r.right + 3) & ~3);
      r.bottom = std::min<LONG>(LONG(desc_.Height), (r.bottom + 3) & ~3);
    }
    const UINT pitch = Pitch();
    device_->GetBackend().UploadTexture(gpu, r, cpu_.data() + RectOffset(desc_.Format, r, pitch), pitch);
    dirty_ = false;
    gpuReady_ = true;
    if (r.left == 0 && r.top == 0 && UINT(r.right) == desc_.Width && UINT(r.bottom) == desc_.Height)
      hiddenWrite_ = false;
  }
  // The GPU image holds everything now: the copy goes.
  if (!keepCpu_ && !hiddenWrite_ && !dirty_) cpu_.Release();
}

bool Surface::Read(const RECT& rect, uint8_t* data, UINT pitch) {
  if (!ValidRect(rect, desc_.Width, desc_.Height)) return false;
  const UINT ownPitch = Pitch();
  if (!cpu_.empty()) {
    const UINT rowBytes = RowPitch(desc_.Format, UINT(rect.right - rect.left));
    CopyRows(cpu_.data() + RectOffset(desc_.Format, rect, ownPitch), ownPitch, data, pitch, rowBytes,
             RowCount(desc_.Format, UINT(rect.bottom - rect.top)));
    return true;
  }
  if (!Gpu()) return false;
  if (!gpuReady_) {
    // Never written: zeros.
    const UINT rowBytes = RowPitch(desc_.Format, UINT(rect.right - rect.left));
    for (UINT y = 0, rows = RowCount(desc_.Format, UINT(rect.bottom - rect.top)); y < rows; ++y)
      memset(data + size_t(y) * pitch, 0, rowBytes);
    return true;
  }
  device_->MakeCurrent();
  return device_->GetBackend().ReadTexture(Gpu(), rect, data, pitch);
}

bool Surface::Write(const RECT& rect, const uint8_t* data, UINT pitch) {
  if (!ValidRect(rect, desc_.Width, desc_.Height)) return false;
  const UINT ownPitch = Pitch();
  if (!cpu_.empty()) {
    const UINT rowBytes = RowPitch(desc_.Format, UINT(rect.right - rect.left));
    CopyRows(data, pitch, cpu_.data() + RectOffset(desc_.Format, rect, ownPitch), ownPitch, rowBytes,
             RowCount(desc_.Format, UINT(rect.bottom - rect.top)));
    MarkDirty(rect);
    return true;
  }
  if (!Gpu()) return false;
  if (rect.left != 0 || rect.top != 0 || UINT(rect.right) != desc_.Width || UINT(rect.bottom) != desc_.Height)
    ClearUnwrittenLevel();
  gpuReady_ = true;
  device_->MakeCurrent();
  device_->GetBackend().UploadTexture(Gpu(), rect, data, pitch);
  return true;
}

// ---- Textures ------------------------------------------------------------------------------------------------------

UINT FullMipCount(UINT width, UINT height) {
  UINT levels = 1;
  while (width > 1 || height > 1) {
    width = std::max(1u, width / 2);
    height = std::max(1u, height / 2);
    ++levels;
  }
  return levels;
}

BaseTexture::BaseTexture(Device* device, D3DRESOURCETYPE type, UINT width, UINT levels, DWORD usage,
                         D3DFORMAT format, D3DPOOL pool, UINT height)
    : device_(device), type_(type), levels_(levels), usage_(usage), format_(format), pool_(pool) {
  if (pool != D3DPOOL_SYSTEMMEM) {
    GpuTextureDesc desc;
    desc.type = type;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.levels = levels;
    desc.renderTarget = (usage & D3DUSAGE_RENDERTARGET) != 0;
    desc.depthStencil = (usage & D3DUSAGE_DEPTHSTENCIL) != 0;
    device->MakeCurrent();
    gpu_ = device->GetBackend().CreateTexture(desc);
    if (!gpu_) return;
  }
  const UINT faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  for (UINT face = 0; face < faces; ++face) {
    UINT w = width, h = height;
    for (UINT level = 0; level < levels; ++level) {
      D3DSURFACE_DESC d = {format, D3DRTYPE_SURFACE, usage, pool, LevelSize(format, w, h), D3DMULTISAMPLE_NONE, w, h};
      surfaces_.emplace_back(new Surface(device, this, face, level, d));
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
    }
  }
  valid_ = true;
}

BaseTexture::~BaseTexture() {
  surfaces_.clear();
  if (!gpu_) return;
  device_->MakeCurrent();
  device_->GetBackend().DestroyTexture(gpu_);
}

void BaseTexture::Upload() {
  if (!gpu_) return;
  for (auto& surface : surfaces_) surface->Upload(true);
}

void BaseTexture::Evict() {
  if (pool_ != D3DPOOL_MANAGED) return;
  // Levels without a CPU copy have nothing newer than their GPU image.
  for (auto& surface : surfaces_) {
    if (!surface->HasCpuCopy()) continue;
    const D3DSURFACE_DESC desc = surface->Desc();
    surface->MarkDirty(RECT{0, 0, LONG(desc.Width), LONG(desc.Height)});
  }
}

namespace {
HRESULT SurfaceOf(BaseTexture& t, UINT face, UINT level, IDirect3DSurface8** out) {
  // A level that does not exist leaves *out as it was.
  if (!out || face >= t.Faces() || level >= t.Levels()) return D3DERR_INVALIDCALL;
  Surface* s = t.Level(face, level);
  s->AddRef();
  *out = s;
  return D3D_OK;
}

HRESULT DirtyRect(BaseTexture& t, UINT face, const RECT* rect) {
  if (face >= t.Faces()) return D3DERR_INVALIDCALL;
  Surface* top = t.Level(face, 0);
  const RECT whole = {0, 0, LONG(top->Desc().Width), LONG(top->Desc().Height)};
  const RECT r = rect ? *rect : whole;
  if (!ValidRect(r, top->Desc().Width, top->Desc().Height)) {
    platform::Log("Direct3D: AddDirtyRect of (%d,%d)-(%d,%d) outside a %ux%u texture\n", int(r.left), int(r.top),
                  int(r.right), int(r.bottom), top->Desc().Width, top->Desc().Height);
    return D3DERR_INVALIDCALL;
  }
  // A dirty rectangle on the top level covers the matching area of every level.
  for (UINT level = 0; level < t.Levels(); ++level) {
    const UINT shift = level;
    Surface* s = t.Level(face, level);
    if (!s->HasCpuCopy()) continue;
    RECT scaled = {r.left >> shift, r.top >> shift, std::max(r.left >> shift, LONG((r.right + (1 << shift) - 1) >> shift)),
                   std::max(r.top >> shift, LONG((r.bottom + (1 << shift) - 1) >> shift))};
    scaled.right = std::min<LONG>(std::max(scaled.right, scaled.left + 1), LONG(s->Desc().Width));
    scaled.bottom = std::min<LONG>(std::max(scaled.bottom, scaled.top + 1), LONG(s->Desc().Height));
    s->MarkDirty(scaled);
  }
  return D3D_OK;
}
}  // namespace

template <class ComInterface, D3DRESOURCETYPE kType>
HRESULT TextureResource<ComInterface, kType>::QueryInterface(REFIID riid, void** object) {
  if (object && riid == IID_IDirect3DBaseTexture8) {
    this->AddRef();
    *object = static_cast<IDirect3DBaseTexture8*>(this);
    return S_OK;
  }
  return QueryResource(this, riid, object, kType == D3DRTYPE_TEXTURE ? IID_IDirect3DTexture8 : IID_IDirect3DCubeTexture8);
}

template <class ComInterface, D3DRESOURCETYPE kType>
HRESULT TextureResource<ComInterface, kType>::GetDevice(IDirect3DDevice8** device) {
  return GetDeviceOf(OwningDevice(), device);
}

template <class ComInterface, D3DRESOURCETYPE kType>
HRESULT TextureResource<ComInterface, kType>::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (!desc || level >= levels_) return D3DERR_INVALIDCALL;
  *desc = Level(0, level)->Desc();
  return D3D_OK;
}

template class TextureResource<IDirect3DTexture8, D3DRTYPE_TEXTURE>;
template class TextureResource<IDirect3DCubeTexture8, D3DRTYPE_CUBETEXTURE>;

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) { return SurfaceOf(*this, 0, level, surface); }
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levels_) return D3DERR_INVALIDCALL;
  return Level(0, level)->LockRect(locked, rect, flags);
}
HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels_) return D3DERR_INVALIDCALL;
  return Level(0, level)->UnlockRect();
}
HRESULT Texture::AddDirtyRect(const RECT* rect) { return DirtyRect(*this, 0, rect); }

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface8** surface) {
  return SurfaceOf(*this, UINT(face), level, surface);
}
HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                              DWORD flags) {
  if (UINT(face) >= 6 || level >= levels_) return D3DERR_INVALIDCALL;
  return Level(UINT(face), level)->LockRect(locked, rect, flags);
}
HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
  if (UINT(face) >= 6 || level >= levels_) return D3DERR_INVALIDCALL;
  return Level(UINT(face), level)->UnlockRect();
}
HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES face, const RECT* rect) { return DirtyRect(*this, UINT(face), rect); }

BaseTexture* TextureFromInterface(IDirect3DBaseTexture8* texture) { return dynamic_cast<BaseTexture*>(texture); }
Surface* SurfaceFromInterface(IDirect3DSurface8* surface) { return dynamic_cast<Surface*>(surface); }

}  // namespace d3d8
