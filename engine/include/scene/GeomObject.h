// The geometry object: a scene object with meshes (shared by reference
// count), optional morph frames that blend the meshes between stored shapes,
// per-object render-state overrides, lights switched off while it is drawn,
// and the marks of the culling tree and the occlusion test. It is also the
// object-information overlay's record of itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d8.h"
#include "scene/CullingTree.h"
#include "scene/Mesh.h"
#include "scene/Object.h"
#include "scene/ObjectInfoOverlay.h"

namespace FileStorage {
class CMemoryReader;
class CPackage;
}  // namespace FileStorage
class Light;
class Scene;

// The morph clock: the same rules as the transform animation's.
struct MeshAnimation {
  MeshAnimation();
  float m_Length = 0.0f;
  float m_Start = 0.0f;
  int32_t m_Loops = -1;
  bool m_Playing = false;
  bool m_ReturnToStart = false;
  CLocalTimer m_Timer;
  std::vector<float> m_FrameTimes;

  uint32_t GetFrameCount() const { return uint32_t(m_FrameTimes.size()); }
  void SetSpeed(float speed) { m_Timer.SetSpeed(speed); }
};

struct MorphFrame {
  float time = 0.0f;
  std::vector<SoftwareMesh*> shapes;  // one per mesh, each holding a reference
};

class GeomObject : public Object, public CObjectInformation, public Cullable {
 public:
  enum DebugFlags : uint32_t { kDebugAxes = 0x01, kDebugLabel = 0x08, kDebugLabelClamped = 0x10, kDebugMesh = 0x20 };

  explicit GeomObject(const std::string& name);
  // A "GO" record after its object part: the frames with their meshes. A
  // damaged record leaves the object without the meshes it could not read
  // and GetReadError answers why.
  GeomObject(const std::string& name, FileStorage::CMemoryReader& reader, FileStorage::CPackage& package,
             Scene& scene);
  // A copy of every field under a new name, without children; its meshes
  // draw from the source's buffers, or from their own when duplicateMeshes.
  GeomObject(const GeomObject& source, const std::string& name, bool duplicateMeshes);
  GeomObject& operator=(const GeomObject&) = delete;
  ~GeomObject() override;

  const std::string& GetReadError() const { return m_ReadError; }

  // Object.
  int32_t GetType() const override { return kGeomObject; }
  bool IsGeometry() const override { return true; }
  bool IsTransparent() const override;
  void PreUpdate() override;
  bool IsVisible() const override { return m_Visible; }
  void SetVisible(bool visible) override { m_Visible = visible; }
  void OnTransformChanged() override;

  // A copy named name + suffix, with copies of its descendants that are
  // geometry or plain objects (lights and cameras are left out), each source
  // object copied once.
  GeomObject* Clone(const std::string& suffix, Scene* scene, GeomObject* parent, bool privateMaterials,
                    bool duplicateMeshes, bool attach);

  uint32_t GetMeshCount() const { return uint32_t(m_Meshes.size()); }
  Mesh* GetMesh(uint32_t index) const { return index < m_Meshes.size() ? m_Meshes[index] : nullptr; }
  // Takes a reference to the mesh.
  void AddMesh(Mesh* mesh);
  void AddExcludedLight(Light* light);

  D3DXVECTOR3 GetLocalBoxMax() const;
  D3DXVECTOR3 GetLocalBoxMin() const;
  D3DXVECTOR3 GetWorldBoxMax() const;
  D3DXVECTOR3 GetWorldBoxMin() const;
  // The hit nearest to origin over all meshes in world space.
  bool IntersectRay(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* hit);

  void SetAmbientOverride(uint32_t colour) {
    m_OverrideAmbient = true;
    m_AmbientColour = colour;
  }
  void ClearAmbientOverride() { m_OverrideAmbient = false; }
  void SetSrcBlendOverride() {
    m_OverrideSrcBlend = true;
    m_SrcBlend = D3DBLEND_DESTCOLOR;
  }
  void SetDestBlendOverride() {
    m_OverrideDestBlend = true;
    m_DestBlend = D3DBLEND_SRCCOLOR;
  }
  void DisableAlphaTestOverride() {
    m_OverrideAlphaTest = true;
    m_AlphaTestEnable = 0;
  }
  void DisableAlphaTest() { DisableAlphaTestOverride(); }

  void SetDebugFlags(uint32_t bits) { m_DebugFlags |= bits; }
  void ClearDebugFlags(uint32_t bits) { m_DebugFlags &= ~bits; }
  bool IsOccludable() const { return m_Occludable; }
  void ClearOccludable() { m_Occludable = false; }

  // Morph animation.
  void AddFrameTime(float seconds) { m_MeshAnimation.m_FrameTimes.push_back(seconds); }
  void StartMeshAnimation(uint32_t startMs, uint32_t endMs, uint32_t startOffsetMs, float speed, int32_t loops,
                          bool returnToStart);
  bool IsMeshAnimationPlaying() const { return m_MeshAnimation.m_Playing; }
  void SetMeshAnimationSpeed(float speed) { m_MeshAnimation.SetSpeed(speed); }
  // The frame pair and fraction for a key time (frame i blends into i + 1).
  void FindMorphFrames(float keyTime, uint32_t* frame, float* fraction) const;

  // Draws one mesh with the overrides and excluded lights in force.
  void Draw(IDirect3DDevice8* device, uint32_t meshIndex);

  // CObjectInformation.
  std::string GetInfoName() const override { return GetName(); }
  uint32_t GetVertexCount() const override;
  uint32_t GetFaceCount() const override;
  D3DXVECTOR3 GetInfoPosition() const override { return D3DXVECTOR3(m_World._41, m_World._42, m_World._43); }
  bool Pick(int32_t x, int32_t y, float& distance) override;
  bool IsInfoVisible() const override { return m_Visible; }
  uint32_t* GetDebugFlags() override { return &m_DebugFlags; }
  const Object* GetInfoObject() const override { return this; }
  std::vector<MeshInformation> GetMeshInformation() const override;

  std::vector<Mesh*> m_Meshes;
  std::vector<Light*> m_ExcludedLights;
  bool m_HasExcludedLights = false;
  MeshAnimation m_MeshAnimation;
  std::vector<MorphFrame> m_Frames;
  bool m_Visible = true;
  uint32_t m_AmbientColour = 0;
  bool m_OverrideAmbient = false;
  uint32_t m_ZWriteEnable = 1;
  bool m_OverrideSrcBlend = false;
  uint32_t m_SrcBlend = 0;
  bool m_OverrideDestBlend = false;
  uint32_t m_DestBlend = 0;
  bool m_OverrideFogColour = false;
  uint32_t m_FogColour = 0;
  bool m_OverrideAlphaTest = false;
  uint32_t m_AlphaTestEnable = 0;
  bool m_OverrideFogEnable = false;
  bool m_FogEnable = true;
  uint32_t m_DebugFlags = 0;
  bool m_Occludable = true;

 private:
  bool ReadFrames(FileStorage::CMemoryReader& reader, FileStorage::CPackage& package, Scene& scene);
  void DrawDebug(uint32_t meshIndex);
  // The name at the object's place on the screen (0x08), or at the nearest
  // screen edge while the place is off the screen (0x10); never for a place
  // behind the camera.
  void DrawNameLabel();
  void SwitchExcludedLights(bool on);

  std::string m_ReadError;
  std::vector<uint32_t> m_SwitchedOff;
};
