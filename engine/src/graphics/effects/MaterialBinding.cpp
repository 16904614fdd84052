// The variables a material effect writes before each pass: six per map kind
// and nineteen shared ones (transforms, eye, light, fog, the normalization
// cube map), bound by name when a technique is chosen and written through
// the kept pointers on every pass; the light values of one device light; and
// the process-wide normalization cube map.
//
// The light values have one reading everywhere (shared binding, technique
// trial and per-light passes): position (x, y, z, 0); ambient = light
// ambient x material ambient; D = light diffuse, three times over for effects
// whose name holds "Light" (their light map darkens what they draw);
// diffuse = D x material diffuse; specular = D x material specular;
// range values = (attenuation 0, 1, 2, 0.04 / attenuation 1). The names
// "Light..." are the first enabled device light's, "SecondLight..." the
// second's; a light that is not there reads zeros, which light nothing.
// "AmbientColor" is the device's ambient colour.
#include <cmath>
#include <cstring>

#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/RenderDevice.h"
#include "graphics/effects/MaterialEffect.h"
#include "utils/Log.h"

namespace {

MaterialEffect::EyePositionSource g_EyePositionSource = nullptr;

// The first light's ids 8 to 12 and the second's 20 to 24 keep the same order, because
// UpdateSharedVariables turns one into the other by subtraction. A new light value must be added
// at the same place in both runs.
enum SharedId : int32_t {
  kWorldViewProjection = 0,
  kViewProjection = 1,
  kWorldView = 2,
  kWorld = 3,
  kEyePosition = 4,
  kTextureFactor = 5,
  kInverseTransposeWorld = 6,
  kNormalizationCubeMap = 7,
  kLightPosition = 8,
  kLightRangeValues = 9,
  kLightMaterialAmbient = 10,
  kLightMaterialDiffuse = 11,
  kLightMaterialSpecular = 12,
  kEnvironmentType = 13,
  kInverseTransposeWorldView = 14,
  kSpecularType = 15,
  kInverseTransposeView = 16,
  kFogColor = 18,
  kFogDensity = 19,
  kSecondLightPosition = 20,
  kSecondLightRangeValues = 21,
  kSecondLightMaterialAmbient = 22,
  kSecondLightMaterialDiffuse = 23,
  kSecondLightMaterialSpecular = 24,
  kAmbientColor = 25,
};

const std::map<std::string, int32_t>& SharedNameTable() {
  static const std::map<std::string, int32_t> names = {
      {"WorldViewProjectionMatrix", kWorldViewProjection},
      {"ViewProjectionMatrix", kViewProjection},
      {"WorldViewMatrix", kWorldView},
      {"WorldMatrix", kWorld},
      {"EyePosition", kEyePosition},
      {"TextureFactor", kTextureFactor},
      {"InverseTransposeWorldMatrix", kInverseTransposeWorld},
      {"NormalizationCubeMap", kNormalizationCubeMap},
      {"LightPosition", kLightPosition},
      {"LightRangeValues", kLightRangeValues},
      {"LightMaterialAmbient", kLightMaterialAmbient},
      {"LightMaterialDiffuse", kLightMaterialDiffuse},
      {"LightMaterialSpecular", kLightMaterialSpecular},
      {"EnvironmentType", kEnvironmentType},
      {"InverseTransposeWorldViewMatrix", kInverseTransposeWorldView},
      {"SpecularType", kSpecularType},
      {"InverseTransposeViewMatrix", kInverseTransposeView},
      {"FogColor", kFogColor},
      {"FogDensity", kFogDensity},
      {"SecondLightPosition", kSecondLightPosition},
      {"SecondLightRangeValues", kSecondLightRangeValues},
      {"SecondLightMaterialAmbient", kSecondLightMaterialAmbient},
      {"SecondLightMaterialDiffuse", kSecondLightMaterialDiffuse},
      {"SecondLightMaterialSpecular", kSecondLightMaterialSpecular},
      {"AmbientColor", kAmbientColor},
  };
  return names;
}

// The order is the entry index WriteMapValues relies on: 0 the texture, 1 the coordinate index, 2
// the matrix, 3 the transform flags, 4 and 5 the address modes.
const char* const kMapSuffixes[6] = {"", "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU", "AddressV"};

// The light values of the file comment.
struct LightValues {
  float position[4], ambient[4], diffuse[4], specular[4], range[4];
};

LightValues ComputeLightValues(const D3DLIGHT8& light, const D3DMATERIAL8& material, const std::string& effectName) {
  // Effects with a light map get the light brighter: the map scales it down.
  const float factor = effectName.find("Light") != std::string::npos ? 3.0f : 1.0f;
  const float d[4] = {light.Diffuse.r * factor, light.Diffuse.g * factor, light.Diffuse.b * factor,
                      light.Diffuse.a * factor};
  LightValues v;
  v.position[0] = light.Position.x;
  v.position[1] = light.Position.y;
  v.position[2] = light.Position.z;
  v.position[3] = 0.0f;
  const float la[4] = {light.Ambient.r, light.Ambient.g, light.Ambient.b, light.Ambient.a};
  const float ma[4] = {material.Ambient.r, material.Ambient.g, material.Ambient.b, material.Ambient.a};
  const float md[4] = {material.Diffuse.r, material.Diffuse.g, material.Diffuse.b, material.Diffuse.a};
  const float ms[4] = {material.Specular.r, material.Specular.g, material.Specular.b, material.Specular.a};
  for (int i = 0; i < 4; ++i) {
    v.ambient[i] = la[i] * ma[i];
    v.diffuse[i] = d[i] * md[i];
    v.specular[i] = d[i] * ms[i];
  }
  v.range[0] = light.Attenuation0;
  v.range[1] = light.Attenuation1;
  v.range[2] = light.Attenuation2;
  // Infinite for a light without linear attenuation: then it reaches
  // everywhere.
  v.range[3] = 0.04f / light.Attenuation1;
  return v;
}

D3DMATERIAL8 CurrentMaterial(IDirect3DDevice8* device) {
  D3DMATERIAL8 material;
  std::memset(&material, 0, sizeof material);
  if (device) device->GetMaterial(&material);
  return material;
}

D3DXMATRIX DeviceTransform(IDirect3DDevice8* device, D3DTRANSFORMSTATETYPE type) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (device) device->GetTransform(type, &m);
  return m;
}

