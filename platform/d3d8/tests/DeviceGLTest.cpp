// The device on OpenGL (needs a display): clears, rasterisation conventions,
// render targets, copies, read-backs, presentation and the state cache.
// Expected values marked "reference" were measured with tests/probes.
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "DeviceFixture.h"

namespace {
using d3d8test::ColorNear;
using d3d8test::GLDeviceFixture;
using d3d8test::kTLTexVertexFvf;
using d3d8test::kTLVertexFvf;
using d3d8test::TLTexVertex;
using d3d8test::TLVertex;

// The fields follow the order D3DFVF_XYZ | D3DFVF_DIFFUSE demands, position and then colour,
// because the draws pass sizeof(Vertex) as the stride. Unlike TLVertex it has no rhw, so its
// positions go through the transforms; where a test sets none they are clip coordinates, with y
// pointing up.
struct Vertex {
  float x, y, z;
  DWORD color;
};

// Taking GLDeviceFixture rather than DeviceFixture clears the backend and capability variables
// before each device is made, so these tests reach OpenGL whatever the environment says.
class D3D8DeviceGLTest : public GLDeviceFixture {};

// Each shape has its own part of the target, so one read-back tells which draws survived culling
// and where their edges fell. A vertical flip would swap the results of the upper and lower quads.
TEST_F(D3D8DeviceGLTest, PixelCentresWindingAndScreenDirection) {
  // reference: basics.cpp
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff0000ff, 1.0f, 0);
  device_->BeginScene();
  // Lighting is on by default in Direct3D 8 and would replace the vertex colours the probes look
  // for.
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  FillRect(0, 0, 16, 16, 0xffff0000);
  device_->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  // Upper left, upper right, lower left: clockwise on the screen, which the default cull mode
  // D3DCULL_CCW keeps.
  const Vertex clockwise[] = {{0.1f, 0.9f, 0.5f, 0xff00ff00}, {0.9f, 0.9f, 0.5f, 0xff00ff00},
                              {0.1f, 0.1f, 0.5f, 0xff00ff00}, {0.9f, 0.1f, 0.5f, 0xff00ff00}};
  device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, clockwise, sizeof(Vertex));
  // The same kind of quad with its second and third corners exchanged, so it winds the other way
  // and is culled. The probe at 48,48 lies inside it and must still show the blue of the clear.
  const Vertex counterClockwise[] = {{0.1f, -0.1f, 0.5f, 0xffffff00}, {0.1f, -0.9f, 0.5f, 0xffffff00},
                                     {0.9f, -0.1f, 0.5f, 0xffffff00}, {0.9f, -0.9f, 0.5f, 0xffffff00}};
  device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, counterClockwise, sizeof(Vertex));
  // With the cull mode turned round, the counter-clockwise winding is the one that is drawn, which
  // the next quad shows in the lower left.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  const Vertex lowerLeft[] = {{-0.9f, -0.1f, 0.5f, 0xff00ffff}, {-0.9f, -0.9f, 0.5f, 0xff00ffff},
                              {-0.1f, -0.1f, 0.5f, 0xff00ffff}, {-0.1f, -0.9f, 0.5f, 0xff00ffff}};
  device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, lowerLeft, sizeof(Vertex));
  // A stage that samples a texture while none is set acts as disabled.
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // The complement makes a wrong result visible: the probe at 36,4 expects the plain diffuse
  // 402010, neither a sampled colour nor its inverse.
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
  FillRect(32, 0, 40, 8, 0x80402010);
  device_->EndScene();
  // A pixel maps to clip space as x / 32 - 1 and 1 - y / 32, so 48,16 is 0.5,0.5, inside the
  // clockwise quad. The pairs 15,15 with 16,8 and 8,16 pin the edge rule: a rectangle from 0 to 16
  // fills pixels 0 to 15 and leaves 16 alone.
  const struct {
    int x, y;
    DWORD expected;
  } probes[] = {
      {8, 8, 0xffff0000},  {15, 15, 0xffff0000}, {16, 8, 0xff0000ff},  {8, 16, 0xff0000ff},  {48, 16, 0xff00ff00},
      {48, 48, 0xff0000ff}, {16, 48, 0xff00ffff}, {36, 4, 0xff402010},
  };
  for (const auto& p : probes)
    EXPECT_EQ(Pixel(p.x, p.y), p.expected) << "at " << p.x << "," << p.y;
}

