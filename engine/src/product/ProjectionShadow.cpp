#include "product/ProjectionShadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3dapp/BlurRender.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Material.h"
#include "product/ObjectLists.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/TuningControl.h"

namespace {

DWORD ColourChannel(float value) {
  if (value >= 1.0f) return 255;
  if (value <= 0.0f) return 0;
  return DWORD(std::trunc(value * 255.0f + 0.5f));
}

}  // namespace

D3DCOLOR ShadowColour(float red, float green, float blue) {
  return D3DCOLOR_ARGB(255, ColourChannel(red), ColourChannel(green), ColourChannel(blue));
}

// ---- ProjectionShadow

ProjectionShadow::ProjectionShadow(Scene*) : m_pRenderDevice(CRenderDevice::Instance()) {
  D3DXMatrixIdentity(&m_TextureMatrix);
}

ProjectionShadow::~ProjectionShadow() {
  if (m_pTexture) m_pTexture->Release();
}

// The shadow pass sets its view camera every frame: a missing one is said
// once, not once a frame.
void ProjectionShadow::SetCamera(Camera* camera) {
  m_pViewCamera = camera;
  if (!camera && !m_bNullCameraLogged) g_Log.Printf("ERROR: Trying to add NULL as camera for projection shadows\n");
  m_bNullCameraLogged = m_bNullCameraLogged || !camera;
}

void ProjectionShadow::SetProjectionCamera(Camera* camera) {
  m_pProjectorCamera = camera;
  if (!camera && !m_bNullProjectorLogged)
    g_Log.Printf("ERROR: Trying to add NULL as proj camera for projection shadows\n");
  m_bNullProjectorLogged = m_bNullProjectorLogged || !camera;
}

void ProjectionShadow::SetTexture(IDirect3DTexture8* texture) {
  if (texture) texture->AddRef();
  if (m_pTexture) m_pTexture->Release();
  m_pTexture = texture;
}

void ProjectionShadow::SetViewCameraAndUpdate(Camera* camera) {
  if (!m_bValid) return;
  m_pViewCamera = camera;
  if (m_pViewCamera && m_pProjectorCamera) UpdateTextureMatrix();
}

void ProjectionShadow::UpdateTextureMatrix() {
  m_pViewCamera->BuildView();
  m_pProjectorCamera->BuildView();
  D3DXMATRIX inverseView;
  D3DXMatrixInverse(&inverseView, nullptr, &m_pViewCamera->m_View);
  const D3DXMATRIX bias(0.5f, 0.0f, 0.0f, 0.0f,   //
                        0.0f, -0.5f, 0.0f, 0.0f,  //
                        0.0f, 0.0f, 1.0f, 0.0f,   //
                        0.5f, 0.5f, 0.0f, 1.0f);
  m_TextureMatrix = inverseView * m_pProjectorCamera->m_View * m_pProjectorCamera->m_Projection * bias;
}

void ProjectionShadow::SetProjectedStage0(DWORD borderColour) {
  CRenderDevice& rd = *m_pRenderDevice;
  rd.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rd.SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rd.SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_BORDER);
  rd.SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_BORDER);
  rd.SetTextureStageState(0, D3DTSS_BORDERCOLOR, borderColour);
  if (IDirect3DDevice8* device = rd.GetDevice()) device->SetTexture(0, m_pTexture);
  rd.SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
  rd.SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
  rd.SetTransform(D3DTS_TEXTURE0, &m_TextureMatrix);
  // The receivers are drawn without their material: the stages above take
  // effect only with no pixel shader left bound by the draw before.
  if (IDirect3DDevice8* device = rd.GetDevice()) device->SetPixelShader(0);
}

void ProjectionShadow::SetReceiverStates() {
  CRenderDevice& rd = *m_pRenderDevice;
  SetProjectedStage0(0x7F7F7F);
  rd.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rd.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  rd.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rd.SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  rd.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  rd.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
  rd.SetRenderState(D3DRS_ZBIAS, 2);
  rd.SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
}