// Direct3D builds matrices for row vectors (v * M); the effect variables get them with rows and
// columns swapped.
void WriteTransposed(EffectVariable& variable, const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  variable.WriteMatrix(&t._11);
}

// The plain inverse (not transposed), identity for a singular matrix.
void WriteInverse(EffectVariable& variable, const D3DXMATRIX& m) {
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &m)) D3DXMatrixIdentity(&inverse);
  variable.WriteMatrix(&inverse._11);
}

// Reinterprets the bits and does not convert the number: 0x3F000000 becomes 0.5, where a cast
// would give about 1.06 billion. Direct3D keeps float render states such as the fog density this
// way inside a DWORD.
float BitsAsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

void MaterialEffect::SetEyePositionSource(EyePositionSource source) { g_EyePositionSource = source; }

// ---- Binding ----

void MaterialEffect::BindMapVariables() {
  EffectTechnique* technique = CurrentTechnique();
  int32_t passes = GetPassCount();
  if (passes < 1) passes = 1;
  mapBindings.resize(size_t(passes));
  if (!technique) return;
  for (int32_t p = 0; p < passes; ++p)
    for (int32_t kind = 0; kind < kKindCount; ++kind) {
      MapBinding& binding = mapBindings[size_t(p)][size_t(kind)];
      for (int i = 0; i < 6; ++i) {
        const std::string name = KindName(kind) + kMapSuffixes[i];
        const std::set<int32_t>* use = technique->VariableUse(name);
        MapBinding::Entry& entry = binding.entries[size_t(i)];
        // A variable counts as bound only in the passes that use it, so WriteMapValues skips
        // writes the pass would not read. The flag also guards the pointer, which is fetched only
        // when it is set.
        entry.bound = use && use->count(p) != 0;
        if (entry.bound) entry.variable = technique->GetVariable(name);
      }
    }
}

// Keeps only the shared names the technique uses, so the update loop touches nothing else. The
// list is cleared before the technique test, so no pointer to an earlier technique's variables
// stays behind.
void MaterialEffect::BindSharedVariables() {
  sharedNames = SharedNameTable();
  sharedBindings.clear();
  EffectTechnique* technique = CurrentTechnique();
  if (!technique) return;
  for (const auto& shared : sharedNames)
    if (technique->UsesVariable(shared.first))
      sharedBindings.push_back({technique->GetVariable(shared.first), shared.second});
}

// The watched integer is one that metaPointers can aim at, so the index stored here is what the
// next expansion reads. Going from 0 to 1 sets metaDirty, which Material::Apply tests after the
// pass to rebuild the effect. An index without a map keeps its last value.
void MaterialEffect::CheckTexCoordWatch() {
  for (auto& watched : texCoordWatch) {
    const Map* map = GetMap(watched.first);
    if (!map) continue;
    const int32_t now = int32_t(map->TexCoordIndex());
    if (now != watched.second) metaDirty = true;
    watched.second = now;
  }
}