TEST_F(D3D8DeviceGLTest, ClearsCoverTheViewportAndRectangles) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
  // The viewport covers pixels 16 to 47 both ways. The clear before it was made with the viewport
  // still at its initial size, so black is what remains wherever later clears are cut off.
  D3DVIEWPORT8 vp = {16, 16, 32, 32, 0.0f, 1.0f};
  device_->SetViewport(&vp);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0);
  // Cut to the viewport, the first rectangle keeps 16 to 23 and the second 40 to 47. That is why
  // 44,44 turns red while 50,50, inside the second rectangle as given, stays black.
  const D3DRECT rects[] = {{0, 0, 24, 24}, {40, 40, 64, 64}};
  device_->Clear(2, rects, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0);
  EXPECT_EQ(Pixel(8, 8), 0xff000000u);    // outside the viewport
  EXPECT_EQ(Pixel(30, 30), 0xff00ff00u);  // viewport only
  EXPECT_EQ(Pixel(20, 20), 0xffff0000u);  // rectangle cut to the viewport
  EXPECT_EQ(Pixel(44, 44), 0xffff0000u);
  EXPECT_EQ(Pixel(50, 50), 0xff000000u);
}

// The clears build on each other: each check relies on the colour the previous call left, so their
// order matters.
TEST_F(D3D8DeviceGLTest, ClearCountsAndRectanglesAsTheReferenceTakesThem) {
  // reference: calls.cpp
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
  const D3DRECT rect = {8, 8, 24, 24};
  // Rectangles without a count: nothing is cleared.
  EXPECT_EQ(device_->Clear(0, &rect, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0), D3D_OK);
  EXPECT_EQ(Pixel(16, 16), 0xff0000ffu);
  EXPECT_EQ(Pixel(40, 40), 0xff0000ffu);
  // A count without rectangles: the whole target.
  EXPECT_EQ(device_->Clear(1, nullptr, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0), D3D_OK);
  EXPECT_EQ(Pixel(40, 40), 0xffff0000u);
  // A rectangle partly outside is cut to the target.
  const D3DRECT outside = {-8, -8, 4, 4};
  // Only pixels 0 to 3 remain of this rectangle after the cut. The probe at 40,40 shows that
  // negative corners don't turn into a clear of the whole target.
  EXPECT_EQ(device_->Clear(1, &outside, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0), D3D_OK);
  EXPECT_EQ(Pixel(2, 2), 0xffffffffu);
  EXPECT_EQ(Pixel(40, 40), 0xffff0000u);
}

