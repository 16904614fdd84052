// Decoding and validation of Direct3D 8 shader token streams.
//
// Sections: the instruction table; register names; decoding of tokens into
// instructions; the version rules (Validator), one method per group of rules.
#include "d3d8_shader_code.h"
#include "Implementation/ShaderText.h"

#include <cstdio>
#include <cstring>

namespace d3d8::shader {

namespace {

constexpr uint16_t k10 = MakeVersion(1, 0);
constexpr uint16_t k11 = MakeVersion(1, 1);
constexpr uint16_t k12 = MakeVersion(1, 2);
constexpr uint16_t k13 = MakeVersion(1, 3);
constexpr uint16_t k14 = MakeVersion(1, 4);

constexpr Stage VS = Stage::Vertex;
constexpr Stage PS = Stage::Pixel;
constexpr OpClass A = OpClass::Arithmetic;
constexpr OpClass M = OpClass::Macro;
constexpr OpClass T = OpClass::TextureAddress;

// Slots of the vertex macros are those Direct3D counts against the 128-slot limit.
const OpcodeInfo kOpcodes[] = {
    // Vertex shaders 1.0 and 1.1.
    {"nop", D3DSIO_NOP, VS, k10, k11, false, 0, A, 1},
    {"mov", D3DSIO_MOV, VS, k10, k11, true, 1, A, 1},
    {"add", D3DSIO_ADD, VS, k10, k11, true, 2, A, 1},
    {"sub", D3DSIO_SUB, VS, k10, k11, true, 2, A, 1},
    {"mad", D3DSIO_MAD, VS, k10, k11, true, 3, A, 1},
    {"mul", D3DSIO_MUL, VS, k10, k11, true, 2, A, 1},
    {"rcp", D3DSIO_RCP, VS, k10, k11, true, 1, A, 1},
    {"rsq", D3DSIO_RSQ, VS, k10, k11, true, 1, A, 1},
    {"dp3", D3DSIO_DP3, VS, k10, k11, true, 2, A, 1},
    {"dp4", D3DSIO_DP4, VS, k10, k11, true, 2, A, 1},
    {"min", D3DSIO_MIN, VS, k10, k11, true, 2, A, 1},
    {"max", D3DSIO_MAX, VS, k10, k11, true, 2, A, 1},
    {"slt", D3DSIO_SLT, VS, k10, k11, true, 2, A, 1},
    {"sge", D3DSIO_SGE, VS, k10, k11, true, 2, A, 1},
    {"exp", D3DSIO_EXP, VS, k10, k11, true, 1, M, 12},
    {"log", D3DSIO_LOG, VS, k10, k11, true, 1, M, 12},
    {"lit", D3DSIO_LIT, VS, k10, k11, true, 1, A, 1},
    {"dst", D3DSIO_DST, VS, k10, k11, true, 2, A, 1},
    {"frc", D3DSIO_FRC, VS, k10, k11, true, 1, M, 3},
    {"m4x4", D3DSIO_M4x4, VS, k10, k11, true, 2, M, 4},
    {"m4x3", D3DSIO_M4x3, VS, k10, k11, true, 2, M, 3},
    {"m3x4", D3DSIO_M3x4, VS, k10, k11, true, 2, M, 4},
    {"m3x3", D3DSIO_M3x3, VS, k10, k11, true, 2, M, 3},
    {"m3x2", D3DSIO_M3x2, VS, k10, k11, true, 2, M, 2},
    {"expp", D3DSIO_EXPP, VS, k10, k11, true, 1, A, 1},
    {"logp", D3DSIO_LOGP, VS, k10, k11, true, 1, A, 1},
    {"def", D3DSIO_DEF, VS, k10, k11, true, 0, OpClass::Definition, 0},

    // Pixel shaders 1.0 to 1.4: arithmetic.
    {"nop", D3DSIO_NOP, PS, k10, k14, false, 0, A, 1},
    {"mov", D3DSIO_MOV, PS, k10, k14, true, 1, A, 1},
    {"add", D3DSIO_ADD, PS, k10, k14, true, 2, A, 1},
    {"sub", D3DSIO_SUB, PS, k10, k14, true, 2, A, 1},
    {"mad", D3DSIO_MAD, PS, k10, k14, true, 3, A, 1},
    {"mul", D3DSIO_MUL, PS, k10, k14, true, 2, A, 1},
    {"lrp", D3DSIO_LRP, PS, k10, k14, true, 3, A, 1},
    {"dp3", D3DSIO_DP3, PS, k10, k14, true, 2, A, 1},
    {"dp4", D3DSIO_DP4, PS, k12, k14, true, 2, A, 1},
    {"cnd", D3DSIO_CND, PS, k10, k14, true, 3, A, 1},
    {"cmp", D3DSIO_CMP, PS, k12, k14, true, 3, A, 1},
    {"bem", D3DSIO_BEM, PS, k14, k14, true, 2, A, 1},
    {"def", D3DSIO_DEF, PS, k10, k14, true, 0, OpClass::Definition, 0},
    {"phase", D3DSIO_PHASE, PS, k14, k14, false, 0, OpClass::Phase, 0},
    // Pixel shaders: texture addressing. tex and texcoord of 1.0 to 1.3 become
    // texld and texcrd with a source register in 1.4, under the same opcodes.
    {"texcoord", D3DSIO_TEXCOORD, PS, k10, k13, true, 0, T, 1},
    {"texcrd", D3DSIO_TEXCOORD, PS, k14, k14, true, 1, T, 1},
    {"tex", D3DSIO_TEX, PS, k10, k13, true, 0, T, 1},
    {"texld", D3DSIO_TEX, PS, k14, k14, true, 1, T, 1},
    {"texkill", D3DSIO_TEXKILL, PS, k10, k14, true, 0, T, 1},
    {"texbem", D3DSIO_TEXBEM, PS, k10, k13, true, 1, T, 1},
    {"texbeml", D3DSIO_TEXBEML, PS, k10, k13, true, 1, T, 1},
    {"texreg2ar", D3DSIO_TEXREG2AR, PS, k10, k13, true, 1, T, 1},
    {"texreg2gb", D3DSIO_TEXREG2GB, PS, k10, k13, true, 1, T, 1},
    {"texreg2rgb", D3DSIO_TEXREG2RGB, PS, k12, k13, true, 1, T, 1},
    {"texm3x2pad", D3DSIO_TEXM3x2PAD, PS, k10, k13, true, 1, T, 1},
    {"texm3x2tex", D3DSIO_TEXM3x2TEX, PS, k10, k13, true, 1, T, 1},
    {"texm3x2depth", D3DSIO_TEXM3x2DEPTH, PS, k13, k13, true, 1, T, 1},
    {"texm3x3pad", D3DSIO_TEXM3x3PAD, PS, k10, k13, true, 1, T, 1},
    {"texm3x3tex", D3DSIO_TEXM3x3TEX, PS, k10, k13, true, 1, T, 1},
    {"texm3x3spec", D3DSIO_TEXM3x3SPEC, PS, k10, k13, true, 2, T, 1},
    {"texm3x3vspec", D3DSIO_TEXM3x3VSPEC, PS, k10, k13, true, 1, T, 1},
    {"texm3x3", D3DSIO_TEXM3x3, PS, k12, k13, true, 1, T, 1},
    {"texdp3", D3DSIO_TEXDP3, PS, k12, k13, true, 1, T, 1},
    {"texdp3tex", D3DSIO_TEXDP3TEX, PS, k12, k13, true, 1, T, 1},
    {"texdepth", D3DSIO_TEXDEPTH, PS, k14, k14, true, 0, T, 1},
};


std::string VersionName(Stage stage, uint16_t version) {
  return Format("%s.%d.%d", stage == Stage::Vertex ? "vs" : "ps", version >> 8, version & 0xFF);
}

const char* ComponentLetters(Stage stage) { return stage == Stage::Vertex ? "xyzw" : "rgba"; }

std::string MaskName(Stage stage, uint8_t mask) {
  std::string text = ".";
  for (int i = 0; i < 4; ++i)
    if (mask & (1 << i)) text += ComponentLetters(stage)[i];
  return text;
}

}  // namespace

const OpcodeInfo* FindOpcode(Stage stage, uint16_t version, uint16_t opcode) {
  for (const OpcodeInfo& info : kOpcodes)
    if (info.stage == stage && info.opcode == opcode && version >= info.firstVersion && version <= info.lastVersion)
      return &info;
  return nullptr;
}

const OpcodeInfo* FindOpcodeByName(Stage stage, uint16_t version, std::string_view name) {
  for (const OpcodeInfo& info : kOpcodes)
    if (info.stage == stage && name == info.name && version >= info.firstVersion && version <= info.lastVersion)
      return &info;
  return nullptr;
}

bool IsOpcodeName(Stage stage, std::string_view name) {
  for (const OpcodeInfo& info : kOpcodes)
    if (info.stage == stage && name == info.name) return true;
  return false;
}

std::string RegisterName(Stage stage, RegisterFile file, int index, bool relative) {
  switch (file) {
    case RegisterFile::Temp: return Format("r%d", index);
    case RegisterFile::Input: return Format("v%d", index);
    case RegisterFile::Const:
      if (relative) return index ? Format("c[a0.x + %d]", index) : std::string("c[a0.x]");
      return Format("c%d", index);
    case RegisterFile::Address: return Format("a%d", index);
    case RegisterFile::Texture: return Format("t%d", index);
    case RegisterFile::RasterOut:
      return index == D3DSRO_POSITION ? "oPos" : index == D3DSRO_FOG ? "oFog" : index == D3DSRO_POINT_SIZE ? "oPts"
                                                                                                          : "o?";
    case RegisterFile::AttrOut: return Format("oD%d", index);
    case RegisterFile::TexCrdOut: return Format("oT%d", index);
  }
  return "?";
}

// ---- Decoding ------------------------------------------------------------------------------------------------------

namespace {

// Streams longer than this are taken as missing their end token.
constexpr size_t kMaxShaderTokens = 1 << 16;

bool FileOf(Stage stage, DWORD type, RegisterFile* file) {
  switch (type) {
    case D3DSPR_TEMP: *file = RegisterFile::Temp; return true;
    case D3DSPR_INPUT: *file = RegisterFile::Input; return true;
    case D3DSPR_CONST: *file = RegisterFile::Const; return true;
    case 3: *file = stage == Stage::Vertex ? RegisterFile::Address : RegisterFile::Texture; return true;
    case D3DSPR_RASTOUT: *file = RegisterFile::RasterOut; return stage == Stage::Vertex;
    case D3DSPR_ATTROUT: *file = RegisterFile::AttrOut; return stage == Stage::Vertex;
    case D3DSPR_TEXCRDOUT: *file = RegisterFile::TexCrdOut; return stage == Stage::Vertex;
  }
  return false;
}

class Decoder {
 public:
  Decoder(const DWORD* tokens, size_t maxTokens, ShaderCode* code, ShaderFault* fault)
      : tokens_(tokens), limit_(std::min(maxTokens, kMaxShaderTokens)), code_(code), fault_(fault) {}

