// Textures and buffers whose only full copy is the GPU's (needs a display):
// locks read back exactly what was written, whatever the format, level or
// face; each lock flag keeps the contents it should; a reset keeps them; and
// only what has no GPU image or cannot be read back from it (system memory,
// formats converted on upload, a managed write kept from its video copy)
// holds bytes in system memory.
#include <cstring>
#include <vector>

#include "DeviceFixture.h"

namespace {
using d3d8test::GLDeviceFixture;
using d3d8test::kTLTexVertexFvf;
using d3d8test::kTLVertexFvf;
using d3d8test::TLTexVertex;
using d3d8test::TLVertex;

int64_t CpuBytes() { return d3d8::GetLayerObjectCounts().cpuBytes; }

// Bytes no two levels, faces or fills share.
uint8_t PatternByte(size_t i, UINT level, UINT face, uint8_t seed) {
  return uint8_t(i * 7 + i / 251 + level * 13 + face * 29 + seed);
}

struct LevelShape {
  UINT rows;      // texel rows, or block rows of a compressed format
  UINT rowBytes;  // bytes of one such row
};

LevelShape ShapeOf(D3DFORMAT format, UINT width, UINT height, UINT bytesPerTexel) {
  const bool compressed = format == D3DFMT_DXT1 || format == D3DFMT_DXT5;
  if (compressed) return {(height + 3) / 4, (width + 3) / 4 * bytesPerTexel};
  return {height, width * bytesPerTexel};
}

class D3D8ResourceCopiesGLTest : public GLDeviceFixture {
 protected:
  // Draws a quad with the texture over the whole target, so that a managed
  // texture counts as loaded into video memory.
  void DrawWith(IDirect3DBaseTexture8* texture) {
    device_->SetTexture(0, texture);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    const TLTexVertex quad[] = {{0, 0, 0.5f, 1, 0, 0, 0}, {64, 0, 0.5f, 1, 0, 1, 0}, {0, 64, 0.5f, 1, 0, 0, 1},
                                {64, 64, 0.5f, 1, 0, 1, 1}};
    device_->SetVertexShader(kTLTexVertexFvf);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLTexVertex));
    device_->EndScene();
    device_->SetTexture(0, nullptr);
  }
};

