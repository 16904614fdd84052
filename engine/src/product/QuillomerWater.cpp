// The product's water, refraction and caustic steps: each is the scene-level
// call of the water and caustic code (Water.h, Caustic.h) on the product's
// members.
#include "product/Caustic.h"
#include "product/ObjectLists.h"
#include "product/Quillomer.h"
#include "product/Water.h"
#include "scene/Scene.h"

HRESULT CQuillomer::InitWater() {
  Scene* scene = GetScene();
  if (!scene) return E_FAIL;
  return InitWaterForScene(m_Water, m_RefractionTarget, m_Tuning, *scene, m_Materials.GetEnvironmentTexture(),
                           m_Materials.GetSpecularTexture(), m_strWaterPrefix);
}

void CQuillomer::UpdateWater() {
  if (m_bWaterReady) UpdateWaterSurface(m_Water, m_Tuning, m_strWaterPrefix);
}

void CQuillomer::DrawWaterDepth() {
  if (m_bWaterReady) m_Water.DrawDepth();
}

HRESULT CQuillomer::DrawWater() {
  if (m_bWaterReady) m_Water.Draw();
  return S_OK;
}

void CQuillomer::DrawUnderWater() {
  Scene* scene = GetScene();
  // Materials can change between frames (the tuning, the bump maps): the
  // order is chosen again for every frame.
  OrderNearestOpaqueFirst(m_UnderWaterObjects, m_UnderWaterDrawOrder);
  DrawUnderWaterObjects(m_UnderWaterDrawOrder, m_Caustic, scene ? scene->GetActiveCamera() : nullptr,
                        m_Water.GetEffect().GetMaterial());
}

HRESULT CQuillomer::InitCaustic() {
  Scene* scene = GetScene();
  if (!scene) return E_FAIL;
  return InitCausticFromScene(m_Caustic, m_Tuning, *scene, m_bEnableCaustic);
}

HRESULT CQuillomer::UpdateCaustic() {
  // Only the texels the refraction pass can read; none when it reads none.
  RECT texels{};
  if (!CausticTexelsRead(m_UnderWaterObjects, m_Caustic, m_Water.GetEffect().GetMaterial(), texels)) return S_OK;
  return RenderCausticTexture(m_Caustic, m_Water, m_Tuning, m_strWaterPrefix, m_UnderWaterObjects, &texels);
}
