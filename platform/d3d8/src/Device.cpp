// The device front. Sections: creation and lifetime | cooperative level,
// reset and present | resources | render targets and copies | scene, clear
// and state | textures, streams and shaders | draws | unsupported calls.
#include "Implementation/Device.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "Implementation/Direct3D.h"
#include "Implementation/Formats.h"
#include "Implementation/Validation.h"
#include "platform_log.h"

namespace d3d8 {
namespace {

// Logs an unsupported call once and gives its defined result.
HRESULT Unsupported(const char* call, HRESULT result = D3DERR_NOTAVAILABLE) {
  platform::LogOnce(call, "Direct3D: %s is not supported\n", call);
  return result;
}

HRESULT Invalid(const char* what) {
  platform::Log("Direct3D: %s\n", what);
  return D3DERR_INVALIDCALL;
}

bool IdentityRamp(const D3DGAMMARAMP& ramp) {
  for (int i = 0; i < 256; ++i) {
    const WORD v = WORD(i * 257);
    if (ramp.red[i] != v || ramp.green[i] != v || ramp.blue[i] != v) return false;
  }
  return true;
}

UINT VerticesOf(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

// The GL driver's rendering threads free and allocate frame-sized blocks on
// every frame. With glibc's defaults each of them is a mapping of its own, or
// the heap's top goes back to the system, and the next frame faults the pages
// in again (kernel time up to half a run). The heap keeps them instead.
void KeepFrameMemory() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    const int mmapThreshold = 32 << 20;  // glibc's largest: blocks below 32 MB come from the heap
    const int trimThreshold = 128 << 20;  // up to 128 MB free at the heap's top stays with the process
    if (mallopt(M_MMAP_THRESHOLD, mmapThreshold) && mallopt(M_TRIM_THRESHOLD, trimThreshold))
      platform::Log("Direct3D: the heap keeps blocks below %d MB and up to %d MB of free memory\n",
                    mmapThreshold >> 20, trimThreshold >> 20);
  });
#endif
}

bool UseNullBackend() {
  const char* backend = getenv("QUILLOMER_D3D_BACKEND");
  return backend && strcmp(backend, "null") == 0;
}
}  // namespace

// ---- Creation and lifetime -----------------------------------------------------------------------------------------

Device::Device(Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags)
    : d3d_(d3d), adapter_(adapter), focusWindow_(focusWindow), behaviorFlags_(behaviorFlags) {
  d3d_->AddRef();
  ++Live().devices;
  profile_ = &d3d_->Profile();
  for (int i = 0; i < 256; ++i) gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = WORD(i * 257);
}

HRESULT Device::Create(Direct3D* d3d, UINT adapter, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* parameters, Device** out) {
  *out = nullptr;
  Device* device = new Device(d3d, adapter, focusWindow, behaviorFlags);
  const HRESULT hr = device->Initialize(parameters);
  if (FAILED(hr)) {
    device->Release();
    return hr;
  }
  *out = device;
  return D3D_OK;
}

HRESULT Device::Initialize(D3DPRESENT_PARAMETERS* p) {
  HWND windowHandle = p->hDeviceWindow ? p->hDeviceWindow : focusWindow_;
  window_ = PresentationWindow::Attach(windowHandle);
  if (!window_) return Invalid("CreateDevice: the device window is not a window");
  KeepFrameMemory();
  if (UseNullBackend()) {
    backend_ = CreateNullBackend();
  } else {
    std::string failure;
    if (!window_->CreateContext(failure)) {
      platform::Log("Direct3D: no OpenGL context for the device: %s\n", failure.c_str());
      // As a device whose window goes while it draws: lost for good.
      return window_->Gone() ? D3DERR_DEVICELOST : D3DERR_NOTAVAILABLE;
    }
    window_->MakeCurrent();
    backend_ = CreateGLBackend(*window_, failure);
    if (!backend_) {
      platform::Log("Direct3D: the OpenGL driver cannot run the device: %s\n", failure.c_str());
      return D3DERR_NOTAVAILABLE;
    }
  }
  const HRESULT hr = ApplyPresentation(*p);
  if (FAILED(hr)) return hr;
  return D3D_OK;
}

// Checks and completes presentation parameters, (re)builds the swap chain and
// sets the window up; used by creation and Reset.
HRESULT Device::ApplyPresentation(const D3DPRESENT_PARAMETERS& given) {
  D3DPRESENT_PARAMETERS p = given;
  const DisplayInfo* display = d3d_->Display(adapter_);
  if (!display) return Invalid("CreateDevice: no such adapter");
  if (p.BackBufferCount > 3) return Invalid("CreateDevice: more than three back buffers");
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY_VSYNC)
    return Invalid("CreateDevice: unknown swap effect");
  if ((p.SwapEffect == D3DSWAPEFFECT_COPY || p.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC) && p.BackBufferCount > 1)
    return Invalid("CreateDevice: the copy swap effects take one back buffer");
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE) return Unsupported("multisampled back buffers");
  if (p.Windowed) {
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
      RECT client = {0, 0, 0, 0};
      GetClientRect(window_->Handle(), &client);
      if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max<LONG>(1, client.right));
      if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max<LONG>(1, client.bottom));
    }
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = display->desktop.Format;
  } else if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
    return Invalid("CreateDevice: a full-screen back buffer needs a size");
  }
  const FormatInfo* info = LookupFormat(p.BackBufferFormat);
  if (!info || !info->renderTarget || (!info->display && p.BackBufferFormat != D3DFMT_A8R8G8B8 &&
                                       p.BackBufferFormat != D3DFMT_A1R5G5B5))
    return Invalid("CreateDevice: the back-buffer format cannot be displayed");
  if (p.EnableAutoDepthStencil &&
      !ProfileSupportsFormat(*profile_, p.AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE))
    return Invalid("CreateDevice: the depth-stencil format is not available");

  MakeCurrent();
  if (p.Windowed) {
    window_->LeaveFullscreen(p.BackBufferWidth, p.BackBufferHeight);
    fullscreen_ = false;
  } else {
    if (!window_->EnterFullscreen(adapter_, p.BackBufferWidth, p.BackBufferHeight)) return D3DERR_NOTAVAILABLE;
    fullscreen_ = true;
  }
  // Presents are immediate unless the application asks to wait for the display.
  const bool vsync = p.Windowed ? p.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC
                                : (p.FullScreen_PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE);
  window_->SetSwapInterval(vsync ? 1 : 0);

  ReleaseSwapChain();
  present_ = p;
  const HRESULT hr = CreateSwapChain(p);
  if (FAILED(hr)) return hr;
  ResetToDeviceDefaults(state_, p.BackBufferWidth, p.BackBufferHeight);
  SetBoundTargets(backBuffer_, autoDepth_);
  // A new swap chain starts black, as a fresh Direct3D device shows.
  ClearCommand clear;
  clear.viewport = state_.viewport;
  clear.flags = D3DCLEAR_TARGET;
  clear.color = 0xFF000000;
  for (Surface* back : backBuffers_) {
    clear.target = back->Gpu();
    backend_->Clear(clear);
  }
  if (frontBuffer_) {
    clear.target = GpuSurface{frontBuffer_, 0, 0};
    backend_->Clear(clear);
  }
  if (autoDepth_) {
    clear.target = backBuffer_->Gpu();
    clear.depth = autoDepth_->Gpu();
    clear.flags = D3DCLEAR_ZBUFFER;
    backend_->Clear(clear);
  }
  return D3D_OK;
}

