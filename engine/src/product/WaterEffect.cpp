#include <algorithm>
#include <cmath>

#include "d3dapp/RenderDevice.h"
#include "d3dapp/RenderToTexture.h"
#include "graphics/effects/Material.h"
#include "product/Water.h"
#include "utils/Log.h"
#include "utils/TuningControl.h"

namespace {

template <class T>
void Assign(T*& slot, T* texture) {
  if (texture) texture->AddRef();
  if (slot) slot->Release();
  slot = texture;
}

}  // namespace

WaterEffect::~WaterEffect() {
  Assign(m_pSpecularTexture, static_cast<IDirect3DCubeTexture8*>(nullptr));
  Assign(m_pEnvironmentTexture, static_cast<IDirect3DCubeTexture8*>(nullptr));
  Assign(m_pRefractionTexture, static_cast<IDirect3DTexture8*>(nullptr));
}

void WaterEffect::Init(Material* material) {
  m_pMaterial = material;
  if (!material) {
    g_Log.Printf("WaterEffect::Init(): no water material; the water is not drawn\n");
    return;
  }
  material->effect.pattern = "QuillomerWater";
  material->effect.SelectEffect();
  material->UpdateMetaEffect();
  material->effect.SelectTechnique();
  material->SetMapEnabled(MaterialEffect::kDiffuse, false);
  material->SetMapEnabled(MaterialEffect::kBump, false);
  material->SetMapEnabled(MaterialEffect::kLight, false);
  material->SetMapEnabled(MaterialEffect::kProjection, true);
  material->SetMapEnabled(MaterialEffect::kEnvironment, true);
  material->SetMapEnabled(MaterialEffect::kSpecular, true);
  m_bTexturesChanged = true;
}

void WaterEffect::UpdateParameters(TuningControl::CControl& tuning, const std::string& prefix) {
  tuning.GetLeaf(prefix + "RefractFOV", 1.0f);
  tuning.GetLeaf(prefix + "RefractDepth", 30.0f);
  tuning.GetLeaf(prefix + "RefractPerVertexExpansionFactor", 1.1f);
  tuning.GetLeaf(prefix + "RefractPerVertexDisplFactor", 0.0001f);
  tuning.GetLeaf(prefix + "Fresnel", 30.0f);
  m_RefractFov = *tuning.GetValuePtr(prefix + "RefractFOV");
  m_RefractDepth = *tuning.GetValuePtr(prefix + "RefractDepth");
  m_ExpansionFactor = *tuning.GetValuePtr(prefix + "RefractPerVertexExpansionFactor");
  m_DisplacementFactor = *tuning.GetValuePtr(prefix + "RefractPerVertexDisplFactor");
  const int32_t fresnel = int32_t(*tuning.GetValuePtr(prefix + "Fresnel"));
  if (m_pMaterial) m_pMaterial->SetMetaVariable("Fresnel", fresnel);
}

D3DXVECTOR4 WaterEffect::RefractPerVertexParams() const {
  return D3DXVECTOR4(1.0f / m_RefractFov, -m_RefractDepth, 1.0f - m_ExpansionFactor, m_DisplacementFactor);
}

bool WaterEffect::LookupShift(float lowZ, float highZ, float& shift) const {
  // The vertex shader's shift is w (P2 - P1).xy: with a = 1 - expansion, n
  // the unit normal and D the depth, |P2 - P1| = |a nz nxy (D + z)| /
  // |1 - a nz^2|, where |nz nxy| <= 1/2 and the divisor is at least 1 for
  // a <= 0 and 1 - a for 0 < a < 1.
  const float a = 1.0f - m_ExpansionFactor;
  if (!(a < 1.0f)) return false;
  const float divisor = a <= 0.0f ? 1.0f : 1.0f - a;
  const float depth = std::max(std::fabs(m_RefractDepth + lowZ), std::fabs(m_RefractDepth + highZ));
  shift = std::fabs(m_DisplacementFactor) * std::fabs(a) * 0.5f * depth / divisor;
  return std::isfinite(shift);
}

