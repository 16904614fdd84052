// Drawing a mesh pass by pass through its material, and its two visibility
// tests: the box against the view frustum (cached while neither the planes
// nor the world matrix change) and against the scene's occluders.
#include <cstring>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Material.h"
#include "graphics/effects/RenderInformation.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/OccluderSet.h"
#include "utils/Log.h"

void PrepareMesh(Material& material, Mesh& mesh) {
  mesh.transparent = material.effect.IsEnabled(MaterialEffect::kAlpha) ||
                     material.effect.IsEnabled(MaterialEffect::kDiffuseAlpha);
  mesh.cullModeOverride = material.twoSided ? D3DCULL_NONE : 0;
  if (mesh.GetActiveTangentStream() || mesh.tangentBuildFailed) return;
  const EffectTechnique* technique = material.effect.CurrentTechnique();
  if (!technique || technique->GetPassCount() == 0) return;
  const int32_t passCount = material.GetPassCount();
  for (int32_t pass = 0; pass < passCount; ++pass) {
    if (material.PassUsesTangent(pass)) {
      mesh.LoadOrBuildTangents();
      return;
    }
  }
}

namespace {

void WorldCorners(const Mesh& mesh, const D3DXMATRIX& world, D3DXVECTOR3 out[8]) {
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&out[i], &mesh.corners[i], &world);
}

}  // namespace

void Mesh::TestFrustum(IDirect3DDevice8*) {
  const D3DXMATRIX world = *CRenderDevice::Instance()->GetTransform(D3DTS_WORLD);
  const D3DXPLANE* planes = Camera::GetFrustumPlanes();
  if (std::memcmp(planes, cachedPlanes, sizeof cachedPlanes) == 0 &&
      std::memcmp(&world, &cachedWorld, sizeof world) == 0)
    return;
  cachedWorld = world;
  std::memcpy(cachedPlanes, planes, sizeof cachedPlanes);
  D3DXVECTOR3 points[8];
  WorldCorners(*this, world, points);
  visible = true;
  for (int p = 0; p < 6 && visible; ++p) {
    bool anyInside = false;
    for (const D3DXVECTOR3& point : points)
      if (D3DXPlaneDotCoord(&planes[p], &point) > 0.0f) anyInside = true;
    visible = anyInside;
  }
}

void Mesh::TestOccluders(IDirect3DDevice8*) {
  occluded = false;
  if (!occluders || (owner && !owner->IsOccludable()) || occluders->GetVolumes().empty()) return;
  D3DXVECTOR3 points[8];
  WorldCorners(*this, *CRenderDevice::Instance()->GetTransform(D3DTS_WORLD), points);
  occluded = occluders->Hides(points, 8);
}

bool Mesh::IsInFrustum() {
  TestFrustum(CRenderDevice::Instance()->GetDevice());
  return visible;
}

bool Mesh::IsOccluded() {
  TestOccluders(CRenderDevice::Instance()->GetDevice());
  return occluded;
}

void Mesh::Draw(IDirect3DDevice8* device) {
  // A mesh whose buffers could not be made (or went with the device) has
  // nothing to draw from.
  if (!device || !vertexBuffer || !*vertexBuffer || !indexBuffer || !*indexBuffer) return;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  const bool applyMaterial = material && useMaterial;
  int32_t passCount = 1;
  if (applyMaterial) {
    passCount = material->GetPassCount();
    if (passCount < 0) return;
  }
  const EffectTechnique* technique = material ? material->effect.CurrentTechnique() : nullptr;
  SelectVertexSet(smoothNormals && technique && technique->GetName() == "OmniPass");
  for (int32_t pass = 0; pass < passCount; ++pass) {
    renderDevice->PushStates();
    if (applyMaterial && technique && material->PassUsesTangent(pass)) {
      if (!GetActiveTangentStream() && !tangentBuildFailed) BuildTangentFrames(smoothNormals, false);
      // A failed build draws the pass with no frames.
      device->SetStreamSource(1, GetActiveTangentStream(), GetActiveTangentStream() ? 24 : 0);
    } else {
      device->SetStreamSource(1, nullptr, 0);
    }
    device->SetVertexShader(fvf);
    if (applyMaterial) material->Apply(device, pass);
    if (cullModeOverride != 0 && cullModeOverride != renderDevice->GetRenderState(D3DRS_CULLMODE))
      renderDevice->SetRenderState(D3DRS_CULLMODE, cullModeOverride);
    if ((dumpRenderInformation || IsRenderInformationDumpEnabled()) && owner)
      DumpMeshRenderInformation(owner->GetName(), meshIndex, uint32_t(pass));
    device->SetIndices(*indexBuffer, baseVertex);
    device->SetStreamSource(0, *vertexBuffer, stride);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, vertexCount, startIndex, faceCount);
    renderDevice->PopStates();
  }
}
