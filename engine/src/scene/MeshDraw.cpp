// Drawing a mesh pass by pass through its material, and its two visibility
// tests: the box against the view frustum (cached while neither the planes
// nor the world matrix change) and against the scene's occluders.
#include <cstring>

#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "graphics/effects/Material.h"
#include "graphics/effects/RenderInformation.h"
#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/OccluderSet.h"
#include "utils/Log.h"

// Sets the mesh's draw flags from the material, then gets tangents only if some pass uses them.
// The flags come first because the early returns below must not skip them.
void PrepareMesh(Material& material, Mesh& mesh) {
  mesh.transparent = material.effect.IsEnabled(MaterialEffect::kAlpha) ||
                     material.effect.IsEnabled(MaterialEffect::kDiffuseAlpha);
  mesh.cullModeOverride = material.twoSided ? D3DCULL_NONE : 0;
  // Frames already present are kept, and a build that failed once is not tried again.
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

// Turns the mesh's eight box corners into world space for both visibility tests.
void WorldCorners(const Mesh& mesh, const D3DXMATRIX& world, D3DXVECTOR3 out[8]) {
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&out[i], &mesh.corners[i], &world);
}

}  // namespace

// Reads the world matrix currently set on the render device, so the mesh's own transform must be
// set before this is called.
void Mesh::TestFrustum(IDirect3DDevice8*) {
  const D3DXMATRIX world = *CRenderDevice::Instance()->GetTransform(D3DTS_WORLD);
  const D3DXPLANE* planes = Camera::GetFrustumPlanes();
  // Byte equality is enough here: with the same planes and matrix, the earlier result in visible
  // still holds.
  if (std::memcmp(planes, cachedPlanes, sizeof cachedPlanes) == 0 &&
      std::memcmp(&world, &cachedWorld, sizeof world) == 0)
    return;
  cachedWorld = world;
  std::memcpy(cachedPlanes, planes, sizeof cachedPlanes);
  D3DXVECTOR3 points[8];
  WorldCorners(*this, world, points);
  visible = true;
  // The box is rejected only when all eight corners lie on or behind one plane. For the plane x -
  // 2 > 0, corners at x = -1 and 1 give -3 and -1, so the box is out. A box outside the frustum
  // but not wholly behind a single plane still counts as visible.
  for (int p = 0; p < 6 && visible; ++p) {
    bool anyInside = false;
    for (const D3DXVECTOR3& point : points)
      if (D3DXPlaneDotCoord(&planes[p], &point) > 0.0f) anyInside = true;
    visible = anyInside;
  }
}

// Worked out afresh on each call, with no cache. It starts from not occluded, so a mesh with no
// occluders, or whose owner can't be occluded, is reported as unhidden.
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

// Draws the mesh once per material pass, or once with the states already set when no material
// applies. Each pass runs between PushStates and PopStates, so state changes made through the
// render device do not reach the next pass.
void Mesh::Draw(IDirect3DDevice8* device) {
  // A mesh whose buffers could not be made (or went with the device) has
  // nothing to draw from.
  if (!device || !vertexBuffer || !*vertexBuffer || !indexBuffer || !*indexBuffer) return;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  const bool applyMaterial = material && useMaterial;
  int32_t passCount = 1;
  if (applyMaterial) {
    // Comes before the pass count and the technique are read, so that both belong to the technique
    // this draw uses.
    material->effect.FitTechniqueToLights();
    passCount = material->GetPassCount();
    if (passCount < 0) return;
  }
  const EffectTechnique* technique = material ? material->effect.CurrentTechnique() : nullptr;
  // Smooth normals are asked for only when the mesh wants them and the current technique lights
  // per pixel; without a material or technique the argument is false.
  SelectVertexSet(smoothNormals && technique && MaterialEffect::LightsPerPixel(technique->GetName()));
  for (int32_t pass = 0; pass < passCount; ++pass) {
    renderDevice->PushStates();
    if (applyMaterial && technique && material->PassUsesTangent(pass)) {
      // Covers a mesh that arrives here without frames. The failure flag keeps a failed build from
      // being repeated for every pass and frame.
      if (!GetActiveTangentStream() && !tangentBuildFailed) BuildTangentFrames(smoothNormals, false);
      // A failed build draws the pass with no frames.
      device->SetStreamSource(1, GetActiveTangentStream(), GetActiveTangentStream() ? 24 : 0);
    } else {
      // Stream bindings persist on the device, so this clears frames left by an earlier pass or
      // mesh.
      device->SetStreamSource(1, nullptr, 0);
    }
    device->SetVertexShader(fvf);
    if (applyMaterial) material->Apply(device, pass);
    // Runs after Apply so that the override wins over the material's cull mode. Zero means no
    // override.
    if (cullModeOverride != 0 && cullModeOverride != renderDevice->GetRenderState(D3DRS_CULLMODE))
      renderDevice->SetRenderState(D3DRS_CULLMODE, cullModeOverride);
    if ((dumpRenderInformation || IsRenderInformationDumpEnabled()) && owner)
      DumpMeshRenderInformation(owner->GetName(), meshIndex, uint32_t(pass));
    // Direct3D 8 adds baseVertex to each index, so the indices and the vertex range in the draw
    // call count from the mesh's own first vertex.
    device->SetIndices(*indexBuffer, baseVertex);
    device->SetStreamSource(0, *vertexBuffer, stride);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, vertexCount, startIndex, faceCount);
    renderDevice->PopStates();
  }
}

