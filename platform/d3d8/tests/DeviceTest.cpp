// The device front on the null backend (no display needed): reference counts,
// initial states, lost and reset devices, locks, creation checks, copies.
// Expected values marked "reference" were measured on the reference
// implementation with the probes in tests/probes.
#include <cstdlib>
#include <cstring>

#include "DeviceFixture.h"

namespace {
// Before anything starts SDL: no display, and the backend that draws nothing.
const bool kHeadless = [] {
  // The last argument, 1, makes setenv replace a value inherited from the shell, so a developer's
  // own settings cannot bring up a real display or another backend here.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  // A profile left in the environment would weaken the reported capabilities and fail the tests
  // that count on the full set, such as the one with eight textured stages. Tests that want a
  // weaker profile set the variable themselves around Direct3DCreate8.
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

// Reads a count through the return value of Release, as COM has no call that only reports it. With
// a count of 2, AddRef makes 3 and Release returns 2, leaving the object as it was. The pointer
// must not be null.
ULONG Refs(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

using d3d8test::DeviceFixture;
// Adds nothing to the fixture but the suite's name. The tests reach device_, d3d_, window_ and
// CreateDevice through it.
class D3D8DeviceTest : public DeviceFixture {};

// Follows the counts of the interface, the device, a texture, its level and the back buffer
// through one chain of calls. Each expected number depends on the calls before it, so a line
// cannot be moved or removed without working out the later numbers again.
TEST_F(D3D8DeviceTest, ReferenceCountsFollowDirect3D) {
  // reference: refcounts.cpp
  EXPECT_EQ(Refs(d3d_), 2u);
  // One reference is the fixture's own. The interface checked just before stands at two because
  // the device holds it as well.
  EXPECT_EQ(Refs(device_), 1u);
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  // Asking for 0 levels gives the full chain down to one texel: 16, 8, 4, 2, 1, which is five
  // levels.
  EXPECT_EQ(texture->GetLevelCount(), 5u);
  // The live texture holds one reference on its device, which takes the device from 1 to 2.
  EXPECT_EQ(Refs(device_), 2u);
  IDirect3DSurface8* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(1, &level), D3D_OK);
  // A level has no count of its own: getting it raised the texture from 1 to 2, and both pointers
  // report the same number. The device stays at 2, as the texture holds it once however many
  // references the texture itself has.
  EXPECT_EQ(Refs(texture), 2u);
  EXPECT_EQ(Refs(level), 2u);
  EXPECT_EQ(Refs(device_), 2u);
  IDirect3DTexture8* container = nullptr;
  ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture8, reinterpret_cast<void**>(&container)), D3D_OK);
  EXPECT_EQ(container, texture);
  // GetContainer added a reference, so the shared count was 3 and this Release answers 2.
  // Releasing the level next brings it to 1 through the same count.
  EXPECT_EQ(container->Release(), 2u);
  EXPECT_EQ(level->Release(), 1u);

  // Bindings do not show in the counts; Get calls add a reference.
  device_->SetTexture(0, texture);
  EXPECT_EQ(Refs(texture), 1u);
  IDirect3DBaseTexture8* bound = nullptr;
  device_->GetTexture(0, &bound);
  EXPECT_EQ(Refs(texture), 2u);
  bound->Release();
  // Unbinding here keeps the last Release of the texture, further down, a real end of the object
  // rather than one delayed by the binding.
  device_->SetTexture(0, nullptr);

  IDirect3DSurface8* back = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // The back buffer stands at zero while only the device has it, so the first request makes it 1.
  // Going from zero to one also takes a reference on the device, which moves from 2 to 3 while the
  // texture is still alive.
  EXPECT_EQ(Refs(back), 1u);
  EXPECT_EQ(Refs(device_), 3u);
  IDirect3DSurface8* target = nullptr;
  device_->GetRenderTarget(&target);
  EXPECT_EQ(target, back);
  // The back buffer is the render target at the start, so this is a second reference to the same
  // surface and not a new object.
  EXPECT_EQ(Refs(target), 2u);
  EXPECT_EQ(target->Release(), 1u);
  IDirect3DDevice8* owner = nullptr;
  ASSERT_EQ(back->GetContainer(IID_IDirect3DDevice8, reinterpret_cast<void**>(&owner)), D3D_OK);
  EXPECT_EQ(owner, device_);
  owner->Release();
  // Reaching zero gives back the surface's hold on the device, which returns to 2: the fixture's
  // reference and the texture's.
  EXPECT_EQ(back->Release(), 0u);
  EXPECT_EQ(Refs(device_), 2u);

  IDirect3D8* d3d = nullptr;
  device_->GetDirect3D(&d3d);
  EXPECT_EQ(d3d, d3d_);
  // GetDirect3D raised the interface from 2 to 3, so the Release answers 2 again.
  EXPECT_EQ(d3d->Release(), 2u);
  EXPECT_EQ(texture->Release(), 0u);
  EXPECT_EQ(Refs(device_), 1u);
}

// Separates the count the application sees from the hold a binding has. A buffer can stand at zero
// for the application and still be alive because stream 0 uses it.
TEST_F(D3D8DeviceTest, ABoundResourceOutlivesItsLastReference) {
  IDirect3DVertexBuffer8* buffer = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer), D3D_OK);
  device_->SetStreamSource(0, buffer, 16);
  // The answer is zero although the stream still uses the buffer, and the device's count falls
  // back to 1 at the same moment. From here on the old pointer is only compared, not called.
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(Refs(device_), 1u);
  // Still bound, and handed out again on request.
  IDirect3DVertexBuffer8* again = nullptr;
  // Starts at a value other than the expected 16, so the getter has to write it.
  UINT stride = 0;
  ASSERT_EQ(device_->GetStreamSource(0, &again, &stride), D3D_OK);
  EXPECT_EQ(again, buffer);
  EXPECT_EQ(stride, 16u);
  // Handing the buffer out takes it from zero to one, and with that it holds the device again: 1
  // becomes 2. The Release that follows undoes both.
  EXPECT_EQ(Refs(device_), 2u);
  EXPECT_EQ(again->Release(), 0u);
  // By now the binding is the only thing that keeps the buffer alive, so this call is what lets it
  // go.
  device_->SetStreamSource(0, nullptr, 0);
}

