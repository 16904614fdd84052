#include "product/ObjectLists.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <sstream>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Effect.h"
#include "graphics/effects/Material.h"
#include "product/Water.h"
#include "scene/GeomObject.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "utils/Log.h"
#include "utils/Storage.h"

namespace {

const char kUnderWaterFile[] = "underwater.txt";
const char kAboveWaterFile[] = "abovewater.txt";

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

float WorldZ(const GeomObject* object) { return object->m_World._43; }

std::vector<GeomObject*> GeometryObjects(Scene& scene) {
  std::vector<GeomObject*> objects;
  for (const auto& entry : scene.GetObjects())
    if (entry.second->GetType() == Object::kGeomObject) objects.push_back(static_cast<GeomObject*>(entry.second));
  return objects;
}

}  // namespace

void ReadStringsFile(Storage::IStorage& storage, const std::string& fileName, std::vector<std::string>& list) {
  Storage::IStorageFile* file = storage.OpenFile(fileName.c_str());
  if (!file) {
    g_Log.Printf("Error: Failed to open strings file name \"%s\".\n", fileName.c_str());
    return;
  }
  std::string text(file->GetSize(), '\0');
  if (!text.empty()) text.resize(file->Read(&text[0], uint32_t(text.size())));
  storage.CloseFile(file);
  // The text ends at its first zero byte, as a C string would.
  text.resize(std::min(text.size(), text.find('\0')));
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const size_t end = word.find_last_not_of(" \t\r\n");
    word.erase(end == std::string::npos ? 0 : end + 1);
    list.push_back(word);
  }
}

bool TakesCaustic(const std::string& name) {
  static const boost::regex kShadow(".+shadow.*");
  return !boost::regex_match(name, kShadow);
}

void ReadObjectLists(Scene& scene, Storage::IStorage& storage, std::vector<UnderWaterObject>& underWater,
                     std::vector<GeomObject*>& aboveWater) {
  std::vector<std::string> under, above;
  ReadStringsFile(storage, kUnderWaterFile, under);
  ReadStringsFile(storage, kAboveWaterFile, above);
  const std::vector<GeomObject*> objects = GeometryObjects(scene);
  for (GeomObject* object : objects) {
    // The lists draw whole objects: no object is culled, no mesh tested.
    object->m_Culled = false;
    for (Mesh* mesh : object->m_Meshes) mesh->visibilityTests = false;
    const std::string name = object->GetName();
    if (!Contains(above, name)) underWater.push_back({object, TakesCaustic(name)});
  }
  std::sort(underWater.begin(), underWater.end(), [](const UnderWaterObject& a, const UnderWaterObject& b) {
    return WorldZ(a.object) < WorldZ(b.object);
  });
  for (GeomObject* object : objects)
    if (!Contains(under, object->GetName())) aboveWater.push_back(object);
  std::sort(aboveWater.begin(), aboveWater.end(),
            [](const GeomObject* a, const GeomObject* b) { return WorldZ(a) < WorldZ(b); });
}

namespace {

// The render states that decide whether a pass covers what lies behind it.
bool SetsCoverage(const EffectPass& pass) {
  for (const EffectPass::RenderState& entry : pass.renderStates)
    switch (entry.state) {
      case D3DRS_ALPHABLENDENABLE:
      case D3DRS_SRCBLEND:
      case D3DRS_DESTBLEND:
      case D3DRS_BLENDOP:
      case D3DRS_ZWRITEENABLE:
      case D3DRS_ZENABLE:
      case D3DRS_ZFUNC:
      case D3DRS_ALPHATESTENABLE:
      case D3DRS_ALPHAFUNC:
      case D3DRS_COLORWRITEENABLE:
        return true;
      default:
        break;
    }
  return false;
}

bool MaterialDrawsOpaque(Material* material) {
  if (!material || material->material.Diffuse.a < 1.0f) return false;
  MaterialEffect& effect = material->effect;
  for (int32_t kind : {MaterialEffect::kAlpha, MaterialEffect::kDiffuseAlpha, MaterialEffect::kEnvironmentAlpha})
    if (effect.IsEnabled(kind)) return false;
  const EffectTechnique* technique = effect.CurrentTechnique();
  if (!technique || technique->GetPassCount() == 0) return false;
  // A material drawn per light starts with the base technique's passes.
  const EffectTechnique& first = effect.perLight && effect.baseTechnique.GetPassCount() > 0 ? effect.baseTechnique : *technique;
  const EffectPass& pass = first.GetPass(0);
  return pass.pixelShaders.empty() && !SetsCoverage(pass);
}

}  // namespace

bool DrawsOpaque(const GeomObject& object) {
  if (!object.m_ZWriteEnable || object.m_OverrideSrcBlend || object.m_OverrideDestBlend ||
      object.m_OverrideAlphaTest || object.GetMeshCount() == 0)
    return false;
  for (uint32_t i = 0; i < object.GetMeshCount(); ++i) {
    const Mesh* mesh = object.GetMesh(i);
    if (!mesh || !MaterialDrawsOpaque(mesh->material)) return false;
  }
  return true;
}