void ProjectionShadow::SetTexturedReceiverStates(Material& material) {
  CRenderDevice& rd = *m_pRenderDevice;
  SetProjectedStage0(0xFFFFFF);
  rd.SetRenderState(D3DRS_TEXTUREFACTOR, 0x7F7F7F);
  // Adding and then taking away the factor with saturation caps each colour
  // channel of the shadow at 128.
  rd.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  rd.SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  rd.SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  rd.SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  rd.SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
  rd.SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
  rd.SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  rd.SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(2, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  Map* cutOut = material.effect.GetMap(MaterialEffect::kDiffuseAlpha);
  if (IDirect3DDevice8* device = rd.GetDevice()) device->SetTexture(3, cutOut ? cutOut->CurrentTexture() : nullptr);
  rd.SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_CURRENT);
  rd.SetTextureStageState(3, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rd.SetTextureStageState(3, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rd.SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, cutOut ? cutOut->TexCoordIndex() : 0);
  rd.SetTextureStageState(3, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  rd.SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rd.SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  rd.SetRenderState(D3DRS_ALPHAREF, material.alphaReference);
  rd.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rd.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  rd.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
  rd.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
}

bool ProjectionShadow::Validate() {
  if (!m_pViewCamera || !m_pProjectorCamera) return false;
  m_bValid = true;
  IDirect3DDevice8* device = m_pRenderDevice->GetDevice();
  auto validate = [&](const std::vector<GeomObject*>& receivers, bool textured) {
    for (GeomObject* receiver : receivers) {
      m_pRenderDevice->PushStates();
      for (uint32_t i = 0; i < receiver->GetMeshCount(); ++i) {
        Material* material = receiver->GetMesh(i)->material;
        if (textured && material)
          SetTexturedReceiverStates(*material);
        else
          SetReceiverStates();
        DWORD passes = 0;
        if (!device || FAILED(device->ValidateDevice(&passes))) {
          m_bValid = false;
          m_pRenderDevice->PopStates();
          return false;
        }
      }
      m_pRenderDevice->PopStates();
    }
    return true;
  };
  if (!validate(m_Receivers, false) || !validate(m_TexturedReceivers, true)) return false;
  for (GeomObject* receiver : m_Receivers)
    for (uint32_t i = 0; i < receiver->GetMeshCount(); ++i)
      if (Material* material = receiver->GetMesh(i)->material) material->SetMapEnabled(MaterialEffect::kLight, false);
  return true;
}

void ProjectionShadow::Render(Camera* camera) {
  if (!m_bValid) return;
  m_pViewCamera = camera;
  if (!m_pViewCamera || !m_pProjectorCamera) return;
  IDirect3DDevice8* device = m_pRenderDevice->GetDevice();
  m_pRenderDevice->PushStates();
  for (GeomObject* receiver : m_Receivers) {
    // The object's draw sets its own depth writes: the receiver pass is
    // biased nearer, and depth written there would hide from later passes
    // (the water surface) the pixels where the receiver only just failed
    // its first draw.
    const uint32_t zWrite = receiver->m_ZWriteEnable;
    receiver->m_ZWriteEnable = FALSE;
    for (uint32_t i = 0; i < receiver->GetMeshCount(); ++i) {
      if (OutsideView(*receiver, i)) continue;
      Mesh* mesh = receiver->GetMesh(i);
      Material* material = mesh->material;
      mesh->material = nullptr;
      SetReceiverStates();
      receiver->Draw(device, i);
      mesh->material = material;
      if (material) PrepareMesh(*material, *mesh);
    }
    receiver->m_ZWriteEnable = zWrite;
  }
  m_pRenderDevice->PopStates();
}

// ---- CSceneShadows

CSceneShadows::CSceneShadows() = default;

CSceneShadows::~CSceneShadows() { Release(); }

void CSceneShadows::Release() {
  m_pProjectionShadow.reset();
  m_ReceiverCopies.clear();
  m_ShadowCasters.clear();
  m_pShadowBlur.reset();
  m_pBlurSource = nullptr;
  m_pShadowMaterial.reset();
  m_pShadowCamera = nullptr;
  m_pScene = nullptr;
  m_pShadowTarget.reset();
}

void CSceneShadows::InitShadows(Scene& scene, TuningControl::CControl& tuning, IDirect3DDevice8* device) {
  Release();
  m_pScene = &scene;
  m_pTuning = &tuning;
  m_pDevice = device;
  const UINT width = UINT(std::max(0.0f, std::trunc(*tuning.GetValuePtr("Shadow.Texture.Width"))));
  const UINT height = UINT(std::max(0.0f, std::trunc(*tuning.GetValuePtr("Shadow.Texture.Height"))));
  m_pShadowTarget = std::make_unique<RenderToTexture>();
  if (!device || FAILED(m_pShadowTarget->Create(device, false, width, height)) || !m_pShadowTarget->valid) {
    m_pShadowTarget.reset();
    g_Log.Printf("Error: The shadow's render target of %u x %u could not be made; the scene has no shadows.\n",
                 unsigned(width), unsigned(height));
    return;
  }
  m_pShadowCamera = scene.FindCamera("Camera_shadow01");
  if (!m_pShadowCamera) g_Log.Printf("Error: The scene has no shadow camera \"Camera_shadow01\".\n");
  // The callbacks stay with the tuning tree; they reach the camera through
  // this object, which forgets it on Release.
  tuning.AddChangeCallback("Shadow.CameraFov", [this](float value) {
    if (m_pShadowCamera) m_pShadowCamera->SetFov(value);
  });
  tuning.AddChangeCallback("Shadow.AspectRatio", [this](float value) {
    if (m_pShadowCamera) m_pShadowCamera->SetAspect(value);
  });

  // Lit, the shadow material shows exactly the ambient colour.
  m_pShadowMaterial = std::make_unique<Material>();
  m_pShadowMaterial->name = "ShadowMaterial";
  D3DMATERIAL8& lit = m_pShadowMaterial->material;
  lit = D3DMATERIAL8{};
  lit.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};

  m_pBlurSource = m_pShadowTarget->texture;
  m_pShadowBlur = std::make_unique<CRandomBlur>(
      device, m_pShadowTarget->texture, int(std::trunc(*tuning.GetValuePtr("Shadow.Blur.ResultTextureSize"))));
  m_pProjectionShadow = std::make_unique<ProjectionShadow>(&scene);
  m_pProjectionShadow->SetCamera(scene.GetActiveCamera());
  m_pProjectionShadow->SetProjectionCamera(m_pShadowCamera);
  IDirect3DTexture8* blurred = m_pShadowBlur->Update();
  if (!blurred) return;
  m_pProjectionShadow->SetTexture(blurred);
  m_pProjectionShadow->Validate();

  if (GeomObject* stone = scene.FindGeomObject("Stone01")) {
    GeomObject* copy = stone->Clone("ShadowedObject", &scene, nullptr, true, false, false);
    copy->ClearAmbientOverride();
    for (uint32_t i = 0; i < copy->GetMeshCount(); ++i) {
      if (Material* material = copy->GetMesh(i)->material) {
        material->SetMapEnabled(MaterialEffect::kLight, false);
        material->SetMapEnabled(MaterialEffect::kAlpha, false);
      }
    }
    m_ReceiverCopies.emplace_back(copy);
    m_pProjectionShadow->AddReceiver(copy);
  }
  for (const char* name : {"Snail01", "Shell01"})
    if (GeomObject* caster = scene.FindGeomObject(name)) m_ShadowCasters.push_back(caster);
  if (m_pShadowCamera) m_pShadowCamera->SetTarget(scene.FindObject("Snail_Dummy01"));
}

bool CSceneShadows::HasCasterToDraw() const {
  for (const GeomObject* caster : m_ShadowCasters)
    if (caster->IsVisible() && !(caster->m_Cullable && caster->m_Culled) && caster->GetMeshCount() > 0) return true;
  return false;
}

void CSceneShadows::DrawShadows() {
  if (!IsCreated() || !m_pScene || !m_pShadowBlur || !m_pProjectionShadow) return;
  // Without a caster on show (the simple scene hides the snail) the shadow
  // texture holds its clear grey alone: the target, its blur and the
  // receiver's pass would only lighten the stone by the blur's rounding.
  if (!HasCasterToDraw()) return;
  CRenderDevice* rd = CRenderDevice::Instance();
  TuningControl::CControl& tuning = *m_pTuning;
  // A device reset makes the target's texture anew: the blur reads the new one.
  if (m_pShadowTarget->texture != m_pBlurSource) {
    m_pBlurSource = m_pShadowTarget->texture;
    m_pShadowBlur->SetSource(m_pBlurSource);
  }
  if (SUCCEEDED(m_pShadowTarget->Begin())) {
    rd->PushStates();
    if (m_pShadowCamera) m_pShadowCamera->Apply(m_pDevice);
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80808080, 1.0f, 0);
    // The casters are lit by the ambient light alone, through a material
    // that only reflects it: flat silhouettes in the shadow colour, whatever
    // lighting the frame left set.
    rd->SetRenderState(D3DRS_LIGHTING, TRUE);
    rd->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    rd->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    // The material's diffuse alpha is 0: blending left on by the objects
    // drawn before would make the silhouettes vanish.
    rd->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rd->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    m_pDevice->SetPixelShader(0);
    rd->SetRenderState(D3DRS_AMBIENT,
                       ShadowColour(*tuning.GetValuePtr("Shadow.Color.r"), *tuning.GetValuePtr("Shadow.Color.g"),
                                    *tuning.GetValuePtr("Shadow.Color.b")));
    for (GeomObject* caster : m_ShadowCasters) {
      // A caster that takes the scene's environment colour as its own
      // ambient light would draw its silhouette in that colour: the shadow
      // colour is the only ambient light of this pass.
      const bool ownAmbient = caster->m_OverrideAmbient;
      caster->m_OverrideAmbient = false;
      for (uint32_t i = 0; i < caster->GetMeshCount(); ++i) {
        Mesh* mesh = caster->GetMesh(i);
        Material* own = mesh->material;
        mesh->material = m_pShadowMaterial.get();
        PrepareMesh(*m_pShadowMaterial, *mesh);
        // The shadow camera follows the snail, but a skinned mesh keeps the
        // box of its rest pose: its frustum test would lose it as soon as
        // the snail has crawled away from where it was loaded.
        const bool tests = mesh->visibilityTests;
        mesh->visibilityTests = false;
        caster->Draw(m_pDevice, i);
        mesh->visibilityTests = tests;
        mesh->material = own;
        if (own) PrepareMesh(*own, *mesh);
      }
      caster->m_OverrideAmbient = ownAmbient;
    }
    rd->PopStates();
    m_pShadowTarget->End();
  }
  m_pShadowBlur->SetLevel(int(std::trunc(*tuning.GetValuePtr("Shadow.Blur.TotalBlur"))));
  Camera* camera = m_pScene->GetActiveCamera();
  if (camera) camera->Apply(m_pDevice);
  m_pProjectionShadow->SetTexture(m_pShadowBlur->Update());
  m_pProjectionShadow->SetCamera(camera);
  m_pProjectionShadow->SetViewCameraAndUpdate(camera);
  m_pProjectionShadow->Render(camera);
}