// Reads states from a device on which nothing has been set. Any Set call placed before these
// checks would make them test that call and not the defaults.
TEST_F(D3D8DeviceTest, InitialStatesAreDirect3DsOwn) {
  // reference: defaults.cpp
  const struct {
    D3DRENDERSTATETYPE state;
    // The raw DWORD as the device stores it. States that are floats hold the bits of the float, so
    // 0x3f800000 stands for 1.0f, as for the fog end and the point size.
    DWORD value;
  } renderStates[] = {
      {D3DRS_ZENABLE, 1},           {D3DRS_FILLMODE, 3},          {D3DRS_SHADEMODE, 2},
      {D3DRS_ZWRITEENABLE, 1},      {D3DRS_LASTPIXEL, 1},         {D3DRS_SRCBLEND, 2},
      {D3DRS_DESTBLEND, 1},         {D3DRS_CULLMODE, 3},          {D3DRS_ZFUNC, 4},
      {D3DRS_ALPHAFUNC, 8},         {D3DRS_FOGSTART, 0},          {D3DRS_FOGEND, 0x3f800000},
      {D3DRS_FOGDENSITY, 0x3f800000}, {D3DRS_STENCILMASK, 0xffffffff}, {D3DRS_TEXTUREFACTOR, 0xffffffff},
      {D3DRS_CLIPPING, 1},          {D3DRS_LIGHTING, 1},          {D3DRS_AMBIENT, 0},
      {D3DRS_COLORVERTEX, 1},       {D3DRS_LOCALVIEWER, 1},       {D3DRS_DIFFUSEMATERIALSOURCE, 1},
      {D3DRS_SPECULARMATERIALSOURCE, 2}, {D3DRS_POINTSIZE, 0x3f800000}, {D3DRS_POINTSCALE_A, 0x3f800000},
      {D3DRS_POINTSCALE_B, 0},      {D3DRS_PATCHSEGMENTS, 0x3f800000}, {D3DRS_DEBUGMONITORTOKEN, 0xbaadcafe},
      {D3DRS_COLORWRITEENABLE, 0xf}, {D3DRS_BLENDOP, 1},          {D3DRS_POSITIONORDER, 3},
      {D3DRS_NORMALORDER, 1},
  };
  for (const auto& c : renderStates) {
    // This value is not in the table, so a getter that returns D3D_OK without writing anything
    // fails the comparison.
    DWORD value = 0xdeadbeef;
    ASSERT_EQ(device_->GetRenderState(c.state, &value), D3D_OK);
    EXPECT_EQ(value, c.value) << "render state " << c.state;
  }
  const struct {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    // The defaults differ by stage: stage 0 modulates while stage 3 is disabled, and stage 3 takes
    // texture coordinate set 3. That is why a row names its stage and does not stand for all
    // eight.
    DWORD value;
  } stageStates[] = {
      {0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {3, D3DTSS_COLOROP, D3DTOP_DISABLE},
      {3, D3DTSS_TEXCOORDINDEX, 3},         {1, D3DTSS_COLORARG1, D3DTA_TEXTURE},    {1, D3DTSS_ALPHAARG2, D3DTA_CURRENT},
      {0, D3DTSS_MAGFILTER, D3DTEXF_POINT}, {0, D3DTSS_MIPFILTER, D3DTEXF_NONE},     {5, D3DTSS_MAXANISOTROPY, 1},
      {0, D3DTSS_ADDRESSW, D3DTADDRESS_WRAP}, {7, D3DTSS_RESULTARG, D3DTA_CURRENT},
  };
  for (const auto& c : stageStates) {
    DWORD value = 0xdeadbeef;
    ASSERT_EQ(device_->GetTextureStageState(c.stage, c.type, &value), D3D_OK);
    EXPECT_EQ(value, c.value) << "stage " << c.stage << " state " << c.type;
  }
  D3DVIEWPORT8 vp;
  device_->GetViewport(&vp);
  // The viewport starts out as the whole render target, which is 64 wide here, with the far end of
  // the depth range at 1.
  EXPECT_EQ(vp.Width, 64u);
  EXPECT_EQ(vp.MaxZ, 1.0f);
  D3DLIGHT8 light;
  // This has to come before any LightEnable. Light 0 has been neither set nor enabled, so there is
  // nothing to return, while light 5 below comes into being through LightEnable alone.
  EXPECT_EQ(device_->GetLight(0, &light), D3DERR_INVALIDCALL);
  // A light enabled without being set is the default directional light.
  EXPECT_EQ(device_->LightEnable(5, TRUE), D3D_OK);
  ASSERT_EQ(device_->GetLight(5, &light), D3D_OK);
  EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(light.Diffuse.r, 1.0f);
  EXPECT_EQ(light.Direction.z, 1.0f);
  D3DMATRIX world;
  device_->GetTransform(D3DTS_WORLD, &world);
  // Two samples of the identity matrix: a one on the diagonal and a zero in the translation row.
  EXPECT_EQ(world._11, 1.0f);
  EXPECT_EQ(world._41, 0.0f);
}

// Walks a device through its whole cycle: working, lost, not reset, working again. Each step
// relies on the one before, and the window's visibility decides between lost and not reset.
TEST_F(D3D8DeviceTest, LostDeviceIsNotResetUntilResetWithoutDefaultPoolResources) {
  ASSERT_NE(CreateDevice(D3DFMT_X8R8G8B8, D3DFMT_D24S8, false), nullptr);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  IDirect3DTexture8* target = nullptr;
  // This default-pool texture is what will hold up the Reset. The managed one created next must
  // not, and it stays alive through the whole test.
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target), D3D_OK);
  IDirect3DTexture8* managed = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);

  // The screen is taken away: lost while the window is away...
  d3d8::NotifyDeviceLost(device_);
  ShowWindow(window_, SW_HIDE);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  // While the device is lost, Present reports it too and does not pretend to have shown a frame.
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.Windowed = FALSE;
  // The same code comes back for two different reasons: here because the device is still lost, and
  // further down because a default-pool texture is still held.
  EXPECT_EQ(device_->Reset(&pp), D3DERR_DEVICELOST);
  // ... not reset once it is back ...
  ShowWindow(window_, SW_SHOW);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // ... and Reset waits for the default pool to be empty.
  EXPECT_EQ(device_->Reset(&pp), D3DERR_DEVICELOST);
  // Only this object stood in the way. Once it is gone, the parameters that were refused a moment
  // ago are accepted unchanged.
  EXPECT_EQ(target->Release(), 0u);
  EXPECT_EQ(device_->Reset(&pp), D3D_OK);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Managed resources survive a reset, states do not.
  D3DSURFACE_DESC desc;
  EXPECT_EQ(managed->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(managed->Release(), 0u);
}

// A Reset refused while a default-pool resource is held leaves the device
// not reset: it presents nothing until a Reset succeeds (reference:
// reset.cpp).
TEST_F(D3D8DeviceTest, AFailedResetLeavesTheDeviceNotReset) {
  // A plain default-pool texture without render target usage is enough to block a Reset. The pool
  // is what matters, not what the resource is for.
  IDirect3DTexture8* held = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &held), D3D_OK);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = window_;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  // Reset takes the structure through a non-const pointer and may fill it in. Each attempt
  // therefore works on a copy, and pp stays as written for the second one.
  D3DPRESENT_PARAMETERS attempt = pp;
  EXPECT_EQ(device_->Reset(&attempt), D3DERR_DEVICELOST);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // The two calls answer differently in the same situation: TestCooperativeLevel says the device
  // is waiting for a Reset, Present says it is lost.
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(held->Release(), 0u);
  // Releasing the texture removes the obstacle but does not repair the device. It stays not reset
  // until a Reset has succeeded.
  EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  attempt = pp;
  EXPECT_EQ(device_->Reset(&attempt), D3D_OK);
  EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// The swap chain's surfaces count as held default-pool resources: a Reset
// while the application holds the back buffer or the automatic depth buffer
// is refused and leaves the device not reset, the held surface still answers
// and releases, and a Reset after succeeds (reference: held.cpp).
TEST_F(D3D8DeviceTest, AResetWaitsForTheSwapChainSurfacesToBeReleased) {
  const struct {
    const char* name;
    // Chooses the getter: the depth stencil surface when true, the back buffer when false. The
    // format and usage beside it are what GetDesc has to report for that surface.
    bool depth;
    D3DFORMAT format;
    DWORD usage;
  } cases[] = {
      {"back buffer", false, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET},
      {"depth stencil", true, D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL},
  };
  for (const auto& c : cases) {
    // Both cases run on the same device. The first has to end with a successful Reset, or the
    // second would start from a device that is not reset.
    SCOPED_TRACE(c.name);
    IDirect3DSurface8* held = nullptr;
    ASSERT_EQ(c.depth ? device_->GetDepthStencilSurface(&held) : device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &held),
              D3D_OK);
    // The surface's first outside reference takes one on the device, so 1 becomes 2.
    EXPECT_EQ(Refs(device_), 2u);
    D3DPRESENT_PARAMETERS pp = PresentParameters();
    ASSERT_EQ(device_->Reset(&pp), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DSURFACE_DESC desc = {};
    // The refused Reset must not have torn down the surface the application still holds, so its
    // description is checked field by field afterwards.
    EXPECT_EQ(held->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, UINT(kWidth));
    EXPECT_EQ(desc.Height, UINT(kHeight));
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.Usage, c.usage);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(held->Release(), 0u);
    // Even after a refused Reset the surface must give back its hold on the device when it reaches
    // zero, taking the count from 2 to 1. A hold left behind would keep the device alive after its
    // last Release.
    EXPECT_EQ(Refs(device_), 1u) << "the released surface still holds the device";
    EXPECT_EQ(device_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Filled in anew, as the refused attempt had the structure through a non-const pointer.
    pp = PresentParameters();
    EXPECT_EQ(device_->Reset(&pp), D3D_OK);
    EXPECT_EQ(device_->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
}

// Direct3D 8 does not look at the back buffer type: every type gives the
// back buffer (reference: calls.cpp).
TEST_F(D3D8DeviceTest, EveryBackBufferTypeGivesTheBackBuffer) {
  // The pointer the other types are compared with. It is held until the end so that the surface
  // keeps an outside reference throughout.
  IDirect3DSurface8* mono = nullptr;
  ASSERT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &mono), D3D_OK);
  // 7 is not one of the enumerators. It is there to show that the value is not examined at all,
  // rather than checked against a list.
  const D3DBACKBUFFER_TYPE types[] = {D3DBACKBUFFER_TYPE_LEFT, D3DBACKBUFFER_TYPE_RIGHT, D3DBACKBUFFER_TYPE(7)};
  for (D3DBACKBUFFER_TYPE type : types) {
    SCOPED_TRACE(type);
    IDirect3DSurface8* back = nullptr;
    EXPECT_EQ(device_->GetBackBuffer(0, type, &back), D3D_OK);
    EXPECT_EQ(back, mono);
    // Each successful call adds a reference to the one surface. The null test is needed because
    // EXPECT_EQ lets the test go on after a failed call.
    if (back) back->Release();
  }
  IDirect3DSurface8* missing = nullptr;
  // The index is checked even though the type is not: there is one back buffer, number 0, so 1 is
  // out of range.
  EXPECT_EQ(device_->GetBackBuffer(1, D3DBACKBUFFER_TYPE_LEFT, &missing), D3DERR_INVALIDCALL);
  mono->Release();
}