// The system texture's content and its dirty region are steered apart: fill always writes all 64
// texels, while the flags decide whether they are marked. Every UpdateTexture uses up the marks,
// so each step starts with a clean region and an old colour in the video texture shows what was
// not copied.
TEST_F(D3D8DeviceGLTest, UpdateTextureCopiesOnlyDirtyRegions) {
  // reference: calls.cpp
  IDirect3DTexture8* system = nullptr;
  IDirect3DTexture8* video = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &system), D3D_OK);
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &video), D3D_OK);
  const auto fill = [&](DWORD color, DWORD flags) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(system->LockRect(0, &locked, nullptr, flags), D3D_OK);
    // Rows are stepped by Pitch in bytes, since a row may be longer than 8 texels; only within a
    // row is the data indexed as DWORDs.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = color;
    system->UnlockRect(0);
  };
  // The destination drawn over the whole target, a texel per 8 x 8 pixels.
  const auto draw = [&] {
    device_->SetTexture(0, video);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    // This test never clears the depth buffer, so the depth test is switched off to keep it from
    // deciding what is drawn.
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // The zero diffuse colour has no effect because stage 0 selects the texture alone. Pixel
    // centres lie on whole coordinates, so pixel 40 samples u = 40 / 64 = 0.625, the border
    // between texels 4 and 5; the probes are chosen so that both neighbours lie in the same
    // quarter.
    const TLTexVertex quad[] = {{0, 0, 0.5f, 1, 0, 0, 0}, {64, 0, 0.5f, 1, 0, 1, 0}, {0, 64, 0.5f, 1, 0, 0, 1}, {64, 64, 0.5f, 1, 0, 1, 1}};
    device_->SetVertexShader(kTLTexVertexFvf);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLTexVertex));
    device_->EndScene();
    // A bound texture is referenced by the device, so it is unbound here for the Release checks at
    // the end to reach zero.
    device_->SetTexture(0, nullptr);
  };
  fill(0xff0000ff, 0);
  ASSERT_EQ(device_->UpdateTexture(system, video), D3D_OK);
  draw();
  EXPECT_EQ(Pixel(40, 40), 0xff0000ffu);
  // Written without marking: nothing is copied.
  fill(0xff00ff00, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(device_->UpdateTexture(system, video), D3D_OK);
  draw();
  EXPECT_EQ(Pixel(40, 40), 0xff0000ffu);
  // A dirty rectangle over the top-left quarter: only that is copied.
  const RECT quarter = {0, 0, 4, 4};
  // The texels already hold green from the unmarked write before; the rectangle adds only the
  // mark. Texels 0 to 3 cover pixels 0 to 31, hence green at 8,8 and still blue at 40,40.
  ASSERT_EQ(system->AddDirtyRect(&quarter), D3D_OK);
  ASSERT_EQ(device_->UpdateTexture(system, video), D3D_OK);
  draw();
  EXPECT_EQ(Pixel(8, 8), 0xff00ff00u);
  EXPECT_EQ(Pixel(40, 40), 0xff0000ffu);
  // A lock of the lower-right quarter marks that quarter.
  fill(0xffff0000, D3DLOCK_NO_DIRTY_UPDATE);
  D3DLOCKED_RECT locked;
  const RECT lower = {4, 4, 8, 8};
  // Nothing is written under this lock. The red is already there from the unmarked fill, so what
  // arrives in the video texture depends on the locked rectangle alone.
  ASSERT_EQ(system->LockRect(0, &locked, &lower, 0), D3D_OK);
  system->UnlockRect(0);
  ASSERT_EQ(device_->UpdateTexture(system, video), D3D_OK);
  draw();
  EXPECT_EQ(Pixel(48, 48), 0xffff0000u);
  // Texels of the lower-left quarter were last copied by the first update, so they show its blue
  // although the system texture is now red throughout.
  EXPECT_EQ(Pixel(8, 40), 0xff0000ffu);
  EXPECT_EQ(video->Release(), 0u);
  EXPECT_EQ(system->Release(), 0u);
}

// D3DLOCK_NO_DIRTY_UPDATE keeps a managed texture's write from its video
// copy until the copy is evicted (ResourceManagerDiscardBytes) or was never
// loaded; a dynamic default-pool texture has no other copy and draws what
// was written (reference: calls.cpp).
TEST_F(D3D8DeviceGLTest, LocksWithoutADirtyUpdateShowWhereTheReferenceShowsThem) {
  const auto fill = [](IDirect3DTexture8* texture, DWORD color, DWORD flags) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, flags), D3D_OK);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = color;
    texture->UnlockRect(0);
  };
  // Draws the texture over the whole target and returns one pixel. The draw matters as much as the
  // result: it is what brings a managed texture's video copy up to date, so the order of fill and
  // drawn calls is part of the test.
  const auto drawn = [&](IDirect3DTexture8* texture) {
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    const TLTexVertex quad[] = {{0, 0, 0.5f, 1, 0, 0, 0}, {64, 0, 0.5f, 1, 0, 1, 0}, {0, 64, 0.5f, 1, 0, 0, 1}, {64, 64, 0.5f, 1, 0, 1, 1}};
    device_->SetVertexShader(kTLTexVertexFvf);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLTexVertex));
    device_->EndScene();
    device_->SetTexture(0, nullptr);
    return Pixel(40, 40);
  };
  IDirect3DTexture8* dynamic = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &dynamic), D3D_OK);
  fill(dynamic, 0xff00ff00, D3DLOCK_NO_DIRTY_UPDATE);
  EXPECT_EQ(drawn(dynamic), 0xff00ff00u);

  IDirect3DTexture8* managed = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
  // A marked write followed by a draw gives the texture a loaded video copy, which the next
  // unmarked write must leave as it is.
  fill(managed, 0xff0000ff, 0);
  EXPECT_EQ(drawn(managed), 0xff0000ffu);
  fill(managed, 0xffff0000, D3DLOCK_NO_DIRTY_UPDATE);
  EXPECT_EQ(drawn(managed), 0xff0000ffu);
  // Evicting the video copy makes the next draw load the texture anew from system memory, and with
  // it the red that was never marked.
  EXPECT_EQ(device_->ResourceManagerDiscardBytes(0), D3D_OK);
  EXPECT_EQ(drawn(managed), 0xffff0000u);

  IDirect3DTexture8* fresh = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &fresh), D3D_OK);
  fill(fresh, 0xffffff00, D3DLOCK_NO_DIRTY_UPDATE);
  EXPECT_EQ(drawn(fresh), 0xffffff00u);
  EXPECT_EQ(dynamic->Release(), 0u);
  EXPECT_EQ(managed->Release(), 0u);
  EXPECT_EQ(fresh->Release(), 0u);
}

