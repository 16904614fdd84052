/*
 * Writes and resets the state record of a device. Constant writes for both shader kinds pass
 * through one template that stamps each changed register with a version number, so a reader that
 * remembers the last version it saw can pick out the newer registers. Render states are stored as
 * DWORDs, and floats among them are kept as their bits. The reset puts states, transforms, lights
 * and bindings back to their defaults but does not touch the shader constants or their versions.
 */
#include "Implementation/DeviceState.h"

#include <cstring>

namespace d3d8 {

// Reinterprets the bits without converting the number: 0x3F800000 gives 1.0f. Copying with memcpy
// avoids the aliasing rules that a pointer cast would break.
float AsFloat(DWORD bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

DWORD FloatBits(float value) {
  DWORD bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

namespace {
// Registers written with the values they hold do not count as changed, so
// that constants an application sets again every draw are uploaded once.
template <size_t N>
void WriteConstants(std::array<std::array<float, 4>, N>& registers, std::array<uint64_t, N>& changed,
                    uint64_t& version, UINT first, const float* values, UINT count) {
  bool any = false;
  for (UINT i = 0; i < count; ++i) {
    std::array<float, 4>& r = registers[first + i];
    // The comparison is on bits, not on float values: 0.0 and -0.0 count as different, and a NaN
    // with the same bits counts as equal.
    if (memcmp(r.data(), values + 4 * i, sizeof(r)) == 0) continue;
    memcpy(r.data(), values + 4 * i, sizeof(r));
    // The version rises at most once a call, at the first register that differs. With version 7
    // and a write to c4 to c6 where c4 is unchanged, c5 and c6 are stamped 8 and c4 keeps its old
    // stamp.
    if (!any) ++version;
    any = true;
    changed[first + i] = version;
  }
}
}  // namespace

// Does no range check: first + count must stay within the register file, which the device's calls
// test before they come here.
void WriteVertexConstants(DeviceState& s, UINT first, const float* values, UINT count) {
  WriteConstants(s.vertexConstants, s.vertexConstantChanged, s.vertexConstantsVersion, first, values, count);
}

void WritePixelConstants(DeviceState& s, UINT first, const float* values, UINT count) {
  WriteConstants(s.pixelConstants, s.pixelConstantChanged, s.pixelConstantsVersion, first, values, count);
}

// Maps the sparse Direct3D numbers to dense slots: 256 to 259 are the first four world matrices,
// so 258 gives kWorld0 + 2. World matrices from 260 on give -1, as does a type not listed here.
int TransformSlotOf(D3DTRANSFORMSTATETYPE type) {
  const DWORD t = DWORD(type);
  if (t >= 256 && t <= 259) return kWorld0 + int(t - 256);
  if (t == D3DTS_VIEW) return kView;
  if (t == D3DTS_PROJECTION) return kProjection;
  if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) return kTexture0 + int(t - D3DTS_TEXTURE0);
  return -1;
}

D3DLIGHT8 DefaultLight() {
  D3DLIGHT8 light = {};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
  light.Direction = {0.0f, 0.0f, 1.0f};
  return light;
}

void ResetToDeviceDefaults(DeviceState& s, UINT width, UINT height) {
  // Clearing comes first, since the table below names just the states that do not start at 0.
  s.renderStates.fill(0);
  // The values a new device reports (measured on the reference); every state
  // not listed starts at 0.
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } defaults[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},
      {D3DRS_FILLMODE, D3DFILL_SOLID},
      {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ZWRITEENABLE, TRUE},
      {D3DRS_LASTPIXEL, TRUE},
      {D3DRS_SRCBLEND, D3DBLEND_ONE},
      {D3DRS_DESTBLEND, D3DBLEND_ZERO},
      {D3DRS_CULLMODE, D3DCULL_CCW},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
      {D3DRS_FOGEND, FloatBits(1.0f)},
      {D3DRS_FOGDENSITY, FloatBits(1.0f)},
      {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
      {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
      {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
      {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
      {D3DRS_STENCILMASK, 0xFFFFFFFF},
      {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
      {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
      {D3DRS_CLIPPING, TRUE},
      {D3DRS_LIGHTING, TRUE},
      {D3DRS_COLORVERTEX, TRUE},
      {D3DRS_LOCALVIEWER, TRUE},
      {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
      {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
      {D3DRS_POINTSIZE, FloatBits(1.0f)},
      {D3DRS_POINTSCALE_A, FloatBits(1.0f)},
      {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
      {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
      {D3DRS_PATCHSEGMENTS, FloatBits(1.0f)},
      {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
      {D3DRS_POINTSIZE_MAX, FloatBits(64.0f)},
      {D3DRS_COLORWRITEENABLE, 0xF},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD},
      {D3DRS_POSITIONORDER, D3DORDER_CUBIC},
      {D3DRS_NORMALORDER, D3DORDER_LINEAR},
  };
  for (const auto& d : defaults) s.renderStates[d.state] = d.value;

  for (int stage = 0; stage < kStageCount; ++stage) {
    auto& t = s.stageStates[stage];
    t.fill(0);
    // Stage 0 alone starts enabled; the disabled colour operation of stage 1 ends the cascade
    // there.
    t[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = DWORD(stage);
    t[D3DTSS_ADDRESSU] = t[D3DTSS_ADDRESSV] = t[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
    t[D3DTSS_MAGFILTER] = t[D3DTSS_MINFILTER] = D3DTEXF_POINT;
    t[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
    t[D3DTSS_MAXANISOTROPY] = 1;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }

  D3DMATRIX identity = {};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  s.transforms.fill(identity);
  // Direct3D has 256 world matrices; four of them have slots in `transforms`, which leaves 252
  // here.
  s.upperWorlds.assign(256 - 4, identity);
  s.material = D3DMATERIAL8{};
  s.lights.clear();
  s.viewport = D3DVIEWPORT8{0, 0, width, height, 0.0f, 1.0f};
  for (auto& plane : s.clipPlanes) plane = {0, 0, 0, 0};
  s.textures.fill(nullptr);
  s.streams.fill(Stream{});
  s.indices = nullptr;
  s.baseVertexIndex = 0;
  // 0 names no created shader of either kind: vertex shader handles are odd and pixel shader
  // handles start at 1.
  s.vertexShader = 0;
  s.pixelShader = 0;
}

}  // namespace d3d8