// Every level of every face written through a lock, drawn, then read back
// through read-only locks: byte for byte what was written; a rectangle
// written later changes only itself. Formats that reach the GPU as they are
// keep no copy; a converted one and a system-memory texture keep theirs.
TEST_F(D3D8ResourceCopiesGLTest, LevelsReadBackExactlyWithoutACopy) {
  const struct {
    const char* name;
    D3DFORMAT format;
    D3DPOOL pool;
    DWORD usage;
    bool cube;
    UINT size, levels, bytesPerTexel;  // bytes per 4 x 4 block for compressed formats
    bool keepsCopy;
  } cases[] = {
      {"A8R8G8B8 managed, mipmapped", D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, false, 32, 6, 4, false},
      {"X8R8G8B8 default pool", D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, 0, false, 16, 2, 4, false},
      {"X8R8G8B8 dynamic", D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC, false, 16, 1, 4, false},
      {"R5G6B5", D3DFMT_R5G6B5, D3DPOOL_MANAGED, 0, false, 16, 3, 2, false},
      {"A1R5G5B5", D3DFMT_A1R5G5B5, D3DPOOL_MANAGED, 0, false, 8, 1, 2, false},
      {"A4R4G4B4", D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, 0, false, 8, 1, 2, false},
      {"R3G3B2", D3DFMT_R3G3B2, D3DPOOL_MANAGED, 0, false, 8, 1, 1, false},
      {"L8, odd rows", D3DFMT_L8, D3DPOOL_MANAGED, 0, false, 8, 4, 1, false},
      {"A8", D3DFMT_A8, D3DPOOL_MANAGED, 0, false, 8, 1, 1, false},
      {"A8L8", D3DFMT_A8L8, D3DPOOL_MANAGED, 0, false, 8, 1, 2, false},
      {"V8U8", D3DFMT_V8U8, D3DPOOL_MANAGED, 0, false, 8, 1, 2, false},
      {"DXT1", D3DFMT_DXT1, D3DPOOL_MANAGED, 0, false, 16, 3, 8, false},
      {"DXT5", D3DFMT_DXT5, D3DPOOL_MANAGED, 0, false, 16, 1, 16, false},
      {"A8R8G8B8 cube", D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0, true, 8, 2, 4, false},
      {"A4L4, converted on upload", D3DFMT_A4L4, D3DPOOL_MANAGED, 0, false, 8, 1, 1, true},
      {"A8R8G8B8 system memory", D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, 0, false, 8, 1, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = CpuBytes();
    IDirect3DTexture8* texture = nullptr;
    IDirect3DCubeTexture8* cube = nullptr;
    if (c.cube)
      ASSERT_EQ(device_->CreateCubeTexture(c.size, c.levels, c.usage, c.format, c.pool, &cube), D3D_OK);
    else
      ASSERT_EQ(device_->CreateTexture(c.size, c.size, c.levels, c.usage, c.format, c.pool, &texture), D3D_OK);
    const UINT faces = c.cube ? 6 : 1;
    const auto lock = [&](UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
      return c.cube ? cube->LockRect(D3DCUBEMAP_FACES(face), level, locked, rect, flags)
                    : texture->LockRect(level, locked, rect, flags);
    };
    const auto unlock = [&](UINT face, UINT level) {
      return c.cube ? cube->UnlockRect(D3DCUBEMAP_FACES(face), level) : texture->UnlockRect(level);
    };
    // expected[face][level]: the level's rows, packed.
    std::vector<std::vector<uint8_t>> expected(faces * c.levels);
    for (UINT face = 0; face < faces; ++face)
      for (UINT level = 0, size = c.size; level < c.levels; ++level, size = size > 1 ? size / 2 : 1) {
        const LevelShape shape = ShapeOf(c.format, size, size, c.bytesPerTexel);
        std::vector<uint8_t>& bytes = expected[face * c.levels + level];
        bytes.resize(size_t(shape.rows) * shape.rowBytes);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = PatternByte(i, level, face, 1);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(lock(face, level, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < shape.rows; ++y)
          memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, bytes.data() + y * shape.rowBytes,
                 shape.rowBytes);
        ASSERT_EQ(unlock(face, level), D3D_OK);
      }
    if (cube)
      cube->PreLoad();
    else if (c.pool != D3DPOOL_SYSTEMMEM)
      DrawWith(texture);
    if (c.keepsCopy) {
      EXPECT_GT(CpuBytes(), before);
    } else {
      EXPECT_EQ(CpuBytes(), before) << "a copy in system memory";
    }

    // A rectangle of the top level of the last face, on the block grid.
    const UINT lastFace = faces - 1;
    const RECT part = {4, 4, 8, 8};
    const LevelShape partShape = ShapeOf(c.format, 4, 4, c.bytesPerTexel);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(lock(lastFace, 0, &locked, &part, 0), D3D_OK);
    std::vector<uint8_t>& top = expected[lastFace * c.levels];
    const LevelShape topShape = ShapeOf(c.format, c.size, c.size, c.bytesPerTexel);
    const bool compressed = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT5;
    const UINT firstRow = compressed ? 1 : 4, rowOffset = compressed ? c.bytesPerTexel : 4 * c.bytesPerTexel;
    for (UINT y = 0; y < partShape.rows; ++y) {
      uint8_t* row = static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch;
      // The lock shows what is there before it is written.
      EXPECT_EQ(memcmp(row, top.data() + (firstRow + y) * topShape.rowBytes + rowOffset, partShape.rowBytes), 0)
          << "row " << y << " of the rectangle";
      for (UINT x = 0; x < partShape.rowBytes; ++x) row[x] = uint8_t(0xA5 ^ (x + y));
      memcpy(top.data() + (firstRow + y) * topShape.rowBytes + rowOffset, row, partShape.rowBytes);
    }
    ASSERT_EQ(unlock(lastFace, 0), D3D_OK);

    for (UINT face = 0; face < faces; ++face)
      for (UINT level = 0, size = c.size; level < c.levels; ++level, size = size > 1 ? size / 2 : 1) {
        const LevelShape shape = ShapeOf(c.format, size, size, c.bytesPerTexel);
        ASSERT_EQ(lock(face, level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const std::vector<uint8_t>& bytes = expected[face * c.levels + level];
        for (UINT y = 0; y < shape.rows; ++y)
          EXPECT_EQ(memcmp(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, bytes.data() + y * shape.rowBytes,
                           shape.rowBytes),
                    0)
              << "face " << face << " level " << level << " row " << y;
        ASSERT_EQ(unlock(face, level), D3D_OK);
      }
    if (cube) {
      EXPECT_EQ(cube->Release(), 0u);
    }
    if (texture) {
      EXPECT_EQ(texture->Release(), 0u);
    }
    EXPECT_EQ(CpuBytes(), before) << "bytes left behind";
  }
}

// A new level reads as zeros around a first rectangle written into it, and a
// discarding lock of a dynamic texture shows what it wrote.
TEST_F(D3D8ResourceCopiesGLTest, NewLevelsReadAsZerosAndDiscardingLocksShowTheirWrite) {
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture), D3D_OK);
  D3DLOCKED_RECT locked;
  const RECT corner = {6, 6, 8, 8};
  ASSERT_EQ(texture->LockRect(0, &locked, &corner, 0), D3D_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = 0xff00ff00;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto at = [&](int x, int y) { return reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x]; };
  EXPECT_EQ(at(0, 0), 0u);
  EXPECT_EQ(at(5, 7), 0u);
  EXPECT_EQ(at(7, 7), 0xff00ff00u);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = 0xff0000ff;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  DrawWith(texture);
  EXPECT_EQ(Pixel(40, 40), 0xff0000ffu);
  EXPECT_EQ(texture->Release(), 0u);
}

// D3DLOCK_NO_DIRTY_UPDATE on a managed texture already drawn: the write waits
// in a copy of the level, which goes once eviction has loaded it.
TEST_F(D3D8ResourceCopiesGLTest, AWriteKeptFromTheVideoCopyHoldsACopyUntilLoaded) {
  const int64_t before = CpuBytes();
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  const auto fill = [&](DWORD color, DWORD flags) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, flags), D3D_OK);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = color;
    texture->UnlockRect(0);
  };
  fill(0xff0000ff, 0);
  DrawWith(texture);
  EXPECT_EQ(CpuBytes(), before);
  fill(0xffff0000, D3DLOCK_NO_DIRTY_UPDATE);
  EXPECT_EQ(CpuBytes(), before + 8 * 8 * 4);
  DrawWith(texture);
  EXPECT_EQ(Pixel(40, 40), 0xff0000ffu);
  // A lock shows the kept write, as the system copy would.
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(*static_cast<DWORD*>(locked.pBits), 0xffff0000u);
  texture->UnlockRect(0);
  EXPECT_EQ(device_->ResourceManagerDiscardBytes(0), D3D_OK);
  DrawWith(texture);
  EXPECT_EQ(Pixel(40, 40), 0xffff0000u);
  EXPECT_EQ(CpuBytes(), before);
  EXPECT_EQ(texture->Release(), 0u);
}