// OpenGL counts rows from the bottom and Direct3D from the top, so a rendered texture could come
// out upside down when sampled or copied. A band along one edge only makes either flip visible.
TEST_F(D3D8DeviceGLTest, RenderTargetTexturesAreSampledTheRightWayUp) {
  IDirect3DTexture8* target = nullptr;
  ASSERT_EQ(device_->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target), D3D_OK);
  IDirect3DSurface8* level = nullptr;
  IDirect3DSurface8* back = nullptr;
  IDirect3DSurface8* depth = nullptr;
  target->GetSurfaceLevel(0, &level);
  // The device's own target and depth buffer are held so that they can be set again later; these
  // references are given back at the end.
  device_->GetRenderTarget(&back);
  device_->GetDepthStencilSurface(&depth);
  ASSERT_EQ(device_->SetRenderTarget(level, nullptr), D3D_OK);
  D3DVIEWPORT8 vp;
  device_->GetViewport(&vp);
  // Setting a render target resets the viewport to the target's size, here 32 instead of the back
  // buffer's 64.
  EXPECT_EQ(vp.Width, 32u);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
  device_->BeginScene();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  FillRect(0, 0, 32, 8, 0xffff0000);  // a red band along the top
  device_->EndScene();
  ASSERT_EQ(device_->SetRenderTarget(back, depth), D3D_OK);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetTexture(0, target);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  const TLTexVertex quad[] = {{0, 0, 0.5f, 1, 0xffffffff, 0, 0},
                              {64, 0, 0.5f, 1, 0xffffffff, 1, 0},
                              {0, 64, 0.5f, 1, 0xffffffff, 0, 1},
                              {64, 64, 0.5f, 1, 0xffffffff, 1, 1}};
  device_->SetVertexShader(kTLTexVertexFvf);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLTexVertex));
  device_->EndScene();
  device_->SetTexture(0, nullptr);
  // The 32 rows are stretched over 64 pixels: screen row 4 samples texture row 2, inside the band
  // of rows 0 to 7, and screen row 40 samples row 20 below it.
  EXPECT_EQ(Pixel(32, 4), 0xffff0000u);
  EXPECT_EQ(Pixel(32, 40), 0xff0000ffu);

  // A render target copied into a system-memory image keeps its rows.
  IDirect3DSurface8* image = nullptr;
  ASSERT_EQ(device_->CreateImageSurface(32, 32, D3DFMT_A8R8G8B8, &image), D3D_OK);
  ASSERT_EQ(device_->CopyRects(level, nullptr, 0, image, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(image->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<DWORD*>(locked.pBits)[5], 0xffff0000u);
  EXPECT_EQ(reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + 20 * locked.Pitch)[5], 0xff0000ffu);
  image->UnlockRect();
  // Render-target textures cannot be locked.
  EXPECT_EQ(target->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(image->Release(), 0u);
  // A level and its texture share one reference count: this release leaves the one that target
  // holds. It also needs the texture to be neither bound nor the render target any more.
  EXPECT_EQ(level->Release(), 1u);
  EXPECT_EQ(target->Release(), 0u);
  back->Release();
  depth->Release();
}

// A render-target texture of ten bits a channel takes draws and additive
// blending and keeps steps finer than a byte's: a ramp from black to 4/255
// added over a grey of 64/255 rises in some sixteen steps of 1/1023 where an
// 8-bit target shows four.
TEST_F(D3D8DeviceGLTest, TenBitRenderTargetsKeepStepsFinerThanAByte) {
  // The bounds count distinct red values. In ten bits the grey is about 257 of 1023 and the end
  // about 273, so at most 17 values appear; in eight bits 64 to 68 gives at most 5. The lower
  // bounds leave room for rounding at the ends.
  const struct {
    D3DFORMAT format;
    size_t fewestSteps, mostSteps;
  } cases[] = {{D3DFMT_A2B10G10R10, 14, 17}, {D3DFMT_X8R8G8B8, 4, 5}};
  IDirect3DSurface8* back = nullptr;
  IDirect3DSurface8* depth = nullptr;
  device_->GetRenderTarget(&back);
  device_->GetDepthStencilSurface(&depth);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(device_->CreateTexture(64, 4, 1, D3DUSAGE_RENDERTARGET, c.format, D3DPOOL_DEFAULT, &target), D3D_OK);
    IDirect3DSurface8* level = nullptr;
    target->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device_->SetRenderTarget(level, nullptr), D3D_OK);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff404040, 1.0f, 0);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // One times the source plus one times the target: the ramp is added to the grey, so the result
    // passes through the target's own precision when it is read back and written by the blend.
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The half-pixel offset puts the quad's edges on pixel borders, as centres lie on whole
    // coordinates: all 64 columns are covered, and column x gets (x + 0.5) / 64 of the ramp. The
    // colours come from the diffuse, so the texture coordinates stay zero.
    const TLTexVertex ramp[] = {{-0.5f, -0.5f, 0.5f, 1, 0xff000000, 0, 0},
                                {63.5f, -0.5f, 0.5f, 1, 0xff040404, 0, 0},
                                {-0.5f, 3.5f, 0.5f, 1, 0xff000000, 0, 0},
                                {63.5f, 3.5f, 0.5f, 1, 0xff040404, 0, 0}};
    device_->SetVertexShader(kTLTexVertexFvf);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ramp, sizeof(TLTexVertex));
    device_->EndScene();
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // The device's own target goes back before the level is copied and released, so the device no
    // longer refers to it.
    ASSERT_EQ(device_->SetRenderTarget(back, depth), D3D_OK);

    IDirect3DSurface8* image = nullptr;
    ASSERT_EQ(device_->CreateImageSurface(64, 4, c.format, &image), D3D_OK);
    ASSERT_EQ(device_->CopyRects(level, nullptr, 0, image, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(image->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::set<float> reds;
    float last = 0;
    for (int x = 0; x < 64; ++x) {
      // Reads the second of the four rows, one Pitch into the image.
      const DWORD texel = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + locked.Pitch)[x];
      // Red lies in the lowest ten bits of A2B10G10R10 but in bits 16 to 23 of X8R8G8B8. Equal
      // levels divide to identical floats, so the set counts levels exactly.
      last = c.format == D3DFMT_A2B10G10R10 ? float(texel & 1023) / 1023.0f : float(texel >> 16 & 255) / 255.0f;
      reds.insert(last);
    }
    image->UnlockRect();
    EXPECT_GE(reds.size(), c.fewestSteps);
    EXPECT_LE(reds.size(), c.mostSteps);
    // Counting steps alone would accept a ramp at the wrong height; the last column must also
    // reach 64 + 4 = 68 of 255.
    EXPECT_NEAR(last, 68.0f / 255.0f, 1.0f / 255.0f);
    image->Release();
    level->Release();
    target->Release();
  }
  back->Release();
  depth->Release();
}