void MaterialEffect::WriteMapValues(int32_t localPass) {
  for (int32_t kind = 0; kind < kKindCount; ++kind) {
    if (!m_Slots[kind].enabled) continue;
    Map* map = m_Slots[kind].map;
    // The matrix is brought up to date even for a pass without bindings; the write of entry 2
    // below needs it done first.
    map->UpdateTextureMatrix();
    if (localPass < 0 || size_t(localPass) >= mapBindings.size()) continue;
    const MapBinding& binding = mapBindings[size_t(localPass)][size_t(kind)];
    const auto& e = binding.entries;
    if (e[0].bound) e[0].variable->WriteTexture(map->CurrentTexture());
    if (e[1].bound) e[1].variable->WriteDword(map->TexCoordIndex());
    if (e[2].bound) e[2].variable->WriteMatrix(&map->m_TextureMatrix._11);
    if (e[3].bound) e[3].variable->WriteDword(map->TextureTransformFlags());
    if (e[4].bound) e[4].variable->WriteDword(map->m_AddressU);
    if (e[5].bound) e[5].variable->WriteDword(map->m_AddressV);
  }
}

void MaterialEffect::UpdateSharedVariables() {
  IDirect3DDevice8* device = renderDevice->GetDevice();
  // The first two enabled device lights, for the light names outside
  // per-light drawing.
  int32_t lightSlots[2] = {-1, -1};
  // Stops after two; a slot left at -1 means there is no such light. Enabled slots 1 and 4 give
  // lightSlots {1, 4}.
  for (uint32_t slot = 0, found = 0; slot < CRenderDevice::kLightCount && found < 2; ++slot)
    if (renderDevice->IsLightEnabled(slot)) lightSlots[found++] = int32_t(slot);
  bool haveLight[2] = {false, false};
  LightValues lights[2] = {};
  // Works out a light on first use and keeps it for the rest of this call, so its five values
  // share one computation. For a missing light the initial zeros are returned without running
  // ComputeLightValues, whose division by a zero attenuation would give infinity.
  auto light = [&](int n) -> const LightValues& {
    if (!haveLight[n] && lightSlots[n] >= 0) {
      D3DLIGHT8 record;
      renderDevice->GetLight(DWORD(lightSlots[n]), &record);
      lights[n] = ComputeLightValues(record, CurrentMaterial(device), GetName());
    }
    haveLight[n] = true;
    return lights[n];
  };

  for (const SharedBinding& shared : sharedBindings) {
    EffectVariable& v = *shared.variable;
    switch (shared.id) {
      // Multiplied in row-vector order, world first. This case and kWorld take their matrices from
      // the render device's slots, whereas the other transform cases ask the Direct3D device.
      case kWorldViewProjection: {
        const D3DXMATRIX world(*renderDevice->TransformSlot(D3DTS_WORLD));
        const D3DXMATRIX view(*renderDevice->TransformSlot(D3DTS_VIEW));
        const D3DXMATRIX projection(*renderDevice->TransformSlot(D3DTS_PROJECTION));
        WriteTransposed(v, world * view * projection);
        break;
      }
      case kViewProjection:
        WriteTransposed(v, DeviceTransform(device, D3DTS_VIEW) * DeviceTransform(device, D3DTS_PROJECTION));
        break;
      case kWorldView:
        WriteTransposed(v, DeviceTransform(device, D3DTS_WORLD) * DeviceTransform(device, D3DTS_VIEW));
        break;
      case kWorld: WriteTransposed(v, D3DXMATRIX(*renderDevice->TransformSlot(D3DTS_WORLD))); break;
      // Stays (0, 0, 0, 0) when no source is set or the source returns false; the fourth component
      // is 0 in either case.
      case kEyePosition: {
        float eye[4] = {0, 0, 0, 0};
        D3DXVECTOR3 position;
        if (g_EyePositionSource && g_EyePositionSource(&position)) {
          eye[0] = position.x;
          eye[1] = position.y;
          eye[2] = position.z;
        }
        v.WriteVector(eye);
        break;
      }
      // The alpha factor fills the top byte: 128 becomes 0x80000000. The alpha map's factor is
      // used whenever the plain diffuse slot is off.
      case kTextureFactor: {
        const DiffuseMap& diffuse = m_Slots[kDiffuse].enabled ? diffuseMap : diffuseAlphaMap;
        v.WriteDword(uint32_t(diffuse.GetAlphaFactor()) << 24);
        break;
      }
      // The inverse transpose, sent transposed like the other matrices, is the plain inverse, so
      // the three inverse cases need no transpose.
      case kInverseTransposeWorld: WriteInverse(v, DeviceTransform(device, D3DTS_WORLD)); break;
      case kNormalizationCubeMap:
        // After a failure the variable is never written again.
        if (NormalizationCubeMapFailed()) break;
        if (!GetNormalizationCubeMap()) CreateNormalizationCubeMap();
        v.WriteTexture(GetNormalizationCubeMap());
        break;
      case kLightPosition:
      case kLightRangeValues:
      case kLightMaterialAmbient:
      case kLightMaterialDiffuse:
      case kLightMaterialSpecular:
      case kSecondLightPosition:
      case kSecondLightRangeValues:
      case kSecondLightMaterialAmbient:
      case kSecondLightMaterialDiffuse:
      case kSecondLightMaterialSpecular: {
        // Per light, each light pass writes its own.
        if (perLight) break;
        const bool second = shared.id >= kSecondLightPosition;
        const LightValues& values = light(second ? 1 : 0);
        // Maps a second-light id to its first-light twin: 23 - 20 + 8 = 11, kLightMaterialDiffuse.
        // The chain below then serves both lights.
        const int32_t id = second ? shared.id - kSecondLightPosition + kLightPosition : shared.id;
        const float* value = id == kLightPosition          ? values.position
                             : id == kLightRangeValues     ? values.range
                             : id == kLightMaterialAmbient ? values.ambient
                             : id == kLightMaterialDiffuse ? values.diffuse
                                                           : values.specular;
        v.WriteVector(value);
        break;
      }
      case kAmbientColor: {
        // The colour holds alpha, red, green and blue from the top byte down, so 0x00FF8000 gives
        // (1, 0.502, 0, 0).
        const DWORD ambient = renderDevice->GetRenderState(D3DRS_AMBIENT);
        const float colour[4] = {float((ambient >> 16) & 0xFF) / 255.0f, float((ambient >> 8) & 0xFF) / 255.0f,
                                 float(ambient & 0xFF) / 255.0f, float(ambient >> 24) / 255.0f};
        v.WriteVector(colour);
        break;
      }
      case kEnvironmentType: v.WriteDword(environmentMap.GetCubeTexture() ? 3 : 2); break;
      case kInverseTransposeWorldView:
        WriteInverse(v, DeviceTransform(device, D3DTS_WORLD) * DeviceTransform(device, D3DTS_VIEW));
        break;
      case kSpecularType: v.WriteDword(specularMap.GetCubeTexture() ? 3 : 2); break;
      case kInverseTransposeView: WriteInverse(v, DeviceTransform(device, D3DTS_VIEW)); break;
      case kFogColor: v.WriteDword(renderDevice->GetRenderState(D3DRS_FOGCOLOR)); break;
      case kFogDensity: {
        const float density = BitsAsFloat(renderDevice->GetRenderState(D3DRS_FOGDENSITY));
        const float value[4] = {density, density, density, density};
        v.WriteVector(value);
        break;
      }
      default: break;
    }
  }
}

