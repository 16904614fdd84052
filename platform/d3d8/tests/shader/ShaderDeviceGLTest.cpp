// Shaders through the device on Mesa: the probe cases against the reference's
// colours, creation and its failures, handles and constant registers, the
// caps of each profile, ValidateDevice with bound shaders, and one program
// cache for shaders and the fixed-function pipeline.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "d3dx8.h"

#include "probes/probe_assemble.h"
#include "probes/shader_cases.h"
#include "shader/ShaderProbeReference.h"

namespace {

using d3d8::shader::testing::kShaderProbeReference;

// The token stream of shader text (assembled without validation when asked, to hand the device faulty code).
std::vector<DWORD> Tokens(const char* text, DWORD flags = 0) {
  ID3DXBuffer* code = nullptr;
  if (FAILED(D3DXAssembleShader(text, UINT(strlen(text)), flags, nullptr, &code, nullptr))) return {};
  const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
  std::vector<DWORD> tokens(t, t + code->GetBufferSize() / 4);
  code->Release();
  return tokens;
}

const DWORD kPositionDeclaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4), D3DVSD_END()};

class ShaderDeviceGLTest : public d3d8test::GLDeviceFixture {
 protected:
  // A device of another capability profile (the profile is read when the Direct3D object is made).
  void UseProfile(const char* name) {
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    EXPECT_EQ(d3d_->Release(), 0u);
    setenv("QUILLOMER_D3D_CAPS", name, 1);
    d3d_ = Direct3DCreate8(D3D_SDK_VERSION);
    unsetenv("QUILLOMER_D3D_CAPS");
    ASSERT_NE(d3d_, nullptr);
    ASSERT_NE(CreateDevice(D3DFMT_A8R8G8B8), nullptr);
  }

  d3d8::DeviceStatistics Statistics() {
    d3d8::DeviceStatistics s;
    EXPECT_TRUE(d3d8::GetDeviceStatistics(device_, &s));
    return s;
  }
};

TEST_F(ShaderDeviceGLTest, ProbeCasesMatchTheReference) {
  IDirect3DSurface8* target = nullptr;
  ASSERT_EQ(device_->CreateRenderTarget(kShaderProbeSize, kShaderProbeSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, TRUE,
                                        &target),
            D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(target, nullptr), D3D_OK);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  ASSERT_EQ(std::size(kShaderProbeCases), std::size(kShaderProbeReference));
  for (size_t i = 0; i < std::size(kShaderProbeCases); ++i) {
    const ShaderProbeCase& c = kShaderProbeCases[i];
    const DWORD actual = DrawShaderProbeCase(device_, target, c);
    // The reference keeps 8 bits between some steps; one or two steps apart.
    EXPECT_TRUE(d3d8test::ColorNear(actual, kShaderProbeReference[i].argb, 3, true)) << c.name;
  }
  IDirect3DSurface8* back = nullptr;
  device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  device_->SetRenderTarget(back, nullptr);
  back->Release();
  EXPECT_EQ(target->Release(), 0u);
}