HRESULT Device::CreateSwapChain(const D3DPRESENT_PARAMETERS& p) {
  GpuTextureDesc desc;
  desc.type = D3DRTYPE_SURFACE;
  desc.format = p.BackBufferFormat;
  desc.width = p.BackBufferWidth;
  desc.height = p.BackBufferHeight;
  desc.renderTarget = true;
  const D3DSURFACE_DESC backDesc = {p.BackBufferFormat,   D3DRTYPE_SURFACE,  D3DUSAGE_RENDERTARGET,
                                    D3DPOOL_DEFAULT,      LevelSize(p.BackBufferFormat, p.BackBufferWidth, p.BackBufferHeight),
                                    D3DMULTISAMPLE_NONE,  p.BackBufferWidth, p.BackBufferHeight};
  for (UINT i = 0; i < p.BackBufferCount; ++i) {
    GpuTexture* back = backend_->CreateTexture(desc);
    if (!back) return D3DERR_OUTOFVIDEOMEMORY;
    backBuffers_.push_back(new Surface(this, Surface::Kind::BackBuffer, backDesc,
                                       (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, back));
  }
  backBuffer_ = backBuffers_[0];
  if (p.BackBufferCount == 1 || p.SwapEffect == D3DSWAPEFFECT_COPY || p.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC) {
    frontBuffer_ = backend_->CreateTexture(desc);
    if (!frontBuffer_) return D3DERR_OUTOFVIDEOMEMORY;
  }
  if (p.EnableAutoDepthStencil) {
    GpuTextureDesc depthDesc = desc;
    depthDesc.format = p.AutoDepthStencilFormat;
    depthDesc.renderTarget = false;
    depthDesc.depthStencil = true;
    GpuTexture* depth = backend_->CreateTexture(depthDesc);
    if (!depth) return D3DERR_OUTOFVIDEOMEMORY;
    const D3DSURFACE_DESC dsDesc = {p.AutoDepthStencilFormat, D3DRTYPE_SURFACE,
                                    D3DUSAGE_DEPTHSTENCIL,    D3DPOOL_DEFAULT,
                                    LevelSize(p.AutoDepthStencilFormat, p.BackBufferWidth, p.BackBufferHeight),
                                    D3DMULTISAMPLE_NONE,      p.BackBufferWidth,
                                    p.BackBufferHeight};
    autoDepth_ = new Surface(this, Surface::Kind::AutoDepthStencil, dsDesc, false, depth);
  }
  return D3D_OK;
}

void Device::ReleaseSwapChain() {
  SetBoundTargets(nullptr, nullptr);
  for (Surface* back : backBuffers_) delete back;
  backBuffers_.clear();
  delete autoDepth_;
  backBuffer_ = autoDepth_ = nullptr;
  if (frontBuffer_) backend_->DestroyTexture(frontBuffer_);
  frontBuffer_ = nullptr;
}

Device::~Device() {
  if (backend_) {
    MakeCurrent();
    UnbindAll();
    for (auto& shader : vertexShaders_) shader = VertexShaderObject{};
    ReleaseSwapChain();
    backend_.reset();
  }
  window_.reset();
  d3d_->Release();
  --Live().devices;
}

void Device::MakeCurrent() {
  if (window_) window_->MakeCurrent();
}

HRESULT Device::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IDirect3DDevice8 || riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IDirect3DDevice8*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Device::AddRef() { return ++refs_; }

ULONG Device::Release() {
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

void Device::UnbindAll() {
  for (DWORD stage = 0; stage < kStageCount; ++stage) SetBoundTexture(stage, nullptr);
  for (UINT stream = 0; stream < kStreamCount; ++stream) SetBoundStream(stream, nullptr, 0);
  SetBoundIndices(nullptr);
  SetBoundTargets(nullptr, nullptr);
}

void Device::SetBoundTexture(DWORD stage, BaseTexture* texture) {
  BaseTexture* old = state_.textures[stage];
  if (old == texture) return;
  if (texture) texture->TextureLifetime().Bind();
  state_.textures[stage] = texture;
  if (old) old->TextureLifetime().Unbind();
}

void Device::SetBoundStream(UINT stream, VertexBuffer* buffer, UINT stride) {
  VertexBuffer* old = state_.streams[stream].buffer;
  if (buffer) buffer->Bind();
  state_.streams[stream] = Stream{buffer, stride};
  if (old) old->Unbind();
}

void Device::SetBoundIndices(IndexBuffer* buffer) {
  IndexBuffer* old = state_.indices;
  if (buffer) buffer->Bind();
  state_.indices = buffer;
  if (old) old->Unbind();
}

void Device::SetBoundTargets(Surface* renderTarget, Surface* depthStencil) {
  Surface* oldTarget = renderTarget_;
  Surface* oldDepth = depthStencil_;
  if (renderTarget) renderTarget->Owner()->Bind();
  if (depthStencil) depthStencil->Owner()->Bind();
  renderTarget_ = renderTarget;
  depthStencil_ = depthStencil;
  if (oldTarget) oldTarget->Owner()->Unbind();
  if (oldDepth) oldDepth->Owner()->Unbind();
}

// ---- Cooperative level, reset and present ---------------------------------------------------------------------------

void Device::MarkLost() {
  if (!lost_) platform::Log("Direct3D: the device is lost\n");
  lost_ = true;
}

// A device whose window was destroyed has nowhere to present: it is lost for
// good (Reset cannot bring the window back).
bool Device::StillLost() const { return window_->Gone() || (fullscreen_ && window_->Away()); }

HRESULT Device::TestCooperativeLevel() {
  // A full-screen device whose window goes away (another program took the
  // screen) is lost until its window is back; one whose window is destroyed
  // stays lost.
  if (!lost_ && StillLost()) const_cast<Device*>(this)->MarkLost();
  if (!lost_) return D3D_OK;
  return StillLost() ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  if (lost_ && StillLost()) return D3DERR_DEVICELOST;
  // As Direct3D: every default-pool resource must be gone first, the swap
  // chain's surfaces too, since they are built anew.
  size_t defaultPool = 0;
  for (Lifetime* object : live_)
    if (object->InDefaultPool() && object->PublicRefs() > 0) ++defaultPool;
  if (defaultPool) {
    // The device is not reset: it draws and presents nothing until a Reset
    // succeeds. Direct3D 8 says so with D3DERR_DEVICELOST (Direct3D 9 with
    // D3DERR_INVALIDCALL).
    platform::Log("Direct3D: Reset with %zu default-pool resources still held\n", defaultPool);
    lost_ = true;
    return D3DERR_DEVICELOST;
  }
  UnbindAll();
  inScene_ = false;
  const HRESULT hr = ApplyPresentation(*parameters);
  if (FAILED(hr)) {
    // The device stays lost until a Reset succeeds.
    lost_ = true;
    return hr;
  }
  *parameters = present_;
  lost_ = false;
  return D3D_OK;
}

HRESULT Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride, const RGNDATA*) {
  if (!lost_ && StillLost()) MarkLost();
  if (lost_) return D3DERR_DEVICELOST;
  if (inScene_) platform::LogOnce("Present.inScene", "Direct3D: Present inside BeginScene/EndScene\n");
  if (destWindowOverride && destWindowOverride != window_->Handle())
    Unsupported("Present to another window", D3D_OK);
  MakeCurrent();
  const D3DGAMMARAMP* ramp = gammaIdentity_ ? nullptr : &gamma_;
  if (present_.SwapEffect == D3DSWAPEFFECT_COPY || present_.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC) {
    // The back buffer keeps its image: the front buffer gets a copy.
    const RECT whole = {0, 0, LONG(present_.BackBufferWidth), LONG(present_.BackBufferHeight)};
    backend_->CopySurface(backBuffer_->Gpu(), whole, GpuSurface{frontBuffer_, 0, 0}, POINT{0, 0});
    ++presentCopies_;
    backend_->Present(GpuSurface{frontBuffer_, 0, 0}, sourceRect, destRect, ramp);
  } else {
    backend_->Present(backBuffer_->Gpu(), sourceRect, destRect, ramp);
    RotateBackBuffers();
  }
  return D3D_OK;
}

// Flipping and discarding chains exchange images, never copy them. Each back
// buffer takes the image of the next, and the presented image becomes the
// last back buffer, which keeps it as the front buffer (as the reference's
// chains do). A lone back buffer exchanges its image with the front buffer's.
void Device::RotateBackBuffers() {
  GpuTexture* shown = backBuffer_->Gpu().texture;
  const size_t count = backBuffers_.size();
  for (size_t i = 0; i + 1 < count; ++i) backBuffers_[i]->ReplaceGpu(backBuffers_[i + 1]->Gpu().texture);
  if (count == 1) {
    backBuffer_->ReplaceGpu(frontBuffer_);
    frontBuffer_ = shown;
  } else {
    backBuffers_[count - 1]->ReplaceGpu(shown);
  }
}

GpuSurface Device::FrontImage() const {
  return frontBuffer_ ? GpuSurface{frontBuffer_, 0, 0} : backBuffers_.back()->Gpu();
}

HRESULT Device::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface8** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  // The type is not looked at: Direct3D 8 has mono back buffers only.
  (void)type;
  if (index >= backBuffers_.size()) return D3DERR_INVALIDCALL;
  backBuffers_[index]->AddRef();
  *surface = backBuffers_[index];
  return D3D_OK;
}