// Supplies the light values that UpdateSharedVariables leaves out when perLight is set, writing by
// name rather than through sharedBindings. Whichever slot is given, its values go to the first
// light's names.
void MaterialEffect::SetLightVariables(int32_t slot) {
  EffectTechnique* technique = CurrentTechnique();
  if (!technique) return;
  D3DLIGHT8 record;
  std::memset(&record, 0, sizeof record);
  renderDevice->GetLight(DWORD(slot), &record);  // whether it is on or not
  const LightValues v = ComputeLightValues(record, CurrentMaterial(renderDevice->GetDevice()), GetName());
  technique->SetVector("LightPosition", v.position);
  technique->SetVector("LightMaterialAmbient", v.ambient);
  technique->SetVector("LightMaterialDiffuse", v.diffuse);
  technique->SetVector("LightMaterialSpecular", v.specular);
  technique->SetVector("LightRangeValues", v.range);
}

// ---- The normalization cube map ----

namespace {
constexpr UINT kCubeEdge = 256;
IDirect3DCubeTexture8* g_pNormalizationCubeMap = nullptr;
bool g_bNormalizationCubeMapFailed = false;

// Maps -1..1 to 0..255 with rounding: -1 gives 0, 0 gives 128, 1 gives 255. The ends are tested
// before the cast because converting an out-of-range float to uint8_t is undefined.
uint8_t PackComponent(float c) {
  const float biased = c * 0.5f + 0.5f;
  if (biased >= 1.0f) return 255;
  if (biased <= 0.0f) return 0;
  return uint8_t(biased * 255.0f + 0.5f);
}
}  // namespace

