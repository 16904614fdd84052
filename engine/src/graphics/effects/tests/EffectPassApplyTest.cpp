// Applying passes, seen as the device's call log: the fixed order of the
// steps, values read from the variables at each Apply, the stage cascade's
// end, the choice among shader alternatives, and the render device's cache
// skipping values the device already holds.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "CallLogDevice.h"
#include "graphics/effects/EffectFile.h"

using effects_test::CallLogTest;
using Calls = std::vector<std::string>;

namespace {

// Two passes: the first fixed-function with a pixel shader, the second with
// a vertex shader and a pixel shader that only a Mode of 1 selects.
const char kTwoPasses[] = R"xml(<Effect><Name>TwoPass</Name><Technique><Name>First</Name>
<Pass>
  <RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
  <RenderState State="CullMode" Value="None"/>
  <Stage>
    <TextureStageState State="ColorOp" Value="Modulate2x"/>
    <Texture Value="Variable:Diffuse"/>
  </Stage>
  <Stage><TextureStageState State="TexCoordIndex" Value="0"/></Stage>
  <Transform State="Texture0" Value="Variable:DiffuseTransformMatrix"/>
  <PixelShaderConstant Register="0" Type="Float4" Value="Variable:Color"/>
  <PixelShader><Code><![CDATA[ps.1.1
    mov r0, c0
  ]]></Code></PixelShader>
</Pass>
<Pass>
  <Stage>
    <TextureStageState State="ColorOp" Value="SelectArg1"/>
    <Texture Value="Variable:Diffuse"/>
  </Stage>
  <Stage>
    <TextureStageState State="ColorOp" Value="Add"/>
    <Texture Value="Variable:Light"/>
  </Stage>
  <VertexShaderConstant Register="4" Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <PixelShaderConstant Register="1" Type="Float4" Value="(0.75, 0, 0, 1)"/>
  <VertexShader>
    <Declaration><Stream><Register Number="0" Type="Float3" Semantics="Position"/></Stream></Declaration>
    <Code><![CDATA[vs.1.1
      m4x4 oPos, v0, c4
    ]]></Code>
  </VertexShader>
  <PixelShader><Match Value="Variable:Mode" Equal="1"/><Code><![CDATA[ps.1.1
    mov r0, c1
  ]]></Code></PixelShader>
</Pass>
</Technique></Effect>)xml";

class EffectPassApplyTest : public CallLogTest {
 protected:
  // Reads text; the technique's first.
  EffectTechnique& Load(const std::string& text) {
    EffectReadContext context;
    EXPECT_TRUE(EffectFile::ReadEffects(context, text.c_str(), effect));
    EXPECT_EQ(context.messages, Calls{});
    device.calls.clear();
    return effect.GetTechnique(0);
  }
  IDirect3DBaseTexture8* Texture(const char* name) {
    // Only its address is used: the device names it in the log.
    names.push_back(name);
    auto* texture = reinterpret_cast<IDirect3DBaseTexture8*>(&names.back());
    device.textureNames[texture] = name;
    return texture;
  }

  Effect effect;
  std::list<std::string> names;
};

}  // namespace

TEST_F(EffectPassApplyTest, TwoPassesInTheirFixedOrder) {
  EffectTechnique& technique = Load(kTwoPasses);
  ASSERT_EQ(technique.GetPassCount(), 2u);
  technique.SetDword("TextureFactor", 0x80808080);
  technique.SetTexture("Diffuse", Texture("Diffuse"));
  technique.SetTexture("Light", Texture("Light"));
  float matrix[16] = {};
  matrix[0] = 2;
  matrix[12] = 0.5f;
  technique.SetMatrix("DiffuseTransformMatrix", matrix);
  technique.SetMatrix("WorldViewProjectionMatrix", matrix);
  const float color[4] = {0.25f, 0, 0, 1};
  technique.SetVector("Color", color);

  technique.ApplyPass(0);
  EXPECT_EQ(device.calls, (Calls{
                              "SetRenderState 60 0x80808080",
                              "SetRenderState 22 0x1",
                              "SetTextureStageState 0 1 0x5",
                              "SetTextureStageState 1 11 0x0",
                              "SetTexture 0 Diffuse",
                              // stage 2 ends the cascade: its ops are already disabled
                              "SetTexture 2 null",
                              "SetTransform 16 0.5",
                              "SetPixelShaderConstant 0 1 0.25",
                              "SetPixelShader 0x20001",
                          }));
  device.calls.clear();
  technique.ApplyPass(1);
  EXPECT_EQ(device.calls, (Calls{
                              "SetTextureStageState 0 1 0x2",
                              "SetTextureStageState 1 1 0x7",
                              "SetTexture 0 Diffuse",
                              "SetTexture 1 Light",
                              "SetTexture 2 null",
                              // no alternative matches: no shader, no constants
                              "SetPixelShader 0x0",
                              "SetVertexShaderConstant 4 4 2",
                              // each stage reads its own coordinates under a vertex shader
                              "SetTextureStageState 1 11 0x1",
                              "SetVertexShader 0x10001",
                          }));

  // Values are read at each Apply: a changed match variable selects the
  // shader; the cache leaves out states the device holds.
  technique.SetDword("Mode", 1);
  device.calls.clear();
  technique.ApplyPass(1);
  EXPECT_EQ(device.calls, (Calls{
                              "SetTexture 0 Diffuse",
                              "SetTexture 1 Light",
                              "SetTexture 2 null",
                              "SetPixelShaderConstant 1 1 0.75",
                              "SetPixelShader 0x20002",
                              "SetVertexShaderConstant 4 4 2",
                              "SetVertexShader 0x10001",
                          }));

  device.calls.clear();
  technique.ApplyPass(-1);
  technique.ApplyPass(2);
  EXPECT_EQ(device.calls, Calls{});
}

