// Scenes for the product's tests on the Direct3D 8 layer's null backend (no
// display): an empty scene to fill with hand-made objects, or the built-in
// clock scene (resource 101 of the test program) loaded whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "DeviceFixture.h"
#include "d3dapp/RenderDevice.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Scene.h"

namespace producttest {

inline const bool kHeadless = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("QUILLOMER_D3D_BACKEND", "null", 1);
  unsetenv("QUILLOMER_D3D_CAPS");
  return true;
}();

class SceneFixture : public d3d8test::DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CRenderDevice::Instance()->ResetCache(device_);
    scene = std::make_unique<Scene>(device_);
  }
  void TearDown() override {
    scene.reset();
    CRenderDevice::Instance()->ReleaseDevice();
    CRenderDevice::Instance()->ResetCache(nullptr);
    DeviceFixture::TearDown();
  }
  // The generated clock scene; no file of that name, so the loader falls
  // back to the built-in package.
  void LoadBuiltInScene() { ASSERT_TRUE(scene->Load("no-such-file.SSS", 101, nullptr)); }
  // A mesh-less geometry object registered in the scene.
  GeomObject* AddGeom(const std::string& name, const D3DXMATRIX& local = Identity()) {
    auto* object = new GeomObject(name);
    object->m_Local = local;
    scene->AddObject(object);
    return object;
  }
  static D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
  }

  std::unique_ptr<Scene> scene;
};

}  // namespace producttest
