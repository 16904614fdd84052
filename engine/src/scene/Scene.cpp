// The scene's registries, per-frame update, render lists and package loading.
#include "scene/Scene.h"

#include <algorithm>
#include <cstring>
#include <boost/regex.hpp>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Material.h"
#include "scene/Camera.h"
#include "scene/ControlledCamera.h"
#include "scene/CullingTree.h"
#include "scene/GeomObject.h"
#include "scene/Light.h"
#include "scene/OccluderSet.h"
#include "utils/FileStorage.h"
#include "utils/Log.h"

Scene::Scene(IDirect3DDevice8* device)
    : m_pRoot(new GeomObject("SceneRoot")),
      m_pDevice(device),
      m_pLightSet(new LightSlots()),
      m_pOccluders(new OccluderSet()),
      m_pCullingTree(new CullingTree(this)) {}

Scene::~Scene() {
  // Objects first (their meshes let go of their buffers), then what they
  // used: materials, textures, lights, the root.
  if (Camera::GetCurrentCamera() && Camera::GetCurrentCamera() != m_pActiveCamera) {
    // Another scene's camera: leave it published.
  } else {
    // The published camera is this scene's own, or there is none; its pointer must not outlive the
    // objects deleted below.
    Camera::SetCurrentCamera(nullptr);
  }
  for (auto& entry : m_Objects) delete entry.second;
  for (Object* object : m_Replaced) delete object;
  for (auto& entry : m_Materials) delete entry.second;
  for (auto& entry : m_Textures)
    if (entry.second) entry.second->Release();
  m_pLightSet.reset();
  delete m_pRoot;
  m_pOccluders.reset();
  m_pCullingTree.reset();
}

// ---------------------------------------------------------------------------
// Registries

void Scene::AddObject(Object* object) {
  if (!object) return;
  const std::string name = object->GetName();
  auto found = m_Objects.find(name);
  // The render lists and the tree may still point to an object displaced by its namesake, so it is
  // not deleted here but kept for the destructor.
  if (found != m_Objects.end() && found->second != object) m_Replaced.push_back(found->second);
  m_Objects[name] = object;
  if (name.compare(0, 3, "bb_") == 0) {
    object->m_Billboard = true;
  } else if (name.compare(0, 4, "bb2_") == 0) {
    object->m_Billboard = true;
    object->ClearBillboardAroundZ();
  }
  // A parent has to be linked before this call, as LoadPackage does; otherwise the object is hung
  // from the root.
  if (!object->m_pParent) m_pRoot->AddChild(object);
  if (object->GetType() == Object::kGeomObject) {
    GeomObject* geom = static_cast<GeomObject*>(object);
    // One record per mesh, as a single object may have both opaque and transparent meshes. The
    // flag is read only here, so changing it later does not move the mesh to the other list.
    for (uint32_t i = 0; i < geom->GetMeshCount(); ++i) {
      const RenderRecord record{0.0f, geom, i};
      (geom->GetMesh(i)->transparent ? m_Transparent : m_Opaque).push_back(record);
    }
  } else if (object->GetType() == Object::kLight) {
    Light* light = static_cast<Light*>(object);
    light->m_pRenderDevice = CRenderDevice::Instance();
    light->m_bEnabled = true;
    m_pLightSet->AddLight(light);
    m_Lights.push_back(light);
  }
}

Object* Scene::FindObject(const std::string& name) const {
  auto found = m_Objects.find(name);
  return found == m_Objects.end() ? nullptr : found->second;
}

Camera* Scene::FindCamera(const std::string& name) const {
  Object* object = FindObject(name);
  // A name that belongs to another type of object gives null, just like an unknown name, so the
  // cast is made only on a matching type.
  return object && object->GetType() == Object::kCamera ? static_cast<Camera*>(object) : nullptr;
}

GeomObject* Scene::FindGeomObject(const std::string& name) const {
  Object* object = FindObject(name);
  return object && object->GetType() == Object::kGeomObject ? static_cast<GeomObject*>(object) : nullptr;
}

// The whole name has to match: "Box" does not find "Box01", but "Box.*" does. A malformed pattern
// is logged and no callback is made.
void Scene::FindObjectsByPattern(const std::string& pattern, const ObjectCallback& callback, uint32_t context) const {
  boost::regex expression;
  try {
    expression.assign(pattern, boost::regex::perl);
  } catch (const boost::regex_error&) {
    g_Log.Printf("Error: bad object name pattern \"%s\"\n", pattern.c_str());
    return;
  }
  for (const auto& entry : m_Objects)
    if (boost::regex_match(entry.first, expression)) callback(entry.second, context);
}