// Each profile reports exactly the shader versions it runs, and creation
// refuses what lies past them, so effects fall back to their next technique.
TEST_F(ShaderDeviceGLTest, CapsReportTheVersionsThatCreate) {
  const std::vector<DWORD> vs11 = Tokens("vs.1.1\nmov oPos, v0\n");
  const std::vector<DWORD> ps11 = Tokens("ps.1.1\nmov r0, v0\n");
  const std::vector<DWORD> ps14 = Tokens("ps.1.4\nmov r0, v0\n");
  const struct {
    const char* profile;
    DWORD vertexVersion, pixelVersion;
    DWORD maxVertexConstants;
    float maxPixelValue;
  } profiles[] = {
      {"default", D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 4), 96, 8.0f},
      {"dx8", D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 1), 96, 1.0f},
      {"dx7", 0, 0, 0, 0.0f},
  };
  for (const auto& p : profiles) {
    SCOPED_TRACE(p.profile);
    UseProfile(p.profile);
    D3DCAPS8 caps;
    ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
    EXPECT_EQ(caps.VertexShaderVersion, p.vertexVersion);
    EXPECT_EQ(caps.PixelShaderVersion, p.pixelVersion);
    EXPECT_EQ(caps.MaxVertexShaderConst, p.maxVertexConstants);
    EXPECT_EQ(caps.MaxPixelShaderValue, p.maxPixelValue);
    DWORD handle = 0;
    const HRESULT vs = device_->CreateVertexShader(kPositionDeclaration, vs11.data(), &handle, 0);
    EXPECT_EQ(vs, p.vertexVersion ? D3D_OK : D3DERR_INVALIDCALL);
    if (SUCCEEDED(vs)) {
      EXPECT_EQ(device_->DeleteVertexShader(handle), D3D_OK);
    }
    const HRESULT pixel11 = device_->CreatePixelShader(ps11.data(), &handle);
    EXPECT_EQ(pixel11, p.pixelVersion >= D3DPS_VERSION(1, 1) ? D3D_OK : D3DERR_INVALIDCALL);
    if (SUCCEEDED(pixel11)) {
      EXPECT_EQ(device_->DeletePixelShader(handle), D3D_OK);
    }
    const HRESULT pixel14 = device_->CreatePixelShader(ps14.data(), &handle);
    EXPECT_EQ(pixel14, p.pixelVersion >= D3DPS_VERSION(1, 4) ? D3D_OK : D3DERR_INVALIDCALL);
    if (SUCCEEDED(pixel14)) {
      EXPECT_EQ(device_->DeletePixelShader(handle), D3D_OK);
    }
  }
}

