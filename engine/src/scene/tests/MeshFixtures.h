// Helpers of the modifier and tangent tests: a device fixture on the
// Direct3D 8 layer's null backend, meshes made straight from vertex floats
// (no package record), and reading a mesh's vertex buffer back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "D3D8Stubs.h"
#include "DeviceFixture.h"
#include "d3dapp/RenderDevice.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "test_support/Environment.h"
#include "utils/Log.h"

namespace mesh_test {

// The log's lines written since construction.
class LogSince {
 public:
  LogSince() : m_Start(g_Log.GetText().size()) {}
  std::string Text() const { return g_Log.GetText().substr(m_Start); }

 private:
  size_t m_Start;
};

// A mesh of the owner with the given vertex format, vertex floats and
// triangle list, in a buffer of the mesh list and a range of the shared
// index buffer (as a morphing mesh read from a package gets them).
inline Mesh* MakeMesh(GeomObject* owner, uint32_t fvf, const std::vector<float>& floats,
                      const std::vector<uint16_t>& indices) {
  Mesh* mesh = new Mesh(owner, nullptr, owner ? owner->GetMeshCount() : 0);
  mesh->fvf = fvf;
  mesh->stride = D3DXGetFVFVertexSize(fvf);
  mesh->vertexBytes.resize(floats.size() * 4);
  std::memcpy(mesh->vertexBytes.data(), floats.data(), mesh->vertexBytes.size());
  mesh->vertexCount = uint16_t(mesh->vertexBytes.size() / mesh->stride);
  mesh->indices = indices;
  mesh->faceCount = uint32_t(indices.size() / 3);
  mesh->RecreateVertexBuffer();
  mesh->RecreateIndexRange();
  if (owner) owner->AddMesh(mesh);
  return mesh;
}

// The floats of the mesh's vertex range in its vertex buffer.
inline std::vector<float> ReadVertexBuffer(const Mesh& mesh) {
  std::vector<float> out(size_t(mesh.vertexCount) * mesh.stride / 4);
  BYTE* data = nullptr;
  if (!mesh.vertexBuffer || !*mesh.vertexBuffer) return {};
  EXPECT_EQ((*mesh.vertexBuffer)->Lock(mesh.baseVertex * mesh.stride, mesh.vertexCount * mesh.stride, &data,
                                       D3DLOCK_READONLY),
            D3D_OK);
  if (data) std::memcpy(out.data(), data, out.size() * 4);
  (*mesh.vertexBuffer)->Unlock();
  return out;
}

inline void WriteVertexBuffer(const Mesh& mesh, const std::vector<float>& floats) {
  BYTE* data = nullptr;
  ASSERT_EQ((*mesh.vertexBuffer)->Lock(mesh.baseVertex * mesh.stride, uint32_t(floats.size() * 4), &data, 0), D3D_OK);
  std::memcpy(data, floats.data(), floats.size() * 4);
  (*mesh.vertexBuffer)->Unlock();
}

// A device that passes buffer creations on to a real one while its ration
// lasts and refuses them after (D3DERR_OUTOFVIDEOMEMORY): bound to the render
// device, it makes the n-th buffer of a build fail.
class RationedDevice : public d3d8stubs::StubDirect3DDevice8 {
 public:
  RationedDevice(IDirect3DDevice8* real, int ration) : m_Real(real), m_Ration(ration) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                               IDirect3DVertexBuffer8** out) override {
    if (m_Ration-- <= 0) return D3DERR_OUTOFVIDEOMEMORY;
    return m_Real->CreateVertexBuffer(length, usage, fvf, pool, out);
  }
  HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                              IDirect3DIndexBuffer8** out) override {
    if (m_Ration-- <= 0) return D3DERR_OUTOFVIDEOMEMORY;
    return m_Real->CreateIndexBuffer(length, usage, format, pool, out);
  }

 private:
  IDirect3DDevice8* m_Real;
  int m_Ration;
};

// The null backend (no display), with the render device bound to it and
// released (buffers and all) after each test.
class NullDeviceTest : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
  }
  void TearDown() override {
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }

 private:
  // Set before SetUp starts the device, and put back after the case.
  test_support::ScopedVariable m_VideoDriver{"SDL_VIDEODRIVER", "dummy"}, m_Backend{"QUILLOMER_D3D_BACKEND", "null"},
      m_Caps{"QUILLOMER_D3D_CAPS", nullptr};
};

}  // namespace mesh_test
