// Applying one pass: every value is read from its variable now, so a variable
// changed between two draws takes effect at the next Apply, and a shader
// alternative is chosen anew each time.
#include <algorithm>

#include "d3dapp/RenderDevice.h"
#include "graphics/effects/Effect.h"

namespace {

// The first alternative whose match variable is absent or holds its value.
const EffectPass::ShaderAlternative* Choose(const std::vector<EffectPass::ShaderAlternative>& alternatives) {
  for (const auto& alternative : alternatives)
    if (!alternative.match || alternative.match->dwordValue == alternative.equal) return &alternative;
  return nullptr;
}

template <class SetConstant>
void SetConstants(const std::vector<EffectPass::ShaderConstant>& constants, SetConstant set) {
  for (const auto& constant : constants) {
    if (constant.type == EffectPass::kConstantFloat4)
      set(constant.reg, constant.variable->vectorValue, 1);
    else if (constant.type == EffectPass::kConstantMatrix)
      set(constant.reg, &constant.variable->matrixValue, 4);  // one row per register
  }
}

}  // namespace

void EffectPass::Apply() const {
  CRenderDevice* rd = CRenderDevice::Instance();
  IDirect3DDevice8* device = rd->GetDevice();

  for (const RenderState& e : renderStates)
    rd->SetRenderState(D3DRENDERSTATETYPE(e.state), e.variable->dwordValue);

  int64_t highestStage = -1;
  for (const StageState& e : textureStageStates) {
    rd->SetTextureStageState(e.stage, D3DTEXTURESTAGESTATETYPE(e.type), e.variable->dwordValue);
    highestStage = std::max<int64_t>(highestStage, e.stage);
  }
  for (const Texture& e : textures) {
    // Not cached: a null texture unbinds the stage.
    if (device) device->SetTexture(e.stage, e.variable->texture);
    highestStage = std::max<int64_t>(highestStage, e.stage);
  }

  // The stage after the last one used ends the cascade; after stage 7 there
  // is none to disable.
  const int64_t next = highestStage + 1;
  if (next < int64_t(CRenderDevice::kStageCount)) {
    rd->SetTextureStageState(DWORD(next), D3DTSS_COLOROP, D3DTOP_DISABLE);
    rd->SetTextureStageState(DWORD(next), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    if (device) device->SetTexture(DWORD(next), nullptr);
  }

  for (const Transform& e : transforms) rd->SetTransform(D3DTRANSFORMSTATETYPE(e.type), &e.variable->matrixValue);

  if (!device) return;
  if (const ShaderAlternative* pixel = Choose(pixelShaders)) {
    SetConstants(pixelShaderConstants, [device](uint32_t reg, const void* data, DWORD count) {
      device->SetPixelShaderConstant(reg, data, count);
    });
    device->SetPixelShader(pixel->shader);
  } else {
    device->SetPixelShader(0);
  }

  // Without a vertex shader alternative the shader or FVF set before stays.
  if (const ShaderAlternative* vertex = Choose(vertexShaders)) {
    SetConstants(vertexShaderConstants, [device](uint32_t reg, const void* data, DWORD count) {
      device->SetVertexShaderConstant(reg, data, count);
    });
    // A vertex shader writes the texture coordinates itself: each stage
    // reads its own set, untransformed.
    for (DWORD stage = 0; stage < CRenderDevice::kStageCount; ++stage) {
      rd->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
      rd->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetVertexShader(vertex->shader);
  }
}