TEST_F(ShaderDeviceGLTest, HandlesFunctionsAndConstantRegisters) {
  // The declaration's constants and the function's def load when the shader is set.
  const float c4[4] = {1, 2, 3, 4};
  DWORD declaration[16] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4), D3DVSD_CONST(4, 1)};
  memcpy(&declaration[3], c4, sizeof(c4));
  declaration[7] = D3DVSD_END();
  const std::vector<DWORD> vs = Tokens("vs.1.1\ndef c6, 0.5, 0.25, 0, 1\nmov oPos, v0\n");
  DWORD handle = 0;
  ASSERT_EQ(device_->CreateVertexShader(declaration, vs.data(), &handle, 0), D3D_OK);
  EXPECT_EQ(handle & 1, 1u);  // shader handles are odd, FVF codes even
  const float mine[4] = {9, 9, 9, 9};
  EXPECT_EQ(device_->SetVertexShaderConstant(4, mine, 1), D3D_OK);
  float out[3][4] = {};
  EXPECT_EQ(device_->GetVertexShaderConstant(4, out, 1), D3D_OK);
  EXPECT_EQ(out[0][0], 9.0f);
  ASSERT_EQ(device_->SetVertexShader(handle), D3D_OK);
  EXPECT_EQ(device_->GetVertexShaderConstant(4, out, 3), D3D_OK);
  EXPECT_EQ(memcmp(out[0], c4, sizeof(c4)), 0);
  EXPECT_EQ(out[2][0], 0.5f);
  EXPECT_EQ(out[2][3], 1.0f);
  DWORD current = 0;
  EXPECT_EQ(device_->GetVertexShader(&current), D3D_OK);
  EXPECT_EQ(current, handle);

  // Functions and declarations come back as they went in.
  DWORD size = 0;
  EXPECT_EQ(device_->GetVertexShaderFunction(handle, nullptr, &size), D3D_OK);
  ASSERT_EQ(size, vs.size() * 4);
  std::vector<DWORD> function(vs.size());
  EXPECT_EQ(device_->GetVertexShaderFunction(handle, function.data(), &size), D3D_OK);
  EXPECT_EQ(function, vs);
  size = 4;
  EXPECT_EQ(device_->GetVertexShaderFunction(handle, function.data(), &size), D3DERR_MOREDATA);
  EXPECT_EQ(device_->GetVertexShaderDeclaration(handle, nullptr, &size), D3D_OK);
  EXPECT_EQ(size, 8u * 4);

  // Register ranges: c0 to c95, c0 to c7.
  EXPECT_EQ(device_->SetVertexShaderConstant(95, mine, 1), D3D_OK);
  EXPECT_EQ(device_->SetVertexShaderConstant(95, mine, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShaderConstant(7, mine, 1), D3D_OK);
  EXPECT_EQ(device_->SetPixelShaderConstant(8, mine, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->GetPixelShaderConstant(7, out, 1), D3D_OK);
  EXPECT_EQ(out[0][1], 9.0f);

  // Pixel shader handles; deleting the bound one returns to the fixed-function pipeline.
  const std::vector<DWORD> ps = Tokens("ps.1.1\ntex t0\nmov r0, t0\n");
  DWORD pixel = 0;
  ASSERT_EQ(device_->CreatePixelShader(ps.data(), &pixel), D3D_OK);
  EXPECT_NE(pixel, 0u);
  EXPECT_EQ(device_->SetPixelShader(pixel), D3D_OK);
  EXPECT_EQ(device_->GetPixelShaderFunction(pixel, nullptr, &size), D3D_OK);
  EXPECT_EQ(size, ps.size() * 4);
  EXPECT_EQ(device_->DeletePixelShader(pixel), D3D_OK);
  EXPECT_EQ(device_->GetPixelShader(&current), D3D_OK);
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(device_->SetPixelShader(pixel), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DeletePixelShader(pixel), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DeleteVertexShader(handle), D3D_OK);
  EXPECT_EQ(device_->GetVertexShader(&current), D3D_OK);
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(device_->SetVertexShader(handle), D3DERR_INVALIDCALL);

  // A declaration alone runs the fixed-function pipeline on the declared registers.
  const DWORD fixed[] = {D3DVSD_STREAM(0), D3DVSD_REG(D3DVSDE_POSITION, D3DVSDT_FLOAT3),
                         D3DVSD_REG(D3DVSDE_DIFFUSE, D3DVSDT_D3DCOLOR), D3DVSD_END()};
  ASSERT_EQ(device_->CreateVertexShader(fixed, nullptr, &handle, 0), D3D_OK);
  EXPECT_EQ(device_->GetVertexShaderFunction(handle, nullptr, &size), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->DeleteVertexShader(handle), D3D_OK);
}

// What the device refuses at creation, and that it stays usable after.
TEST_F(ShaderDeviceGLTest, CreationRefusesCodeItCannotRun) {
  const struct {
    const char* name;
    const char* text;
    bool vertex;
  } cases[] = {
      {"temporary read before written", "vs.1.1\nmov oPos, r0\n", true},
      {"oPos not written", "vs.1.1\nmov oD0, v0\n", true},
      {"texture register read before set", "ps.1.1\nmov r0, t0\n", false},
      {"pixel code for a vertex shader", "ps.1.1\nmov r0, v0\n", true},
      {"vertex code for a pixel shader", "vs.1.1\nmov oPos, v0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DWORD> tokens = Tokens(c.text, D3DXASM_SKIPVALIDATION);
    ASSERT_FALSE(tokens.empty());
    DWORD handle = 0xdead;
    const HRESULT hr = c.vertex ? device_->CreateVertexShader(kPositionDeclaration, tokens.data(), &handle, 0)
                                : device_->CreatePixelShader(tokens.data(), &handle);
    EXPECT_EQ(hr, D3DERR_INVALIDCALL);
    EXPECT_EQ(handle, 0xdeadu);  // a failed creation leaves the handle as it was (reference: calls.cpp)
  }
  // Garbage is refused too; declarations with registers past v15 when a function reads them.
  const DWORD garbage[] = {D3DVS_VERSION(1, 1), 0x12345678, 0x9abcdef0, D3DVS_END()};
  DWORD handle = 0;
  EXPECT_EQ(device_->CreateVertexShader(kPositionDeclaration, garbage, &handle, 0), D3DERR_INVALIDCALL);
  const DWORD high[] = {D3DVSD_STREAM(0), D3DVSD_REG(16, D3DVSDT_FLOAT4), D3DVSD_END()};
  const std::vector<DWORD> vs = Tokens("vs.1.1\nmov oPos, v0\n");
  EXPECT_EQ(device_->CreateVertexShader(high, vs.data(), &handle, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateVertexShader(kPositionDeclaration, vs.data(), &handle, 0), D3D_OK);
  EXPECT_EQ(device_->DeleteVertexShader(handle), D3D_OK);
}

// ValidateDevice with a pixel shader checks what the shader samples against
// the bound textures, not the texture-stage operations it replaces.
TEST_F(ShaderDeviceGLTest, ValidateDeviceChecksBoundShadersWithTheStates) {
  IDirect3DTexture8* flat = nullptr;
  IDirect3DCubeTexture8* cube = nullptr;
  ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &flat), D3D_OK);
  ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  const std::vector<DWORD> ps =
      Tokens("ps.1.1\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3vspec t3, t0_bx2\nmov r0, t3\n");
  DWORD handle = 0;
  ASSERT_EQ(device_->CreatePixelShader(ps.data(), &handle), D3D_OK);
  device_->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX4);
  device_->SetTexture(0, flat);
  // Without the shader, a bump-mapping stage with nothing after it is refused...
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
  DWORD passes = 0;
  EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
  // ...with it the stage states do not count; the texture stage 3 reflects into must be a cube map.
  device_->SetPixelShader(handle);
  device_->SetTexture(3, flat);
  EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_WRONGTEXTUREFORMAT);
  EXPECT_EQ(passes, 0u);
  device_->SetTexture(3, cube);
  EXPECT_EQ(device_->ValidateDevice(&passes), D3D_OK);
  EXPECT_EQ(passes, 1u);
  device_->SetTextureStageState(3, D3DTSS_MAGFILTER, D3DTEXF_GAUSSIANCUBIC);
  EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDTEXTUREFILTER);
  device_->SetTextureStageState(3, D3DTSS_MAGFILTER, D3DTEXF_LINEAR);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, 99);
  EXPECT_EQ(device_->ValidateDevice(&passes), D3DERR_CONFLICTINGRENDERSTATE);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device_->SetPixelShader(0);
  device_->SetTexture(0, nullptr);
  device_->SetTexture(3, nullptr);
  EXPECT_EQ(device_->DeletePixelShader(handle), D3D_OK);
  EXPECT_EQ(flat->Release(), 0u);
  EXPECT_EQ(cube->Release(), 0u);
}

