#include "graphics/effects/RenderInformation.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "d3dapp/RenderDevice.h"
#include "d3dapp/Screenshot.h"
#include "d3dapp/TexelAccess.h"
#include "utils/FormatString.h"
#include "utils/Log.h"
#include "utils/WholeFile.h"

namespace {

bool g_bDumpEnabled = false;

// ---- Names and values ----

enum class ValueKind {
  None,
  Bool,
  Hex,
  Float,
  Blend,
  Fill,
  Shade,
  Cull,
  Compare,
  Fog,
  StencilOp,
  MaterialSource,
  VertexBlend,
  PatchEdge,
  BlendOp,
  TextureOp,
  Argument,
  Address,
  Filter,
  TransformFlags
};

using Names = std::map<uint32_t, const char*>;

const Names& RenderStateNames() {
  static const Names names = {
      {7, "ZEnable"},
      {8, "FillMode"},
      {9, "ShadeMode"},
      {10, "LinePattern"},
      {14, "ZWriteEnable"},
      {15, "AlphaTestEnable"},
      {16, "LastPixel"},
      {19, "SrcBlend"},
      {20, "DestBlend"},
      {22, "CullMode"},
      {23, "ZFunc"},
      {24, "AlphaRef"},
      {25, "AlphaFunc"},
      {26, "DitherEnable"},
      {27, "AlphaBlendEnable"},
      {28, "FogEnable"},
      {29, "SpecularEnable"},
      {34, "FogColor"},
      {35, "FogTableMode"},
      {36, "FogStart"},
      {37, "FogEnd"},
      {38, "FogDensity"},
      {40, "EdgeAntialias"},
      {47, "ZBias"},
      {48, "RangeFogEnable"},
      {52, "StencilEnable"},
      {53, "StencilFail"},
      {54, "StencilZFail"},
      {55, "StencilPass"},
      {56, "StencilFunc"},
      {57, "StencilRef"},
      {58, "StencilMask"},
      {59, "StencilWriteMask"},
      {60, "TextureFactor"},
      {128, "Wrap0"},
      {129, "Wrap1"},
      {130, "Wrap2"},
      {131, "Wrap3"},
      {132, "Wrap4"},
      {133, "Wrap5"},
      {134, "Wrap6"},
      {135, "Wrap7"},
      {136, "Clipping"},
      {137, "Lighting"},
      {139, "Ambient"},
      {140, "FogVertexMode"},
      {141, "ColorVertex"},
      {142, "LocalViewer"},
      {143, "NormalizeNormals"},
      {145, "DiffuseMaterialSource"},
      {146, "SpecularMaterialSource"},
      {147, "AmbientMaterialSource"},
      {148, "EmissiveMaterialSource"},
      {151, "VertexBlend"},
      {152, "ClipPlaneEnable"},
      {153, "SoftwareVertexProcessing"},
      {154, "PointSize"},
      {155, "PointSizeMin"},
      {156, "PointSpriteEnable"},
      {157, "PointScaleEnable"},
      {158, "PointScaleA"},
      {159, "PointScaleB"},
      {160, "PointScaleC"},
      {161, "MultisampleAntialias"},
      {162, "MustisampleMask"},  // so spelled: the dumps of earlier versions read the same
      {163, "PatchEdgeStyle"},
      {164, "PatchSegments"},
      {165, "DebugMonitorToken"},
      {166, "PointSizeMax"},
      {167, "IndexedVertexBlendEnable"},
      {168, "ColorWriteEnable"},
      {170, "TweenFactor"},
      {171, "BlendOp"},
      {172, "PositionOrder"},
      {173, "NormalOrder"},
  };
  return names;
}

const Names& StageStateNames() {
  static const Names names = {
      {1, "ColorOp"},        {2, "ColorArg1"},     {3, "ColorArg2"},      {4, "AlphaOp"},
      {5, "AlphaArg1"},      {6, "AlphaArg2"},     {7, "BumpenvMat00"},   {8, "BumpenvMat01"},
      {9, "BumpenvMat10"},   {10, "BumpenvMat11"}, {11, "TexcoordIndex"}, {13, "AddressU"},
      {14, "AddressV"},      {15, "BorderColor"},  {16, "MagFilter"},     {17, "MinFilter"},
      {18, "MipFilter"},     {19, "MipMapLodBias"}, {20, "MaxMipLevel"},  {21, "MaxAnisotropy"},
      {22, "BumpenvScale"},  {23, "BumpenvLoffSet"},  // so spelled, as ever
      {24, "TextureTransformFlags"}, {25, "AddressW"}, {26, "ColorArg0"}, {27, "AlphaArg0"},
      {28, "ResultArg"},
  };
  return names;
}

ValueKind RenderStateKind(uint32_t state) {
  switch (state) {
    case 7: case 14: case 15: case 16: case 26: case 27: case 28: case 29: case 40: case 48: case 52: case 136:
    case 137: case 141: case 142: case 143: case 152: case 153: case 156: case 157: case 161: case 165: case 167:
    case 168:
      return ValueKind::Bool;
    case 10: case 24: case 34: case 47: case 57: case 58: case 59: case 60: case 139: case 162:
      return ValueKind::Hex;
    case 36: case 37: case 38: case 154: case 155: case 158: case 159: case 160: case 164: case 166: case 170:
      return ValueKind::Float;
    case 19: case 20: return ValueKind::Blend;
    case 8: return ValueKind::Fill;
    case 9: return ValueKind::Shade;
    case 22: return ValueKind::Cull;
    case 23: case 25: case 56: return ValueKind::Compare;
    case 35: case 140: return ValueKind::Fog;
    case 53: case 54: case 55: return ValueKind::StencilOp;
    case 145: case 146: case 147: case 148: return ValueKind::MaterialSource;
    case 151: return ValueKind::VertexBlend;
    case 163: return ValueKind::PatchEdge;
    case 171: return ValueKind::BlendOp;
    default: return state >= 128 && state <= 135 ? ValueKind::Hex : ValueKind::None;
  }
}

ValueKind StageStateKind(uint32_t type) {
  switch (type) {
    case 11: case 15: case 20: case 21: return ValueKind::Hex;
    case 7: case 8: case 9: case 10: case 19: case 22: case 23: return ValueKind::Float;
    case 1: case 4: return ValueKind::TextureOp;
    case 2: case 3: case 5: case 6: case 26: case 27: case 28: return ValueKind::Argument;
    case 13: case 14: case 25: return ValueKind::Address;
    case 16: case 17: case 18: return ValueKind::Filter;
    case 24: return ValueKind::TransformFlags;
    default: return ValueKind::None;
  }
}

const Names& ValueNames(ValueKind kind) {
  static const std::map<ValueKind, Names> tables = {
      {ValueKind::Blend,
       {{1, "Zero"}, {2, "One"}, {3, "SrcColor"}, {4, "InvSrcColor"}, {5, "SrcAlpha"}, {6, "InvSrcAlpha"},
        {7, "DestAlpha"}, {8, "InvDestAlpha"}, {9, "DestColor"}, {10, "InvDestColor"}, {11, "SrcAlphaSat"},
        {12, "BothSrcAlpha"}, {13, "BothInvSrcAlpha"}}},
      {ValueKind::Fill, {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}}},
      {ValueKind::Shade, {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}}},
      {ValueKind::Cull, {{1, "None"}, {2, "Front"}, {3, "Back"}}},
      {ValueKind::Compare,
       {{1, "Never"}, {2, "Less"}, {3, "Equal"}, {4, "LessEqual"}, {5, "Greater"}, {6, "NotEqual"},
        {7, "GreaterEqual"}, {8, "Always"}}},
      {ValueKind::Fog, {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}}},
      {ValueKind::StencilOp,
       {{1, "Keep"}, {2, "Zero"}, {3, "Replace"}, {4, "IncrSat"}, {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"},
        {8, "Decr"}}},
      {ValueKind::MaterialSource, {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}}},
      {ValueKind::VertexBlend,
       {{0, "Disable"}, {1, "1Weights"}, {2, "2Weights"}, {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}}},
      {ValueKind::PatchEdge, {{0, "Discrete"}, {1, "Continuous"}}},
      {ValueKind::BlendOp, {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}}},
      {ValueKind::TextureOp,
       {{1, "Disable"}, {2, "SelectArg1"}, {3, "SelectArg2"}, {4, "Modulate"}, {5, "Modulate2x"},
        {6, "Modulate4x"}, {7, "Add"}, {8, "AddSigned"}, {9, "AddSigned2x"}, {10, "Subtract"},
        {11, "AddSmooth"}, {12, "BlendDiffuseAlpha"}, {13, "BlendTextureAlpha"}, {14, "BlendFactorAlpha"},
        {15, "BlendTextureAlphaPM"}, {16, "BlendCurrentAlpha"}, {17, "Premodulate"},
        {18, "ModulateAlpha_AddColor"}, {19, "ModulateAlpha_AddAlpha"}, {20, "ModulateInvAlpha_AddColor"},
        {21, "ModulateInvColor_AddAlpha"}, {22, "BumpenvMap"}, {23, "BumpenvMapLuminance"},
        {24, "DotProduct3"}, {25, "MultiplyAdd"}, {26, "Lerp"}}},
      // The whole value is looked up: an argument with a modifier bit has no
      // name.
      {ValueKind::Argument,
       {{0, "Diffuse"}, {1, "Current"}, {2, "Texture"}, {3, "TFactor"}, {4, "Specular"}, {5, "Temp"},
        {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}}},
      {ValueKind::Address, {{1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}}},
      {ValueKind::Filter,
       {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}, {4, "FlatCubic"}, {5, "GaussianCubic"}}},
      {ValueKind::TransformFlags,
       {{0, "Disable"}, {1, "Count1"}, {2, "Count2"}, {3, "Count3"}, {4, "Count4"}, {256, "Projected"}}},
  };
  static const Names none;
  const auto found = tables.find(kind);
  return found == tables.end() ? none : found->second;
}