// For each format it writes a byte pattern through one lock, reads it back through a second, then
// tries partial locks and locks that must be refused. The pattern is a function of row and column,
// so the later checks can work out which byte they should see.
TEST_F(D3D8DeviceTest, TextureLocksRoundTripInEveryFormat) {
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,   D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,
                               D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8R3G3B2,
                               D3DFMT_A8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,
                               D3DFMT_L6V5U5,   D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_DXT1,
                               D3DFMT_DXT3,     D3DFMT_DXT5,     D3DFMT_G16R16,   D3DFMT_A2B10G10R10};
  for (D3DFORMAT format : formats) {
    SCOPED_TRACE(format);
    IDirect3DTexture8* texture = nullptr;
    // 8 by 8 with two levels gives sides of 8 and 4, both whole numbers of 4 by 4 blocks, so the
    // same size suits the compressed formats.
    ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, format, D3DPOOL_MANAGED, &texture), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // 16-byte aligned, as the SSE code that writes through locks needs.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(locked.pBits) % 16, 0u);
    const bool compressed = format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
    // In a compressed format a row is a row of 4 by 4 blocks, so 8 texel rows become 2, and Pitch
    // is the size of one block row. Looping over 8 would write past the level.
    const int rows = compressed ? 2 : 8;
    // Each byte becomes x * 7 + y * 13, cut to 8 bits: byte 3 of row 2 holds 21 + 26 = 47. Using
    // the pitch and not a texel size lets one loop serve every format.
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < locked.Pitch; ++x) static_cast<BYTE*>(locked.pBits)[y * locked.Pitch + x] = BYTE(x * 7 + y * 13);
    // A texture level takes one lock at a time, unlike the buffers in the next test. The lock
    // already open stays valid, and the Unlock that follows belongs to it.
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "locked twice";
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < locked.Pitch; ++x)
        ASSERT_EQ(static_cast<BYTE*>(locked.pBits)[y * locked.Pitch + x], BYTE(x * 7 + y * 13));
    texture->UnlockRect(0);
    // A rectangle lock points at its first texel (block, when compressed),
    // its rows a level's pitch apart. Each lock may hand out its own bytes,
    // so the texel is found by what it holds, not by its address.
    D3DLOCKED_RECT part;
    // The lower right quarter. Its start differs from the level's start in both directions, so an
    // offset missing in either one gives the wrong byte.
    const RECT r = {4, 4, 8, 8};
    ASSERT_EQ(texture->LockRect(0, &part, &r, D3DLOCK_READONLY), D3D_OK);
    // Bytes per block, 8 for DXT1 and 16 for the other two, or bytes per texel, which is the pitch
    // of an 8 texel row divided by 8. For D3DFMT_A8R8G8B8 that is 32 / 8 = 4.
    const int bytes = compressed ? (format == D3DFMT_DXT1 ? 8 : 16) : locked.Pitch / 8;
    // Position of the rectangle's first byte in the pattern. D3DFMT_A8R8G8B8 gives row 4, column
    // 16, so the byte is 16 * 7 + 4 * 13 = 164. DXT1 gives block row 1, column 8, so 8 * 7 + 13 =
    // 69.
    const int row = compressed ? 1 : 4, column = compressed ? bytes : 4 * bytes;
    EXPECT_EQ(part.Pitch, locked.Pitch);
    EXPECT_EQ(static_cast<const BYTE*>(part.pBits)[0], BYTE(column * 7 + row * 13));
    // Only uncompressed formats have a further row to look at. In a compressed level the rectangle
    // covers the second of two block rows, and one pitch further would be past the end.
    if (!compressed) {
      EXPECT_EQ(static_cast<const BYTE*>(part.pBits)[part.Pitch], BYTE(column * 7 + (row + 1) * 13));
    }
    texture->UnlockRect(0);
    if (compressed) {
      // A compressed level can be locked only on block borders, and a left edge of 1 is not a
      // multiple of 4.
      const RECT offGrid = {1, 0, 4, 4};
      EXPECT_EQ(texture->LockRect(0, &part, &offGrid, 0), D3DERR_INVALIDCALL);
    }
    // The right edge is exclusive, so 8 is the largest value that fits and 9 is one column too
    // far.
    const RECT outside = {0, 0, 9, 8};
    EXPECT_EQ(texture->LockRect(0, &part, &outside, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture->Release(), 0u);
  }
}

// A buffer may be locked again while a lock is open, and it counts the locks. Each Lock needs its
// own Unlock.
TEST_F(D3D8DeviceTest, BufferLocksCoverRangesAndNest) {
  IDirect3DIndexBuffer8* indices = nullptr;
  ASSERT_EQ(device_->CreateIndexBuffer(100, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices), D3D_OK);
  BYTE* whole = nullptr;
  BYTE* part = nullptr;
  // Offset 0 and size 0 ask for the whole buffer, all 100 bytes.
  ASSERT_EQ(indices->Lock(0, 0, &whole, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(whole) % 16, 0u);
  ASSERT_EQ(indices->Lock(40, 20, &part, 0), D3D_OK);
  // Both locks show the same memory, so the second pointer lies exactly 40 bytes after the first.
  // Separate copies would lose one side's writes.
  EXPECT_EQ(part, whole + 40);
  EXPECT_EQ(indices->Unlock(), D3D_OK);
  EXPECT_EQ(indices->Unlock(), D3D_OK);
  // Two locks were taken and two given back, so a third Unlock has nothing to close.
  EXPECT_EQ(indices->Unlock(), D3DERR_INVALIDCALL);
  // 90 + 20 = 110, which is past the 100 bytes. The range is refused, not shortened.
  EXPECT_EQ(indices->Lock(90, 20, &part, 0), D3DERR_INVALIDCALL);
  D3DINDEXBUFFER_DESC desc;
  indices->GetDesc(&desc);
  EXPECT_EQ(desc.Size, 100u);
  EXPECT_EQ(desc.Format, D3DFMT_INDEX16);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(indices->Release(), 0u);
}

// A discarding lock gives new contents only to a dynamic buffer in video
// memory of a device that processes vertices in hardware; every other buffer
// keeps its bytes through it and hands out the same pointer, a draw and a
// lock without flags after included (reference: held.cpp).
TEST_F(D3D8DeviceTest, ADiscardingLockKeepsTheBytesOfAllButDynamicVideoMemoryBuffers) {
  constexpr DWORD kHardware = D3DCREATE_HARDWARE_VERTEXPROCESSING, kMixed = D3DCREATE_MIXED_VERTEXPROCESSING,
                  kSoftware = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  const struct {
    const char* name;
    DWORD behavior;
    DWORD usage;
    D3DPOOL pool;
    // True in just the rows that have the default pool, dynamic usage and a device not created for
    // software processing. Changing any one of the three turns it off, as the neighbouring rows
    // show.
    bool discards;
  } cases[] = {
      {"default", kHardware, 0, D3DPOOL_DEFAULT, false},
      {"default dynamic", kHardware, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, true},
      {"mixed, default, software usage", kMixed, D3DUSAGE_SOFTWAREPROCESSING, D3DPOOL_DEFAULT, false},
      {"mixed, default dynamic, software usage", kMixed, D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING,
       D3DPOOL_DEFAULT, true},
      {"managed", kHardware, 0, D3DPOOL_MANAGED, false},
      {"managed dynamic", kHardware, D3DUSAGE_DYNAMIC, D3DPOOL_MANAGED, false},
      {"system memory", kHardware, 0, D3DPOOL_SYSTEMMEM, false},
      {"system memory dynamic", kHardware, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, false},
      {"software, default dynamic", kSoftware, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, false},
      {"software, managed", kSoftware, 0, D3DPOOL_MANAGED, false},
      {"software, system memory", kSoftware, 0, D3DPOOL_SYSTEMMEM, false},
  };
  constexpr UINT kFloats = 9;  // one triangle of D3DFVF_XYZ
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The processing mode belongs to the device and cannot be changed later, so a new device is
    // made for each row and the flags must be set before CreateDevice.
    behaviorFlags_ = c.behavior;
    ASSERT_NE(CreateDevice(), nullptr);
    IDirect3DVertexBuffer8* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(kFloats * sizeof(float), c.usage, D3DFVF_XYZ, c.pool, &buffer), D3D_OK);
    float* first = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, reinterpret_cast<BYTE**>(&first), D3DLOCK_DISCARD), D3D_OK);
    // Fills in 1 to 9. No value is zero, so a buffer that came back cleared would not pass for one
    // that kept its bytes.
    for (UINT i = 0; i < kFloats; ++i) first[i] = float(i + 1);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    device_->SetStreamSource(0, buffer, 3 * sizeof(float));
    device_->SetVertexShader(D3DFVF_XYZ);
    device_->BeginScene();
    // The draw makes the device use the buffer before it is locked again. A buffer that was never
    // drawn could keep its bytes for the simple reason that nothing had happened to it.
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    device_->EndScene();
    // Taken after the draw and before the second lock, so the difference in readBacks belongs to
    // that lock alone.
    d3d8::DeviceStatistics before = {};
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &before));

    float* second = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, reinterpret_cast<BYTE**>(&second), D3DLOCK_DISCARD), D3D_OK);
    d3d8::DeviceStatistics after = {};
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
    // For a real discard neither the pointer nor the bytes are compared, since both may change or
    // stay. What is required is that the lock does not fetch the old contents back.
    if (c.discards) {
      // New contents: nothing of the old is fetched for them.
      EXPECT_EQ(after.readBacks, before.readBacks);
    } else {
      EXPECT_EQ(second, first);
      for (UINT i = 0; i < kFloats; ++i) ASSERT_EQ(second[i], float(i + 1)) << "float " << i;
    }
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    if (!c.discards) {
      float* third = nullptr;
      ASSERT_EQ(buffer->Lock(0, 0, reinterpret_cast<BYTE**>(&third), 0), D3D_OK);
      // The pointer must still be the first one after a draw and two discarding locks, so code
      // that keeps the address between locks goes on working.
      EXPECT_EQ(third, first);
      for (UINT i = 0; i < kFloats; ++i) ASSERT_EQ(third[i], float(i + 1)) << "float " << i;
      ASSERT_EQ(buffer->Unlock(), D3D_OK);
    }
    // Unbound before the Release. A bound buffer also answers zero but lives on, and this one
    // should end with its round.
    device_->SetStreamSource(0, nullptr, 0);
    EXPECT_EQ(buffer->Release(), 0u);
  }
}