HRESULT Device::GetRasterStatus(D3DRASTER_STATUS* status) {
  if (!status) return D3DERR_INVALIDCALL;
  return Unsupported("GetRasterStatus");
}

void Device::SetGammaRamp(DWORD flags, const D3DGAMMARAMP* ramp) {
  if (!ramp) return;
  if (!(profile_->caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA)) {
    platform::LogOnce("SetGammaRamp.profile", "Direct3D: this capability profile has no gamma ramp\n");
    return;
  }
  if (flags & D3DSGR_CALIBRATE) platform::LogOnce("SetGammaRamp.calibrate", "Direct3D: gamma calibration is not available; the ramp is used as given\n");
  gamma_ = *ramp;
  gammaIdentity_ = IdentityRamp(gamma_);
}

void Device::GetGammaRamp(D3DGAMMARAMP* ramp) {
  if (ramp) *ramp = gamma_;
}

HRESULT Device::GetFrontBuffer(IDirect3DSurface8* destination) {
  Surface* dst = SurfaceFromInterface(destination);
  if (!dst || dst->Desc().Format != D3DFMT_A8R8G8B8) return Invalid("GetFrontBuffer needs an A8R8G8B8 surface");
  const DisplayInfo* display = d3d_->Display(adapter_);
  const D3DSURFACE_DESC& d = dst->Desc();
  if (display && (d.Width < display->desktop.Width || d.Height < display->desktop.Height) && present_.Windowed)
    return Invalid("GetFrontBuffer needs a surface of the display's size");
  // The frame is placed where the window shows it; what other programs show
  // around a window is not ours to read, and stays black.
  std::vector<uint8_t> black(size_t(d.Width) * 4 * d.Height, 0);
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 0xFF;
  dst->Write(RECT{0, 0, LONG(d.Width), LONG(d.Height)}, black.data(), d.Width * 4);
  POINT origin = {0, 0};
  if (present_.Windowed) {
    ClientToScreen(window_->Handle(), &origin);
    if (display) origin.x -= display->bounds.left, origin.y -= display->bounds.top;
  }
  const UINT w = present_.BackBufferWidth, h = present_.BackBufferHeight;
  std::vector<uint8_t> frame(LevelSize(present_.BackBufferFormat, w, h));
  MakeCurrent();
  const UINT pitch = RowPitch(present_.BackBufferFormat, w);
  if (!backend_->ReadTexture(FrontImage(), RECT{0, 0, LONG(w), LONG(h)}, frame.data(), pitch))
    return D3DERR_INVALIDCALL;
  // Into A8R8G8B8, clipped to the destination.
  const LONG x0 = std::max<LONG>(0, origin.x), y0 = std::max<LONG>(0, origin.y);
  const LONG x1 = std::min<LONG>(LONG(d.Width), origin.x + LONG(w)), y1 = std::min<LONG>(LONG(d.Height), origin.y + LONG(h));
  if (x1 <= x0 || y1 <= y0) return D3D_OK;
  std::vector<uint8_t> converted(size_t(x1 - x0) * 4 * size_t(y1 - y0));
  for (LONG y = y0; y < y1; ++y)
    for (LONG x = x0; x < x1; ++x) {
      float c[4] = {0, 0, 0, 1};
      DecodeTexel(present_.BackBufferFormat, frame.data() + size_t(y - origin.y) * pitch, UINT(x - origin.x), c);
      uint8_t* out = converted.data() + (size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)) * 4;
      out[0] = uint8_t(c[2] * 255.0f + 0.5f), out[1] = uint8_t(c[1] * 255.0f + 0.5f);
      out[2] = uint8_t(c[0] * 255.0f + 0.5f), out[3] = 0xFF;
    }
  dst->Write(RECT{x0, y0, x1, y1}, converted.data(), UINT(x1 - x0) * 4);
  return D3D_OK;
}