TEST_F(D3D8DeviceGLTest, BackBufferLocksWriteBackAndPresentReachesTheFrontBuffer) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff112233, 1.0f, 0);
  IDirect3DSurface8* back = nullptr;
  device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  D3DLOCKED_RECT locked;
  const RECT r = {10, 10, 12, 12};
  ASSERT_EQ(back->LockRect(&locked, &r, 0), D3D_OK);
  // With a rectangle locked, pBits points at its upper-left corner, so index 0 is pixel 10,10. The
  // neighbour at 11,10 lies in the locked area but is not written, and must come back unchanged.
  static_cast<DWORD*>(locked.pBits)[0] = 0xff445566;
  back->UnlockRect();
  back->Release();
  EXPECT_EQ(Pixel(10, 10), 0xff445566u);
  EXPECT_EQ(Pixel(11, 10), 0xff112233u);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  D3DDISPLAYMODE mode;
  device_->GetDisplayMode(&mode);
  IDirect3DSurface8* front = nullptr;
  // GetFrontBuffer delivers the whole screen as A8R8G8B8, so the image takes the size of the
  // display mode and not that of the window.
  ASSERT_EQ(device_->CreateImageSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, &front), D3D_OK);
  ASSERT_EQ(device_->GetFrontBuffer(front), D3D_OK);
  POINT origin = {0, 0};
  ClientToScreen(window_, &origin);
  ASSERT_EQ(front->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Turns window coordinates into screen ones by adding the client area's origin. It reads locked
  // by reference, so it may be called only between this lock and its unlock.
  const auto at = [&](int x, int y) {
    return reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + (origin.y + y) * locked.Pitch)[origin.x + x];
  };
  EXPECT_EQ(at(10, 10), 0xff445566u) << "window at " << origin.x << "," << origin.y;
  EXPECT_EQ(at(30, 30), 0xff112233u);
  front->UnlockRect();
  EXPECT_EQ(front->Release(), 0u);
}