// Shaders and the fixed-function pipeline share one program cache; a state
// that ValidateDevice accepted has its program built before the first draw,
// and deleting a shader drops its programs.
TEST_F(ShaderDeviceGLTest, OneProgramCacheBuiltAheadOfDraws) {
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  const d3d8test::TLVertex quad[] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF204060},
                                     {kWidth - 0.5f, -0.5f, 0.5f, 1, 0xFF204060},
                                     {-0.5f, kHeight - 0.5f, 0.5f, 1, 0xFF204060},
                                     {kWidth - 0.5f, kHeight - 0.5f, 0.5f, 1, 0xFF204060}};
  auto Draw = [&]() {
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
    device_->EndScene();
  };
  const std::vector<DWORD> ps = Tokens("ps.1.1\nmul_x2 r0, v0, c0\n");
  DWORD handle = 0;
  ASSERT_EQ(device_->CreatePixelShader(ps.data(), &handle), D3D_OK);
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  device_->SetPixelShaderConstant(0, half, 1);
  device_->SetVertexShader(fvf);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);

  // The fixed-function pipeline's program, then the shader's: each built by ValidateDevice, reused by the draw.
  const d3d8::DeviceStatistics start = Statistics();
  EXPECT_EQ(device_->ValidateDevice(nullptr), D3D_OK);
  Draw();
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF204060, 1));
  device_->SetPixelShader(handle);
  EXPECT_EQ(device_->ValidateDevice(nullptr), D3D_OK);
  const d3d8::DeviceStatistics validated = Statistics();
  EXPECT_EQ(validated.programBuilds, start.programBuilds + 2);
  Draw();
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF204060, 1));  // x2 of half the colour
  const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  device_->SetPixelShaderConstant(0, quarter, 1);
  Draw();
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF102030, 1));
  device_->SetPixelShader(0);
  Draw();
  const d3d8::DeviceStatistics drawn = Statistics();
  EXPECT_EQ(drawn.programBuilds, validated.programBuilds);
  EXPECT_GE(drawn.programCacheHits, validated.programCacheHits + 3);

  // A deleted shader's programs go; a new shader builds its own.
  EXPECT_EQ(device_->DeletePixelShader(handle), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(ps.data(), &handle), D3D_OK);
  device_->SetPixelShader(handle);
  Draw();
  EXPECT_EQ(Statistics().programBuilds, drawn.programBuilds + 1);
  device_->SetPixelShader(0);
  EXPECT_EQ(device_->DeletePixelShader(handle), D3D_OK);
}