TEST_F(D3D8DeviceTest, CreationChecksGiveDefinedErrors) {
  IDirect3DTexture8* texture = nullptr;
  IDirect3DCubeTexture8* cube = nullptr;
  IDirect3DSurface8* surface = nullptr;
  IDirect3DVertexBuffer8* vb = nullptr;
  // Each call breaks one rule: here a width of zero, then a palette format, a render target
  // outside the default pool, and a compressed render target.
  EXPECT_EQ(device_->CreateTexture(0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(16, 16, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_DXT1, D3DPOOL_DEFAULT, &texture),
            D3DERR_INVALIDCALL);
  // The pointer is shared by the four calls above, so one of them handing out an object would show
  // here.
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(device_->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr),
            D3DERR_NOTAVAILABLE);
  // A position and a normal take 12 + 12 = 24 bytes, so 8 bytes cannot hold even one vertex of the
  // stated format.
  EXPECT_EQ(device_->CreateVertexBuffer(8, 0, D3DFVF_XYZ | D3DFVF_NORMAL, D3DPOOL_MANAGED, &vb), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_2_SAMPLES, FALSE, &surface),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateDepthStencilSurface(16, 16, D3DFMT_D15S1, D3DMULTISAMPLE_NONE, &surface),
            D3DERR_INVALIDCALL);
  ASSERT_EQ(device_->CreateCubeTexture(32, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  // 0 levels ask for the full chain: 32, 16, 8, 4, 2, 1, six levels for each face.
  EXPECT_EQ(cube->GetLevelCount(), 6u);
  // The faces are numbered 0 to 5, so 6 is the first number that is none.
  EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(6), 0, &surface), D3DERR_INVALIDCALL);
  EXPECT_EQ(cube->Release(), 0u);
  EXPECT_EQ(device_->SetRenderState(D3DRENDERSTATETYPE(180), 1), D3DERR_INVALIDCALL);
  // Stages run from 0 to 7, so 8 is one too many.
  EXPECT_EQ(device_->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetVertexShader(D3DFVF_XYZ | D3DFVF_RESERVED0), D3DERR_INVALIDCALL);
  // Scenes must be opened and closed in pairs and cannot be nested: an EndScene without a
  // BeginScene fails, and so does a second BeginScene. The refused call leaves the open scene as
  // it is, so the last EndScene succeeds.
  EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
}

// Copies a part of a system memory image into one face of a managed cube texture, then tries the
// copies that must be refused. Each texel holds its own number, so a wrong offset shows up as a
// wrong value.
TEST_F(D3D8DeviceTest, CopiesBetweenSystemAndManagedSurfaces) {
  IDirect3DSurface8* image = nullptr;
  ASSERT_EQ(device_->CreateImageSurface(8, 8, D3DFMT_A8R8G8B8, &image), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(image->LockRect(&locked, nullptr, 0), D3D_OK);
  // Texel (x, y) gets y * 8 + x, a different number for each of the 64. The row address is worked
  // out in bytes first, because Pitch counts bytes and not texels.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = DWORD(y * 8 + x);
  image->UnlockRect();
  IDirect3DCubeTexture8* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  IDirect3DSurface8* face = nullptr;
  // A face other than the first, so that code which ignores the face number would put the texels
  // in the wrong place.
  cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &face);
  // 4 by 4 texels from (2, 2) to (5, 5), as right and bottom are exclusive. With the target point
  // (0, 4) they land in columns 0 to 3 of rows 4 to 7.
  const RECT source = {2, 2, 6, 6};
  const POINT to = {0, 4};
  ASSERT_EQ(device_->CopyRects(image, &source, 1, face, &to), D3D_OK);
  ASSERT_EQ(face->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The first texel copied: (0, 4) of the face comes from (2, 2) of the image and holds 2 * 8 + 2
  // = 18. The next line takes the last one, (3, 7) from (5, 5), which is 45.
  EXPECT_EQ(reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + 4 * locked.Pitch)[0], DWORD(2 * 8 + 2));
  EXPECT_EQ(reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + 7 * locked.Pitch)[3], DWORD(5 * 8 + 5));
  face->UnlockRect();
  // Formats must agree; rectangles must fit.
  IDirect3DSurface8* other = nullptr;
  device_->CreateImageSurface(8, 8, D3DFMT_R5G6B5, &other);
  EXPECT_EQ(device_->CopyRects(image, nullptr, 0, other, nullptr), D3DERR_INVALIDCALL);
  // The 4 by 4 source would reach to 6 + 4 = 10 in an 8 by 8 surface. It is refused, not clipped.
  const POINT outside = {6, 6};
  EXPECT_EQ(device_->CopyRects(image, &source, 1, face, &outside), D3DERR_INVALIDCALL);
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(face->Release(), 1u);  // the face shares the cube's count
  EXPECT_EQ(cube->Release(), 0u);
  EXPECT_EQ(image->Release(), 0u);
}


