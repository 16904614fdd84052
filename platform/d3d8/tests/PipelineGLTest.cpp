// Pixel probes of the fixed-function pipeline (needs a display): every case
// of probes/pipeline_cases.h, compared with the reference's pixel (numbers
// printed by probes/pipeline.cpp on the reference implementation).
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "DeviceFixture.h"
// clang-format off
#include "probes/pipeline_cases.h"
// clang-format on

namespace {

const std::map<std::string, DWORD>& Expected() {
  static const std::map<std::string, DWORD> expected = {
      {"op D3DTOP_SELECTARG1", 0x60308090},
      {"op D3DTOP_SELECTARG2", 0x80c04020},
      {"op D3DTOP_MODULATE", 0x30242012},
      {"op D3DTOP_MODULATE2X", 0x60484024},
      {"op D3DTOP_MODULATE4X", 0xc1918148},
      {"op D3DTOP_ADD", 0xe0f0c0b0},
      {"op D3DTOP_ADDSIGNED", 0x61714131},
      {"op D3DTOP_ADDSIGNED2X", 0xc1e18161},
      {"op D3DTOP_SUBTRACT", 0x00004070},
      {"op D3DTOP_ADDSMOOTH", 0xb0cca09e},
      {"op D3DTOP_BLENDDIFFUSEALPHA", 0x70786058},
      {"op D3DTOP_BLENDTEXTUREALPHA", 0x748a584a},
      {"op D3DTOP_BLENDFACTORALPHA", 0x6c666866},
      {"op D3DTOP_BLENDTEXTUREALPHAPM", 0xb0a8a8a4},
      {"op D3DTOP_BLENDCURRENTALPHA", 0x70786058},
      {"op D3DTOP_MULTIPLYADD", 0xd0448092},
      {"op D3DTOP_LERP", 0x6cae5858},
      {"color op D3DTOP_MODULATEALPHA_ADDCOLOR", 0x8078989c},
      {"color op D3DTOP_MODULATECOLOR_ADDALPHA", 0x80848072},
      {"color op D3DTOP_MODULATEINVALPHA_ADDCOLOR", 0x80a8a8a4},
      {"color op D3DTOP_MODULATEINVCOLOR_ADDALPHA", 0x80fc806e},
      {"color op D3DTOP_DOTPRODUCT3", 0x00000000},
      {"modifier complement", 0x509c200e},
      {"modifier alpha replicate", 0x60e0e0e0},
      {"argument specular and temp", 0xc00060a0},
      {"two stages modulate add", 0x24ffa052},
      {"stage one disabled by colour", 0x60242012},
      {"specular enable adds specular", 0x80d06050},
      {"bump env map", 0xff00ff00},
      {"bump env map luminance", 0x92c26231},
      {"bump env map passes diffuse alpha", 0x80ff0000},
      {"bump env map alpha from tfactor", 0x80ff0000},
      {"signed L6V5U5 channels", 0xff0e7eff},
      {"signed L6V5U5 positive channels", 0x80ff8900},
      {"no texture colour from tfactor", 0x80a0c0e0},
      {"no texture colour and alpha from tfactor", 0x2078301c},
      {"no texture on stage one adds tfactor", 0x6070a0a0},
      {"no texture colour reads the texture", 0x20c04020},
      {"pretransformed z 1.5 without z test", 0xff20c040},
      {"pretransformed z -0.5 without z test", 0xff20c040},
      {"pretransformed z 1.5 with z test", 0xff406080},
      {"pretransformed z -0.5 with z test", 0xff406080},
      {"blend srcalpha invsrcalpha", 0xbf805050},
      {"blend destcolor srccolor", 0xff603020},
      {"blend one one revsubtract", 0x7f002060},
      {"blend bothinvsrcalpha", 0xc0805050},
      {"alpha test greater passes", 0x80c04020},
      {"alpha test greater rejects equal", 0xff406080},
      {"alpha test lessequal", 0x80c04020},
      {"fog vertex linear", 0xffff4040},
      {"fog vertex exp", 0xff7373ff},
      {"fog table exp2", 0xff86ff86},
      {"fog table linear", 0xffffbfbf},
      {"fog pretransformed from specular alpha", 0xffbfbfbf},
      {"fog vertex linear start equals end nearer", 0xffff0000},
      {"fog vertex linear start equals end farther", 0xffff0000},
      {"fog table linear start equals end", 0xffff0000},
      {"fog table linear start equals end nearer", 0xffffffff},
      {"fog table linear pretransformed", 0xffbfbfbf},
      {"fog table exp pretransformed", 0xff646464},
      {"light directional", 0xffc37249},
      {"light point with attenuation and range", 0xff323232},
      {"light point out of range", 0xff000000},
      {"light spot falloff", 0xff000000},
      {"light specular local viewer", 0x0071391c},
      {"light specular infinite viewer", 0x00cf6734},
      {"light material from vertex colour missing", 0x80736699},
      {"texgen camera position with transform", 0xff0000ff},
      {"texture transform 2d third row", 0xff00ff00},
      {"texture transform 2d fourth row", 0xffff0000},
      {"texture projected count4", 0xff00ff00},
      {"texgen reflection into cube", 0xff00ffff},
      {"texgen normal into cube", 0xff00ffff},
      {"address D3DTADDRESS_WRAP 40 8", 0xffff0000},
      {"address D3DTADDRESS_MIRROR 40 8", 0xff00ff00},
      {"address D3DTADDRESS_CLAMP 40 8", 0xff00ff00},
      {"address D3DTADDRESS_CLAMP 56 56", 0xffffffff},
      {"address D3DTADDRESS_BORDER 40 8", 0xff808080},
      {"address D3DTADDRESS_MIRRORONCE 40 8", 0xff00ff00},
      {"filter linear midway", 0xff808000},
  };
  return expected;
}

class D3D8PipelineGLTest : public d3d8test::GLDeviceFixture {
 protected:
  void SetUp() override {
    GLDeviceFixture::SetUp();
    ASSERT_NE(CreateDevice(D3DFMT_A8R8G8B8), nullptr);
  }
};

DWORD g_renderStates[180];
DWORD g_stageStates[8][29];

void Restore(IDirect3DDevice8* device) {
  for (DWORD s = 7; s < 180; ++s) device->SetRenderState(D3DRENDERSTATETYPE(s), g_renderStates[s]);
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD t = 1; t < 29; ++t) device->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(t), g_stageStates[stage][t]);
  const D3DMATRIX identity = pipeline::Identity();
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);
  for (DWORD i = 0; i < 8; ++i) {
    device->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i), &identity);
    device->LightEnable(i, FALSE);
  }
  D3DMATERIAL8 material = {};
  device->SetMaterial(&material);
}

TEST_F(D3D8PipelineGLTest, EveryCaseMatchesTheReference) {
  for (DWORD s = 0; s < 180; ++s) device_->GetRenderState(D3DRENDERSTATETYPE(s), &g_renderStates[s]);
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD t = 1; t < 29; ++t) device_->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(t), &g_stageStates[stage][t]);
  pipeline::Resources resources;
  pipeline::CreateResources(device_, resources);
  int count = 0;
  const pipeline::Case* cases = pipeline::Cases(&count);
  ASSERT_EQ(size_t(count), Expected().size());
  for (int i = 0; i < count; ++i) {
    const DWORD actual = pipeline::RunCase(device_, resources, cases[i], Restore);
    // Rounding of 8-bit channels through float stages, interpolation and
    // filtering differs by a step or two between rasterisers.
    EXPECT_TRUE(d3d8test::ColorNear(actual, Expected().at(cases[i].name), 3, true)) << cases[i].name;
  }
  pipeline::ReleaseResources(resources);
}

}  // namespace