// Materials each create their own shader from the same code: their draws
// share one GL program, which stays while any of those shaders does.
TEST_F(ShaderDeviceGLTest, ShadersOfTheSameCodeShareOneProgram) {
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  const d3d8test::TLVertex quad[] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF204060},
                                     {kWidth - 0.5f, -0.5f, 0.5f, 1, 0xFF204060},
                                     {-0.5f, kHeight - 0.5f, 0.5f, 1, 0xFF204060},
                                     {kWidth - 0.5f, kHeight - 0.5f, 0.5f, 1, 0xFF204060}};
  auto DrawWith = [&](DWORD handle) {
    device_->SetPixelShader(handle);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
    device_->EndScene();
    return Pixel(32, 32);
  };
  const std::vector<DWORD> ps = Tokens("ps.1.1\nmul_x2 r0, v0, c0\n");
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  device_->SetPixelShaderConstant(0, half, 1);
  device_->SetVertexShader(fvf);
  DWORD first = 0, second = 0, third = 0;
  ASSERT_EQ(device_->CreatePixelShader(ps.data(), &first), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(ps.data(), &second), D3D_OK);

  const d3d8::DeviceStatistics start = Statistics();
  EXPECT_TRUE(d3d8test::ColorNear(DrawWith(first), 0xFF204060, 1));
  EXPECT_TRUE(d3d8test::ColorNear(DrawWith(second), 0xFF204060, 1));
  EXPECT_EQ(Statistics().programBuilds, start.programBuilds + 1);

  // The program outlives the first shader: the second still draws with it.
  device_->SetPixelShader(0);
  EXPECT_EQ(device_->DeletePixelShader(first), D3D_OK);
  EXPECT_TRUE(d3d8test::ColorNear(DrawWith(second), 0xFF204060, 1));
  EXPECT_EQ(Statistics().programBuilds, start.programBuilds + 1);

  // With the last of them it goes; the same code later builds it again.
  device_->SetPixelShader(0);
  EXPECT_EQ(device_->DeletePixelShader(second), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(ps.data(), &third), D3D_OK);
  EXPECT_TRUE(d3d8test::ColorNear(DrawWith(third), 0xFF204060, 1));
  EXPECT_EQ(Statistics().programBuilds, start.programBuilds + 2);
  device_->SetPixelShader(0);
  EXPECT_EQ(device_->DeletePixelShader(third), D3D_OK);
}

// Constant registers are one store for every program: a register written
// once is seen by every later draw of any shader, reaches GL once per change
// (not once per program), and a write of the values it already holds does
// not reach GL at all. Pixel shader constants read clamped to [-1, 1].
TEST_F(ShaderDeviceGLTest, ConstantsReachGLOncePerChangeForEveryProgram) {
  struct Vertex {
    float x, y, z, w;
  };
  const Vertex quad[] = {{-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}};
  const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT4), D3DVSD_END()};
  const std::vector<DWORD> vsA = Tokens("vs.1.1\nmov oPos, v0\nmov oD0, c4\n");
  const std::vector<DWORD> vsB = Tokens("vs.1.1\nmov oPos, v0\nmov r0, c5\nadd oD0, c4, r0\n");
  const std::vector<DWORD> psA = Tokens("ps.1.1\nmul r0, v0, c0\n");
  const std::vector<DWORD> psB = Tokens("ps.1.1\nmad r0, v0, c0, c1\n");
  for (const std::vector<DWORD>* tokens : {&vsA, &vsB, &psA, &psB}) ASSERT_FALSE(tokens->empty());
  DWORD vertex[2] = {}, pixel[2] = {};
  ASSERT_EQ(device_->CreateVertexShader(declaration, vsA.data(), &vertex[0], 0), D3D_OK);
  ASSERT_EQ(device_->CreateVertexShader(declaration, vsB.data(), &vertex[1], 0), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(psA.data(), &pixel[0]), D3D_OK);
  ASSERT_EQ(device_->CreatePixelShader(psB.data(), &pixel[1]), D3D_OK);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  const auto Draw = [&](int program) {
    device_->SetVertexShader(vertex[program]);
    device_->SetPixelShader(pixel[program]);
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
    device_->EndScene();
  };
  const float colour[4] = {0.25f, 0.5f, 1.0f, 1.0f};
  const float scale[4] = {2.0f, 0.5f, -3.0f, 1.0f};  // reads as (1, 0.5, -1, 1)
  device_->SetVertexShaderConstant(4, colour, 1);
  device_->SetPixelShaderConstant(0, scale, 1);
  Draw(0);
  Draw(1);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF404000, 1)) << std::hex << Pixel(32, 32);

  // One register changed: one upload of each store, whichever programs draw.
  const d3d8::DeviceStatistics before = Statistics();
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  device_->SetVertexShaderConstant(4, red, 1);
  device_->SetPixelShaderConstant(0, half, 1);
  Draw(0);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF800000, 1)) << std::hex << Pixel(32, 32);
  Draw(1);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF800000, 1)) << std::hex << Pixel(32, 32);
  Draw(0);
  const d3d8::DeviceStatistics changed = Statistics();
  EXPECT_EQ(changed.uniformUploads, before.uniformUploads + 2);

  // The same values again: nothing to upload.
  device_->SetVertexShaderConstant(4, red, 1);
  device_->SetPixelShaderConstant(0, half, 1);
  Draw(1);
  Draw(0);
  EXPECT_EQ(Statistics().uniformUploads, changed.uniformUploads);

  device_->SetVertexShader(D3DFVF_XYZRHW);
  device_->SetPixelShader(0);
  for (DWORD handle : vertex) EXPECT_EQ(device_->DeleteVertexShader(handle), D3D_OK);
  for (DWORD handle : pixel) EXPECT_EQ(device_->DeletePixelShader(handle), D3D_OK);
}