// Runs a table of small setups against ValidateDevice. The starting states are saved first and put
// back before each row, so a row describes only what it changes and the rows can stand in any
// order.
TEST_F(D3D8DeviceTest, ValidateDeviceAnswersFromTheCurrentState) {
  // The reference validates every state; these answers follow the
  // capabilities the layer reports (what it can draw), with Direct3D's codes.
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  IDirect3DCubeTexture8* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  // Indexed by the state numbers themselves. Stage state numbers start at 1, so column 0 is not
  // used.
  DWORD renderStates[180], stageStates[8][29];
  for (DWORD s = 0; s < 180; ++s) device_->GetRenderState(D3DRENDERSTATETYPE(s), &renderStates[s]);
  for (DWORD st = 0; st < 8; ++st)
    for (DWORD t = 1; t < 29; ++t) device_->GetTextureStageState(st, D3DTEXTURESTAGESTATETYPE(t), &stageStates[st][t]);
  const struct {
    const char* name;
    // A plain function pointer, which a lambda fits only if it captures nothing. That is why the
    // device and both textures are passed in.
    void (*set)(IDirect3DDevice8*, IDirect3DTexture8*, IDirect3DCubeTexture8*);
    HRESULT expected;
  } cases[] = {
      {"defaults with a texture", [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) { d->SetTexture(0, t); }, D3D_OK},
      {"alpha disabled under colour",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         d->SetTexture(0, t);
         // Colour still works on this stage, so switching off alpha alone is a valid setup and not
         // an error.
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
       },
       D3D_OK},
      {"premodulate is not implemented",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_PREMODULATE);
       },
       D3DERR_UNSUPPORTEDCOLOROPERATION},
      {"colour-only operation as alpha",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATEALPHA_ADDCOLOR);
       },
       D3DERR_UNSUPPORTEDALPHAOPERATION},
      {"bump mapping on the last stage",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         d->SetTexture(0, t);
         // Stage 1 is disabled by default, which makes stage 0 the last active one. Bump mapping
         // shifts the texture coordinates of the stage after it, and here there is none.
         d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
       },
       D3DERR_UNSUPPORTEDCOLOROPERATION},
      {"unknown argument",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_COLORARG2, 7);
       },
       D3DERR_UNSUPPORTEDCOLORARG},
      // reference: formats.cpp (no filter for magnification or minification is refused)
      {"magnification filter none",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_NONE);
       },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"minification filter none",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         d->SetTexture(0, t);
         d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_NONE);
       },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"unknown filter value",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         d->SetTexture(0, t);
         // The row below sets the same value on a stage without a texture and passes, so a filter
         // is judged only where a texture is bound.
         d->SetTextureStageState(0, D3DTSS_MAGFILTER, 9);
       },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"unknown filter on a stage without a texture",
       [](IDirect3DDevice8* d, IDirect3DTexture8*, IDirect3DCubeTexture8*) { d->SetTextureStageState(0, D3DTSS_MAGFILTER, 9); },
       D3D_OK},
      {"cubic filter",
       [](IDirect3DDevice8* d, IDirect3DTexture8*, IDirect3DCubeTexture8* c) {
         d->SetTexture(0, c);
         d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_GAUSSIANCUBIC);
       },
       D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"eight textured stages",
       [](IDirect3DDevice8* d, IDirect3DTexture8* t, IDirect3DCubeTexture8*) {
         // Uses as many stages as the full profile reports, eight, and still expects a single
         // pass. Both operations are set because the later stages are disabled at the start.
         for (DWORD s = 0; s < 8; ++s) {
           d->SetTexture(s, t);
           d->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
           d->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
         }
       },
       D3D_OK},
  };
  for (const auto& c : cases) {
    // Starts at 7, which is D3DRS_ZENABLE, the lowest render state in Direct3D 8.
    for (DWORD s = 7; s < 180; ++s) device_->SetRenderState(D3DRENDERSTATETYPE(s), renderStates[s]);
    for (DWORD st = 0; st < 8; ++st) {
      // The saved states do not include the textures. Without this, the eight textures of one row
      // would still be bound in the next.
      device_->SetTexture(st, nullptr);
      for (DWORD t = 1; t < 29; ++t) device_->SetTextureStageState(st, D3DTEXTURESTAGESTATETYPE(t), stageStates[st][t]);
    }
    c.set(device_, texture, cube);
    // A count validation would not produce here, so the check below can tell an untouched value
    // from a written one.
    DWORD passes = 99;
    EXPECT_EQ(device_->ValidateDevice(&passes), c.expected) << c.name;
    // reference: a failed validation leaves the count as it was.
    EXPECT_EQ(passes, c.expected == D3D_OK ? 1u : 99u) << c.name;
  }
  for (DWORD st = 0; st < 8; ++st) device_->SetTexture(st, nullptr);
  EXPECT_EQ(cube->Release(), 0u);
  EXPECT_EQ(texture->Release(), 0u);
}

// The depth range is stored as given, even when it is negative, beyond 1 or the wrong way round.
// It is neither refused nor clamped, unlike the rectangle.
TEST_F(D3D8DeviceTest, ViewportsKeepAnyDepthRange) {
  // reference: calls.cpp
  const struct {
    float minZ, maxZ;
  } ranges[] = {{-0.5f, 1.0f}, {0.0f, 2.0f}, {0.8f, 0.2f}, {0.25f, 0.75f}};
  for (const auto& r : ranges) {
    const D3DVIEWPORT8 viewport = {0, 0, 64, 64, r.minZ, r.maxZ};
    EXPECT_EQ(device_->SetViewport(&viewport), D3D_OK) << r.minZ << ".." << r.maxZ;
    D3DVIEWPORT8 got = {};
    ASSERT_EQ(device_->GetViewport(&got), D3D_OK);
    // Exact comparison of floats is right here, as the value should come back unchanged and not be
    // worked out again.
    EXPECT_EQ(got.MinZ, r.minZ);
    EXPECT_EQ(got.MaxZ, r.maxZ);
  }
  // The rectangle must still fit the render target.
  const D3DVIEWPORT8 outside = {32, 0, 64, 64, 0.0f, 1.0f};
  // 32 + 64 = 96 is wider than the 64 of the render target.
  EXPECT_EQ(device_->SetViewport(&outside), D3DERR_INVALIDCALL);
}

TEST_F(D3D8DeviceTest, StreamsWorldMatricesAndDirtyRectangles) {
  // reference: calls.cpp
  IDirect3DVertexBuffer8* buffer = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer), D3D_OK);
  // Unsetting a stream keeps the stride it had, whatever stride comes with it.
  const struct {
    // The second row tells the two strides apart: the stream is set with 24 and unset with 12, and
    // 24 must come back.
    UINT stream, stride, unsetStride, expected;
  } streams[] = {{0, 32, 0, 32}, {1, 24, 12, 24}};
  for (const auto& c : streams) {
    ASSERT_EQ(device_->SetStreamSource(c.stream, buffer, c.stride), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(c.stream, nullptr, c.unsetStride), D3D_OK);
    // Starts out as a valid pointer, so the null below must have been written by the getter. 77
    // does the same for the stride.
    IDirect3DVertexBuffer8* got = buffer;
    UINT stride = 77;
    ASSERT_EQ(device_->GetStreamSource(c.stream, &got, &stride), D3D_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(stride, c.expected) << "stream " << c.stream;
  }
  EXPECT_EQ(buffer->Release(), 0u);

  // Every world matrix is stored, not only the first four.
  for (int index : {1, 3, 4, 200, 255}) {
    D3DMATRIX m = {};
    // The index goes into the matrix, so each round expects a different number and a matrix left
    // over from the round before would fail.
    m._11 = float(index), m._44 = 1.0f;
    EXPECT_EQ(device_->SetTransform(D3DTS_WORLDMATRIX(index), &m), D3D_OK) << index;
    D3DMATRIX got = {};
    EXPECT_EQ(device_->GetTransform(D3DTS_WORLDMATRIX(index), &got), D3D_OK) << index;
    EXPECT_EQ(got._11, float(index));
  }
  D3DMATRIX unknown = {};
  // World matrix n has the number 256 + n, so 255 is 511 and 512 is the first number after them.
  EXPECT_EQ(device_->SetTransform(D3DTRANSFORMSTATETYPE(512), &unknown), D3DERR_INVALIDCALL);

  // AddDirtyRect takes rectangles inside the texture only.
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &texture), D3D_OK);
  const struct {
    const char* name;
    // Right and bottom are exclusive: 8 still fits the 8 by 8 texture and 9 does not. Rectangles
    // without an area, empty or inverted, are refused as well.
    RECT rect;
    HRESULT expected;
  } dirty[] = {{"right beyond", {0, 0, 9, 4}, D3DERR_INVALIDCALL}, {"bottom beyond", {0, 0, 4, 9}, D3DERR_INVALIDCALL},
               {"empty", {4, 4, 4, 4}, D3DERR_INVALIDCALL},        {"inverted", {6, 6, 2, 2}, D3DERR_INVALIDCALL},
               {"negative", {-1, 0, 4, 4}, D3DERR_INVALIDCALL},    {"whole", {0, 0, 8, 8}, D3D_OK}};
  for (const auto& d : dirty) EXPECT_EQ(texture->AddDirtyRect(&d.rect), d.expected) << d.name;
  // A null pointer marks the whole texture and is no error.
  EXPECT_EQ(texture->AddDirtyRect(nullptr), D3D_OK);
  EXPECT_EQ(texture->Release(), 0u);
}

