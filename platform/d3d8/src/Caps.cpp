#include "Implementation/Caps.h"

#include <cstdlib>

#include "Implementation/Formats.h"
#include "d3d8_shader_code.h"
#include "platform_log.h"
#include "platform_utf8.h"

namespace d3d8 {
namespace {

// Everything the layer implements: eight texture stages with every operation
// but PREMODULATE, eight lights, cube maps, bump mapping, projected textures,
// full-screen gamma. Shader versions stay 0 until shaders are translated.
D3DCAPS8 FullCaps() {
  D3DCAPS8 c = {};
  c.DeviceType = D3DDEVTYPE_HAL;
  c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANRENDERWINDOWED | D3DCAPS2_DYNAMICTEXTURES;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c.CursorCaps = D3DCURSORCAPS_COLOR | D3DCURSORCAPS_LOWRES;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
              D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX |
              D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
              D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                        D3DPMISCCAPS_BLENDOP;
  c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                 D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ZBIAS | D3DPRASTERCAPS_FOGRANGE |
                 D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG |
                 D3DPRASTERCAPS_COLORPERSPECTIVE;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;  // all eight comparisons
  c.SrcBlendCaps = 0x1FFF;             // ZERO to BOTHINVSRCALPHA
  c.DestBlendCaps = 0x07FF;            // ZERO to SRCALPHASAT
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                  D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  c.TextureFilterCaps = c.CubeTextureFilterCaps =
      D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
      D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
      D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                         D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  c.MaxTextureWidth = c.MaxTextureHeight = 4096;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 4096;
  c.MaxAnisotropy = 16;
  c.MaxVertexW = 1e10f;
  // Clipping happens in clip space, so pre-transformed vertices may lie far
  // outside the viewport.
  c.GuardBandLeft = c.GuardBandTop = -32768.0f;
  c.GuardBandRight = c.GuardBandBottom = 32768.0f;
  c.StencilCaps = 0xFF;  // all eight operations
  c.FVFCaps = 8;         // eight texture-coordinate sets
  c.TextureOpCaps = 0x03FFFFFF & ~D3DTEXOPCAPS_PREMODULATE;
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER;
  c.MaxActiveLights = 8;
  c.MaxUserClipPlanes = 6;
  c.MaxVertexBlendMatrices = 0;
  c.MaxPointSize = 1.0f;  // no point-size control
  c.MaxPrimitiveCount = 0x555555;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = 16;
  c.MaxStreamStride = 1024;
  // The shader versions the translator runs; ps.1.4's registers hold [-8, 8].
  c.VertexShaderVersion = D3DVS_VERSION(1, 1);
  c.MaxVertexShaderConst = shader::kVertexShaderConstants;
  c.PixelShaderVersion = D3DPS_VERSION(1, 4);
  c.MaxPixelShaderValue = 8.0f;
  return c;
}

// A first programmable card: four textures, vertex shaders 1.1 and pixel
// shaders 1.1 (no ps.1.4, whose effects then fall back).
D3DCAPS8 Dx8Caps() {
  D3DCAPS8 c = FullCaps();
  c.MaxTextureBlendStages = 4;
  c.MaxSimultaneousTextures = 4;
  c.PixelShaderVersion = D3DPS_VERSION(1, 1);
  c.MaxPixelShaderValue = 1.0f;
  return c;
}

// A two-texture card with hardware T&L, cube maps and DOT3 but no
// environment-mapped bump mapping.
D3DCAPS8 Dx7Caps() {
  D3DCAPS8 c = FullCaps();
  c.VertexShaderVersion = 0;
  c.MaxVertexShaderConst = 0;
  c.PixelShaderVersion = 0;
  c.MaxPixelShaderValue = 0.0f;
  c.TextureOpCaps &= ~(D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE | D3DTEXOPCAPS_MULTIPLYADD |
                       D3DTEXOPCAPS_LERP);
  c.PrimitiveMiscCaps &= ~D3DPMISCCAPS_TSSARGTEMP;
  c.MaxTextureBlendStages = 2;
  c.MaxSimultaneousTextures = 2;
  c.MaxTextureWidth = c.MaxTextureHeight = 2048;
  c.MaxAnisotropy = 2;
  return c;
}

// A two-texture card without T&L, cube maps, DOT3 or gamma: textures must be
// powers of two.
D3DCAPS8 Dx6Caps() {
  D3DCAPS8 c = Dx7Caps();
  c.Caps2 &= ~D3DCAPS2_FULLSCREENGAMMA;
  c.DevCaps &= ~(D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE);
  c.TextureCaps &= ~(D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_PROJECTED);
  c.TextureCaps |= D3DPTEXTURECAPS_POW2;
  c.CubeTextureFilterCaps = 0;
  c.TextureOpCaps &= ~D3DTEXOPCAPS_DOTPRODUCT3;
  c.TextureFilterCaps &= ~(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC);
  c.RasterCaps &= ~D3DPRASTERCAPS_ANISOTROPY;
  c.MaxAnisotropy = 1;
  c.MaxTextureWidth = c.MaxTextureHeight = 1024;
  c.MaxUserClipPlanes = 0;
  return c;
}

// Never destroyed: a device may be asked for its capabilities while the
// process ends on another thread (exit() runs static destructors).
const std::vector<CapabilityProfile>& Profiles() {
  static const auto* const profiles = new std::vector<CapabilityProfile>{
      // The weaker profiles report a card of their generation, so that code
      // that decides by maker or chip sees one.
      {"default", "what the layer implements", FullCaps(), true, true, 256, 0, 0},
      {"dx8", "four textures, vertex shaders 1.1, pixel shaders 1.1", Dx8Caps(), true, true, 64, 0x10DE, 0x0200},
      {"dx7", "two textures, T&L, cube maps, DOT3, no bump mapping", Dx7Caps(), true, false, 64, 0x10DE, 0x0110},
      {"dx6", "two textures, no T&L, no cube maps, powers of two only", Dx6Caps(), false, false, 16, 0x121A, 0x0005},
  };
  return *profiles;
}
}  // namespace

const std::vector<CapabilityProfile>& CapabilityProfiles() { return Profiles(); }

const CapabilityProfile* FindCapabilityProfile(const std::string& name) {
  for (const CapabilityProfile& profile : Profiles())
    if (name == profile.name) return &profile;
  return nullptr;
}

const CapabilityProfile& SelectedCapabilityProfile() {
  const char* name = getenv("QUILLOMER_D3D_CAPS");
  if (!name || !*name) return Profiles().front();
  if (const CapabilityProfile* profile = FindCapabilityProfile(name)) return *profile;
  platform::LogOnce("QUILLOMER_D3D_CAPS", "Direct3D: unknown capability profile \"%s\"; using \"default\"\n",
                    platform::EscapedText(name).c_str());
  return Profiles().front();
}

bool ProfileSupportsFormat(const CapabilityProfile& profile, D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) {
  const FormatInfo* info = LookupFormat(format);
  if (!info) return false;
  if (info->compressed && !profile.compressedTextures) return false;
  if (info->bump && !profile.bumpFormats) return false;
  switch (type) {
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_CUBETEXTURE:
      if (type == D3DRTYPE_CUBETEXTURE && !(profile.caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return false;
      if (usage & D3DUSAGE_DEPTHSTENCIL) return false;
      if (usage & D3DUSAGE_RENDERTARGET) return info->renderTarget;
      return info->texture;
    case D3DRTYPE_SURFACE:
      if (usage & D3DUSAGE_DEPTHSTENCIL) return info->depthStencil;
      if (usage & D3DUSAGE_RENDERTARGET) return info->renderTarget;
      return info->texture || info->renderTarget;
    case D3DRTYPE_VERTEXBUFFER: return format == D3DFMT_VERTEXDATA;
    case D3DRTYPE_INDEXBUFFER: return format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32;
    default: return false;
  }
}

}  // namespace d3d8