TEST_F(D3D8DeviceGLTest, SixteenBitBackBuffersDrawAndRead) {
  ASSERT_NE(CreateDevice(D3DFMT_R5G6B5, D3DFMT_D16), nullptr);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff0000ff, 1.0f, 0);
  device_->BeginScene();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  FillRect(0, 0, 32, 32, 0xffff8000);
  device_->EndScene();
  // Green 80 has no exact value in six bits: 128 becomes 32 of 63, which reads back near 130,
  // hence the tolerance. The blue of the clear uses only channels at zero or full, which convert
  // exactly, so it is compared for equality.
  EXPECT_TRUE(ColorNear(Pixel(8, 8), 0xffff8000, 8));
  EXPECT_EQ(Pixel(40, 40), 0xff0000ffu);
  EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(D3D8DeviceGLTest, RepeatedStatesReachGLOnce) {
  IDirect3DVertexBuffer8* buffer = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(TLVertex), D3DUSAGE_WRITEONLY, kTLVertexFvf, D3DPOOL_MANAGED, &buffer),
            D3D_OK);
  BYTE* data = nullptr;
  // An offset and size of zero lock the whole buffer.
  buffer->Lock(0, 0, &data, 0);
  const TLVertex quad[] = {{0, 0, 0.5f, 1, 0x80ffffff}, {8, 0, 0.5f, 1, 0x80ffffff}, {0, 8, 0.5f, 1, 0x80ffffff},
                           {8, 8, 0.5f, 1, 0x80ffffff}};
  memcpy(data, quad, sizeof(quad));
  buffer->Unlock();
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetStreamSource(0, buffer, sizeof(TLVertex));
  device_->SetVertexShader(kTLVertexFvf);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  // The counters run on from draw to draw, so only differences between snapshots mean anything.
  // The first is taken after a draw, when the program is built and the uploads are made.
  d3d8::DeviceStatistics first, second, third;
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &first));
  // The same state again: no GL state call, no program built, no upload.
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &second));
  EXPECT_EQ(second.draws, first.draws + 1);
  EXPECT_EQ(second.programBuilds, first.programBuilds);
  EXPECT_EQ(second.uniformUploads, first.uniformUploads);
  EXPECT_EQ(second.stateChanges, first.stateChanges);
  EXPECT_GT(second.stateSkips, first.stateSkips);
  // One state changed: one GL call for it (the blend function).
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  ASSERT_TRUE(d3d8::GetDeviceStatistics(device_, &third));
  EXPECT_EQ(third.programBuilds, second.programBuilds);
  // Source and destination factors go to GL together in one blend function call, so changing one
  // of them counts as a single state change.
  EXPECT_EQ(third.stateChanges, second.stateChanges + 1);
  device_->EndScene();
  // The device lets go of the buffer here, so that the release below can reach zero.
  device_->SetStreamSource(0, nullptr, 0);
  EXPECT_EQ(buffer->Release(), 0u);
}