  bool Run() {
    if (!tokens_ || limit_ == 0) return Fail("no shader function");
    const DWORD version = tokens_[0];
    if ((version & 0xFFFF0000u) == 0xFFFE0000u) code_->stage = Stage::Vertex;
    else if ((version & 0xFFFF0000u) == 0xFFFF0000u) code_->stage = Stage::Pixel;
    else return Fail(Format("0x%08x is not a shader version token", unsigned(version)));
    code_->version = uint16_t(version & 0xFFFF);
    const uint16_t v = code_->version;
    const bool known = code_->stage == Stage::Vertex ? (v == k10 || v == k11) : (v >= k10 && v <= k14);
    if (!known) return Fail("unsupported shader version " + VersionName(code_->stage, v));

    size_t at = 1;
    uint8_t phase = code_->stage == Stage::Pixel && v == k14 ? 0 : 1;
    for (;;) {
      if (at >= limit_) return Fail("the shader function has no end token");
      const DWORD token = tokens_[at];
      const uint16_t opcode = uint16_t(token & D3DSI_OPCODE_MASK);
      if (token == D3DPS_END()) break;
      if (opcode == D3DSIO_COMMENT) {
        if (token & 0x80000000u) return Fail(Format("invalid comment token 0x%08x", unsigned(token)));
        at += 1 + ((token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT);
        continue;
      }
      Instruction in;
      in.tokenOffset = uint32_t(at);
      in.opcode = opcode;
      in.info = FindOpcode(code_->stage, v, opcode);
      if (!in.info) {
        if (opcode == D3DSIO_PHASE) return FailHere("phase is only available in ps.1.4");
        return FailHere(Format("instruction token 0x%08x is not an instruction of %s", unsigned(token),
                           VersionName(code_->stage, v).c_str()));
      }
      const DWORD reserved = token & ~(D3DSI_OPCODE_MASK | D3DSI_COISSUE);
      if (reserved) return FailHere(Format("instruction token 0x%08x has reserved bits set", unsigned(token)));
      in.coissue = (token & D3DSI_COISSUE) != 0;
      if (in.coissue && code_->stage == Stage::Vertex)
        return FailHere("co-issue is only available in pixel shaders");
      if (opcode == D3DSIO_PHASE) {
        if (phase == 1) return FailHere("a second phase marker");
        phase = 1;
        code_->hasPhase = true;
      }
      in.phase = phase;
      ++at;
      in.hasDestination = in.info->hasDestination;
      if (in.hasDestination && !ReadDestination(&at, &in.dst)) return false;
      if (opcode == D3DSIO_DEF) {
        if (at + 4 > limit_) return FailHere("def is cut short");
        memcpy(in.value, &tokens_[at], sizeof(in.value));
        at += 4;
      }
      in.sourceCount = in.info->sourceCount;
      for (int i = 0; i < in.sourceCount; ++i)
        if (!ReadSource(&at, &in.src[i])) return false;
      code_->instructions.push_back(in);
    }
    code_->tokens.assign(tokens_, tokens_ + at + 1);
    return true;
  }

 private:
  bool Fail(std::string message) {
    fault_->instruction = SIZE_MAX;
    fault_->message = std::move(message);
    return false;
  }
  // A fault of the instruction being read, which is the next one to be appended.
  bool FailHere(std::string message) {
    fault_->instruction = code_->instructions.size();
    fault_->message = std::move(message);
    return false;
  }

  bool ReadParameter(size_t* at, DWORD* token, RegisterFile* file) {
    if (*at >= limit_) return Fail("the shader function has no end token");
    *token = tokens_[(*at)++];
    if (!(*token & 0x80000000u)) return FailHere(Format("0x%08x is not a parameter token", unsigned(*token)));
    if (!FileOf(code_->stage, (*token & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT, file))
      return FailHere(Format("parameter token 0x%08x names no register of this shader", unsigned(*token)));
    return true;
  }

  bool ReadDestination(size_t* at, Destination* dst) {
    DWORD token;
    if (!ReadParameter(at, &token, &dst->file)) return false;
    if (token & 0x0000F000u) return FailHere(Format("destination token 0x%08x has reserved bits set", unsigned(token)));
    dst->index = uint16_t(token & D3DSP_REGNUM_MASK);
    dst->mask = uint8_t((token & D3DSP_WRITEMASK_ALL) >> 16);
    const DWORD modifier = (token & D3DSP_DSTMOD_MASK) >> D3DSP_DSTMOD_SHIFT;
    if (modifier > 1) return FailHere(Format("destination token 0x%08x has an unknown modifier", unsigned(token)));
    dst->saturate = modifier == 1;
    static const int8_t kShifts[16] = {0, 1, 2, 3, 99, 99, 99, 99, 99, 99, 99, 99, 99, -3, -2, -1};
    dst->shift = kShifts[(token & D3DSP_DSTSHIFT_MASK) >> D3DSP_DSTSHIFT_SHIFT];
    if (dst->shift == 99) return FailHere(Format("destination token 0x%08x has an unknown result shift", unsigned(token)));
    return true;
  }

  bool ReadSource(size_t* at, Source* src) {
    DWORD token;
    if (!ReadParameter(at, &token, &src->file)) return false;
    if (token & 0x0000D000u) return FailHere(Format("source token 0x%08x has reserved bits set", unsigned(token)));
    src->index = uint16_t(token & D3DSP_REGNUM_MASK);
    src->relative = (token & D3DVS_ADDRESSMODE_MASK) != 0;
    src->swizzle = uint8_t((token & D3DSP_SWIZZLE_MASK) >> D3DSP_SWIZZLE_SHIFT);
    src->modifier = uint8_t((token & D3DSP_SRCMOD_MASK) >> D3DSP_SRCMOD_SHIFT);
    if (src->modifier > (D3DSPSM_DW >> D3DSP_SRCMOD_SHIFT))
      return FailHere(Format("source token 0x%08x has an unknown modifier", unsigned(token)));
    return true;
  }

  const DWORD* tokens_;
  size_t limit_;
  ShaderCode* code_;
  ShaderFault* fault_;
};

// ---- Version rules -------------------------------------------------------------------------------------------------

constexpr uint8_t kSwizzleIdentity = 0xE4;
constexpr uint8_t kSwizzleXYZZ = 0xA4;
constexpr uint8_t kSwizzleXYWW = 0xF4;

bool IsReplicate(uint8_t swizzle) {
  return swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF;
}

// Which lanes (before the swizzle) of source `index` an instruction reads.
uint8_t LanesRead(const Instruction& in, int index) {
  switch (in.opcode) {
    case D3DSIO_DP3: return 0x7;
    case D3DSIO_DP4: return 0xF;
    case D3DSIO_RCP:
    case D3DSIO_RSQ:
    case D3DSIO_EXP:
    case D3DSIO_LOG:
    case D3DSIO_EXPP:
    case D3DSIO_LOGP: return 0x8;
    case D3DSIO_LIT: return 0xB;
    case D3DSIO_DST: return index == 0 ? 0x6 : 0xA;
    case D3DSIO_M4x4:
    case D3DSIO_M4x3: return 0xF;
    case D3DSIO_M3x4:
    case D3DSIO_M3x3:
    case D3DSIO_M3x2: return 0x7;
    case D3DSIO_BEM: return 0x3;
    case D3DSIO_TEXBEM: return 0x3;
    case D3DSIO_TEXBEML: return 0x7;
    case D3DSIO_TEXREG2AR: return 0x9;
    case D3DSIO_TEXREG2GB: return 0x6;
    case D3DSIO_TEX:
    case D3DSIO_TEXCOORD: return 0x3;
    case D3DSIO_TEXM3x3SPEC: return index == 0 ? 0x7 : 0x0;  // the eye constant is always there
    case D3DSIO_TEXREG2RGB:
    case D3DSIO_TEXM3x2PAD:
    case D3DSIO_TEXM3x2TEX:
    case D3DSIO_TEXM3x2DEPTH:
    case D3DSIO_TEXM3x3PAD:
    case D3DSIO_TEXM3x3TEX:
    case D3DSIO_TEXM3x3VSPEC:
    case D3DSIO_TEXM3x3:
    case D3DSIO_TEXDP3:
    case D3DSIO_TEXDP3TEX: return 0x7;
  }
  return in.dst.mask;
}

// Register components a source reads: the lanes mapped through its swizzle.
uint8_t ComponentsRead(const Instruction& in, int index) {
  const uint8_t lanes = LanesRead(in, index);
  uint8_t components = 0;
  for (int lane = 0; lane < 4; ++lane)
    if (lanes & (1 << lane)) components |= uint8_t(1 << in.src[index].Component(lane));
  return components;
}

// Rows a vertex macro reads from consecutive registers of its second source.
int MacroRows(uint16_t opcode) {
  switch (opcode) {
    case D3DSIO_M4x4:
    case D3DSIO_M3x4: return 4;
    case D3DSIO_M4x3:
    case D3DSIO_M3x3: return 3;
    case D3DSIO_M3x2: return 2;
  }
  return 1;
}

// The destination mask a vertex macro needs, 0 when any mask will do.
uint8_t MacroMask(uint16_t opcode) {
  switch (opcode) {
    case D3DSIO_M4x4:
    case D3DSIO_M3x4: return 0xF;
    case D3DSIO_M4x3:
    case D3DSIO_M3x3: return 0x7;
    case D3DSIO_M3x2: return 0x3;
  }
  return 0;
}

class Validator {
 public:
  Validator(ShaderCode* code, ShaderFault* fault) : code_(*code), fault_(*fault) {}

  bool Run() {
    const bool vertex = code_.stage == Stage::Vertex;
    for (size_t i = 0; i < code_.instructions.size(); ++i) {
      current_ = i;
      const Instruction& in = code_.instructions[i];
      if (!(vertex ? CheckVertex(in) : CheckPixel(in))) return false;
    }
    current_ = SIZE_MAX;
    return vertex ? FinishVertex() : FinishPixel();
  }

 private:
  bool Fail(std::string message) {
    fault_.instruction = current_;
    fault_.message = std::move(message);
    return false;
  }
  std::string Name(RegisterFile file, int index, bool relative = false) const {
    return RegisterName(code_.stage, file, index, relative);
  }
  std::string Version() const { return VersionName(code_.stage, code_.version); }
  const char* Op(const Instruction& in) const { return in.info->name; }

  // ---- Vertex shaders ----

  int VertexRegisterCount(RegisterFile file) const {
    switch (file) {
      case RegisterFile::Temp: return 12;
      case RegisterFile::Input: return 16;
      case RegisterFile::Const: return kVertexShaderConstants;
      case RegisterFile::Address: return code_.version >= k11 ? 1 : 0;
      case RegisterFile::RasterOut: return 3;
      case RegisterFile::AttrOut: return 2;
      case RegisterFile::TexCrdOut: return 8;
      case RegisterFile::Texture: return 0;
    }
    return 0;
  }

  bool CheckVertexRange(RegisterFile file, int index, bool relative) {
    const int count = VertexRegisterCount(file);
    if (index < count) return true;
    if (count == 0) return Fail(Name(file, index, relative) + " is not a register of " + Version());
    return Fail(Format("%s is out of range (%s has %s to %s)", Name(file, index, relative).c_str(), Version().c_str(),
                       Name(file, 0).c_str(), Name(file, count - 1).c_str()));
  }

  bool CheckVertex(const Instruction& in) {
    const uint16_t op = in.opcode;
    if (op == D3DSIO_DEF) {
      if (seenNonDef_) return Fail("def must come before the other instructions");
      if (in.dst.file != RegisterFile::Const) return Fail("def needs a constant register");
      if (in.dst.mask != 0xF || in.dst.saturate || in.dst.shift) return Fail("def writes the whole register");
      return CheckVertexRange(in.dst.file, in.dst.index, false);
    }
    seenNonDef_ = true;
    slots_ += in.info->slots;
    if (slots_ > 128) return Fail(Format("more than 128 instruction slots in %s", Version().c_str()));

    // Sources: files, ranges, modifiers, addressing, read ports, initialised temps.
    int constantRead = -1, inputRead = -1;
    bool constantRelative = false;
    for (int s = 0; s < in.sourceCount; ++s) {
      const Source& src = in.src[s];
      const std::string name = Name(src.file, src.index, src.relative);
      if (src.file != RegisterFile::Temp && src.file != RegisterFile::Input && src.file != RegisterFile::Const)
        return Fail(name + " cannot be read");
      if (src.modifier != 0 && src.modifier != (D3DSPSM_NEG >> D3DSP_SRCMOD_SHIFT))
        return Fail("vertex shaders only negate sources");
      if (src.relative) {
        if (src.file != RegisterFile::Const) return Fail("only constant registers are addressed through a0");
        if (code_.version < k11) return Fail("relative addressing needs vs.1.1");
        if (!addressWritten_) return Fail("a0 is used before it is written");
      }
      const int rows = s == 1 ? MacroRows(op) : 1;
      if (!CheckVertexRange(src.file, src.index + rows - 1, src.relative)) return false;
      if (src.file == RegisterFile::Const) {
        const int id = src.relative ? 1000 + src.index : src.index;
        if (constantRead >= 0 && (constantRead != id || constantRelative != src.relative))
          return Fail("an instruction reads one constant register at most");
        constantRead = id;
        constantRelative = src.relative;
      } else if (src.file == RegisterFile::Input) {
        if (inputRead >= 0 && inputRead != src.index) return Fail("an instruction reads one input register at most");
        inputRead = src.index;
      } else {
        for (int row = 0; row < rows; ++row) {
          const uint8_t need = ComponentsRead(in, s);
          if ((temps_[src.index + row] & need) != need)
            return Fail(Name(src.file, src.index + row) + " is read before it is written");
        }
      }
    }

    if (!in.hasDestination) return true;
    const Destination& dst = in.dst;
    if (dst.saturate || dst.shift) return Fail("vertex shaders have no result modifiers");
    if (dst.mask == 0) return Fail("an empty write mask");
    if (!CheckVertexRange(dst.file, dst.index, false)) return false;
    switch (dst.file) {
      case RegisterFile::Temp: break;
      case RegisterFile::Address:
        if (op != D3DSIO_MOV) return Fail("only mov writes a0");
        if (dst.mask != 0x1) return Fail("a0 is written as a0.x");
        addressWritten_ = true;
        break;
      case RegisterFile::RasterOut:
        if (dst.index != D3DSRO_POSITION && dst.mask != 0x1 && dst.mask != 0xF)
          return Fail(Name(dst.file, dst.index) + " is a scalar: write it as " + Name(dst.file, dst.index) + ".x");
        if (dst.index == D3DSRO_POSITION) positionMask_ |= dst.mask;
        break;
      case RegisterFile::AttrOut:
      case RegisterFile::TexCrdOut: break;
      default: return Fail(Name(dst.file, dst.index) + " cannot be written");
    }
    if (const uint8_t need = MacroMask(op); need && dst.mask != need)
      return Fail(std::string(Op(in)) + " writes " + MaskName(Stage::Vertex, need));
    if (op == D3DSIO_FRC && (dst.mask & ~0x3)) return Fail("frc writes .x, .y or .xy");
    if (in.info->opClass == OpClass::Macro && MacroRows(op) > 1 && dst.file == in.src[0].file &&
        dst.index == in.src[0].index && !in.src[0].relative)
      return Fail(std::string(Op(in)) + " cannot write its own first source");
    if (dst.file == RegisterFile::Temp) temps_[dst.index] |= dst.mask;
    return true;
  }

  bool FinishVertex() {
    if (positionMask_ != 0xF) return Fail("oPos must be written (all four components)");
    return true;
  }

  // ---- Pixel shaders ----

  bool Ps14() const { return code_.version == k14; }

  int PixelRegisterCount(RegisterFile file) const {
    switch (file) {
      case RegisterFile::Temp: return Ps14() ? 6 : 2;
      case RegisterFile::Input: return 2;
      case RegisterFile::Const: return kPixelShaderConstants;
      case RegisterFile::Texture: return Ps14() ? 6 : 4;
      default: return 0;
    }
  }

  bool CheckPixelRange(RegisterFile file, int index) {
    const int count = PixelRegisterCount(file);
    if (index < count) return true;
    if (count == 0) return Fail(Name(file, index) + " is not a register of " + Version());
    return Fail(Format("%s is out of range (%s has %s to %s)", Name(file, index).c_str(), Version().c_str(),
                       Name(file, 0).c_str(), Name(file, count - 1).c_str()));
  }

  uint8_t& Written(RegisterFile file, int index) {
    return file == RegisterFile::Texture ? textures_[index] : temps_[index];
  }

  bool CheckRead(RegisterFile file, int index, uint8_t components) {
    if (file == RegisterFile::Temp || (file == RegisterFile::Texture && !Ps14())) {
      const uint8_t missing = components & ~Written(file, index);
      if (missing) {
        if (file == RegisterFile::Temp && missing == 0x8 && (alphaLost_ & (1 << index)))
          return Fail(Name(file, index) + ".a is not kept across the phase marker");
        return Fail(Name(file, index) + " is read before it is written");
      }
    }
    return true;
  }

  bool CheckPixel(const Instruction& in) {
    const uint16_t op = in.opcode;
    const OpClass cls = in.info->opClass;
    if (cls == OpClass::Definition) {
      if (seenNonDef_) return Fail("def must come before the other instructions");
      if (in.dst.file != RegisterFile::Const) return Fail("def needs a constant register");
      if (in.dst.mask != 0xF || in.dst.saturate || in.dst.shift) return Fail("def writes the whole register");
      return CheckPixelRange(in.dst.file, in.dst.index);
    }
    seenNonDef_ = true;
    if (cls == OpClass::Phase) {
      if (in.coissue) return Fail("phase cannot be co-issued");
      ++phase_;
      resultWritten_ = false;
      texCount_ = arithCount_ = 0;
      seenArith_ = false;
      texWritten_ = 0;
      // The alpha of the temporaries does not survive the phase change.
      for (int i = 0; i < 6; ++i) {
        if (temps_[i] & 0x8) alphaLost_ |= uint8_t(1 << i);
        temps_[i] &= 0x7;
      }
      return true;
    }
    const bool phase1 = Ps14() && code_.hasPhase && in.phase == 0;
    if (cls == OpClass::TextureAddress) return CheckPixelTexture(in, phase1);

    // Arithmetic.
    if (!chain_.empty()) return Fail("the " + chain_ + " chain is not finished");
    seenArith_ = true;
    if (in.coissue) {
      if (!previousArith_ || previousCoissued_) return Fail("co-issue needs an arithmetic instruction before it");
      if (op == D3DSIO_NOP || previous_.opcode == D3DSIO_NOP) return Fail("nop cannot be co-issued");
      if (op == D3DSIO_BEM || previous_.opcode == D3DSIO_BEM) return Fail("bem cannot be co-issued");
      const uint8_t a = previous_.dst.mask, b = in.dst.mask;
      if ((a & b) || !(a == 0x8 || b == 0x8)) return Fail("co-issued instructions write colour and alpha apart");
      if (code_.version == k10 && (previous_.dst.file != in.dst.file || previous_.dst.index != in.dst.index))
        return Fail("co-issued instructions of ps.1.0 write one register");
    } else {
      ++arithCount_;
    }
    if (arithCount_ > 8) return Fail(Format("more than 8 arithmetic instructions in %s", PhaseText().c_str()));
    if (op == D3DSIO_NOP) {
      Remember(in, true);
      return true;
    }

    // A dot product runs in the colour pipe: it reaches alpha alone only beside one that writes colour.
    if ((op == D3DSIO_DP3 || op == D3DSIO_DP4) && !Ps14() && in.dst.mask == 0x8 &&
        !(in.coissue && previous_.opcode == op && previous_.dst.mask == 0x7))
      return Fail(std::string(Op(in)) + " writes alpha alone only co-issued with one that writes colour");

    // Sources.
    if (!CheckPixelSources(in, phase1)) return false;
    if (op == D3DSIO_CND && !Ps14()) {
      const Source& s = in.src[0];
      if (s.file != RegisterFile::Temp || s.index != 0 || s.swizzle != 0xFF || s.modifier != 0)
        return Fail("cnd tests r0.a in " + Version());
    }
    if (op == D3DSIO_BEM) {
      if (!phase1) return Fail("bem belongs in the first phase, before the phase marker");
      if (bemSeen_) return Fail("only one bem in a shader");
      bemSeen_ = true;
      if (in.dst.mask != 0x3) return Fail("bem writes .rg");
      if (in.src[1].file != RegisterFile::Temp) return Fail("bem's second source is a temporary register");
      if (in.dst.shift || in.dst.saturate) return Fail("bem has no result modifiers");
    }

    // Destination.
    const Destination& dst = in.dst;
    if (!CheckPixelRange(dst.file, dst.index)) return false;
    if (dst.file != RegisterFile::Temp && !(dst.file == RegisterFile::Texture && !Ps14()))
      return Fail(Name(dst.file, dst.index) + " cannot be written");
    if (!CheckPixelMask(dst.mask)) return false;
    if (!CheckResultShift(dst.shift)) return false;
    Remember(in, true);
    return true;
  }

  bool CheckPixelMask(uint8_t mask) {
    if (mask == 0) return Fail("an empty write mask");
    if (!Ps14() && mask != 0xF && mask != 0x7 && mask != 0x8)
      return Fail("write masks of " + Version() + " are .rgba, .rgb and .a");
    return true;
  }

  bool CheckResultShift(int shift) {
    if (shift == 0) return true;
    if (!Ps14() && (shift == 3 || shift < -1))
      return Fail("result modifiers of " + Version() + " are _x2, _x4, _d2 and _sat");
    return true;
  }

  bool CheckPixelSources(const Instruction& in, bool phase1) {
    int constants[2] = {-1, -1}, colours[2] = {-1, -1};
    for (int s = 0; s < in.sourceCount; ++s) {
      const Source& src = in.src[s];
      const std::string name = Name(src.file, src.index);
      if (src.relative) return Fail("pixel shaders have no relative addressing");
      if (!CheckPixelRange(src.file, src.index)) return false;
      if (src.file == RegisterFile::Texture && Ps14())
        return Fail("texture coordinates are read by texld and texcrd only in ps.1.4");
      if (src.file == RegisterFile::Input && phase1) return Fail(name + " is only available in the second phase");
      const unsigned mod = src.modifier << D3DSP_SRCMOD_SHIFT;
      if (mod == D3DSPSM_DZ || mod == D3DSPSM_DW) return Fail("_dz and _dw belong to texld and texcrd");
      if ((mod == D3DSPSM_X2 || mod == D3DSPSM_X2NEG) && !Ps14()) return Fail("_x2 on a source needs ps.1.4");
      if (src.swizzle != kSwizzleIdentity) {
        const bool ok = Ps14() ? IsReplicate(src.swizzle)
                               : (src.swizzle == 0xFF || (src.swizzle == 0xAA && code_.version >= k11));
        if (!ok)
          return Fail(Ps14() ? "source selectors of ps.1.4 are .r, .g, .b and .a"
                             : "source selectors of " + Version() + " are .a" +
                                   std::string(code_.version >= k11 ? " and .b" : ""));
      }
      if (src.file == RegisterFile::Const || src.file == RegisterFile::Input) {
        int* used = src.file == RegisterFile::Const ? constants : colours;
        if (used[0] != src.index && used[1] != src.index) {
          if (used[0] >= 0 && used[1] >= 0)
            return Fail(std::string("an instruction reads two ") +
                        (src.file == RegisterFile::Const ? "constant" : "colour") + " registers at most");
          used[used[0] < 0 ? 0 : 1] = src.index;
        }
      }
      if (!CheckRead(src.file, src.index, ComponentsRead(in, s))) return false;
    }
    return true;
  }

  std::string PhaseText() const { return Ps14() && code_.hasPhase ? Format("phase %d", phase_ + 1) : Version(); }

  bool CheckPixelTexture(const Instruction& in, bool phase1) {
    const uint16_t op = in.opcode;
    if (in.coissue) return Fail("texture instructions cannot be co-issued");
    if (seenArith_) return Fail("texture instructions come before arithmetic instructions");
    if (++texCount_ > (Ps14() ? 6 : 4))
      return Fail(Format("more than %d texture instructions in %s", Ps14() ? 6 : 4, PhaseText().c_str()));
    const Destination& dst = in.dst;
    if (dst.saturate || dst.shift) return Fail("texture instructions have no result modifiers");
    previousArith_ = false;
    if (Ps14()) return CheckTexture14(in, phase1);

    // ps.1.0 to 1.3: the destination is a texture register, sampled or set once.
    if (dst.file != RegisterFile::Texture) return Fail(std::string(Op(in)) + " writes a texture register");
    if (!CheckPixelRange(dst.file, dst.index)) return false;
    if (dst.mask != 0xF) return Fail("texture instructions write the whole register");
    if (textures_[dst.index]) return Fail(Name(dst.file, dst.index) + " is written twice");
    if (op == D3DSIO_TEXKILL) {
      return true;  // reads the coordinates; the register itself stays unwritten
    }
    for (int s = 0; s < in.sourceCount; ++s) {
      const Source& src = in.src[s];
      if (op == D3DSIO_TEXM3x3SPEC && s == 1) {
        if (src.file != RegisterFile::Const || src.modifier || src.swizzle != kSwizzleIdentity)
          return Fail("texm3x3spec takes the eye vector from a constant register");
        if (!CheckPixelRange(src.file, src.index)) return false;
        continue;
      }
      if (src.file != RegisterFile::Texture) return Fail(std::string(Op(in)) + " reads a texture register");
      if (!CheckPixelRange(src.file, src.index)) return false;
      if (src.index >= dst.index) return Fail(std::string(Op(in)) + " reads a texture register set before it");
      if (src.swizzle != kSwizzleIdentity) return Fail("texture instructions take no source selector");
      const unsigned mod = src.modifier << D3DSP_SRCMOD_SHIFT;
      if (mod != D3DSPSM_NONE && mod != D3DSPSM_SIGN) return Fail("texture instructions only take _bx2 on sources");
      if (!CheckRead(src.file, src.index, 0xF)) return false;
    }
    if (!CheckChain(in)) return false;
    textures_[dst.index] = 0xF;
    return true;
  }

  // texm3x2 and texm3x3 chains: consecutive registers, one source.
  bool CheckChain(const Instruction& in) {
    const uint16_t op = in.opcode;
    const bool pad2 = op == D3DSIO_TEXM3x2PAD, end2 = op == D3DSIO_TEXM3x2TEX || op == D3DSIO_TEXM3x2DEPTH;
    const bool pad3 = op == D3DSIO_TEXM3x3PAD;
    const bool end3 = op == D3DSIO_TEXM3x3TEX || op == D3DSIO_TEXM3x3SPEC || op == D3DSIO_TEXM3x3VSPEC ||
                      op == D3DSIO_TEXM3x3;
    if (!chain_.empty()) {
      const bool fits = (chain_ == "texm3x2" && end2 && chainLeft_ == 1) ||
                        (chain_ == "texm3x3" && ((pad3 && chainLeft_ == 2) || (end3 && chainLeft_ == 1)));
      if (!fits) return Fail("the " + chain_ + " chain is not finished");
      if (in.dst.index != chainNext_) return Fail("the " + chain_ + " chain uses consecutive texture registers");
      if (in.src[0].index != chainSource_) return Fail("the " + chain_ + " chain reads one source register");
      ++chainNext_;
      if (--chainLeft_ == 0) chain_.clear();
      return true;
    }
    if (end2 || end3) return Fail(std::string(Op(in)) + " needs the pad instructions before it");
    if (pad2 || pad3) {
      chain_ = pad2 ? "texm3x2" : "texm3x3";
      chainLeft_ = pad2 ? 1 : 2;
      chainNext_ = in.dst.index + 1;
      chainSource_ = in.src[0].index;
    }
    return true;
  }

  bool CheckTexture14(const Instruction& in, bool phase1) {
    const uint16_t op = in.opcode;
    const Destination& dst = in.dst;
    if (op == D3DSIO_TEXKILL) {
      if (dst.file != RegisterFile::Temp && dst.file != RegisterFile::Texture)
        return Fail("texkill tests a temporary or texture register");
      if (!CheckPixelRange(dst.file, dst.index)) return false;
      if (dst.file == RegisterFile::Temp && !CheckRead(dst.file, dst.index, 0x7)) return false;
      return true;
    }
    if (dst.file != RegisterFile::Temp) return Fail(std::string(Op(in)) + " writes a temporary register");
    if (!CheckPixelRange(dst.file, dst.index)) return false;
    if (texWritten_ & (1 << dst.index))
      return Fail(Name(dst.file, dst.index) + " is written twice by texture instructions in one phase");
    texWritten_ |= uint8_t(1 << dst.index);
    if (op == D3DSIO_TEXDEPTH) {
      if (phase1) return Fail("texdepth belongs in the second phase");
      if (dst.index != 5) return Fail("texdepth writes r5");
      if (!CheckRead(dst.file, dst.index, 0x3)) return false;
      return true;
    }
    const Source& src = in.src[0];
    const unsigned mod = src.modifier << D3DSP_SRCMOD_SHIFT;
    if (src.file == RegisterFile::Texture) {
      if (!CheckPixelRange(src.file, src.index)) return false;
    } else if (src.file == RegisterFile::Temp && op == D3DSIO_TEX) {
      if (phase1 || !code_.hasPhase) return Fail("texld reads a temporary register only in the second phase");
      if (!CheckPixelRange(src.file, src.index)) return false;
      if (!CheckRead(src.file, src.index, 0x3)) return false;
    } else {
      return Fail(std::string(Op(in)) + (op == D3DSIO_TEX ? " reads a texture or temporary register"
                                                          : " reads a texture register"));
    }
    if (src.swizzle != kSwizzleIdentity && src.swizzle != kSwizzleXYZZ && src.swizzle != kSwizzleXYWW)
      return Fail(std::string(Op(in)) + " takes .xyz or .xyw");
    if (mod != D3DSPSM_NONE && mod != D3DSPSM_DZ && mod != D3DSPSM_DW)
      return Fail(std::string(Op(in)) + " only takes _dz or _dw");
    if (mod == D3DSPSM_DZ && src.swizzle == kSwizzleXYWW) return Fail("_dz with .xyw");
    if (mod == D3DSPSM_DW && src.swizzle == kSwizzleXYZZ) return Fail("_dw with .xyz");
    if (dst.index == 0) resultWritten_ = true;
    if (op == D3DSIO_TEX) {
      if (dst.mask != 0xF) return Fail("texld writes the whole register");
      temps_[dst.index] = 0xF;
    } else {  // texcrd
      if (mod == D3DSPSM_DZ && dst.mask != 0x3) return Fail("texcrd with _dz writes .rg");
      if (dst.mask != 0x3 && dst.mask != 0x7 && dst.mask != 0xF)
        return Fail("texcrd writes .rg, .rgb or .rgba");
      temps_[dst.index] |= dst.mask;
    }
    return true;
  }

  void Remember(const Instruction& in, bool arithmetic) {
    if (in.hasDestination) {
      if (in.dst.file == RegisterFile::Temp || in.dst.file == RegisterFile::Texture)
        Written(in.dst.file, in.dst.index) |= in.dst.mask;
      if (in.dst.file == RegisterFile::Temp && in.dst.index == 0) resultWritten_ = true;
    }
    previousCoissued_ = in.coissue;
    previousArith_ = arithmetic;
    previous_ = in;
  }

  bool FinishPixel() {
    if (!chain_.empty()) return Fail("the " + chain_ + " chain is not finished");
    // In ps.1.4 the colour is what the last phase leaves in r0.
    if (!resultWritten_)
      return Fail(Ps14() && code_.hasPhase ? "r0 must be written in the last phase"
                                           : "r0 must be written: it is the shader's colour");
    return true;
  }

  ShaderCode& code_;
  ShaderFault& fault_;
  size_t current_ = SIZE_MAX;
  bool seenNonDef_ = false;
  // Components written so far of r (and, in pixel shaders 1.0 to 1.3, t) registers.
  uint8_t temps_[12] = {};
  uint8_t textures_[8] = {};
  // Vertex shaders.
  int slots_ = 0;
  bool addressWritten_ = false;
  uint8_t positionMask_ = 0;
  // Pixel shaders.
  int phase_ = 0;
  int texCount_ = 0, arithCount_ = 0;
  bool seenArith_ = false;
  bool previousArith_ = false, previousCoissued_ = false;
  Instruction previous_;
  bool bemSeen_ = false;
  uint8_t alphaLost_ = 0;  // ps.1.4: temporaries whose alpha the phase marker dropped
  bool resultWritten_ = false;
  uint8_t texWritten_ = 0;  // ps.1.4: r registers written by texld/texcrd in this phase
  std::string chain_;       // open texm3x2/texm3x3 chain
  int chainLeft_ = 0, chainNext_ = 0, chainSource_ = 0;
};

// What the shader reads and writes, for the translator and the device.
// A bit of an 8-bit set; none for numbers past it (streams not yet validated).
uint8_t Bit(int index) { return index < 8 ? uint8_t(1u << index) : 0; }

void Summarize(ShaderCode* code) {
  const bool ps14 = code->stage == Stage::Pixel && code->version == k14;
  for (const Instruction& in : code->instructions) {
    for (int s = 0; s < in.sourceCount; ++s) {
      if (in.src[s].file == RegisterFile::Input) code->inputsRead |= uint16_t(in.src[s].index < 16 ? 1u << in.src[s].index : 0);
      if (in.src[s].relative) code->usesRelativeAddressing = true;
    }
    const Destination& dst = in.dst;
    if (code->stage == Stage::Vertex) {
      if (!in.hasDestination) continue;
      if (dst.file == RegisterFile::RasterOut) code->outputsWritten |= Bit(dst.index);
      if (dst.file == RegisterFile::AttrOut) code->outputsWritten |= Bit(3 + dst.index);
      if (dst.file == RegisterFile::TexCrdOut) code->texCoordsWritten |= Bit(dst.index);
      continue;
    }
    switch (in.opcode) {
      case D3DSIO_TEXKILL:
        code->killsPixels = true;
        if (dst.file == RegisterFile::Texture) code->texCoordsWritten |= Bit(dst.index);
        break;
      case D3DSIO_TEXM3x2DEPTH:
      case D3DSIO_TEXDEPTH: code->writesDepth = true; break;
    }
    if (in.info->opClass != OpClass::TextureAddress) continue;
    if (ps14) {
      if (in.opcode == D3DSIO_TEX) code->samplersUsed |= Bit(dst.index);
      if (in.sourceCount && in.src[0].file == RegisterFile::Texture)
        code->texCoordsWritten |= Bit(in.src[0].index);
      continue;
    }
    switch (in.opcode) {
      case D3DSIO_TEXREG2AR:
      case D3DSIO_TEXREG2GB:
      case D3DSIO_TEXREG2RGB: break;  // sample with another register's colour
      default: code->texCoordsWritten |= Bit(dst.index);
    }
    switch (in.opcode) {
      case D3DSIO_TEXCOORD:
      case D3DSIO_TEXKILL:
      case D3DSIO_TEXM3x2PAD:
      case D3DSIO_TEXM3x3PAD:
      case D3DSIO_TEXM3x3:
      case D3DSIO_TEXDP3:
      case D3DSIO_TEXM3x2DEPTH: break;
      default: code->samplersUsed |= Bit(dst.index);
    }
  }
}

}  // namespace

bool ReadShader(const DWORD* tokens, size_t maxTokens, Check check, ShaderCode* code, ShaderFault* fault) {
  *code = ShaderCode{};
  *fault = ShaderFault{};
  if (!Decoder(tokens, maxTokens, code, fault).Run()) return false;
  Summarize(code);
  if (check == Check::Full && !Validator(code, fault).Run()) return false;
  return true;
}

}  // namespace d3d8::shader