// ---- Device information ----------------------------------------------------------------------------------------------

UINT Device::GetAvailableTextureMem() {
  uint64_t total = Direct3D::DriverVideoMemory();
  if (total == 0) total = uint64_t(profile_->videoMemoryMegabytes) << 20;
  // Less what this device holds in video memory.
  uint64_t used = 0;
  for (Lifetime* object : live_) {
    if (auto* texture = dynamic_cast<BaseTexture*>(object)) {
      if (texture->Pool() == D3DPOOL_SYSTEMMEM) continue;
      for (UINT face = 0; face < texture->Faces(); ++face)
        for (UINT level = 0; level < texture->Levels(); ++level) used += texture->Level(face, level)->Desc().Size;
    } else if (auto* vb = dynamic_cast<VertexBuffer*>(object)) {
      used += vb->Store().Size();
    } else if (auto* ib = dynamic_cast<IndexBuffer*>(object)) {
      used += ib->Store().Size();
    }
  }
  used += (backBuffers_.size() + (frontBuffer_ ? 1 : 0)) *
          uint64_t(LevelSize(present_.BackBufferFormat, present_.BackBufferWidth, present_.BackBufferHeight));
  const uint64_t available = total > used ? total - used : 0;
  // Rounded down to whole megabytes, as drivers report it.
  return UINT(std::min<uint64_t>(available & ~uint64_t(0xFFFFF), 0xFFF00000u));
}

HRESULT Device::ResourceManagerDiscardBytes(DWORD) {
  // Every managed texture is evicted, whatever the count asks (as the
  // reference does): the next draw loads it again from its system copy.
  for (Lifetime* object : live_)
    if (auto* texture = dynamic_cast<BaseTexture*>(object)) texture->Evict();
  return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D8** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  d3d_->AddRef();
  *d3d = d3d_;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS8* caps) { return d3d_->GetDeviceCaps(adapter_, D3DDEVTYPE_HAL, caps); }

HRESULT Device::GetDisplayMode(D3DDISPLAYMODE* mode) {
  if (!mode) return D3DERR_INVALIDCALL;
  if (present_.Windowed) return d3d_->GetAdapterDisplayMode(adapter_, mode);
  *mode = D3DDISPLAYMODE{present_.BackBufferWidth, present_.BackBufferHeight, present_.FullScreen_RefreshRateInHz,
                         present_.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : present_.BackBufferFormat};
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) {
  if (!parameters) return D3DERR_INVALIDCALL;
  *parameters = D3DDEVICE_CREATION_PARAMETERS{adapter_, D3DDEVTYPE_HAL, focusWindow_, behaviorFlags_};
  return D3D_OK;
}

HRESULT Device::SetCursorProperties(UINT xHotSpot, UINT yHotSpot, IDirect3DSurface8* bitmap) {
  Surface* surface = SurfaceFromInterface(bitmap);
  if (!surface || surface->Desc().Format != D3DFMT_A8R8G8B8) return Invalid("SetCursorProperties needs an A8R8G8B8 surface");
  const D3DSURFACE_DESC& d = surface->Desc();
  if (xHotSpot >= d.Width || yHotSpot >= d.Height) return Invalid("SetCursorProperties: hot spot outside the image");
  std::vector<uint32_t> pixels(size_t(d.Width) * d.Height);
  if (!surface->Read(RECT{0, 0, LONG(d.Width), LONG(d.Height)}, reinterpret_cast<uint8_t*>(pixels.data()), d.Width * 4))
    return D3DERR_INVALIDCALL;
  window_->SetCursorImage(pixels, int(d.Width), int(d.Height), int(xHotSpot), int(yHotSpot));
  return D3D_OK;
}

void Device::SetCursorPosition(int x, int y, DWORD) { window_->WarpCursor(x, y); }

BOOL Device::ShowCursor(BOOL show) {
  const BOOL previous = cursorShown_;
  cursorShown_ = show != FALSE;
  window_->ShowCursor(cursorShown_);
  return previous;
}

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain8** swapChain) {
  if (swapChain) *swapChain = nullptr;
  return Unsupported("CreateAdditionalSwapChain");
}