TEST_F(EffectPassApplyTest, StageCascade) {
  // No stage states and no textures: stage 0 is switched off.
  Load("<Effect><Technique><Pass/></Technique></Effect>").ApplyPass(0);
  EXPECT_EQ(device.calls, (Calls{"SetTextureStageState 0 1 0x1", "SetTextureStageState 0 4 0x1",
                                 "SetTexture 0 null", "SetPixelShader 0x0"}));

  // Stages 0 and 2 used: stage 3 ends the cascade, stage 1 is left alone.
  CRenderDevice::Instance()->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_MODULATE);
  CRenderDevice::Instance()->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  effect = Effect();
  Load("<Effect><Technique><Pass><Stage><Texture Value='Variable:D'/></Stage><Stage/>"
       "<Stage><TextureStageState State='AlphaOp' Value='Add'/></Stage></Pass></Technique></Effect>")
      .ApplyPass(0);
  EXPECT_EQ(device.calls, (Calls{"SetTextureStageState 2 4 0x7", "SetTexture 0 null", "SetTextureStageState 3 1 0x1",
                                 "SetTexture 3 null", "SetPixelShader 0x0"}));
  EXPECT_EQ(CRenderDevice::Instance()->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_ADD));

  // The last stage used is 7: there is no stage 8 to switch off.
  std::string stages;
  for (int i = 0; i < 7; ++i) stages += "<Stage/>";
  effect = Effect();
  Load("<Effect><Technique><Pass>" + stages + "<Stage><Texture Value='Variable:D'/></Stage></Pass></Technique></Effect>")
      .ApplyPass(0);
  EXPECT_EQ(device.calls, (Calls{"SetTexture 7 null", "SetPixelShader 0x0"}));
}

TEST_F(EffectPassApplyTest, FirstMatchingAlternativeWins) {
  EffectTechnique& technique = Load(
      "<Effect><Technique><Pass>"
      "<PixelShader><Match Value='Variable:Pow' Equal='1'/><Code><![CDATA[ps.1.1\nmov r0, v0]]></Code></PixelShader>"
      "<PixelShader><Code><![CDATA[ps.1.1\nmov r0, v1]]></Code></PixelShader>"
      "<VertexShader><Match Value='Variable:Pow' Equal='4294967295'/>"
      "<Declaration><Stream><Register Number='0' Type='Float3'/></Stream></Declaration>"
      "<Code><![CDATA[vs.1.1\nmov oPos, v0]]></Code></VertexShader>"
      "</Pass></Technique></Effect>");
  technique.SetDword("Pow", 1);
  technique.ApplyPass(0);
  EXPECT_EQ(device.calls.back(), "SetPixelShader 0x20001");
  technique.SetDword("Pow", 2);
  device.calls.clear();
  technique.ApplyPass(0);
  EXPECT_EQ(device.calls.back(), "SetPixelShader 0x20002");  // no vertex shader matched: the FVF stays
  technique.SetDword("Pow", 0xFFFFFFFF);
  device.calls.clear();
  technique.ApplyPass(0);
  EXPECT_EQ(device.calls.back(), "SetVertexShader 0x10001");  // 32-bit equality
}