void Scene::UseControlledCamera() { m_pActiveCamera = CControlledCamera::Instance(m_pActiveCamera); }

// The index is a position in the container's order, so it may mean another material once one has
// been added. Each call walks there from the start.
Material* Scene::GetMaterialByIndex(uint32_t index) const {
  if (index >= m_Materials.size()) return nullptr;
  auto it = m_Materials.begin();
  std::advance(it, index);
  return it->second;
}

Material* Scene::FindMaterial(const std::string& name) const {
  auto found = m_Materials.find(name);
  return found == m_Materials.end() ? nullptr : found->second;
}

// The scene takes ownership and deletes a different material already held under the name. Pointers
// to the old one are then invalid.
void Scene::AddMaterial(const std::string& name, Material* material) {
  Material*& slot = m_Materials[name];
  if (slot && slot != material) delete slot;
  slot = material;
}

// Failures are not remembered: a missing entry, or one that yields no material, gives null and is
// tried again on the next call.
Material* Scene::GetOrLoadMaterial(const std::string& name, FileStorage::CPackage& package) {
  if (Material* material = FindMaterial(name)) return material;
  FileStorage::CMemoryReader* reader = package.GetFile(name, "M");
  if (!reader) return nullptr;
  reader->SetPosition(0);
  Material* material = Material::CreateFromStream(*reader, name, package, *this);
  if (material) AddMaterial(name, material);
  return material;
}

// A malformed pattern counts as no match, and the remaining ones are still tried.
bool Scene::MatchesNamePattern(std::string name) const {
  for (const std::string& pattern : m_NamePatterns) {
    try {
      if (boost::regex_match(name, boost::regex(pattern, boost::regex::perl))) return true;
    } catch (const boost::regex_error&) {
    }
  }
  return false;
}

// The kind is part of the key, so one name can hold a separate texture for each kind. No reference
// is added for the caller.
IDirect3DBaseTexture8* Scene::FindTexture(uint32_t kind, const std::string& key) {
  auto found = m_Textures.find({key, kind});
  return found == m_Textures.end() ? nullptr : found->second;
}

// The caller's reference passes to the scene, which releases it on replacement or destruction.
// Adding the same pointer again leaves the count alone.
void Scene::AddTexture(uint32_t kind, const std::string& key, IDirect3DBaseTexture8* texture) {
  IDirect3DBaseTexture8*& slot = m_Textures[{key, kind}];
  if (slot && slot != texture) slot->Release();
  slot = texture;
}

// ---------------------------------------------------------------------------
// Update and render

void Scene::UpdateFrameState(D3DXMATRIX* cameraWorld) {
  // UpdateTree comes before everything here that reads the active camera's m_World: the copy for
  // the caller and the occluder volumes.
  Camera::SetCurrentCamera(m_pActiveCamera);
  m_pRoot->UpdateTree();
  if (m_pActiveCamera) {
    m_pActiveCamera->Apply(m_pDevice);
    if (cameraWorld) *cameraWorld = m_pActiveCamera->m_World;
  }
  // Without an active camera, Update leaves the culling tree as it is, while Render, which passes
  // a matrix, still updates it.
  if (m_pActiveCamera || cameraWorld) m_pCullingTree->Update();
  m_pLightSet->ApplyToDevice();
  if (m_pActiveCamera) m_pOccluders->BuildVolumes(m_pActiveCamera);
}

void Scene::Update() { UpdateFrameState(nullptr); }

void Scene::Render(bool opaqueOnly) {
  D3DXMATRIX cameraWorld;
  // Zeros stay in place when no camera is active, and the transparent meshes are then sorted by
  // their distance from the origin.
  std::memset(&cameraWorld, 0, sizeof cameraWorld);
  UpdateFrameState(&cameraWorld);
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  renderDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  for (const RenderRecord& record : m_Opaque) record.object->Draw(m_pDevice, record.meshIndex);
  if (opaqueOnly) return;
  renderDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  renderDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  renderDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Blending needs whatever lies behind to be drawn already, so the keys are renewed each frame
  // and sorted from far to near: 3, 12 and 7 are drawn as 12, 7, 3. The distance is taken per
  // object, so meshes of one object have equal keys and no fixed order among themselves.
  for (RenderRecord& record : m_Transparent)
    record.key = record.object->DistanceToWorldPosition(cameraWorld._41, cameraWorld._42, cameraWorld._43);
  std::sort(m_Transparent.begin(), m_Transparent.end(),
            [](const RenderRecord& a, const RenderRecord& b) { return a.key > b.key; });
  for (const RenderRecord& record : m_Transparent) record.object->Draw(m_pDevice, record.meshIndex);
}
