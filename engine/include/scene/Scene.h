// The scene: everything the scene package produced. It owns its objects by
// name, the root "SceneRoot" under which top-level objects hang, the active
// camera, the lights with their device slots, the occluder set, the culling
// tree, the material registry and the texture cache of the map loader, and
// two render lists: opaque meshes (drawn first, in registration order) and
// transparent ones (drawn after them, farthest first).
//
// Loading reads every package entry in (name, type) order; a damaged entry
// is refused with a log line naming it and the rest of the scene loads.
//
// Does not: add name patterns (smoothed normals are never asked for).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "d3d8.h"
#include "d3dapp/TextureCache.h"
#include "d3dx8math.h"

namespace FileStorage {
class CPackage;
}
class Camera;
class CullingTree;
class GeomObject;
class Light;
class LightSlots;
class Material;
class Object;
class OccluderSet;

class Scene : public ITextureCache {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() = default;
    virtual void OnProgress(uint32_t done, uint32_t total) = 0;
  };

  struct RenderRecord {
    float key;  // view distance of transparent records, 0 for opaque ones
    GeomObject* object;
    uint32_t meshIndex;
  };

  using ObjectCallback = std::function<void(Object*, uint32_t)>;

  explicit Scene(IDirect3DDevice8* device);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Reads the package file, else the program's resource. False (logged,
  // scene unchanged) when neither opens.
  bool Load(const std::string& fileName, uint16_t resourceId, CLoadingProgressHandler* progress);
  // Reads every entry of an open package; the scene takes name as its own.
  bool LoadPackage(FileStorage::CPackage& package, const std::string& name, CLoadingProgressHandler* progress);
  // The number of directory entries of the package, or 0 (logged).
  static uint32_t CountEntries(const std::string& fileName, uint16_t resourceId = 101);

  // Registers the object: name map, billboard names, root for parentless
  // objects, render lists for meshes, device slots for lights. Null is
  // ignored.
  void AddObject(Object* object);
  Object* FindObject(const std::string& name) const;
  Camera* FindCamera(const std::string& name) const;
  GeomObject* FindGeomObject(const std::string& name) const;
  // Calls back every registered object, in name order, whose whole name
  // matches the regular expression (Perl syntax).
  void FindObjectsByPattern(const std::string& pattern, const ObjectCallback& callback, uint32_t context) const;

  Camera* GetActiveCamera() const { return m_pActiveCamera; }
  void SetActiveCamera(Camera* camera) { m_pActiveCamera = camera; }
  // The controlled camera, made from the active camera on its first use.
  void UseControlledCamera();
  GeomObject* GetRoot() const { return m_pRoot; }
  const std::string& GetName() const { return m_Name; }
  uint32_t GetEnvironmentColour() const { return m_EnvironmentColour; }

  // Materials by name.
  uint32_t GetMaterialCount() const { return uint32_t(m_Materials.size()); }
  Material* GetMaterialByIndex(uint32_t index) const;
  Material* FindMaterial(const std::string& name) const;
  bool HasMaterial(const std::string& name) const { return FindMaterial(name) != nullptr; }
  // Takes ownership; replaces (and frees) an earlier one of that name.
  void AddMaterial(const std::string& name, Material* material);
  // The registered material, else one read from the package's "M" entry of
  // that name and registered; null when there is none.
  Material* GetOrLoadMaterial(const std::string& name, FileStorage::CPackage& package);

  bool MatchesNamePattern(std::string name) const;

  // Texture cache (owns one reference to each texture).
  IDirect3DBaseTexture8* FindTexture(uint32_t kind, const std::string& key) override;
  void AddTexture(uint32_t kind, const std::string& key, IDirect3DBaseTexture8* texture) override;
  IDirect3DDevice8* GetDevice() override { return m_pDevice; }

  // Once a frame before drawing: cameras, object tree, camera, culling tree,
  // lights, occluders.
  void Update();
  // Draws the opaque list, then (unless opaqueOnly) the transparent one
  // farthest first with alpha blending.
  void Render(bool opaqueOnly = false);

  const std::vector<RenderRecord>& GetOpaqueList() const { return m_Opaque; }
  const std::vector<RenderRecord>& GetTransparentList() const { return m_Transparent; }
  const std::vector<Light*>& GetLights() const { return m_Lights; }
  OccluderSet* GetOccluders() const { return m_pOccluders.get(); }
  CullingTree* GetCullingTree() const { return m_pCullingTree.get(); }
  const std::map<std::string, Object*>& GetObjects() const { return m_Objects; }

 private:
  void UpdateFrameState(D3DXMATRIX* cameraWorld);

  std::string m_Name;
  std::map<std::string, Object*> m_Objects;
  // Objects whose registry entry a later one of the same name replaced: the
  // scene still deletes them.
  std::vector<Object*> m_Replaced;
  GeomObject* m_pRoot;
  std::map<std::string, Material*> m_Materials;
  std::vector<Light*> m_Lights;
  Camera* m_pActiveCamera = nullptr;
  std::map<std::pair<std::string, uint32_t>, IDirect3DBaseTexture8*> m_Textures;
  IDirect3DDevice8* m_pDevice;
  std::vector<RenderRecord> m_Opaque;
  std::vector<RenderRecord> m_Transparent;
  std::unique_ptr<LightSlots> m_pLightSet;
  uint32_t m_EnvironmentColour = 0;
  std::unique_ptr<OccluderSet> m_pOccluders;
  std::unique_ptr<CullingTree> m_pCullingTree;
  std::vector<std::string> m_NamePatterns;
};