// The statistics count the primitives each draw hands on, whatever the call
// and primitive type, and nothing for a draw the device refuses.
TEST_F(D3D8DeviceTest, StatisticsCountThePrimitivesDrawn) {
  const DWORD fvf = D3DFVF_XYZ;
  IDirect3DVertexBuffer8* vertices = nullptr;
  // 16 vertices of 12 bytes each, one position of three floats. The index buffer has room for 16
  // indices of 2 bytes.
  ASSERT_EQ(device_->CreateVertexBuffer(12 * 16, 0, fvf, D3DPOOL_MANAGED, &vertices), D3D_OK);
  IDirect3DIndexBuffer8* indices = nullptr;
  ASSERT_EQ(device_->CreateIndexBuffer(2 * 16, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices), D3D_OK);
  // The contents do not matter, as the test looks at counts and not at pixels. All points are at
  // the origin and all indices are 0.
  const float points[16 * 3] = {};
  const uint16_t order[16] = {};
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  const struct {
    const char* name;
    HRESULT (*draw)(IDirect3DDevice8*, const void*, const void*);
    uint64_t expected;
  } cases[] = {
      {"triangle strip", [](IDirect3DDevice8* d, const void*, const void*) {
         return d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 4); }, 4},
      {"indexed list", [](IDirect3DDevice8* d, const void*, const void*) {
         // 5 triangles need 15 of the 16 indices. The last row asks for 6, which needs 18, and is
         // refused.
         return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 16, 0, 5); }, 5},
      {"lines from memory", [](IDirect3DDevice8* d, const void* v, const void*) {
         return d->DrawPrimitiveUP(D3DPT_LINELIST, 3, v, 12); }, 3},
      {"indexed fan from memory", [](IDirect3DDevice8* d, const void* v, const void* i) {
         // A fan of 6 triangles uses 6 + 2 = 8 indices, well inside the array.
         return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLEFAN, 0, 16, 6, i, D3DFMT_INDEX16, v, 12); }, 6},
      {"indices beyond the buffer", [](IDirect3DDevice8* d, const void*, const void*) {
         return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 16, 0, 6); }, 0},
  };
  for (const auto& c : cases) {
    // The memory draws unset stream 0 and the indices: each draw finds them set.
    device_->SetVertexShader(fvf);
    // Set again in each round, because a draw from memory leaves the stream and the indices unset
    // and the next draw from buffers would have no source.
    device_->SetStreamSource(0, vertices, 12);
    device_->SetIndices(indices, 0);
    d3d8::DeviceStatistics before, after;
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &before));
    // The result is not checked here, since the last row is meant to fail. The counters tell
    // whether the draw went through.
    c.draw(device_, points, order);
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
    // The counters run on over the life of the device, so only the difference around the one draw
    // says anything.
    EXPECT_EQ(after.primitives - before.primitives, c.expected) << c.name;
    EXPECT_EQ(after.draws - before.draws, c.expected ? 1u : 0u) << c.name;
  }
  device_->EndScene();
  device_->SetStreamSource(0, nullptr, 0);
  device_->SetIndices(nullptr, 0);
  EXPECT_EQ(vertices->Release(), 0u);
  EXPECT_EQ(indices->Release(), 0u);
}

// A draw that samples the very texture it renders into reads undefined
// texels and makes a software driver finish the target first: the
// statistics count such draws, whichever stage holds the texture.
TEST_F(D3D8DeviceTest, StatisticsCountDrawsThatReadTheTargetTheyDrawInto) {
  // The texture is drawn into through its level 0 surface and also bound for sampling. The other
  // texture is there for draws that sample without reading their own target.
  IDirect3DTexture8* target = nullptr;
  IDirect3DTexture8* other = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target),
            D3D_OK);
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &other), D3D_OK);
  IDirect3DSurface8* targetSurface = nullptr;
  IDirect3DSurface8* backBuffer = nullptr;
  IDirect3DSurface8* depth = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &targetSurface), D3D_OK);
  // Kept so that the drawing can go back to the back buffer, both in the last row and at the end.
  // The getters add references, which are released below.
  ASSERT_EQ(device_->GetRenderTarget(&backBuffer), D3D_OK);
  ASSERT_EQ(device_->GetDepthStencilSurface(&depth), D3D_OK);
  const float triangle[3 * 3] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  const struct {
    const char* name;
    // True draws into the texture without a depth buffer, false into the back buffer with its own.
    // In the last row the texture sits on both stages and still counts nothing, because it is not
    // the target then.
    bool intoTexture;
    IDirect3DTexture8* stage0;
    IDirect3DTexture8* stage3;
    uint64_t expected;
  } cases[] = {
      {"the target on stage 0", true, target, nullptr, 1},
      {"the target on stage 3", true, other, target, 1},
      {"another texture", true, other, nullptr, 0},
      {"no texture", true, nullptr, nullptr, 0},
      {"the texture while the back buffer is drawn", false, target, target, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(device_->SetRenderTarget(c.intoTexture ? targetSurface : backBuffer, c.intoTexture ? nullptr : depth),
              D3D_OK)
        << c.name;
    // Both stages are set in each round, null included, so a texture from the round before cannot
    // be counted by mistake.
    device_->SetTexture(0, c.stage0);
    device_->SetTexture(3, c.stage3);
    device_->SetVertexShader(D3DFVF_XYZ);
    d3d8::DeviceStatistics before, after;
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &before));
    // Reading its own target does not make a draw fail. It is carried out and only counted.
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, 12), D3D_OK) << c.name;
    ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &after));
    EXPECT_EQ(after.feedbackDraws - before.feedbackDraws, c.expected) << c.name;
  }
  device_->EndScene();
  device_->SetTexture(0, nullptr);
  device_->SetTexture(3, nullptr);
  // The original target and depth buffer go back before the texture is released, so that the
  // device no longer draws into it.
  ASSERT_EQ(device_->SetRenderTarget(backBuffer, depth), D3D_OK);
  backBuffer->Release();
  depth->Release();
  // The surface shares the texture's count, so it has to go first for the texture's own Release to
  // reach zero.
  targetSurface->Release();
  EXPECT_EQ(target->Release(), 0u);
  EXPECT_EQ(other->Release(), 0u);
}