// Buffers keep no copy: every lock flag shows and keeps what it should, in
// what later locks read back and in what draws use.
TEST_F(D3D8ResourceCopiesGLTest, BufferLocksKeepWhatEachFlagKeeps) {
  constexpr UINT kSize = 4096;
  const struct {
    const char* name;
    DWORD usage;
    D3DPOOL pool;
    UINT offset, size;  // the second lock, which writes its first and last bytes only
    DWORD flags;
    bool restOfRangeKept;  // bytes of the range the second lock did not write keep their values
  } cases[] = {
      {"no flags, part", D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, 1000, 200, 0, true},
      {"no flags, whole", 0, D3DPOOL_DEFAULT, 0, 0, 0, true},
      {"no overwrite", D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, 2048, 1024, D3DLOCK_NOOVERWRITE, true},
      {"discard, part", D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, 512, 256, D3DLOCK_DISCARD, false},
      {"discard, whole", D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, 0, kSize, D3DLOCK_DISCARD, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = CpuBytes();
    IDirect3DVertexBuffer8* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(kSize, c.usage, 0, c.pool, &buffer), D3D_OK);
    std::vector<uint8_t> expected(kSize);
    for (size_t i = 0; i < kSize; ++i) expected[i] = PatternByte(i, 0, 0, 3);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    memcpy(data, expected.data(), kSize);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(CpuBytes(), before) << "a copy in system memory";

    const UINT size = c.size ? c.size : kSize - c.offset;
    ASSERT_EQ(buffer->Lock(c.offset, c.size, &data, c.flags), D3D_OK);
    if (c.restOfRangeKept) {
      EXPECT_EQ(memcmp(data, expected.data() + c.offset, size), 0) << "the lock shows the old contents";
    }
    data[0] = expected[c.offset] = 0x5A;
    data[size - 1] = expected[c.offset + size - 1] = 0xA5;
    ASSERT_EQ(buffer->Unlock(), D3D_OK);

    ASSERT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    for (UINT i = 0; i < kSize; ++i) {
      const bool inRange = i >= c.offset && i < c.offset + size;
      // A discarding lock leaves what it did not write undefined.
      if (inRange && !c.restOfRangeKept && i != c.offset && i != c.offset + size - 1) continue;
      if (data[i] != expected[i]) {
        ADD_FAILURE() << "byte " << i << " is " << int(data[i]) << ", not " << int(expected[i]);
        break;
      }
    }
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_EQ(CpuBytes(), before);
  }
}