void OrderNearestOpaqueFirst(const std::vector<UnderWaterObject>& list, std::vector<UnderWaterObject>& ordered) {
  ordered.clear();
  for (auto entry = list.rbegin(); entry != list.rend(); ++entry)
    if (DrawsOpaque(*entry->object)) ordered.push_back(*entry);
  for (const UnderWaterObject& entry : list)
    if (!DrawsOpaque(*entry.object)) ordered.push_back(entry);
}

namespace {

// A mesh whose vertices never move inside the object: its box holds what
// it draws.
bool KeepsItsBox(const GeomObject& object, const Mesh& mesh) {
  return mesh.skinData.empty() && mesh.bones.empty() && object.m_Frames.empty() && object.GetModifierCount() == 0;
}

// The mesh's box corners in the world; false for a mesh not judged.
bool WorldBox(const GeomObject& object, uint32_t meshIndex, D3DXVECTOR3 corners[8]) {
  const Mesh* mesh = meshIndex < object.GetMeshCount() ? object.GetMesh(meshIndex) : nullptr;
  if (!mesh || !KeepsItsBox(object, *mesh)) return false;
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &mesh->corners[i], &object.m_World);
  return true;
}

// Whether every pass of the material keeps a depth test that refuses what
// lies farther than the depth laid: a pass that switches the test off or
// passes farther pixels draws where the frame's depth would refuse it.
bool RefusesWhatLiesFarther(Material* material) {
  if (!material) return true;
  MaterialEffect& effect = material->effect;
  for (const EffectTechnique* technique : {effect.CurrentTechnique(), &effect.baseTechnique}) {
    if (!technique) continue;
    for (uint32_t p = 0; p < technique->GetPassCount(); ++p)
      for (const EffectPass::RenderState& entry : technique->GetPass(p).renderStates) {
        if (entry.state != D3DRS_ZENABLE && entry.state != D3DRS_ZFUNC) continue;
        if (!entry.variable) return false;
        const uint32_t value = entry.variable->dwordValue;
        if (entry.state == D3DRS_ZENABLE && value == D3DZB_FALSE) return false;
        if (entry.state == D3DRS_ZFUNC && value != D3DCMP_LESS && value != D3DCMP_EQUAL && value != D3DCMP_LESSEQUAL)
          return false;
      }
  }
  return true;
}

}  // namespace

bool OutsideView(const GeomObject& object, uint32_t meshIndex) {
  D3DXVECTOR3 corners[8];
  if (!WorldBox(object, meshIndex, corners)) return false;
  CRenderDevice& rd = *CRenderDevice::Instance();
  const D3DXMATRIX view(*rd.GetTransform(D3DTS_VIEW)), projection(*rd.GetTransform(D3DTS_PROJECTION));
  const D3DXMATRIX transform = view * projection;
  // Only the four sides: they hold what is behind the eye too, and the near
  // and far planes move with the depth bias some passes give the projection.
  int beyond[4] = {0, 0, 0, 0};
  for (const D3DXVECTOR3& corner : corners) {
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &corner, &transform);
    beyond[0] += clip.x < -clip.w;
    beyond[1] += clip.x > clip.w;
    beyond[2] += clip.y < -clip.w;
    beyond[3] += clip.y > clip.w;
  }
  return beyond[0] == 8 || beyond[1] == 8 || beyond[2] == 8 || beyond[3] == 8;
}

bool UnderWaterCover(const GeomObject& object, uint32_t meshIndex, const WaterCover& cover) {
  D3DXVECTOR3 corners[8];
  // Whether the mesh writes depth itself does not matter: the test refuses it.
  if (!WorldBox(object, meshIndex, corners) || !RefusesWhatLiesFarther(object.GetMesh(meshIndex)->material))
    return false;
  const D3DXMATRIX view(*CRenderDevice::Instance()->GetTransform(D3DTS_VIEW));
  D3DXMATRIX inverseView;
  if (!D3DXMatrixInverse(&inverseView, nullptr, &view)) return false;
  const D3DXVECTOR3 eye(inverseView._41, inverseView._42, inverseView._43);
  if (!(eye.z > cover.high)) return false;
  auto inGrid = [&](float x, float y) {
    return x >= cover.minX && x <= cover.maxX && y >= cover.minY && y <= cover.maxY;
  };
  for (const D3DXVECTOR3& corner : corners) {
    if (!(corner.z < cover.low) || !inGrid(corner.x, corner.y)) return false;
    // Where the line of sight rises through the surface's highest point:
    // inside the grid there, it crossed the surface inside the grid. The
    // box's other points, seen from the eye, land between its corners'.
    const float t = (cover.high - corner.z) / (eye.z - corner.z);
    if (!inGrid(corner.x + (eye.x - corner.x) * t, corner.y + (eye.y - corner.y) * t)) return false;
  }
  return true;
}

void DrawAboveWater(IDirect3DDevice8* device, const std::vector<GeomObject*>& aboveWater, const WaterCover* cover) {
  CRenderDevice::Instance()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  for (GeomObject* object : aboveWater)
    for (uint32_t i = 0; i < object->GetMeshCount(); ++i) {
      if (OutsideView(*object, i) || (cover && UnderWaterCover(*object, i, *cover))) continue;
      object->Draw(device, i);
    }
}