std::string FormatValue(ValueKind kind, uint32_t number, uint32_t value) {
  switch (kind) {
    case ValueKind::None: return FormatString("Undefined: %u", number);
    case ValueKind::Bool: return value ? "True" : "False";
    case ValueKind::Hex: return FormatString("0x%08x", value);
    case ValueKind::Float: {
      float f;
      std::memcpy(&f, &value, sizeof f);
      return FormatString("%f", double(f));
    }
    default: {
      const Names& names = ValueNames(kind);
      const auto found = names.find(value);
      return found == names.end() ? std::string() : found->second;
    }
  }
}

// ---- Files ----

// The states dumped, in order.
std::vector<uint32_t> DumpedRenderStates() {
  std::vector<uint32_t> states;
  const uint32_t ranges[][2] = {{7, 10},    {14, 16},   {19, 20},   {22, 29},   {34, 38},   {40, 40},
                                {47, 48},   {52, 60},   {128, 137}, {139, 143}, {145, 148}, {151, 168},
                                {170, 171}};
  for (const auto& range : ranges)
    for (uint32_t s = range[0]; s <= range[1]; ++s) states.push_back(s);
  return states;
}

// Writes the text or bytes to a temporary file beside path and renames it
// there; false (and nothing left behind) when that fails.
bool WriteWhole(const std::string& path, const void* data, size_t size) {
  return WriteFileWhole(path, data, size);
}

