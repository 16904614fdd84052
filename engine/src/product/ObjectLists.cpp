#include "product/ObjectLists.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <sstream>
#include <vector>

#include "d3dapp/GraphicsUtils.h"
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

int ResultAlphaStage(const DWORD* tokens, size_t count) {
  if (!tokens || count < 2 || tokens[0] != D3DPS_VERSION(1, 4)) return -1;
  int stage = -1;
  for (size_t i = 1; i < count;) {
    const DWORD token = tokens[i];
    if (token == D3DPS_END()) return stage;
    // Parameters have the top bit set; an instruction never has.
    if (token & 0x80000000u) return -1;
    const DWORD opcode = token & D3DSI_OPCODE_MASK;
    if (opcode == D3DSIO_COMMENT) {
      i += 1 + ((token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT);
      continue;
    }
    ++i;
    if (opcode == D3DSIO_DEF) {
      // Its destination and four floats, which may look like instructions.
      i += 5;
      continue;
    }
    // Values of the first phase do not carry their alpha into the second.
    if (opcode == D3DSIO_PHASE) {
      stage = -1;
      continue;
    }
    if (opcode == D3DSIO_NOP) continue;
    // A discarded pixel shows what lies behind it.
    if (opcode == D3DSIO_TEXKILL) return -1;
    if (i >= count || !(tokens[i] & 0x80000000u)) return -1;
    const DWORD destination = tokens[i];
    while (i < count && (tokens[i] & 0x80000000u)) ++i;
    const bool r0 = (destination & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT == D3DSPR_TEMP &&
                    (destination & D3DSP_REGNUM_MASK) == 0;
    // texld rN samples stage N.
    if (r0 && (destination & D3DSP_WRITEMASK_3)) stage = opcode == D3DSIO_TEX ? 0 : -1;
  }
  return -1;
}

namespace {

// What a pass's own render states make of what lies behind it.
enum class Coverage {
  kAsTheFrame,   // it leaves blending and the depth states as the frame set them
  kOpaque,       // it switches blending off and keeps the depth test and writes
  kSeenThrough,  // anything else: its own blend, alpha test, depth or colour writes
};

Coverage PassCoverage(const EffectPass& pass) {
  bool blendOff = false, blendFactors = false;
  for (const EffectPass::RenderState& entry : pass.renderStates) {
    // A literal is a local variable holding it; a named one holds its last
    // value.
    const uint32_t value = entry.variable ? entry.variable->dwordValue : 0;
    switch (entry.state) {
      case D3DRS_ALPHABLENDENABLE:
        if (value != FALSE) return Coverage::kSeenThrough;
        blendOff = true;
        break;
      case D3DRS_SRCBLEND:
      case D3DRS_DESTBLEND:
      case D3DRS_BLENDOP:
        // Only matter while blending.
        blendFactors = true;
        break;
      case D3DRS_ZWRITEENABLE:
        if (value != TRUE) return Coverage::kSeenThrough;
        break;
      case D3DRS_ZENABLE:
        if (value != D3DZB_TRUE) return Coverage::kSeenThrough;
        break;
      case D3DRS_ALPHATESTENABLE:
        if (value != FALSE) return Coverage::kSeenThrough;
        break;
      case D3DRS_ZFUNC:
      case D3DRS_ALPHAFUNC:
      case D3DRS_COLORWRITEENABLE:
        return Coverage::kSeenThrough;
      default:
        break;
    }
  }
  if (blendOff) return Coverage::kOpaque;
  return blendFactors ? Coverage::kSeenThrough : Coverage::kAsTheFrame;
}

// The texture a pass binds to stage: the material's own map where the
// variable names a map kind, else the variable's last value.
IDirect3DBaseTexture8* StageTexture(const MaterialEffect& effect, const EffectPass& pass, uint32_t stage) {
  for (const EffectPass::Texture& entry : pass.textures) {
    if (entry.stage != stage || !entry.variable) continue;
    for (int32_t kind = 0; kind < MaterialEffect::kKindCount; ++kind)
      if (MaterialEffect::KindName(kind) == entry.variable->name) {
        Map* map = effect.IsEnabled(kind) ? effect.GetMap(kind) : nullptr;
        return map ? map->CurrentTexture() : nullptr;
      }
    return entry.variable->texture;
  }
  return nullptr;
}

// Formats without an alpha channel: every texel reads an alpha of 1.
bool HasNoAlpha(IDirect3DBaseTexture8* texture) {
  if (!texture || texture->GetType() != D3DRTYPE_TEXTURE) return false;
  D3DSURFACE_DESC desc{};
  if (FAILED(static_cast<IDirect3DTexture8*>(texture)->GetLevelDesc(0, &desc))) return false;
  switch (desc.Format) {
    case D3DFMT_R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_L8:
      return true;
    default:
      return false;
  }
}

// Whether every pixel shader of the pass leaves 1 as its result's alpha: its
// last alpha is a texture read whose texture has no alpha channel.
bool PixelShadersLeaveFullAlpha(const MaterialEffect& effect, const EffectPass& pass) {
  IDirect3DDevice8* device = CRenderDevice::Instance()->GetDevice();
  if (!device) return false;
  for (const EffectPass::ShaderAlternative& shader : pass.pixelShaders) {
    DWORD size = 0;
    if (FAILED(device->GetPixelShaderFunction(shader.shader, nullptr, &size)) || size < sizeof(DWORD)) return false;
    std::vector<DWORD> tokens(size / sizeof(DWORD));
    if (FAILED(device->GetPixelShaderFunction(shader.shader, tokens.data(), &size))) return false;
    const int stage = ResultAlphaStage(tokens.data(), tokens.size());
    if (stage < 0 || !HasNoAlpha(StageTexture(effect, pass, uint32_t(stage)))) return false;
  }
  return true;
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
  switch (PassCoverage(pass)) {
    case Coverage::kOpaque:
      return true;
    case Coverage::kSeenThrough:
      return false;
    case Coverage::kAsTheFrame:
      // The frame blends by the result's alpha: a fixed-function pass takes
      // it from the material and the alpha maps checked above, a pixel
      // shader from what it computes.
      return pass.pixelShaders.empty() || PixelShadersLeaveFullAlpha(effect, pass);
  }
  return false;
}

// The object and, where the caustic draws through them, its meshes' copies.
bool EntryDrawsOpaque(const UnderWaterObject& entry) {
  if (!DrawsOpaque(*entry.object)) return false;
  for (const std::shared_ptr<Material>& copy : entry.causticMaterials)
    if (copy && !MaterialDrawsOpaque(copy.get())) return false;
  return true;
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
  std::vector<bool> opaque(list.size());
  for (size_t i = 0; i < list.size(); ++i) opaque[i] = EntryDrawsOpaque(list[i]);
  for (size_t i = list.size(); i-- > 0;)
    if (opaque[i]) ordered.push_back(list[i]);
  for (size_t i = 0; i < list.size(); ++i)
    if (!opaque[i]) ordered.push_back(list[i]);
}

bool KeepsItsBox(const GeomObject& object, const Mesh& mesh) {
  return mesh.skinData.empty() && mesh.bones.empty() && object.m_Frames.empty() && object.GetModifierCount() == 0;
}

namespace {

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
  return BoxBeyondASide(corners, view * projection);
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
