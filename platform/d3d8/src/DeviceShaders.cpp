// The device's vertex and pixel shaders: creation (declaration, function read
// and checked with its version's rules, against the caps, and compiled once
// so a shader the layer cannot run fails here), handles, constant registers,
// and what ValidateDevice says of bound shaders with the current states.
#include <cstring>

#include "Implementation/Device.h"
#include "Implementation/Validation.h"
#include "platform_log.h"

namespace d3d8 {

namespace {

// Logs the reason and returns D3DERR_INVALIDCALL in one expression, so a check can fail with a
// single return. The application sees just the code; the reason goes to the log.
HRESULT Invalid(const char* call, const std::string& why) {
  platform::Log("Direct3D: %s: %s\n", call, why.c_str());
  return D3DERR_INVALIDCALL;
}

// Hands out a copy of the DWORDs: their size when `data` is null, D3DERR_MOREDATA when it is too small.
HRESULT CopyOut(const std::vector<DWORD>& words, void* data, DWORD* size) {
  const DWORD bytes = DWORD(words.size() * sizeof(DWORD));
  if (!data) {
    *size = bytes;
    return D3D_OK;
  }
  // With a buffer given, *size is read as its capacity in bytes, so the caller must have set it.
  // When it is too small nothing is copied and *size becomes the size needed, so the caller can
  // allocate and ask again.
  if (*size < bytes) {
    *size = bytes;
    return D3DERR_MOREDATA;
  }
  memcpy(data, words.data(), bytes);
  *size = bytes;
  return D3D_OK;
}

// The constants a declaration loads (D3DVSD_CONST tokens and the four floats of each register that follow).
bool DeclarationConstants(const std::vector<DWORD>& tokens, std::vector<std::pair<UINT, std::array<float, 4>>>& out) {
  // The walk must land on tokens alone: extension data and constant floats are arbitrary bits that
  // could pass for a token, so both are stepped over below.
  for (size_t i = 0; i < tokens.size() && tokens[i] != D3DVSD_END(); ++i) {
    const DWORD token = tokens[i];
    const DWORD type = (token & D3DVSD_TOKENTYPEMASK) >> D3DVSD_TOKENTYPESHIFT;
    if (type == D3DVSD_TOKEN_EXT) {
      // Skips the data words after the token; the loop's own increment skips the token itself.
      i += (token & D3DVSD_EXTCOUNTMASK) >> D3DVSD_EXTCOUNTSHIFT;
      continue;
    }
    if (type != D3DVSD_TOKEN_CONSTMEM) continue;
    const UINT address = token & D3DVSD_CONSTADDRESSMASK;
    const UINT count = (token & D3DVSD_CONSTCOUNTMASK) >> D3DVSD_CONSTCOUNTSHIFT;
    // Each register takes four DWORDs after the token, so the last one read is at i + 4 * count
    // and must exist. With 96 registers, address 94 and count 2 fill c94 and c95, while count 3
    // gives 97 and is refused. Constants of earlier tokens may already be in `out` then;
    // CreateVertexShader drops the whole shader.
    if (address + count > UINT(shader::kVertexShaderConstants) || i + 4 * count >= tokens.size()) return false;
    for (UINT k = 0; k < count; ++k) {
      std::array<float, 4> value;
      memcpy(value.data(), &tokens[i + 1 + 4 * k], sizeof(value));
      out.emplace_back(address + k, value);
    }
    // Stops on the last float, so the loop's increment reaches the next token.
    i += 4 * count;
  }
  return true;
}

// Stages whose texture a ps.1.0 to 1.3 instruction samples with three
// coordinates (a cube map) or with two (a 2D texture): ValidateDevice holds
// the bound textures to that.
void SamplerDimensions(const shader::ShaderCode& code, uint8_t* needs3D, uint8_t* needs2D) {
  *needs3D = *needs2D = 0;
  if (code.version >= shader::MakeVersion(1, 4)) return;  // texld samples whatever is bound
  for (const shader::Instruction& in : code.instructions) {
    // In these versions the number of the destination register is also the stage sampled:
    // texm3x3tex t3 sets bit 3, 0x08. The mask keeps the shift inside the byte.
    const uint8_t bit = uint8_t(1u << (in.dst.index & 7));
    switch (in.opcode) {
      case D3DSIO_TEXM3x3TEX:
      case D3DSIO_TEXM3x3SPEC:
      case D3DSIO_TEXM3x3VSPEC:
      case D3DSIO_TEXREG2RGB: *needs3D |= bit; break;
      case D3DSIO_TEXBEM:
      case D3DSIO_TEXBEML:
      case D3DSIO_TEXREG2AR:
      case D3DSIO_TEXREG2GB:
      case D3DSIO_TEXM3x2TEX:
      case D3DSIO_TEXDP3TEX: *needs2D |= bit; break;
    }
  }
}

// Whether `count` registers from `reg` on lie within a file of N and there is data to copy.
template <size_t N>
bool Within(const std::array<std::array<float, 4>, N>&, DWORD reg, const void* data, DWORD count) {
  // Comparing count with N - reg avoids a sum that could wrap, and reg < N has to be tested first
  // so the subtraction cannot go below zero. For N = 96 and reg 95, a count of 1 passes and 2
  // fails. A count of 0 passes when reg and data do.
  return data && reg < N && count <= N - reg;
}

}  // namespace

// Runs the cheap tests on the version token first, then the reader, then a build by the backend.
// `out` is assigned after the last of them, so on failure the caller's pointer keeps what it had.
HRESULT Device::ReadShaderFunction(const DWORD* function, shader::Stage stage, const char* call,
                                   std::shared_ptr<const shader::ShaderCode>& out) {
  const bool vertex = stage == shader::Stage::Vertex;
  // The caps say which versions run; a shader past them fails here, so the
  // caller falls back to what it has for weaker cards.
  const DWORD supported = vertex ? profile_->caps.VertexShaderVersion : profile_->caps.PixelShaderVersion;
  // The high word of the first token tells the kind of shader and the low word its version:
  // 0xFFFE0101 is vs.1.1 and 0xFFFF0104 is ps.1.4.
  const DWORD kind = vertex ? 0xFFFE0000u : 0xFFFF0000u;
  if ((function[0] & 0xFFFF0000u) != kind) return Invalid(call, "not a function of this kind of shader");
  // The major version is in the higher byte, so comparing low words orders versions properly:
  // ps.1.4 (0x0104) is past a device with 0x0103. Caps of 0 mean no shader of this kind runs at
  // all.
  if (supported == 0 || (function[0] & 0xFFFF) > (supported & 0xFFFF)) {
    char what[96];
    snprintf(what, sizeof(what), "%s.%u.%u is past what the device supports", vertex ? "vs" : "ps",
             unsigned((function[0] >> 8) & 0xFF), unsigned(function[0] & 0xFF));
    return Invalid(call, what);
  }
  auto code = std::make_shared<shader::ShaderCode>();
  shader::ShaderFault fault;
  // Direct3D 8 passes no length with a function, hence SIZE_MAX as the limit.
  if (!shader::ReadShader(function, SIZE_MAX, shader::Check::Full, code.get(), &fault)) {
    std::string why = fault.message;
    // SIZE_MAX marks a fault that belongs to no single instruction. Otherwise the index counts
    // from 0 and the message from 1.
    if (fault.instruction != SIZE_MAX) why += " (instruction " + std::to_string(fault.instruction + 1) + ")";
    return Invalid(call, why);
  }
  MakeCurrent();
  std::string log;
  if (!backend_->CheckShader(*code, log)) return Invalid(call, "the translated shader does not build: " + log);
  out = std::move(code);
  return D3D_OK;
}

// Builds the object in a local and appends it once every check has passed, so a failure leaves the
// table as it was. Without a function it is a declaration for the fixed-function pipeline: `code`
// stays null and no serial is taken.
HRESULT Device::CreateVertexShader(const DWORD* declaration, const DWORD* function, DWORD* handle, DWORD) {
  // A failed creation leaves *handle as it was.
  if (!declaration || !handle) return D3DERR_INVALIDCALL;
  VertexShaderObject shader;
  if (!ParseDeclaration(declaration, shader.declaration, shader.layout))
    return Invalid("CreateVertexShader", "bad declaration");
  if (!DeclarationConstants(shader.declaration, shader.constants))
    return Invalid("CreateVertexShader", "declaration constants past c95");
  if (function) {
    // A vertex shader reads its inputs from v0 to v15, so the limit is tested just when there is a
    // function.
    for (const VertexElement& e : shader.layout.elements)
      if (e.reg >= 16) return Invalid("CreateVertexShader", "a declaration register past v15");
    const HRESULT hr = ReadShaderFunction(function, shader::Stage::Vertex, "CreateVertexShader", shader.code);
    if (FAILED(hr)) return hr;
    shader.function = shader.code->tokens;
    // The def constants go after those of the declaration. SetVertexShader writes the list in
    // order, so where both name one register the def value stays.
    for (const shader::Instruction& in : shader.code->instructions)
      if (in.opcode == D3DSIO_DEF)
        shader.constants.emplace_back(in.dst.index, std::array<float, 4>{in.value[0], in.value[1], in.value[2], in.value[3]});
    // Vertex and pixel shaders draw from the same counter, so their serials do not collide when
    // the backend is told to forget one.
    shader.serial = nextShaderSerial_++;
  }
  // Handles are index * 2 + 1: the first shader gets 1, the second 3, and handle / 2 gives the
  // index back. The odd bit tells them from FVF codes, which share the same parameter and are
  // even.
  vertexShaders_.push_back(std::move(shader));
  *handle = DWORD(vertexShaders_.size() * 2 - 1);
  return D3D_OK;
}

// Null means that the state holds an FVF code or a handle with no live shader. An empty
// declaration marks a deleted slot. The pointer leads into the table, and DeleteVertexShader
// overwrites that entry.
const VertexShaderObject* Device::BoundVertexShader() const {
  const DWORD handle = state_.vertexShader;
  if (!(handle & 1) || handle / 2 >= vertexShaders_.size()) return nullptr;
  const VertexShaderObject& shader = vertexShaders_[handle / 2];
  return shader.declaration.empty() ? nullptr : &shader;
}

// Pixel shader handles are index + 1, and a deleted slot is known by its missing code.
const PixelShaderObject* Device::BoundPixelShader() const {
  const DWORD handle = state_.pixelShader;
  if (handle == 0 || handle > pixelShaders_.size() || !pixelShaders_[handle - 1].code) return nullptr;
  return &pixelShaders_[handle - 1];
}

// An odd handle names a created shader and an even one is an FVF code. The state takes the handle
// after the checks, so a refused call leaves the old binding and the registers alone.
HRESULT Device::SetVertexShader(DWORD handle) {
  if (handle & 1) {
    const size_t index = handle / 2;
    if (index >= vertexShaders_.size() || vertexShaders_[index].declaration.empty())
      return Invalid("SetVertexShader", "unknown handle");
    // Setting the shader loads its constants into the registers.
    const VertexShaderObject& shader = vertexShaders_[index];
    // This overwrites what the application had put in those registers, and binding another shader
    // later does not bring it back. Registers that already hold the value are not marked as
    // changed.
    for (const auto& constant : shader.constants) WriteVertexConstants(state_, constant.first, constant.second.data(), 1);
  } else if (!FvfValid(handle)) {
    return Invalid("SetVertexShader", "invalid FVF");
  }
  state_.vertexShader = handle;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(DWORD* handle) {
  if (!handle) return D3DERR_INVALIDCALL;
  *handle = state_.vertexShader;
  return D3D_OK;
}

HRESULT Device::DeleteVertexShader(DWORD handle) {
  const size_t index = handle / 2;
  if (!(handle & 1) || index >= vertexShaders_.size() || vertexShaders_[index].declaration.empty())
    return Invalid("DeleteVertexShader", "unknown handle");
  // A shader made from a declaration alone was never given a serial, so the backend has nothing of
  // it to drop.
  if (vertexShaders_[index].code) {
    MakeCurrent();
    backend_->ForgetShader(vertexShaders_[index].serial);
  }
  // The slot is emptied but kept: erasing it would shift the later shaders and make their handles
  // name the wrong ones. The empty declaration makes the old handle fail from now on.
  vertexShaders_[index] = VertexShaderObject{};
  // Deleting the bound shader also unbinds it, so the state does not keep a dead handle.
  if (state_.vertexShader == handle) state_.vertexShader = 0;
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstant(DWORD reg, const void* data, DWORD count) {
  if (!Within(state_.vertexConstants, reg, data, count)) return Invalid("SetVertexShaderConstant", "registers past c95 or no data");
  WriteVertexConstants(state_, reg, static_cast<const float*>(data), count);
  return D3D_OK;
}

HRESULT Device::GetVertexShaderConstant(DWORD reg, void* data, DWORD count) {
  if (!Within(state_.vertexConstants, reg, data, count)) return D3DERR_INVALIDCALL;
  // The registers lie one after another, 16 bytes each, so one copy covers them: a count of 3
  // copies 48 bytes.
  memcpy(data, state_.vertexConstants[reg].data(), count * sizeof(state_.vertexConstants[0]));
  return D3D_OK;
}

HRESULT Device::GetVertexShaderDeclaration(DWORD handle, void* data, DWORD* size) {
  const size_t index = handle / 2;
  if (!size || !(handle & 1) || index >= vertexShaders_.size() || vertexShaders_[index].declaration.empty())
    return D3DERR_INVALIDCALL;
  return CopyOut(vertexShaders_[index].declaration, data, size);
}

HRESULT Device::GetVertexShaderFunction(DWORD handle, void* data, DWORD* size) {
  const size_t index = handle / 2;
  // Tests the code, not the declaration: a shader created without a function is a valid handle but
  // has no function to return.
  if (!size || !(handle & 1) || index >= vertexShaders_.size() || !vertexShaders_[index].code)
    return D3DERR_INVALIDCALL;
  return CopyOut(vertexShaders_[index].function, data, size);
}

HRESULT Device::CreatePixelShader(const DWORD* function, DWORD* handle) {
  if (!function || !handle) return D3DERR_INVALIDCALL;
  PixelShaderObject shader;
  const HRESULT hr = ReadShaderFunction(function, shader::Stage::Pixel, "CreatePixelShader", shader.code);
  if (FAILED(hr)) return hr;
  shader.serial = nextShaderSerial_++;
  // The handle is the table size after the append, so the first shader gets 1 and 0 stays free for
  // the fixed-function pipeline.
  pixelShaders_.push_back(std::move(shader));
  *handle = DWORD(pixelShaders_.size());
  return D3D_OK;
}

HRESULT Device::SetPixelShader(DWORD handle) {
  // 0 is the fixed-function pipeline.
  if (handle != 0 && (handle > pixelShaders_.size() || !pixelShaders_[handle - 1].code))
    return Invalid("SetPixelShader", "unknown handle");
  state_.pixelShader = handle;
  return D3D_OK;
}

HRESULT Device::GetPixelShader(DWORD* handle) {
  if (!handle) return D3DERR_INVALIDCALL;
  *handle = state_.pixelShader;
  return D3D_OK;
}

HRESULT Device::DeletePixelShader(DWORD handle) {
  // Handle 0 is refused here although SetPixelShader takes it, since there is no object behind it.
  if (handle == 0 || handle > pixelShaders_.size() || !pixelShaders_[handle - 1].code)
    return Invalid("DeletePixelShader", "unknown handle");
  MakeCurrent();
  backend_->ForgetShader(pixelShaders_[handle - 1].serial);
  // Emptied in place so that the handles after it keep their meaning.
  pixelShaders_[handle - 1] = PixelShaderObject{};
  if (state_.pixelShader == handle) state_.pixelShader = 0;
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) {
  if (!Within(state_.pixelConstants, reg, data, count)) return Invalid("SetPixelShaderConstant", "registers past c7 or no data");
  WritePixelConstants(state_, reg, static_cast<const float*>(data), count);
  return D3D_OK;
}

HRESULT Device::GetPixelShaderConstant(DWORD reg, void* data, DWORD count) {
  if (!Within(state_.pixelConstants, reg, data, count)) return D3DERR_INVALIDCALL;
  memcpy(data, state_.pixelConstants[reg].data(), count * sizeof(state_.pixelConstants[0]));
  return D3D_OK;
}

HRESULT Device::GetPixelShaderFunction(DWORD handle, void* data, DWORD* size) {
  if (!size || handle == 0 || handle > pixelShaders_.size() || !pixelShaders_[handle - 1].code)
    return D3DERR_INVALIDCALL;
  return CopyOut(pixelShaders_[handle - 1].code->tokens, data, size);
}

// With a pixel shader bound, checks the textures it samples against the shader and the caps, then
// leaves blending to ValidateState. Without one, ValidateState judges everything.
HRESULT Device::ValidateShaders(const StageTextures& kinds) const {
  const D3DCAPS8& caps = profile_->caps;
  const PixelShaderObject* ps = BoundPixelShader();
  // A vertex shader feeds the fixed-function texture stages, which are checked as ever.
  if (!ps) return ValidateState(state_, caps, kinds);
  uint8_t needs3D, needs2D;
  SamplerDimensions(*ps->code, &needs3D, &needs2D);
  DWORD textures = 0;
  for (int stage = 0; stage < kStageCount; ++stage) {
    // A stage counts when the shader samples it and a texture is bound there; a sampled stage with
    // no texture is passed over.
    if (!(ps->code->samplersUsed & (1 << stage)) || kinds.kinds[stage] == TextureKind::None) continue;
    ++textures;
    const bool cube = kinds.kinds[stage] == TextureKind::Cube;
    // For example, texm3x3tex t3 needs a cube map at stage 3, while texbem t1 fails if stage 1
    // holds one.
    if (((needs3D >> stage) & 1 && !cube) || ((needs2D >> stage) & 1 && cube)) return D3DERR_WRONGTEXTUREFORMAT;
    if (!StageFiltersSupported(state_.stageStates[stage], kinds.kinds[stage], caps))
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
  }
  if (textures > caps.MaxSimultaneousTextures) return D3DERR_TOOMANYOPERATIONS;
  // The texture stages do not run: what is left to check is blending.
  DeviceState blending = state_;
  // Direct3D ends the stage cascade at the first disabled colour operation, so turning off stage 0
  // takes out the later ones too. It is done on a copy because the device's own state must not
  // change.
  blending.stageStates[0][D3DTSS_COLOROP] = D3DTOP_DISABLE;
  return ValidateState(blending, caps, kinds);
}

}  // namespace d3d8