// Two locks held at once see one staging of the buffer: what the first
// wrote shows through the second, and both reach the GPU; a lock outside the
// buffer fails.
TEST_F(D3D8ResourceCopiesGLTest, NestedBufferLocksShareTheirBytes) {
  IDirect3DIndexBuffer8* buffer = nullptr;
  ASSERT_EQ(device_->CreateIndexBuffer(256, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &buffer), D3D_OK);
  BYTE* first = nullptr;
  BYTE* second = nullptr;
  ASSERT_EQ(buffer->Lock(0, 0, &first, 0), D3D_OK);
  for (int i = 0; i < 256; ++i) first[i] = uint8_t(i);
  ASSERT_EQ(buffer->Lock(100, 50, &second, 0), D3D_OK);
  EXPECT_EQ(second, first + 100);
  EXPECT_EQ(second[0], 100);
  second[1] = 0xEE;
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  first[200] = 0xDD;
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
  BYTE* back = nullptr;
  EXPECT_EQ(buffer->Lock(200, 100, &back, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(buffer->Lock(0, 0, &back, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(back[99], 99);
  EXPECT_EQ(back[101], 0xEE);
  EXPECT_EQ(back[200], 0xDD);
  EXPECT_EQ(back[255], 255);
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Release(), 0u);
}

// What a partial discarding lock writes is drawn, and the rest of the buffer
// (another quad) is drawn as it was.
TEST_F(D3D8ResourceCopiesGLTest, DrawsUseWhatPartialLocksWrote) {
  IDirect3DVertexBuffer8* buffer = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(8 * sizeof(TLVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kTLVertexFvf,
                                        D3DPOOL_DEFAULT, &buffer),
            D3D_OK);
  const auto quad = [](TLVertex* v, float x0, float x1, DWORD color) {
    const TLVertex q[] = {{x0, 0, 0.5f, 1, color}, {x1, 0, 0.5f, 1, color}, {x0, 64, 0.5f, 1, color}, {x1, 64, 0.5f, 1, color}};
    memcpy(v, q, sizeof q);
  };
  BYTE* data = nullptr;
  ASSERT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
  quad(reinterpret_cast<TLVertex*>(data), 0, 32, 0xffff0000);
  quad(reinterpret_cast<TLVertex*>(data) + 4, 32, 64, 0xff0000ff);
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  const auto draw = [&] {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetVertexShader(kTLVertexFvf);
    device_->SetStreamSource(0, buffer, sizeof(TLVertex));
    device_->BeginScene();
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    device_->EndScene();
    device_->SetStreamSource(0, nullptr, 0);
  };
  draw();
  EXPECT_EQ(Pixel(16, 32), 0xffff0000u);
  EXPECT_EQ(Pixel(48, 32), 0xff0000ffu);
  ASSERT_EQ(buffer->Lock(0, 4 * sizeof(TLVertex), &data, D3DLOCK_DISCARD), D3D_OK);
  quad(reinterpret_cast<TLVertex*>(data), 0, 32, 0xff00ff00);
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  draw();
  EXPECT_EQ(Pixel(16, 32), 0xff00ff00u);
  EXPECT_EQ(Pixel(48, 32), 0xff0000ffu);
  EXPECT_EQ(buffer->Release(), 0u);
}

// A reset keeps managed textures and buffers: locks after it read back what
// was written before, and the texture draws as before.
TEST_F(D3D8ResourceCopiesGLTest, ManagedContentsOutliveAReset) {
  IDirect3DTexture8* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  IDirect3DVertexBuffer8* buffer = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = 0xff00ff00 | DWORD(y * 8 + x);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  BYTE* data = nullptr;
  ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
  for (int i = 0; i < 64; ++i) data[i] = uint8_t(200 - i);
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  DrawWith(texture);

  D3DPRESENT_PARAMETERS pp = PresentParameters();
  ASSERT_EQ(device_->Reset(&pp), D3D_OK);

  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x],
                0xff00ff00 | DWORD(y * 8 + x))
          << x << "," << y;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  ASSERT_EQ(buffer->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(data[i], uint8_t(200 - i)) << i;
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  DrawWith(texture);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(60, 60), 0xff00ff3f, 1));
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(texture->Release(), 0u);
}

}  // namespace
