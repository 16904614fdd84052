// Soft shadows projected onto receivers: the casters are drawn from a shadow
// camera into a small render target as flat silhouettes in the shadow colour
// on a neutral grey; the result is blurred and projected from that camera onto
// the receivers, which are drawn once more over the finished frame and
// multiplied into it (modulate 2x), so the neutral grey leaves them as they
// are and the silhouettes darken them.
//
// ProjectionShadow is the projection: receivers, shadow texture, the two
// cameras and the texture matrix. CSceneShadows is the clock scene's shadow
// pass around it: the render target, the blur, the shadow material, the
// casters "Snail01" and "Shell01" and the receiver, a private copy of
// "Stone01".
#pragma once

#include <memory>
#include <vector>

#include "d3d8.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/RenderToTexture.h"
#include "d3dx8math.h"

class CRandomBlur;
class CRenderDevice;
class Camera;
class GeomObject;
class Material;
class Scene;
namespace TuningControl {
class CControl;
}

// Holds the blurred shadow texture, a render target of the blur: it lets go
// of it before a device reset (the next frame hands it the blur's new one).
class ProjectionShadow : public CDeviceObjectOwner {
 public:
  explicit ProjectionShadow(Scene* scene);
  ~ProjectionShadow() override;
  ProjectionShadow(const ProjectionShadow&) = delete;
  ProjectionShadow& operator=(const ProjectionShadow&) = delete;

  void AddReceiver(GeomObject* object) { m_Receivers.push_back(object); }
  void SetCamera(Camera* camera);
  void SetProjectionCamera(Camera* camera);
  // Holds a reference to the texture; lets go of the previous one.
  void SetTexture(IDirect3DTexture8* texture);
  void SetViewCameraAndUpdate(Camera* camera);
  // Camera space of the view camera to the shadow texture's coordinates.
  void UpdateTextureMatrix();
  void SetReceiverStates();
  void SetTexturedReceiverStates(Material& material);
  // Both cameras set and every receiver's states validated by the device.
  bool Validate();
  // Draws the receivers with the shadow over the frame (when valid).
  void Render(Camera* camera);

  void InvalidateDeviceObjects() override { SetTexture(nullptr); }
  HRESULT RestoreDeviceObjects(IDirect3DDevice8*) override { return S_OK; }

  bool IsValid() const { return m_bValid; }
  IDirect3DTexture8* GetTexture() const { return m_pTexture; }
  const D3DXMATRIX& GetTextureMatrix() const { return m_TextureMatrix; }
  const std::vector<GeomObject*>& GetReceivers() const { return m_Receivers; }

 private:
  void SetProjectedStage0(DWORD borderColour);

  std::vector<GeomObject*> m_Receivers;
  std::vector<GeomObject*> m_TexturedReceivers;
  D3DXMATRIX m_TextureMatrix;
  CRenderDevice* m_pRenderDevice;
  IDirect3DTexture8* m_pTexture = nullptr;
  Camera* m_pViewCamera = nullptr;
  Camera* m_pProjectorCamera = nullptr;
  bool m_bValid = false;
  // Each missing camera is logged the first time only.
  bool m_bNullCameraLogged = false;
  bool m_bNullProjectorLogged = false;
};

// The ambient colour of the shadow silhouettes: opaque, each channel 255 from
// 1 up, 0 from 0 down, else trunc(v * 255 + 0.5).
D3DCOLOR ShadowColour(float red, float green, float blue);

class CSceneShadows {
 public:
  CSceneShadows();
  ~CSceneShadows();
  CSceneShadows(const CSceneShadows&) = delete;
  CSceneShadows& operator=(const CSceneShadows&) = delete;

  // Once, at the end of loading. Without a render target there are no
  // shadows and DrawShadows does nothing.
  void InitShadows(Scene& scene, TuningControl::CControl& tuning, IDirect3DDevice8* device);
  // Every frame after the objects above the water; nothing at all while no
  // caster is shown.
  void DrawShadows();
  // Whether a caster is visible, not culled and has meshes.
  bool HasCasterToDraw() const;
  // Lets go of the receiver copy, the blur and the target before the scene
  // goes; the tuning callbacks then find no camera.
  void Release();

  bool IsCreated() const { return m_pShadowTarget && m_pShadowTarget->valid; }
  ProjectionShadow* GetProjectionShadow() const { return m_pProjectionShadow.get(); }
  const std::vector<GeomObject*>& GetShadowCasters() const { return m_ShadowCasters; }
  Camera* GetShadowCamera() const { return m_pShadowCamera; }
  RenderToTexture* GetShadowTarget() const { return m_pShadowTarget.get(); }

 private:
  Scene* m_pScene = nullptr;
  TuningControl::CControl* m_pTuning = nullptr;
  IDirect3DDevice8* m_pDevice = nullptr;
  std::unique_ptr<RenderToTexture> m_pShadowTarget;
  Camera* m_pShadowCamera = nullptr;
  std::unique_ptr<Material> m_pShadowMaterial;
  std::unique_ptr<CRandomBlur> m_pShadowBlur;
  IDirect3DTexture8* m_pBlurSource = nullptr;
  std::unique_ptr<ProjectionShadow> m_pProjectionShadow;
  std::vector<GeomObject*> m_ShadowCasters;
  // The receiver copies, drawn only by the shadow; owned here.
  std::vector<std::unique_ptr<GeomObject>> m_ReceiverCopies;
  float* m_pTotalBlur = nullptr;
  float* m_pColour[3] = {nullptr, nullptr, nullptr};
};