// A debug view: the mesh in white wireframe, then a red normal, green tangent and blue binormal at
// each vertex.
void Mesh::DrawTangentFrames(IDirect3DDevice8* device) {
  if (!device || !vertexBuffer || !*vertexBuffer || !indexBuffer || !*indexBuffer) return;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  renderDevice->PushStates();
  device->SetIndices(*indexBuffer, baseVertex);
  device->SetStreamSource(0, *vertexBuffer, stride);
  device->SetVertexShader(fvf);
  // With no pixel shader bound, the texture stage settings below decide the colour. Stage 0 passes
  // on the white texture factor for colour and alpha, and stage 1 ends the chain.
  device->SetPixelShader(0);
  renderDevice->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  renderDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  renderDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  renderDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  renderDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  renderDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  renderDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  renderDevice->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  renderDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, vertexCount, startIndex, faceCount);

  D3DXMATRIX world, inverse, normalMatrix;
  D3DXMatrixIdentity(&world);
  if (owner) world = owner->m_World;
  D3DXMatrixInverse(&inverse, nullptr, &world);
  // The inverse transpose keeps normals perpendicular to their surface under uneven scaling. A
  // world scale of 2 along x turns the normal (1, 0, 0) into (0.5, 0, 0).
  D3DXMatrixTranspose(&normalMatrix, &inverse);
  BYTE* vertices = nullptr;
  BYTE* frames = nullptr;
  IDirect3DVertexBuffer8* stream = GetActiveTangentStream();
  // Normals sit at bytes 12 to 23: a vertex without them has none to show.
  if (stride >= 24 &&
      SUCCEEDED((*vertexBuffer)->Lock(baseVertex * stride, uint32_t(vertexCount) * stride, &vertices, D3DLOCK_READONLY))) {
    // If this lock fails, frames stays null and the normals are still drawn alone.
    if (stream && FAILED(stream->Lock(0, uint32_t(vertexCount) * 24, &frames, D3DLOCK_READONLY))) frames = nullptr;
    static const float kRed[4] = {1, 0, 0, 1}, kGreen[4] = {0, 1, 0, 1}, kBlue[4] = {0, 0, 1, 1};
    CTextRenderer* overlay = CTextRenderer::Instance();
    auto line = [&](const D3DXVECTOR3& p, const D3DXVECTOR3& local, const float colour[4]) {
      D3DXVECTOR3 d;
      D3DXVec3TransformNormal(&d, &local, &normalMatrix);
      // The direction is not normalized, so a line is twice the transformed vector's length and
      // shows any scale in the matrix.
      const float from[3] = {p.x, p.y, p.z}, to[3] = {p.x + 2 * d.x, p.y + 2 * d.y, p.z + 2 * d.z};
      overlay->AddLine(from, to, colour);
    };
    for (uint32_t v = 0; v < vertexCount; ++v) {
      D3DXVECTOR3 position, normal, p;
      std::memcpy(&position, vertices + size_t(v) * stride, 12);
      std::memcpy(&normal, vertices + size_t(v) * stride + 12, 12);
      D3DXVec3TransformCoord(&p, &position, &world);
      line(p, normal, kRed);
      if (!frames) continue;
      D3DXVECTOR3 tangent, binormal;
      std::memcpy(&tangent, frames + size_t(v) * 24, 12);
      std::memcpy(&binormal, frames + size_t(v) * 24 + 12, 12);
      line(p, tangent, kGreen);
      line(p, binormal, kBlue);
    }
    // A non-null frames means the stream was locked, so the unlock pairs only with a lock that
    // succeeded.
    if (frames) stream->Unlock();
    (*vertexBuffer)->Unlock();
  }
  renderDevice->PopStates();
}