// ---- Resources ------------------------------------------------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const D3DCAPS8& caps = profile_->caps;
  if (width == 0 || height == 0 || width > caps.MaxTextureWidth || height > caps.MaxTextureHeight)
    return Invalid("CreateTexture: size out of range");
  if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && ((width & (width - 1)) || (height & (height - 1))))
    return Invalid("CreateTexture: this card needs power-of-two sizes");
  if (usage & D3DUSAGE_DEPTHSTENCIL) return Unsupported("depth-stencil textures", D3DERR_INVALIDCALL);
  if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT)
    return Invalid("CreateTexture: render targets live in the default pool");
  if (!ProfileSupportsFormat(*profile_, format, usage, D3DRTYPE_TEXTURE)) {
    platform::LogOnce(("CreateTexture.format." + std::to_string(format)).c_str(),
                      "Direct3D: texture format %d is not available\n", int(format));
    return D3DERR_INVALIDCALL;
  }
  const UINT full = FullMipCount(width, height);
  if (levels == 0 || levels > full) levels = full;
  auto* texture = new Texture(this, width, height, levels, usage, format, pool);
  if (!texture->Valid()) {
    texture->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = texture;
  return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture8** out) {
  if (out) *out = nullptr;
  return Unsupported("CreateVolumeTexture");
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const D3DCAPS8& caps = profile_->caps;
  if (!(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return Unsupported("cube textures on this card", D3DERR_INVALIDCALL);
  if (edge == 0 || edge > caps.MaxTextureWidth) return Invalid("CreateCubeTexture: size out of range");
  if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT)
    return Invalid("CreateCubeTexture: render targets live in the default pool");
  if (!ProfileSupportsFormat(*profile_, format, usage, D3DRTYPE_CUBETEXTURE)) {
    platform::LogOnce(("CreateCubeTexture.format." + std::to_string(format)).c_str(),
                      "Direct3D: cube texture format %d is not available\n", int(format));
    return D3DERR_INVALIDCALL;
  }
  const UINT full = FullMipCount(edge, edge);
  if (levels == 0 || levels > full) levels = full;
  auto* texture = new CubeTexture(this, edge, edge, levels, usage, format, pool);
  if (!texture->Valid()) {
    texture->Release();
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = texture;
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer8** out) {
  // A failed buffer creation leaves *out as it was (textures and surfaces clear it).
  if (!out) return D3DERR_INVALIDCALL;
  if (length == 0) return Invalid("CreateVertexBuffer: zero length");
  if (fvf && (!FvfValid(fvf) || length < FvfVertexSize(fvf))) return Invalid("CreateVertexBuffer: bad FVF or length");
  *out = new VertexBuffer(this, D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf});
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  if (length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return Invalid("CreateIndexBuffer: zero length or not an index format");
  *out = new IndexBuffer(this, D3DINDEXBUFFER_DESC{format, D3DRTYPE_INDEXBUFFER, usage, pool, length});
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                   BOOL lockable, IDirect3DSurface8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (multiSample != D3DMULTISAMPLE_NONE) return Unsupported("multisampled render targets", D3DERR_INVALIDCALL);
  if (width == 0 || height == 0 || !ProfileSupportsFormat(*profile_, format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE))
    return Invalid("CreateRenderTarget: bad size or format");
  GpuTextureDesc desc;
  desc.type = D3DRTYPE_SURFACE;
  desc.format = format;
  desc.width = width;
  desc.height = height;
  desc.renderTarget = true;
  MakeCurrent();
  GpuTexture* gpu = backend_->CreateTexture(desc);
  if (!gpu) return D3DERR_OUTOFVIDEOMEMORY;
  const D3DSURFACE_DESC d = {format,   D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                             LevelSize(format, width, height), D3DMULTISAMPLE_NONE, width, height};
  *out = new Surface(this, Surface::Kind::RenderTarget, d, lockable != FALSE, gpu);
  return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                          IDirect3DSurface8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (multiSample != D3DMULTISAMPLE_NONE) return Unsupported("multisampled depth buffers", D3DERR_INVALIDCALL);
  if (width == 0 || height == 0 || !ProfileSupportsFormat(*profile_, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE))
    return Invalid("CreateDepthStencilSurface: bad size or format");
  GpuTextureDesc desc;
  desc.type = D3DRTYPE_SURFACE;
  desc.format = format;
  desc.width = width;
  desc.height = height;
  desc.depthStencil = true;
  MakeCurrent();
  GpuTexture* gpu = backend_->CreateTexture(desc);
  if (!gpu) return D3DERR_OUTOFVIDEOMEMORY;
  const D3DSURFACE_DESC d = {format,   D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT,
                             LevelSize(format, width, height), D3DMULTISAMPLE_NONE, width, height};
  *out = new Surface(this, Surface::Kind::DepthStencil, d, false, gpu);
  return D3D_OK;
}

HRESULT Device::CreateImageSurface(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = LookupFormat(format);
  if (width == 0 || height == 0 || !info || info->layout == GpuLayout::None || info->depthBits)
    return Invalid("CreateImageSurface: bad size or format");
  const D3DSURFACE_DESC d = {format,   D3DRTYPE_SURFACE, 0, D3DPOOL_SYSTEMMEM, LevelSize(format, width, height),
                             D3DMULTISAMPLE_NONE, width, height};
  *out = new Surface(this, Surface::Kind::Image, d, true, nullptr);
  return D3D_OK;
}

// ---- Render targets and copies --------------------------------------------------------------------------------------

HRESULT Device::CopyRects(IDirect3DSurface8* source, const RECT* sourceRects, UINT count,
                          IDirect3DSurface8* destination, const POINT* destPoints) {
  Surface* src = SurfaceFromInterface(source);
  Surface* dst = SurfaceFromInterface(destination);
  if (!src || !dst || src == dst) return Invalid("CopyRects: needs two different surfaces");
  const D3DSURFACE_DESC& sd = src->Desc();
  const D3DSURFACE_DESC& dd = dst->Desc();
  if (sd.Format != dd.Format) return Invalid("CopyRects: the formats differ");
  if ((sd.Usage | dd.Usage) & D3DUSAGE_DEPTHSTENCIL) return Invalid("CopyRects: depth buffers cannot be copied");
  const RECT whole = {0, 0, LONG(sd.Width), LONG(sd.Height)};
  if (count == 0) {
    sourceRects = &whole;
    count = 1;
  }
  MakeCurrent();
  for (UINT i = 0; i < count; ++i) {
    const RECT& r = sourceRects ? sourceRects[i] : whole;
    const POINT p = destPoints ? destPoints[i] : POINT{r.left, r.top};
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || UINT(r.right) > sd.Width || UINT(r.bottom) > sd.Height ||
        p.x < 0 || p.y < 0 || UINT(p.x + w) > dd.Width || UINT(p.y + h) > dd.Height)
      return Invalid("CopyRects: rectangle outside a surface");
    const RECT dr = {p.x, p.y, p.x + w, p.y + h};
    if (!RectOnBlockGrid(sd.Format, r, sd.Width, sd.Height) || !RectOnBlockGrid(dd.Format, dr, dd.Width, dd.Height))
      return Invalid("CopyRects: compressed surfaces copy whole blocks");
    const bool gpuToGpu = !src->CopiesThroughMemory() && !dst->CopiesThroughMemory() && src->Gpu() && dst->Gpu();
    if (gpuToGpu) {
      if (!backend_->CopySurface(src->Gpu(), r, dst->Gpu(), p)) return D3DERR_INVALIDCALL;
      continue;
    }
    if (src->HasCpuCopy()) src->Upload();  // nothing to do for the CPU side; keeps both in step
    const UINT pitch = RowPitch(sd.Format, UINT(w));
    std::vector<uint8_t> bytes(size_t(pitch) * RowCount(sd.Format, UINT(h)));
    if (!src->Read(r, bytes.data(), pitch) || !dst->Write(dr, bytes.data(), pitch)) return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture8* source, IDirect3DBaseTexture8* destination) {
  BaseTexture* src = TextureFromInterface(source);
  BaseTexture* dst = TextureFromInterface(destination);
  if (!src || !dst || src->Type() != dst->Type() || src->Format() != dst->Format())
    return Invalid("UpdateTexture: textures of different kinds or formats");
  if (src->Pool() != D3DPOOL_SYSTEMMEM || dst->Pool() != D3DPOOL_DEFAULT)
    return Invalid("UpdateTexture: copies from system memory into the default pool");
  // Levels are matched from the smallest up, as the sizes agree there.
  const UINT levels = std::min(src->Levels(), dst->Levels());
  const UINT srcSkip = src->Levels() - levels, dstSkip = dst->Levels() - levels;
  MakeCurrent();
  for (UINT face = 0; face < src->Faces(); ++face)
    for (UINT level = 0; level < levels; ++level) {
      Surface* s = src->Level(face, srcSkip + level);
      Surface* d = dst->Level(face, dstSkip + level);
      if (s->Desc().Width != d->Desc().Width || s->Desc().Height != d->Desc().Height)
        return Invalid("UpdateTexture: level sizes differ");
    }
  // Only what changed since the last update is copied (locks and
  // AddDirtyRect mark it); then the source is clean.
  for (UINT face = 0; face < src->Faces(); ++face)
    for (UINT level = 0; level < levels; ++level) {
      Surface* s = src->Level(face, srcSkip + level);
      Surface* d = dst->Level(face, dstSkip + level);
      RECT r;
      if (!s->DirtyRect(&r)) continue;
      if (LookupFormat(s->Desc().Format)->compressed) {
        // Whole blocks only.
        r.left &= ~3, r.top &= ~3;
        r.right = std::min<LONG>(LONG(s->Desc().Width), (r.right + 3) & ~3);
        r.bottom = std::min<LONG>(LONG(s->Desc().Height), (r.bottom + 3) & ~3);
      }
      const UINT pitch = RowPitch(s->Desc().Format, UINT(r.right - r.left));
      std::vector<uint8_t> bytes(size_t(pitch) * RowCount(s->Desc().Format, UINT(r.bottom - r.top)));
      if (!s->Read(r, bytes.data(), pitch) || !d->Write(r, bytes.data(), pitch)) return D3DERR_INVALIDCALL;
      s->ClearDirty();
    }
  return D3D_OK;
}

HRESULT Device::SetRenderTarget(IDirect3DSurface8* renderTarget, IDirect3DSurface8* depthStencil) {
  Surface* target = renderTarget ? SurfaceFromInterface(renderTarget) : renderTarget_;
  Surface* depth = SurfaceFromInterface(depthStencil);
  if (!target || !(target->Desc().Usage & D3DUSAGE_RENDERTARGET)) return Invalid("SetRenderTarget: not a render target");
  // Another device's surfaces live in another GL context.
  if (target->Owner()->OwningDevice() != this || (depth && depth->Owner()->OwningDevice() != this))
    return Invalid("SetRenderTarget: a surface of another device");
  if (depthStencil && (!depth || !(depth->Desc().Usage & D3DUSAGE_DEPTHSTENCIL)))
    return Invalid("SetRenderTarget: not a depth-stencil surface");
  if (depth && (depth->Desc().Width < target->Desc().Width || depth->Desc().Height < target->Desc().Height))
    return Invalid("SetRenderTarget: the depth buffer is smaller than the render target");
  SetBoundTargets(target, depth);
  // A new render target gets a viewport covering it.
  state_.viewport = D3DVIEWPORT8{0, 0, target->Desc().Width, target->Desc().Height, 0.0f, 1.0f};
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(IDirect3DSurface8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = renderTarget_;
  if (!renderTarget_) return D3DERR_NOTFOUND;
  renderTarget_->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface8** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = depthStencil_;
  if (!depthStencil_) return D3DERR_NOTFOUND;
  depthStencil_->AddRef();
  return D3D_OK;
}

// ---- Scene, clear and state -------------------------------------------------------------------------------------------

HRESULT Device::BeginScene() {
  if (inScene_) return Invalid("BeginScene inside a scene");
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return Invalid("EndScene without BeginScene");
  inScene_ = false;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  // As Direct3D: rectangles without a count clear nothing; a count without
  // rectangles clears the whole viewport.
  if (count == 0 && rects) return D3D_OK;
  if (!rects) count = 0;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return Invalid("Clear: no depth buffer");
  if ((flags & D3DCLEAR_STENCIL) && depthStencil_ && !LookupFormat(depthStencil_->Desc().Format)->stencilBits)
    return Invalid("Clear: the depth buffer has no stencil");
  if (!renderTarget_) return D3DERR_INVALIDCALL;
  ClearCommand c;
  c.target = renderTarget_->Gpu();
  c.depth = depthStencil_ ? depthStencil_->Gpu() : GpuSurface{};
  c.viewport = state_.viewport;
  c.rectCount = count;
  c.rects = rects;
  c.flags = flags;
  c.color = color;
  c.z = std::clamp(z, 0.0f, 1.0f);
  c.stencil = stencil;
  MakeCurrent();
  backend_->Clear(c);
  return D3D_OK;
}

D3DMATRIX* Device::TransformOf(D3DTRANSFORMSTATETYPE type) {
  const int slot = TransformSlotOf(type);
  if (slot >= 0) return &state_.transforms[slot];
  const DWORD t = DWORD(type);
  if (t >= DWORD(D3DTS_WORLDMATRIX(4)) && t <= DWORD(D3DTS_WORLDMATRIX(255)))
    return &state_.upperWorlds[t - DWORD(D3DTS_WORLDMATRIX(4))];
  return nullptr;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  D3DMATRIX* stored = TransformOf(type);
  if (!matrix || !stored) return Invalid("SetTransform: unknown transform");
  *stored = *matrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
  const D3DMATRIX* stored = TransformOf(type);
  if (!matrix || !stored) return Invalid("GetTransform: unknown transform");
  *matrix = *stored;
  return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  D3DMATRIX* stored = TransformOf(type);
  if (!matrix || !stored) return Invalid("MultiplyTransform: unknown transform");
  *stored = Multiply(*matrix, *stored);
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT8* viewport) {
  if (!viewport || !renderTarget_) return D3DERR_INVALIDCALL;
  const D3DSURFACE_DESC& d = renderTarget_->Desc();
  if (viewport->Width == 0 || viewport->Height == 0 || viewport->X + viewport->Width > d.Width ||
      viewport->Y + viewport->Height > d.Height)
    return Invalid("SetViewport: outside the render target");
  // Any depth range is kept as given (and reported back); drawing clamps it to 0..1.
  state_.viewport = *viewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT8* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  *viewport = state_.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL8* material) {
  if (!material) return D3DERR_INVALIDCALL;
  state_.material = *material;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL8* material) {
  if (!material) return D3DERR_INVALIDCALL;
  *material = state_.material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT8* light) {
  if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return Invalid("SetLight: bad light");
  if (light->Type != D3DLIGHT_DIRECTIONAL && light->Range < 0.0f) return Invalid("SetLight: negative range");
  if (light->Type == D3DLIGHT_SPOT && (light->Theta < 0.0f || light->Phi < light->Theta))
    return Invalid("SetLight: spot cone angles out of order");
  auto it = state_.lights.find(index);
  if (it == state_.lights.end()) it = state_.lights.emplace(index, LightSlot{}).first;
  it->second.light = *light;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT8* light) {
  auto it = state_.lights.find(index);
  if (!light || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *light = it->second.light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  auto it = state_.lights.find(index);
  if (it == state_.lights.end()) {
    // Enabling a light that was never set gives it the default light.
    it = state_.lights.emplace(index, LightSlot{DefaultLight(), false}).first;
  }
  it->second.enabled = enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  auto it = state_.lights.find(index);
  if (!enable || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled ? TRUE : FALSE;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  if (!plane || index >= kClipPlaneCount) return Invalid("SetClipPlane: no such plane");
  std::copy(plane, plane + 4, state_.clipPlanes[index].begin());
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  if (!plane || index >= kClipPlaneCount) return D3DERR_INVALIDCALL;
  std::copy(state_.clipPlanes[index].begin(), state_.clipPlanes[index].end(), plane);
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (DWORD(state) >= DWORD(kRenderStateCount)) return Invalid("SetRenderState: unknown state");
  state_.renderStates[state] = value;
  NoteUnsupportedRenderState(state, value);
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value || DWORD(state) >= DWORD(kRenderStateCount)) return D3DERR_INVALIDCALL;
  *value = state_.renderStates[state];
  return D3D_OK;
}

HRESULT Device::BeginStateBlock() { return Unsupported("state blocks"); }
HRESULT Device::EndStateBlock(DWORD* token) {
  if (token) *token = 0;
  return Unsupported("state blocks");
}
HRESULT Device::ApplyStateBlock(DWORD) { return Unsupported("state blocks"); }
HRESULT Device::CaptureStateBlock(DWORD) { return Unsupported("state blocks"); }
HRESULT Device::DeleteStateBlock(DWORD) { return Unsupported("state blocks"); }
HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE, DWORD* token) {
  if (token) *token = 0;
  return Unsupported("state blocks");
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS8*) { return Unsupported("clip status"); }
HRESULT Device::GetClipStatus(D3DCLIPSTATUS8* status) {
  if (status) *status = D3DCLIPSTATUS8{0, 0};
  return Unsupported("clip status");
}

// ---- Textures, streams and shaders ----------------------------------------------------------------------------------

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) {
  if (!texture || stage >= DWORD(kStageCount)) return D3DERR_INVALIDCALL;
  BaseTexture* t = state_.textures[stage];
  *texture = t ? t->Interface() : nullptr;
  if (t) t->Interface()->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
  if (stage >= DWORD(kStageCount)) return Invalid("SetTexture: no such stage");
  BaseTexture* t = nullptr;
  if (texture) {
    t = TextureFromInterface(texture);
    if (!t) return Invalid("SetTexture: not a texture of this layer");
    if (t->TextureLifetime().OwningDevice() != this) return Invalid("SetTexture: a texture of another device");
  }
  SetBoundTexture(stage, t);
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!value || stage >= DWORD(kStageCount) || DWORD(type) >= DWORD(kStageStateCount)) return D3DERR_INVALIDCALL;
  *value = state_.stageStates[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= DWORD(kStageCount) || DWORD(type) >= DWORD(kStageStateCount))
    return Invalid("SetTextureStageState: no such stage or state");
  state_.stageStates[stage][type] = value;
  return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* passes) {
  StageTextures kinds;
  for (int i = 0; i < kStageCount; ++i) kinds.kinds[i] = state_.textures[i] ? state_.textures[i]->Kind() : TextureKind::None;
  HRESULT hr = BoundPixelShader() || BoundVertexShader() ? ValidateShaders(kinds) : ValidateState(state_, profile_->caps, kinds);
  // A valid state gets its program built now, while the caller (choosing
  // techniques at load time) can wait, rather than at its first draw.
  DrawCommand c;
  if (SUCCEEDED(hr) && !lost_) {
    MakeCurrent();
    if (FillDrawState(c) && !backend_->PrepareProgram(c)) hr = D3DERR_DRIVERINTERNALERROR;
  }
  // A failed validation leaves the count as it was.
  if (passes && SUCCEEDED(hr)) *passes = 1;
  return hr;
}

HRESULT Device::GetInfo(DWORD, void*, DWORD) { return S_FALSE; }

HRESULT Device::SetPaletteEntries(UINT, const PALETTEENTRY*) { return Unsupported("texture palettes"); }
HRESULT Device::GetPaletteEntries(UINT, PALETTEENTRY*) { return Unsupported("texture palettes"); }
HRESULT Device::SetCurrentTexturePalette(UINT) { return Unsupported("texture palettes"); }
HRESULT Device::GetCurrentTexturePalette(UINT* palette) {
  if (palette) *palette = 0;
  return Unsupported("texture palettes");
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
  if (stream >= UINT(kStreamCount)) return Invalid("SetStreamSource: no such stream");
  VertexBuffer* vb = nullptr;
  if (buffer) {
    vb = dynamic_cast<VertexBuffer*>(buffer);
    if (!vb) return Invalid("SetStreamSource: not a vertex buffer of this layer");
    if (vb->OwningDevice() != this) return Invalid("SetStreamSource: a vertex buffer of another device");
  }
  // Unsetting a stream keeps its stride, as Direct3D reports it afterwards.
  SetBoundStream(stream, vb, vb ? stride : state_.streams[stream].stride);
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer8** buffer, UINT* stride) {
  if (!buffer || !stride || stream >= UINT(kStreamCount)) return D3DERR_INVALIDCALL;
  *buffer = state_.streams[stream].buffer;
  *stride = state_.streams[stream].stride;
  if (*buffer) (*buffer)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertex) {
  IndexBuffer* ib = nullptr;
  if (buffer) {
    ib = dynamic_cast<IndexBuffer*>(buffer);
    if (!ib) return Invalid("SetIndices: not an index buffer of this layer");
    if (ib->OwningDevice() != this) return Invalid("SetIndices: an index buffer of another device");
  }
  SetBoundIndices(ib);
  state_.baseVertexIndex = baseVertex;
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer8** buffer, UINT* baseVertex) {
  if (!buffer || !baseVertex) return D3DERR_INVALIDCALL;
  *buffer = state_.indices;
  *baseVertex = state_.baseVertexIndex;
  if (*buffer) (*buffer)->AddRef();
  return D3D_OK;
}

// Vertex and pixel shaders: DeviceShaders.cpp.

// ---- Draws ------------------------------------------------------------------------------------------------------------

const VertexInputLayout* Device::CurrentLayout() {
  const DWORD handle = state_.vertexShader;
  if (handle & 1) {
    const size_t index = handle / 2;
    return index < vertexShaders_.size() ? &vertexShaders_[index].layout : nullptr;
  }
  if (handle == 0) return nullptr;
  if (handle != fvfLayoutCode_) {
    fvfLayout_ = LayoutFromFvf(handle);
    fvfLayoutCode_ = handle;
  }
  return &fvfLayout_;
}

HRESULT Device::PrepareDraw(DrawCommand& c, const char* call) {
  if (!inScene_) platform::LogOnce("Draw.outsideScene", "Direct3D: %s outside BeginScene/EndScene\n", call);
  if (!renderTarget_) return D3DERR_INVALIDCALL;
  if (!FillDrawState(c)) return Invalid("draw without a vertex format");
  if (c.target.texture &&
      std::find(std::begin(c.textures), std::end(c.textures), c.target.texture) != std::end(c.textures))
    ++feedbackDraws_;
  if (c.layout->blendWeights)
    platform::LogOnce("Draw.vertexBlend", "Direct3D: vertex blending is not supported; positions are not blended\n");
  return D3D_OK;
}

bool Device::FillDrawState(DrawCommand& c) {
  c.layout = CurrentLayout();
  if (!c.layout || c.layout->elements.empty()) return false;
  c.state = &state_;
  if (const VertexShaderObject* vs = BoundVertexShader(); vs && vs->code) {
    c.vertexShader = vs->serial;
    c.vertexCode = vs->code.get();
  }
  if (const PixelShaderObject* ps = BoundPixelShader()) {
    c.pixelShader = ps->serial;
    c.pixelCode = ps->code.get();
    c.pixelShaderRange = std::max(1.0f, profile_->caps.MaxPixelShaderValue);
  }
  c.target = renderTarget_->Gpu();
  c.depth = depthStencil_ ? depthStencil_->Gpu() : GpuSurface{};
  for (int i = 0; i < kStageCount; ++i) {
    BaseTexture* t = state_.textures[i];
    if (!t || !t->Gpu()) continue;
    t->Upload();
    c.textures[i] = t->Gpu();
    c.textureKinds.kinds[i] = t->Kind();
  }
  return true;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  const UINT vertices = VerticesOf(type, primitiveCount);
  if (vertices == 0) return primitiveCount == 0 ? D3D_OK : Invalid("DrawPrimitive: bad primitive type");
  MakeCurrent();
  DrawCommand c;
  HRESULT hr = PrepareDraw(c, "DrawPrimitive");
  if (FAILED(hr)) return hr;
  for (const VertexElement& e : c.layout->elements) {
    const Stream& s = state_.streams[e.stream];
    if (!s.buffer) return Invalid("DrawPrimitive: a stream the vertex format reads has no buffer");
    c.streams[e.stream] = StreamBinding{s.buffer->Store().Gpu(), nullptr, 0, 0, s.stride};
  }
  c.primitive = type;
  c.startVertex = startVertex;
  c.vertexCount = vertices;
  backend_->Draw(c);
  primitives_ += primitiveCount;
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                                     UINT primitiveCount) {
  const UINT indices = VerticesOf(type, primitiveCount);
  if (indices == 0) return primitiveCount == 0 ? D3D_OK : Invalid("DrawIndexedPrimitive: bad primitive type");
  if (!state_.indices) return Invalid("DrawIndexedPrimitive without indices");
  IndexBuffer* ib = state_.indices;
  const UINT indexSize = ib->Is32Bit() ? 4 : 2;
  if ((startIndex + indices) * indexSize > ib->Store().Size())
    return Invalid("DrawIndexedPrimitive: indices beyond the index buffer");
  MakeCurrent();
  DrawCommand c;
  HRESULT hr = PrepareDraw(c, "DrawIndexedPrimitive");
  if (FAILED(hr)) return hr;
  for (const VertexElement& e : c.layout->elements) {
    const Stream& s = state_.streams[e.stream];
    if (!s.buffer) return Invalid("DrawIndexedPrimitive: a stream the vertex format reads has no buffer");
    c.streams[e.stream] = StreamBinding{s.buffer->Store().Gpu(), nullptr, 0, 0, s.stride};
  }
  c.indexBuffer = ib->Store().Gpu();
  c.indexed = true;
  c.index32 = ib->Is32Bit();
  c.startIndex = startIndex;
  c.baseVertex = INT(state_.baseVertexIndex);
  c.minIndex = minIndex;
  c.vertexRange = vertexCount;
  c.primitive = type;
  c.vertexCount = indices;
  backend_->Draw(c);
  primitives_ += primitiveCount;
  return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* data, UINT stride) {
  const UINT vertices = VerticesOf(type, primitiveCount);
  if (vertices == 0) return primitiveCount == 0 ? D3D_OK : Invalid("DrawPrimitiveUP: bad primitive type");
  if (!data || stride == 0) return Invalid("DrawPrimitiveUP without vertices");
  MakeCurrent();
  DrawCommand c;
  HRESULT hr = PrepareDraw(c, "DrawPrimitiveUP");
  if (FAILED(hr)) return hr;
  c.streams[0] = StreamBinding{nullptr, data, vertices * stride, 0, stride};
  c.primitive = type;
  c.vertexCount = vertices;
  backend_->Draw(c);
  primitives_ += primitiveCount;
  // As Direct3D does after a UP draw, stream 0 and the indices are unset.
  SetBoundStream(0, nullptr, 0);
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT primitiveCount,
                                       const void* indexData, D3DFORMAT indexFormat, const void* vertexData,
                                       UINT stride) {
  const UINT indices = VerticesOf(type, primitiveCount);
  if (indices == 0) return primitiveCount == 0 ? D3D_OK : Invalid("DrawIndexedPrimitiveUP: bad primitive type");
  if (!indexData || !vertexData || stride == 0 || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return Invalid("DrawIndexedPrimitiveUP: missing data or bad index format");
  MakeCurrent();
  DrawCommand c;
  HRESULT hr = PrepareDraw(c, "DrawIndexedPrimitiveUP");
  if (FAILED(hr)) return hr;
  c.streams[0] = StreamBinding{nullptr, vertexData, (minIndex + vertexCount) * stride, 0, stride};
  c.indexData = indexData;
  c.indexed = true;
  c.index32 = indexFormat == D3DFMT_INDEX32;
  c.minIndex = minIndex;
  c.vertexRange = vertexCount;
  c.primitive = type;
  c.vertexCount = indices;
  backend_->Draw(c);
  primitives_ += primitiveCount;
  SetBoundStream(0, nullptr, 0);
  SetBoundIndices(nullptr);
  return D3D_OK;
}

// ---- Unsupported calls ------------------------------------------------------------------------------------------------

HRESULT Device::ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer8*, DWORD) {
  return Unsupported("ProcessVertices");
}
HRESULT Device::DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) { return Unsupported("patches"); }
HRESULT Device::DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) { return Unsupported("patches"); }
HRESULT Device::DeletePatch(UINT) { return Unsupported("patches"); }

}  // namespace d3d8