// Calls that fail differ in what they do to their out parameter: some leave it, some write to it.
// Each parameter starts with a known value, and the test checks which of the two happened.
TEST_F(D3D8DeviceTest, FailedCallsLeaveOutParametersAsTheReferenceDoes) {
  // reference: calls.cpp ("kept" or "changed" for each failing call)
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  IDirect3DVertexBuffer8* buffer = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer), D3D_OK);
  // An address no object has. It is only compared and must not be followed.
  void* const sentinel = reinterpret_cast<void*>(0x1234);
  const struct {
    const char* name;
    HRESULT (*call)(IDirect3DDevice8*, IDirect3D8*, IDirect3DTexture8*, IDirect3DVertexBuffer8*, void**);
    // True if the pointer must come back untouched. False asks only that it was changed, whatever
    // was written.
    bool kept;
  } pointers[] = {
      {"CreateTexture",
       [](IDirect3DDevice8* d, IDirect3D8*, IDirect3DTexture8*, IDirect3DVertexBuffer8*, void** out) {
         return d->CreateTexture(0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, reinterpret_cast<IDirect3DTexture8**>(out));
       },
       false},
      {"CreateRenderTarget",
       [](IDirect3DDevice8* d, IDirect3D8*, IDirect3DTexture8*, IDirect3DVertexBuffer8*, void** out) {
         return d->CreateRenderTarget(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, FALSE,
                                      reinterpret_cast<IDirect3DSurface8**>(out));
       },
       false},
      {"GetBackBuffer",
       [](IDirect3DDevice8* d, IDirect3D8*, IDirect3DTexture8*, IDirect3DVertexBuffer8*, void** out) {
         return d->GetBackBuffer(5, D3DBACKBUFFER_TYPE_MONO, reinterpret_cast<IDirect3DSurface8**>(out));
       },
       false},
      {"QueryInterface",
       [](IDirect3DDevice8*, IDirect3D8*, IDirect3DTexture8* t, IDirect3DVertexBuffer8*, void** out) {
         return t->QueryInterface(IID_IDirect3DVertexBuffer8, out);
       },
       false},
      {"CreateVertexBuffer",
       [](IDirect3DDevice8* d, IDirect3D8*, IDirect3DTexture8*, IDirect3DVertexBuffer8*, void** out) {
         return d->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, reinterpret_cast<IDirect3DVertexBuffer8**>(out));
       },
       true},
      {"GetSurfaceLevel",
       [](IDirect3DDevice8*, IDirect3D8*, IDirect3DTexture8* t, IDirect3DVertexBuffer8*, void** out) {
         return t->GetSurfaceLevel(5, reinterpret_cast<IDirect3DSurface8**>(out));
       },
       true},
      {"buffer Lock outside",
       [](IDirect3DDevice8*, IDirect3D8*, IDirect3DTexture8*, IDirect3DVertexBuffer8* b, void** out) {
         // 32 + 64 = 96 is past the end of the 64 byte buffer.
         return b->Lock(32, 64, reinterpret_cast<BYTE**>(out), 0);
       },
       true},
      {"CreateDevice",
       [](IDirect3DDevice8*, IDirect3D8* d3d, IDirect3DTexture8*, IDirect3DVertexBuffer8*, void** out) {
         D3DPRESENT_PARAMETERS pp = {};
         pp.Windowed = TRUE;
         // Not a valid swap effect, and the adapter number 9 is meant to be out of range as well.
         // The row is about the out parameter, not about which check refuses the call.
         pp.SwapEffect = D3DSWAPEFFECT(77);
         return d3d->CreateDevice(9, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                  reinterpret_cast<IDirect3DDevice8**>(out));
       },
       true},
  };
  for (const auto& c : pointers) {
    void* out = sentinel;
    // Any failure will do here, as the exact codes are not what this table is about.
    EXPECT_TRUE(FAILED(c.call(device_, d3d_, texture, buffer, &out))) << c.name;
    EXPECT_EQ(out == sentinel, c.kept) << c.name;
  }
  // Locks and getters of values that fail.
  D3DLOCKED_RECT locked;
  memset(&locked, 0xab, sizeof(locked));
  EXPECT_EQ(texture->LockRect(5, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  // The cast to uintptr_t cuts the pattern to the width of a pointer, so the comparison covers the
  // whole member.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(locked.pBits), uintptr_t(0xabababababababab));
  D3DLOCKED_RECT first;
  ASSERT_EQ(texture->LockRect(0, &first, nullptr, 0), D3D_OK);
  // The open lock has its own structure, so the refused call gets one that still holds the pattern
  // from before.
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(locked.Pitch, INT(0xabababab));
  texture->UnlockRect(0);
  D3DLIGHT8 light;
  memset(&light, 0xab, sizeof(light));
  // Light 50 was neither set nor enabled. Its first byte stands for the whole structure.
  EXPECT_EQ(device_->GetLight(50, &light), D3DERR_INVALIDCALL);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(&light)[0], 0xab);
  DWORD handle = 0xabababab;
  const DWORD badDeclaration[] = {0x12345678, 0xFFFFFFFF};
  EXPECT_EQ(device_->CreateVertexShader(badDeclaration, nullptr, &handle, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(handle, 0xababababu);
  const DWORD badFunction[] = {0xFFFF0109, 0x0000FFFF};
  EXPECT_EQ(device_->CreatePixelShader(badFunction, &handle), D3DERR_INVALIDCALL);
  // The handle was not filled in again after the vertex shader call, so this check also relies on
  // that call having left it alone.
  EXPECT_EQ(handle, 0xababababu);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(D3D8DeviceTest, PrivateDataHoldsTheObjectItself) {
  // reference: calls.cpp. With D3DSPD_IUNKNOWN the data is the object pointer,
  // which is kept with a reference until freed or its owner goes.
  static const GUID kGuid = {0x5a7b9c1d, 0x2e3f, 0x4a5b, {0x8c, 0x6d, 0x7e, 0x8f, 0x9a, 0x0b, 0x1c, 0x2d}};
  IDirect3DTexture8* texture = nullptr;
  IDirect3DVertexBuffer8* held = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &held), D3D_OK);
  // The size must be that of a pointer, not of the object behind it. Storing it takes a reference,
  // so the buffer goes from 1 to 2.
  ASSERT_EQ(texture->SetPrivateData(kGuid, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN), D3D_OK);
  EXPECT_EQ(Refs(held), 2u);
  IUnknown* got = nullptr;
  DWORD size = sizeof(got);
  ASSERT_EQ(texture->GetPrivateData(kGuid, &got, &size), D3D_OK);
  EXPECT_EQ(got, static_cast<IUnknown*>(held));
  EXPECT_EQ(size, DWORD(sizeof(IUnknown*)));
  // The getter adds a reference for the caller: one for the test, one for the texture's entry and
  // one for got, which has to be released.
  EXPECT_EQ(Refs(held), 3u);
  got->Release();
  // A wrong size is refused and the entry stays.
  EXPECT_EQ(texture->SetPrivateData(kGuid, held, 2, D3DSPD_IUNKNOWN), D3DERR_INVALIDCALL);
  // Back at 2, so the refused call neither dropped the reference of the old entry nor added one of
  // its own.
  EXPECT_EQ(Refs(held), 2u);
  EXPECT_EQ(texture->FreePrivateData(kGuid), D3D_OK);
  EXPECT_EQ(Refs(held), 1u);
  ASSERT_EQ(texture->SetPrivateData(kGuid, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN), D3D_OK);
  EXPECT_EQ(texture->Release(), 0u);
  // The texture's end released its entry as well, which leaves the test's own reference.
  EXPECT_EQ(Refs(held), 1u);
  EXPECT_EQ(held->Release(), 0u);
}

TEST_F(D3D8DeviceTest, AnotherDevicesObjectsAreRefused) {
  // reference: calls.cpp refuses another device's render target; its depth
  // buffers and textures live in another GL context here and are refused too.
  IDirect3DDevice8* first = device_;
  // Cleared so that CreateDevice makes a second device next to the first and not in its place. The
  // first goes back into device_ afterwards, and the second is released by the test itself.
  device_ = nullptr;
  ASSERT_NE(CreateDevice(), nullptr);
  IDirect3DDevice8* other = device_;
  device_ = first;
  IDirect3DSurface8* target = nullptr;
  IDirect3DSurface8* depth = nullptr;
  IDirect3DTexture8* texture = nullptr;
  IDirect3DVertexBuffer8* buffer = nullptr;
  ASSERT_EQ(other->CreateRenderTarget(32, 32, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, FALSE, &target), D3D_OK);
  ASSERT_EQ(other->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &depth), D3D_OK);
  ASSERT_EQ(other->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  ASSERT_EQ(other->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer), D3D_OK);
  EXPECT_EQ(device_->SetRenderTarget(target, nullptr), D3DERR_INVALIDCALL);
  IDirect3DSurface8* back = nullptr;
  // The device's own back buffer goes with the foreign depth buffer, so that the depth buffer is
  // the only possible reason for the refusal.
  ASSERT_EQ(device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  EXPECT_EQ(device_->SetRenderTarget(back, depth), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTexture(0, texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetStreamSource(0, buffer, 16), D3DERR_INVALIDCALL);
  // Its own objects still go.
  EXPECT_EQ(other->SetRenderTarget(target, depth), D3D_OK);
  EXPECT_EQ(other->SetTexture(0, texture), D3D_OK);
  other->SetTexture(0, nullptr);
  EXPECT_EQ(back->Release(), 0u);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(texture->Release(), 0u);
  EXPECT_EQ(depth->Release(), 0u);
  EXPECT_EQ(target->Release(), 0u);
  // Comes last because each of the second device's resources holds a reference on it. Zero shows
  // that none was left behind, not even by the refused calls.
  EXPECT_EQ(other->Release(), 0u);
}

TEST_F(D3D8DeviceTest, WeakerProfilesRefuseWhatTheirCardsLacked) {
  device_->Release();
  device_ = nullptr;
  d3d_->Release();
  // The profile is chosen through the environment while the interface is created, so the old
  // device and interface go first. The variable is removed right after, as later tests expect the
  // full set.
  setenv("QUILLOMER_D3D_CAPS", "dx7", 1);
  d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
  unsetenv("QUILLOMER_D3D_CAPS");
  ASSERT_NE(CreateDevice(), nullptr);
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  // Three stages in use are one more than this profile draws in a pass. Switching off stage 2
  // below leaves two, and the same setup then passes.
  for (DWORD s = 0; s < 3; ++s) {
    device_->SetTexture(s, texture);
    device_->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  }
  DWORD passes = 0;
  EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_TOOMANYOPERATIONS);
  device_->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  EXPECT_EQ(device_->ValidateDevice(&passes), D3D_OK);
  // Stage 1 is active here, so the refusal does not come from a missing next stage as with the
  // full profile. This profile does not have the operation.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
  EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
  for (DWORD s = 0; s < 3; ++s) device_->SetTexture(s, nullptr);
  IDirect3DTexture8* bump = nullptr;
  // Without bump mapping there is no use for its texture format, so the refusal already comes at
  // creation.
  EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bump), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(D3D8DeviceTest, ASixthGenerationCardTakesOnlySoftwareVertexProcessing) {
  device_->Release();
  device_ = nullptr;
  d3d_->Release();
  setenv("QUILLOMER_D3D_CAPS", "dx6", 1);
  d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
  unsetenv("QUILLOMER_D3D_CAPS");
  ASSERT_NE(d3d_, nullptr);
  // No transform and lighting on the card: only software vertex processing
  // makes a device, and a refusal leaves the out parameter as it was.
  for (DWORD flags : {DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING), DWORD(D3DCREATE_MIXED_VERTEXPROCESSING)}) {
    // Filled in for each attempt, as CreateDevice may write to the structure.
    D3DPRESENT_PARAMETERS pp = PresentParameters();
    IDirect3DDevice8* refused = nullptr;
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, flags, &pp, &refused), D3DERR_INVALIDCALL) << flags;
    EXPECT_EQ(refused, nullptr);
    // Only reached with a device if the check above has failed. It keeps that failure from leaving
    // a device behind.
    if (refused) refused->Release();
  }
  // Must be set before CreateDevice, which would otherwise ask for a kind of processing this
  // profile refuses.
  behaviorFlags_ = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  ASSERT_NE(CreateDevice(), nullptr);

  const struct {
    const char* name;
    // A side must be a power of two and at most 1024. The last row breaks only the limit: 2048 is
    // a power of two, and the height of 1 is fine.
    UINT width, height;
    HRESULT expected;
  } textures[] = {
      {"powers of two", 64, 16, D3D_OK},
      {"not a power of two", 48, 16, D3DERR_INVALIDCALL},
      {"the largest size", 1024, 1024, D3D_OK},
      {"beyond the largest size", 2048, 1, D3DERR_INVALIDCALL},
  };
  for (const auto& t : textures) {
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(t.width, t.height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture), t.expected)
        << t.name;
    // Null in the rows that expect a refusal, which have nothing to release.
    if (texture) {
      EXPECT_EQ(texture->Release(), 0u);
    }
  }
  IDirect3DCubeTexture8* cube = nullptr;
  // 16 is a valid size for this profile, so the refusal is about cube textures as such.
  EXPECT_EQ(device_->CreateCubeTexture(16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3DERR_INVALIDCALL);

  // Stage operations and filters the card lacks fail validation.
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  const struct {
    const char* name;
    D3DTEXTURESTAGESTATETYPE state;
    DWORD value;
    HRESULT expected;
  } stages[] = {
      {"modulate", D3DTSS_COLOROP, D3DTOP_MODULATE, D3D_OK},
      {"dot product", D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3, D3DERR_UNSUPPORTEDCOLOROPERATION},
      {"anisotropic minification", D3DTSS_MINFILTER, D3DTEXF_ANISOTROPIC, D3DERR_UNSUPPORTEDTEXTUREFILTER},
      {"anisotropic magnification", D3DTSS_MAGFILTER, D3DTEXF_ANISOTROPIC, D3DERR_UNSUPPORTEDTEXTUREFILTER},
  };
  device_->SetTexture(0, texture);
  for (const auto& c : stages) {
    // The old value is read before each row and put back after it, so a refused setting cannot
    // make the next row fail.
    DWORD before = 0, passes = 0;
    device_->GetTextureStageState(0, c.state, &before);
    device_->SetTextureStageState(0, c.state, c.value);
    EXPECT_EQ(device_->ValidateDevice(&passes), c.expected) << c.name;
    device_->SetTextureStageState(0, c.state, before);
  }
  device_->SetTexture(0, nullptr);
  EXPECT_EQ(texture->Release(), 0u);

  // No gamma ramp: a ramp given is not taken.
  D3DGAMMARAMP identity, dark;
  device_->GetGammaRamp(&identity);
  // The ramp rises to 255 * 64 = 16320, about a quarter of the full 65535, so it cannot be
  // mistaken for the ramp read before.
  for (int i = 0; i < 256; ++i) dark.red[i] = dark.green[i] = dark.blue[i] = WORD(i * 64);
  device_->SetGammaRamp(0, &dark);
  D3DGAMMARAMP now;
  device_->GetGammaRamp(&now);
  // SetGammaRamp returns nothing, so comparing the whole ramp with the one read earlier is the way
  // to see that it was ignored.
  EXPECT_EQ(std::memcmp(&now, &identity, sizeof now), 0);

  // It draws, transformed vertices and untransformed ones.
  const d3d8test::TLVertex screen[] = {{8, 8, 0.5f, 1, 0xFF00FF00}, {56, 8, 0.5f, 1, 0xFF00FF00}, {8, 56, 0.5f, 1, 0xFF00FF00}};
  // Three vertices of three floats, hence the stride of 12. The screen vertices are already
  // transformed and carry a colour, so each draw sets its own vertex format first.
  const float world[] = {0, 0, 0.5f, 1, 0, 0.5f, 0, 1, 0.5f};
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  device_->SetVertexShader(d3d8test::kTLVertexFvf);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, screen, sizeof(d3d8test::TLVertex)), D3D_OK);
  device_->SetVertexShader(D3DFVF_XYZ);
  EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, world, 12), D3D_OK);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
}