// A program the layer links keeps no shader objects: attached ones would
// live, with the driver's compiled form of each, as long as the program.
TEST_F(D3D8DeviceGLTest, LinkedProgramsHoldNoShaderObjects) {
  device_->BeginScene();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  FillRect(0, 0, 8, 8, 0xff00ff00);
  device_->EndScene();
  GLint program = 0;
  // Asks GL directly for the program the draw left current, before the pixel read-back does any
  // work of its own.
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  ASSERT_NE(program, 0);
  // A failed query writes nothing, so the starting values are ones the checks reject: an attached
  // count still at -1 cannot pass for zero.
  GLint linked = GL_FALSE, attached = -1;
  glGetProgramiv(GLuint(program), GL_LINK_STATUS, &linked);
  glGetProgramiv(GLuint(program), GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(linked, GL_TRUE);
  EXPECT_EQ(attached, 0);
  EXPECT_TRUE(ColorNear(Pixel(4, 4), 0xff00ff00, 8));
}

// The window only receives finished frames (depth lives in the device's own
// buffers): its framebuffer has no depth or stencil to keep resident.
TEST_F(D3D8DeviceGLTest, TheWindowHasNoDepthOrStencilOfItsOwn) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  GLint drawn = -1;
  // The binding is saved and put back at the end, because this test changes it behind the layer's
  // back. Framebuffer 0 is the window's own.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  const struct {
    const char* name;
    // The window's framebuffer names its attachments GL_DEPTH and GL_STENCIL, unlike framebuffer
    // objects, which use GL_DEPTH_ATTACHMENT and GL_STENCIL_ATTACHMENT.
    GLenum attachment, size;
  } cases[] = {{"depth", GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE},
               {"stencil", GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE}};
  for (const auto& c : cases) {
    GLint type = -1, bits = -1;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, c.attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &type);
    // Where no attachment exists GL answers GL_NONE and treats a query for its size as an error,
    // so the size is taken as zero without asking.
    if (type != GL_NONE)
      glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, c.attachment, c.size, &bits);
    else
      bits = 0;
    EXPECT_EQ(bits, 0) << c.name;
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawn));
}

// The left half tests the depth bias and the right half the stencil. All rectangles on the left
// have the same depth, so under D3DCMP_LESS a later one can win only through its bias.
TEST_F(D3D8DeviceGLTest, ZBiasWinsCoplanarAndStencilMasks) {
  // reference: depth.cpp
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xff000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  FillRect(0, 0, 32, 64, 0xffff0000);
  device_->SetRenderState(D3DRS_ZBIAS, 1);
  FillRect(0, 0, 32, 32, 0xff00ff00);
  device_->SetRenderState(D3DRS_ZBIAS, 0);
  // Without a bias an equal depth fails the test, so this blue must not appear and the lower left
  // stays red.
  FillRect(0, 32, 32, 64, 0xff0000ff);
  device_->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  device_->SetRenderState(D3DRS_STENCILREF, 3);
  // The depth test now lets everything through, so on the right half the stencil alone decides.
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  // Colour writes are off, so this only sets the stencil to 3 in the upper right; the lower right
  // keeps the 0 of the clear.
  FillRect(32, 0, 64, 32, 0xffffffff, 0.2f);
  device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  device_->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device_->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  // Yellow passes where the stencil equals 3 and raises it to 4 there. The next rectangle compares
  // with 4, so cyan on top proves both the comparison and the increment, while the lower right
  // fails both times and stays black.
  FillRect(32, 0, 64, 64, 0xffffff00, 0.1f);
  device_->SetRenderState(D3DRS_STENCILREF, 4);
  FillRect(32, 0, 64, 64, 0xff00ffff, 0.1f);
  device_->EndScene();
  EXPECT_EQ(Pixel(16, 16), 0xff00ff00u);
  EXPECT_EQ(Pixel(16, 48), 0xffff0000u);
  EXPECT_EQ(Pixel(48, 16), 0xff00ffffu);
  EXPECT_EQ(Pixel(48, 48), 0xff000000u);
}

TEST_F(D3D8DeviceGLTest, UserClipPlanesKeepTheirPositiveSide) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  // The view moves the world down by one: the world plane y = 0.5 meets the
  // screen a quarter of the way up from the centre.
  D3DMATRIX view = {};
  view._11 = view._22 = view._33 = view._44 = 1.0f;
  // Direct3D multiplies row vectors, so the fourth row holds the translation.
  view._42 = -1.0f;
  device_->SetTransform(D3DTS_VIEW, &view);
  const float plane[4] = {0.0f, 1.0f, 0.0f, -1.25f};  // keeps world y >= 1.25, screen y >= 0.25
  ASSERT_EQ(device_->SetClipPlane(0, plane), D3D_OK);
  device_->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  device_->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  // World y from 0 to 2 becomes -1 to 1 after the view, so without the plane the quad would fill
  // the target. A plane wrongly applied after the view would demand y >= 1.25 and leave nothing,
  // so the green at 32,8 shows it is taken in world space.
  const Vertex quad[] = {{-1, 2, 0.5f, 0xff00ff00}, {1, 2, 0.5f, 0xff00ff00}, {-1, 0, 0.5f, 0xff00ff00},
                         {1, 0, 0.5f, 0xff00ff00}};
  device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
  device_->EndScene();
  EXPECT_EQ(Pixel(32, 8), 0xff00ff00u);   // clip-space y 0.75
  EXPECT_EQ(Pixel(32, 32), 0xff000000u);  // clip-space y 0
  EXPECT_EQ(Pixel(32, 56), 0xff000000u);
}