IDirect3DCubeTexture8* GetNormalizationCubeMap() { return g_pNormalizationCubeMap; }
bool NormalizationCubeMapFailed() { return g_bNormalizationCubeMapFailed; }

// Keeps one map for the whole process in the global. A missing device is not recorded as a
// failure, but a failed creation is, and later draws do not try it again.
bool CreateNormalizationCubeMap() {
  if (g_pNormalizationCubeMap) return true;
  if (g_bNormalizationCubeMapFailed) return false;
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  IDirect3DDevice8* device = renderDevice->GetDevice();
  if (!device) return false;  // no device yet: the next draw asks again
  const HRESULT hr =
      device->CreateCubeTexture(kCubeEdge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &g_pNormalizationCubeMap);
  if (FAILED(hr) || !g_pNormalizationCubeMap) {
    g_Log.Printf("Failed to create normalization cube map: %s\n", DXErrorText(hr).c_str());
    g_pNormalizationCubeMap = nullptr;
    g_bNormalizationCubeMapFailed = true;
    return false;
  }
  // Hooked up as soon as the texture exists and before it is filled, so a texture whose filling
  // fails is released as well.
  renderDevice->AddReleaseHook(ReleaseNormalizationCubeMap);
  if (!FillNormalizationCubeMap(g_pNormalizationCubeMap)) {
    g_bNormalizationCubeMapFailed = true;
    return false;
  }
  return true;
}

// Each texel holds the unit vector of its own direction, packed as a colour, so a shader can
// normalize by lookup. At the middle of the +Z face, x = y = 128, s and t are 0, the direction is
// (0, 0, 1) and the texel is 0x8080FF.
bool FillNormalizationCubeMap(IDirect3DCubeTexture8* cube) {
  for (UINT face = 0; face < 6; ++face) {
    D3DLOCKED_RECT locked;
    const HRESULT hr = cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0);
    if (FAILED(hr)) {
      g_Log.Printf("Failed to lock normalization cube map face %u: %s\n", face, DXErrorText(hr).c_str());
      return false;
    }
    for (UINT y = 0; y < kCubeEdge; ++y) {
      // Pitch counts bytes and may exceed the 1024 bytes of texels in a row, so the step is taken
      // on a byte pointer before the cast.
      uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + ptrdiff_t(locked.Pitch) * y);
      for (UINT x = 0; x < kCubeEdge; ++x) {
        const float s = 2.0f * float(x) / float(kCubeEdge) - 1.0f;
        const float t = 2.0f * float(y) / float(kCubeEdge) - 1.0f;
        D3DXVECTOR3 d;
        // Follows Direct3D's cube face layout: each face fixes one axis at 1 or -1 and spreads s
        // and t over the other two. On the side faces t is negated because rows run downwards
        // while y points up. The fixed axis keeps the length at 1 or more, so normalizing never
        // divides by zero.
        switch (face) {
          case D3DCUBEMAP_FACE_POSITIVE_X: d = D3DXVECTOR3(1, -t, -s); break;
          case D3DCUBEMAP_FACE_NEGATIVE_X: d = D3DXVECTOR3(-1, -t, s); break;
          case D3DCUBEMAP_FACE_POSITIVE_Y: d = D3DXVECTOR3(s, 1, t); break;
          case D3DCUBEMAP_FACE_NEGATIVE_Y: d = D3DXVECTOR3(s, -1, -t); break;
          case D3DCUBEMAP_FACE_POSITIVE_Z: d = D3DXVECTOR3(s, -t, 1); break;
          default: d = D3DXVECTOR3(-s, -t, -1); break;
        }
        D3DXVec3Normalize(&d, &d);
        // The components go to red, green and blue; the top byte is unused in X8R8G8B8. The +X
        // corner at x = y = 0 has direction (1, 1, 1), and 0.577 per component packs to 201.
        row[x] = uint32_t(PackComponent(d.x)) << 16 | uint32_t(PackComponent(d.y)) << 8 | PackComponent(d.z);
      }
    }
    cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
  }
  return true;
}

// Clearing the pointer makes a second call harmless and lets the next draw that needs the map
// create it again, unless a failure was recorded.
void ReleaseNormalizationCubeMap() {
  if (g_pNormalizationCubeMap) g_pNormalizationCubeMap->Release();
  g_pNormalizationCubeMap = nullptr;
}