// Transforms, material and lights set while a vertex shader draws are not
// uploaded for its draws (its programs do not read them); the fixed-function
// draw after it sees them. States every program reads still go up.
TEST_F(ShaderDeviceGLTest, ShaderDrawsLeaveTheFixedFunctionTransformsAlone) {
  struct Vertex {
    float x, y, z;
  };
  const Vertex quad[] = {{-1, -1, 0.5f}, {1, -1, 0.5f}, {-1, 1, 0.5f}, {1, 1, 0.5f}};
  const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
  const std::vector<DWORD> vs = Tokens("vs.1.1\nmov oPos, v0\nmov oD0, c4\n");
  ASSERT_FALSE(vs.empty());
  DWORD shader = 0;
  ASSERT_EQ(device_->CreateVertexShader(declaration, vs.data(), &shader, 0), D3D_OK);
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  device_->SetVertexShaderConstant(4, green, 1);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  // The shader's colour, or the fixed-function white, times the texture factor.
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  const auto Draw = [&]() {
    device_->BeginScene();
    device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
    device_->EndScene();
  };
  device_->SetVertexShader(shader);
  Draw();
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF00FF00, 1)) << std::hex << Pixel(32, 32);
  const d3d8::DeviceStatistics before = Statistics();
  D3DMATRIX world = {};
  for (int i = 0; i < 3; ++i) {
    // A world matrix that moves the quad off to the right: a fixed-function draw would miss the probe.
    world._11 = world._22 = world._33 = world._44 = 1.0f;
    world._41 = 1.5f + float(i);
    device_->SetTransform(D3DTS_WORLD, &world);
    Draw();
  }
  EXPECT_EQ(Statistics().uniformUploads, before.uniformUploads);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF00FF00, 1)) << std::hex << Pixel(32, 32);
  // The texture factor is read by the pixel stage of every program: it goes up.
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFF00);
  Draw();
  EXPECT_EQ(Statistics().uniformUploads, before.uniformUploads + 1);
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF00FF00, 1)) << std::hex << Pixel(32, 32);

  // The fixed-function pipeline draws with the world matrix set meanwhile:
  // the quad lies right of the probe, which keeps the shader's green.
  device_->SetVertexShader(D3DFVF_XYZ);
  Draw();
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFF00FF00, 1)) << std::hex << Pixel(32, 32);
  world._41 = 0.0f;
  device_->SetTransform(D3DTS_WORLD, &world);
  Draw();
  EXPECT_TRUE(d3d8test::ColorNear(Pixel(32, 32), 0xFFFFFF00, 1)) << std::hex << Pixel(32, 32);
  EXPECT_EQ(device_->DeleteVertexShader(shader), D3D_OK);
}