// Works on the interface alone, without the fixture or a device. That is why the Release at the
// end of each half has to give zero.
TEST(D3D8ObjectTest, AdaptersReportModesFormatsAndProfiles) {
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  // Another SDK version than the one the headers state gives no interface at all.
  EXPECT_EQ(Direct3DCreate8(9999), nullptr);
  ASSERT_GE(d3d->GetAdapterCount(), 1u);
  D3DDISPLAYMODE desktop;
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
  EXPECT_EQ(desktop.Format, D3DFMT_X8R8G8B8);
  // Adapters are numbered from 0, so the count itself is the first number that is not valid.
  EXPECT_EQ(d3d->GetAdapterDisplayMode(d3d->GetAdapterCount(), &desktop), D3DERR_INVALIDCALL);
  // Every mode in 32 and in 16 bits (reference: caps.cpp lists both).
  const UINT count = d3d->GetAdapterModeCount(0);
  ASSERT_GE(count, 2u);
  D3DDISPLAYMODE first, last;
  d3d->EnumAdapterModes(0, 0, &first);
  // The list is ordered by format: the 32 bit modes stand at the front and the 16 bit ones at the
  // end, so its two ends are enough to show both.
  d3d->EnumAdapterModes(0, count - 1, &last);
  EXPECT_EQ(first.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(last.Format, D3DFMT_R5G6B5);
  // reference: caps.cpp
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8), D3D_OK);
  const struct {
    D3DFORMAT format;
    DWORD usage;
    D3DRESOURCETYPE type;
    // Compared with whether the call gave D3D_OK, so any failure code counts as not supported.
    bool supported;
  } formats[] = {
      {D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, true},   {D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, true},
      {D3DFMT_R5G6B5, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, true}, {D3DFMT_DXT5, 0, D3DRTYPE_CUBETEXTURE, true},
      {D3DFMT_A2B10G10R10, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, true},
      {D3DFMT_G16R16, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, false},
      {D3DFMT_V8U8, 0, D3DRTYPE_TEXTURE, true},       {D3DFMT_P8, 0, D3DRTYPE_TEXTURE, false},
      {D3DFMT_YUY2, 0, D3DRTYPE_TEXTURE, false},      {D3DFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, true},
      {D3DFMT_D16, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, true}, {D3DFMT_D15S1, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, false},
  };
  for (const auto& f : formats)
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, f.usage, f.type, f.format) == D3D_OK,
              f.supported)
        << "format " << f.format << " usage " << f.usage;
  D3DCAPS8 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
  EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
  EXPECT_EQ(caps.MaxActiveLights, 8u);
  EXPECT_TRUE(caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA);
  EXPECT_TRUE(caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED);
  EXPECT_TRUE(caps.TextureOpCaps & D3DTEXOPCAPS_BUMPENVMAP);
  EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP);
  // Only the hardware device type is offered. The reference rasterizer is refused, and caps is
  // filled again before it is next read.
  EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);
  EXPECT_NE(d3d->GetAdapterMonitor(0), nullptr);
  EXPECT_EQ(d3d->Release(), 0u);

  // A weaker card, chosen by the environment.
  setenv("QUILLOMER_D3D_CAPS", "dx6", 1);
  d3d = Direct3DCreate8(D3D_SDK_VERSION);
  unsetenv("QUILLOMER_D3D_CAPS");
  ASSERT_NE(d3d, nullptr);
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  // Two textures at once, where the full profile has eight. Cube textures are gone too, sizes must
  // be powers of two, and DXT1 is no longer a texture format.
  EXPECT_EQ(caps.MaxSimultaneousTextures, 2u);
  EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP);
  EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->Release(), 0u);
}

}  // namespace