void WaterEffect::Bind() {
  if (!m_pMaterial) return;
  if (m_pRefractionSource && m_pRefractionSource->texture != m_pRefractionTexture)
    SetRefractionTexture(m_pRefractionSource->texture);
  MaterialEffect& effect = m_pMaterial->effect;
  if (m_bTexturesChanged) {
    // The projection map holds only the current refraction picture: one
    // made again after a device reset replaces the old, released one.
    if (Map* projection = effect.GetMap(MaterialEffect::kProjection)) {
      projection->m_Textures.clear();
      if (m_pRefractionTexture) projection->AddTexture(m_pRefractionTexture);
    }
    if (auto* environment = dynamic_cast<EnvironmentMap*>(effect.GetMap(MaterialEffect::kEnvironment)))
      environment->SetCubeTexture(m_pEnvironmentTexture);
    if (auto* specular = dynamic_cast<EnvironmentMap*>(effect.GetMap(MaterialEffect::kSpecular)))
      specular->SetCubeTexture(m_pSpecularTexture);
    m_bTexturesChanged = false;
  }
  EffectTechnique* technique = effect.CurrentTechnique();
  if (!technique) return;
  // Only the shader techniques read it; the fixed-function fall-backs would
  // log a missing variable every frame.
  if (technique->FindVariable("RefractPerVertexParams")) {
    const D3DXVECTOR4 params = RefractPerVertexParams();
    const float value[4] = {params.x, params.y, params.z, params.w};
    technique->SetVector("RefractPerVertexParams", value);
  }
  // The fall-back without shaders finds the under-water picture at the
  // surface's own screen position: camera-space positions through the
  // projection, then clip space to texture space, divided by w.
  if (technique->FindVariable("RefractScreenMatrix")) {
    D3DXMATRIX projection;
    D3DXMatrixIdentity(&projection);
    if (IDirect3DDevice8* device = CRenderDevice::Instance()->GetDevice())
      device->GetTransform(D3DTS_PROJECTION, &projection);
    const D3DXMATRIX toTexture(0.5f, 0.0f, 0.0f, 0.0f,   //
                               0.0f, -0.5f, 0.0f, 0.0f,  //
                               0.0f, 0.0f, 0.0f, 0.0f,   //
                               0.5f, 0.5f, 1.0f, 1.0f);
    const D3DXMATRIX screen = projection * toTexture;
    technique->SetMatrix("RefractScreenMatrix", &screen._11);
  }
  // The fall-backs draw the material's own water picture from its Diffuse
  // map, which the water switched off (the effect's map set has no Diffuse):
  // its variables are written here, or the stage would sample no texture.
  Map* diffuse = effect.GetMap(MaterialEffect::kDiffuse);
  if (diffuse && !diffuse->m_Textures.empty() && technique->FindVariable("Diffuse")) {
    technique->SetTexture("Diffuse", diffuse->CurrentTexture());
    const struct {
      const char* name;
      uint32_t value;
    } dwords[] = {{"DiffuseTexCoordIndex", diffuse->TexCoordIndex()},
                  {"DiffuseTransformFlags", diffuse->TextureTransformFlags()},
                  {"DiffuseAddressU", diffuse->m_AddressU},
                  {"DiffuseAddressV", diffuse->m_AddressV}};
    for (const auto& d : dwords)
      if (technique->FindVariable(d.name)) technique->SetDword(d.name, d.value);
    if (technique->FindVariable("DiffuseTransformMatrix")) {
      diffuse->UpdateTextureMatrix();
      technique->SetMatrix("DiffuseTransformMatrix", &diffuse->m_TextureMatrix._11);
    }
  }
}

int32_t WaterEffect::GetPassCount() const { return m_pMaterial ? m_pMaterial->GetPassCount() : 0; }

void WaterEffect::ApplyPass(int32_t pass) {
  if (m_pMaterial) m_pMaterial->Apply(CRenderDevice::Instance()->GetDevice(), pass);
}

void WaterEffect::SetRefractionTexture(IDirect3DTexture8* texture) {
  Assign(m_pRefractionTexture, texture);
  m_bTexturesChanged = true;
}

void WaterEffect::SetEnvironmentTexture(IDirect3DCubeTexture8* texture) {
  Assign(m_pEnvironmentTexture, texture);
  m_bTexturesChanged = true;
}

void WaterEffect::SetSpecularTexture(IDirect3DCubeTexture8* texture) {
  Assign(m_pSpecularTexture, texture);
  m_bTexturesChanged = true;
}

void WaterEffect::ReleaseRefractionTexture() {
  if (m_pMaterial)
    if (Map* projection = m_pMaterial->effect.GetMap(MaterialEffect::kProjection)) projection->m_Textures.clear();
  SetRefractionTexture(nullptr);
}

void WaterEffect::ReleaseMaterial() {
  ReleaseRefractionTexture();
  // The cube maps came with the scene's materials and go with them: held
  // here they would keep the device alive past its release.
  SetEnvironmentTexture(nullptr);
  SetSpecularTexture(nullptr);
  m_pMaterial = nullptr;
  m_bTexturesChanged = true;
}