// Direct3D gives a vertex shader that multiplies by the product of the
// world, view and projection matrices the same positions as the
// fixed-function pipeline with those matrices: a material that lays a lit
// pass over a fixed-function base with LESSEQUAL must cover every pixel of
// the base. A bumpy grid seen at a slant, so that depths take every rounding.
TEST_F(ShaderDeviceGLTest, ShaderPassesLieExactlyOnFixedFunctionPasses) {
  constexpr UINT kSize = 256;
  IDirect3DSurface8* target = nullptr;
  IDirect3DSurface8* depth = nullptr;
  IDirect3DSurface8* back = nullptr;
  IDirect3DSurface8* backDepth = nullptr;
  device_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  device_->GetDepthStencilSurface(&backDepth);
  ASSERT_EQ(device_->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, TRUE, &target), D3D_OK);
  ASSERT_EQ(device_->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &depth), D3D_OK);
  ASSERT_EQ(device_->SetRenderTarget(target, depth), D3D_OK);

  struct Vertex {
    float x, y, z;
  };
  constexpr int kCells = 48;
  std::vector<Vertex> vertices;
  for (int j = 0; j < kCells; ++j)
    for (int i = 0; i < kCells; ++i) {
      const auto at = [](int u, int v) {
        const float x = float(u) / kCells * 20.0f - 10.0f, y = float(v) / kCells * 20.0f - 10.0f;
        return Vertex{x, y, 0.7f * std::sin(x * 1.3f) * std::cos(y * 0.9f)};
      };
      const Vertex a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
      vertices.insert(vertices.end(), {a, b, c, b, d, c});
    }
  D3DXMATRIX world, view, projection, worldViewProjection, columns;
  D3DXMatrixRotationYawPitchRoll(&world, 0.37f, -1.1f, 0.21f);
  const D3DXVECTOR3 eye(1.3f, -2.7f, -14.1f), at(0.2f, 0.3f, 0.0f), up(0.0f, 1.0f, 0.0f);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, 0.9f, 1.0f, 0.37f, 3000.0f);
  worldViewProjection = world * view * projection;
  D3DXMatrixTranspose(&columns, &worldViewProjection);

  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device_->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
  device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  device_->SetTransform(D3DTS_WORLD, &world);
  device_->SetTransform(D3DTS_VIEW, &view);
  device_->SetTransform(D3DTS_PROJECTION, &projection);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device_->BeginScene();
  device_->SetVertexShader(D3DFVF_XYZ);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(vertices.size() / 3), vertices.data(), sizeof(Vertex));

  const DWORD declaration[] = {D3DVSD_STREAM(0), D3DVSD_REG(0, D3DVSDT_FLOAT3), D3DVSD_END()};
  const std::vector<DWORD> vs = Tokens("vs.1.1\nm4x4 oPos, v0, c0\nmov oD0, c4\n");
  DWORD shader = 0;
  ASSERT_EQ(device_->CreateVertexShader(declaration, vs.data(), &shader, 0), D3D_OK);
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  device_->SetVertexShaderConstant(0, &columns, 4);
  device_->SetVertexShaderConstant(4, green, 1);
  device_->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device_->SetVertexShader(shader);
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(vertices.size() / 3), vertices.data(), sizeof(Vertex));
  device_->EndScene();

  D3DLOCKED_RECT locked;
  ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  int covered = 0, missed = 0;
  for (UINT y = 0; y < kSize; ++y)
    for (UINT x = 0; x < kSize; ++x) {
      const DWORD pixel = static_cast<const DWORD*>(locked.pBits)[y * (locked.Pitch / 4) + x] & 0xFFFFFF;
      if (pixel == 0x00FF00) ++covered;
      if (pixel == 0xFF0000) ++missed;
    }
  target->UnlockRect();
  EXPECT_GT(covered, int(kSize * kSize / 4));  // the grid fills a good part of the frame
  EXPECT_EQ(missed, 0) << "pixels of the fixed-function pass the shader pass did not reach";

  device_->SetVertexShader(D3DFVF_XYZ);
  EXPECT_EQ(device_->DeleteVertexShader(shader), D3D_OK);
  device_->SetRenderTarget(back, backDepth);
  back->Release();
  if (backDepth) backDepth->Release();
  EXPECT_EQ(target->Release(), 0u);
  EXPECT_EQ(depth->Release(), 0u);
}

}  // namespace