TEST_F(D3D8DeviceGLTest, GammaRampShapesWhatTheScreenShows) {
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff808080, 1.0f, 0);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  DWORD shown = 0;
  ASSERT_TRUE(d3d8::ReadPresentedPixel(device_, 20, 20, &shown));
  EXPECT_TRUE(ColorNear(shown, 0xff808080, 1));
  // Red inverted, green halved, blue left alone.
  D3DGAMMARAMP ramp;
  for (int i = 0; i < 256; ++i) {
    // Ramp entries are 16 bits wide, and a factor of 257 spreads a byte over them: 255 * 257 =
    // 65535. For the grey of 128, red gives 127 * 257 = 0x7f7f, green 128 * 257 / 2 = 0x4040 and
    // blue 0x8080, hence the 7f4080 expected on the screen.
    ramp.red[i] = WORD((255 - i) * 257);
    ramp.green[i] = WORD(i * 257 / 2);
    ramp.blue[i] = WORD(i * 257);
  }
  device_->SetGammaRamp(D3DSGR_NO_CALIBRATION, &ramp);
  D3DGAMMARAMP back;
  device_->GetGammaRamp(&back);
  EXPECT_EQ(back.red[10], ramp.red[10]);
  // The same grey is drawn and presented again, so only the ramp can account for a different
  // pixel.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff808080, 1.0f, 0);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  ASSERT_TRUE(d3d8::ReadPresentedPixel(device_, 20, 20, &shown));
  EXPECT_TRUE(ColorNear(shown, 0xff7f4080, 1));
  // The ramp shapes the screen only: the buffers keep their colours.
  EXPECT_EQ(Pixel(20, 20), 0xff808080u);
}

TEST_F(D3D8DeviceGLTest, CursorAndTextureMemory) {
  IDirect3DSurface8* image = nullptr;
  ASSERT_EQ(device_->CreateImageSurface(32, 32, D3DFMT_A8R8G8B8, &image), D3D_OK);
  EXPECT_EQ(device_->SetCursorProperties(4, 4, image), D3D_OK);
  // The hot spot must lie inside the image; x = 40 is beyond its 32 columns.
  EXPECT_EQ(device_->SetCursorProperties(40, 4, image), D3DERR_INVALIDCALL);
  IDirect3DSurface8* wrong = nullptr;
  ASSERT_EQ(device_->CreateImageSurface(32, 32, D3DFMT_R5G6B5, &wrong), D3D_OK);
  EXPECT_EQ(device_->SetCursorProperties(4, 4, wrong), D3DERR_INVALIDCALL);
  // ShowCursor returns the previous state, not the new one: the cursor starts hidden, so showing
  // it gives FALSE and hiding it then gives TRUE.
  EXPECT_FALSE(device_->ShowCursor(TRUE));
  EXPECT_TRUE(device_->ShowCursor(FALSE));
  device_->SetCursorPosition(10, 10, 0);
  // A count of zero also shows that the device keeps no reference to an image passed as a cursor,
  // whether it was accepted or refused.
  EXPECT_EQ(wrong->Release(), 0u);
  EXPECT_EQ(image->Release(), 0u);

  const UINT before = device_->GetAvailableTextureMem();
  EXPECT_GT(before, 16u << 20);
  IDirect3DTexture8* big = nullptr;
  ASSERT_EQ(device_->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &big), D3D_OK);
  const UINT after = device_->GetAvailableTextureMem();
  // Capped at 4 GB, a machine's whole memory may not show the difference.
  if (before < 0xFFF00000u) {
    // The texture takes 1024 * 1024 * 4 bytes = 4 MB, so at least that much must be missing from
    // the second figure.
    EXPECT_LE(after + (4u << 20), before);
  }
  EXPECT_EQ(big->Release(), 0u);
}

}  // namespace