bool WriteText(const std::string& path, const std::string& text) { return WriteWhole(path, text.data(), text.size()); }

std::string MatrixText(const D3DMATRIX& m) {
  std::string text;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) text += FormatString("%f ", double(m.m[row][column]));
    text += "\n";
  }
  return text;
}

std::string ColourLine(const char* name, const D3DCOLORVALUE& c) {
  return FormatString("%s: R:%f G:%f B:%f A:%f\n", name, double(c.r), double(c.g), double(c.b), double(c.a));
}

}  // namespace

void SetRenderInformationDumpEnabled(bool enabled) { g_bDumpEnabled = enabled; }
bool IsRenderInformationDumpEnabled() { return g_bDumpEnabled; }

std::string GetRenderStateName(uint32_t state) {
  const auto found = RenderStateNames().find(state);
  return found == RenderStateNames().end() ? FormatString("Undefined: %u", state) : found->second;
}

std::string GetTextureStageStateName(uint32_t type) {
  const auto found = StageStateNames().find(type);
  return found == StageStateNames().end() ? FormatString("Undefined: %u", type) : found->second;
}

std::string FormatRenderStateValue(uint32_t state, uint32_t value) {
  return FormatValue(RenderStateKind(state), state, value);
}

std::string FormatTextureStageStateValue(uint32_t type, uint32_t value) {
  return FormatValue(StageStateKind(type), type, value);
}

bool SaveSurfaceAsBmp(IDirect3DSurface8* surface, const char* path) {
  D3DSURFACE_DESC desc;
  if (!surface || FAILED(surface->GetDesc(&desc))) return false;
  IDirect3DDevice8* device = nullptr;
  if (FAILED(surface->GetDevice(&device)) || !device) return false;
  IDirect3DSurface8* picture = nullptr;
  IDirect3DSurface8* copy = nullptr;
  bool saved = false;
  if (SUCCEEDED(device->CreateImageSurface(desc.Width, desc.Height, D3DFMT_X8R8G8B8, &picture)) &&
      SUCCEEDED(device->CreateImageSurface(desc.Width, desc.Height, desc.Format, &copy))) {
    device->CopyRects(surface, nullptr, 0, copy, nullptr);
    TexelCopyConvert(picture, copy, kTexelAllChannels);
    D3DLOCKED_RECT locked;
    // Read-only, no system lock, no dirty region.
    if (SUCCEEDED(picture->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_NO_DIRTY_UPDATE))) {
      std::vector<uint8_t> file = MakeBmpHeaders(desc.Width, desc.Height);
      const size_t headers = file.size();
      file.resize(headers + size_t(BmpRowSize(desc.Width)) * desc.Height);
      PackBmpRows(static_cast<const uint8_t*>(locked.pBits), locked.Pitch, desc.Width, desc.Height,
                  file.data() + headers);
      picture->UnlockRect();
      saved = WriteWhole(path, file.data(), file.size());
    }
  }
  if (copy) copy->Release();
  if (picture) picture->Release();
  device->Release();
  return saved;
}

void DumpMeshRenderInformation(const std::string& objectName, uint32_t meshIndex, uint32_t pass) {
  if (!g_bDumpEnabled) return;
  g_Log.Printf("Out render information %u mesh of %s object\n", meshIndex, objectName.c_str());
  DumpRenderInformation(FormatString("%s_Mesh%02u_Pass%02u", objectName.c_str(), meshIndex, pass));
}

void DumpRenderInformation(const std::string& directory) {
  CRenderDevice* renderDevice = CRenderDevice::Instance();
  IDirect3DDevice8* device = renderDevice->GetDevice();
  if (!device) return;
  std::error_code error;
  std::filesystem::create_directories(directory, error);  // an existing folder is reused
  const std::string folder = directory + "/";

  std::string text;
  for (uint32_t state : DumpedRenderStates()) {
    DWORD value = 0;
    device->GetRenderState(D3DRENDERSTATETYPE(state), &value);
    text += GetRenderStateName(state) + " = " + FormatRenderStateValue(state, value) + "\n";
  }
  WriteText(folder + "RenderStates.txt", text);

  text.clear();
  for (uint32_t stage = 0; stage < 8; ++stage) {
    text += FormatString("Stage: %u\n", stage);
    for (uint32_t type = 1; type <= 28; ++type) {
      if (type == 12) continue;
      DWORD value = 0;
      device->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), &value);
      text += "\t" + GetTextureStageStateName(type) + " = " + FormatTextureStageStateValue(type, value) + "\n";
    }
  }
  WriteText(folder + "TextureStageStates.txt", text);

  text = "World:\n" + MatrixText(*renderDevice->TransformSlot(D3DTS_WORLD));
  text += "View:\n" + MatrixText(*renderDevice->TransformSlot(D3DTS_VIEW));
  text += "Projections:\n" + MatrixText(*renderDevice->TransformSlot(D3DTS_PROJECTION));
  for (int i = 0; i < 8; ++i)
    text += FormatString("Texture%02i:\n", i) +
            MatrixText(*renderDevice->TransformSlot(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i)));
  WriteText(folder + "Matrices.txt", text);

  static const char* const kFaces[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
  for (uint32_t stage = 0; stage < 8; ++stage) {
    IDirect3DBaseTexture8* texture = nullptr;
    if (FAILED(device->GetTexture(stage, &texture)) || !texture) continue;
    const DWORD levels = texture->GetLevelCount();
    if (texture->GetType() == D3DRTYPE_TEXTURE) {
      auto* flat = static_cast<IDirect3DTexture8*>(texture);
      for (DWORD level = 0; level < levels; ++level) {
        IDirect3DSurface8* surface = nullptr;
        if (FAILED(flat->GetSurfaceLevel(level, &surface)) || !surface) continue;
        SaveSurfaceAsBmp(surface, (folder + FormatString("Texture_%u_%u.bmp", stage, unsigned(level))).c_str());
        surface->Release();
      }
    } else if (texture->GetType() == D3DRTYPE_CUBETEXTURE) {
      auto* cube = static_cast<IDirect3DCubeTexture8*>(texture);
      for (DWORD level = 0; level < levels; ++level)
        for (int face = 0; face < 6; ++face) {
          IDirect3DSurface8* surface = nullptr;
          if (FAILED(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &surface)) || !surface) continue;
          SaveSurfaceAsBmp(surface,
                           (folder + FormatString("Texture_%u_%s_%u.bmp", stage, kFaces[face], unsigned(level))).c_str());
          surface->Release();
        }
    }
    texture->Release();
  }

  D3DMATERIAL8 material;
  std::memset(&material, 0, sizeof material);
  device->GetMaterial(&material);
  text = ColourLine("Ambient", material.Ambient) + ColourLine("Diffuse", material.Diffuse) +
         ColourLine("Emissive", material.Emissive) + ColourLine("Specular", material.Specular) +
         FormatString("Power: %f\n", double(material.Power));
  WriteText(folder + "Material.txt", text);

  DWORD vertexShader = 0, pixelShader = 0;
  device->GetVertexShader(&vertexShader);
  device->GetPixelShader(&pixelShader);
  WriteText(folder + "Shaders.txt",
            FormatString("VertexShader: 0x%x\nPixelShader: 0x%x\n", unsigned(vertexShader), unsigned(pixelShader)));
}
