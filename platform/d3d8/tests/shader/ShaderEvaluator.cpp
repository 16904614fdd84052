#include "shader/ShaderEvaluator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace d3d8::shader::testing {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

Vec4 Splat(float f) { return {f, f, f, f}; }

Vec4 Swizzled(const Vec4& v, uint8_t swizzle) {
  Vec4 out;
  for (int lane = 0; lane < 4; ++lane) out[lane] = v[(swizzle >> (2 * lane)) & 3];
  return out;
}

Vec4 ApplyModifier(Vec4 v, uint8_t modifier) {
  for (float& x : v) {
    switch (modifier << D3DSP_SRCMOD_SHIFT) {
      case D3DSPSM_NEG: x = -x; break;
      case D3DSPSM_BIAS: x = x - 0.5f; break;
      case D3DSPSM_BIASNEG: x = -(x - 0.5f); break;
      case D3DSPSM_SIGN: x = 2 * x - 1; break;
      case D3DSPSM_SIGNNEG: x = -(2 * x - 1); break;
      case D3DSPSM_COMP: x = 1 - x; break;
      case D3DSPSM_X2: x = 2 * x; break;
      case D3DSPSM_X2NEG: x = -2 * x; break;
    }
  }
  return v;
}

float Dot3(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Dot4(const Vec4& a, const Vec4& b) { return Dot3(a, b) + a[3] * b[3]; }

// The arithmetic both kinds of shader share; false for the others.
bool CommonArithmetic(uint16_t opcode, const Vec4* s, Vec4* d) {
  switch (opcode) {
    case D3DSIO_MOV: *d = s[0]; return true;
    case D3DSIO_ADD: for (int i = 0; i < 4; ++i) (*d)[i] = s[0][i] + s[1][i]; return true;
    case D3DSIO_SUB: for (int i = 0; i < 4; ++i) (*d)[i] = s[0][i] - s[1][i]; return true;
    case D3DSIO_MUL: for (int i = 0; i < 4; ++i) (*d)[i] = s[0][i] * s[1][i]; return true;
    case D3DSIO_MAD: for (int i = 0; i < 4; ++i) (*d)[i] = s[0][i] * s[1][i] + s[2][i]; return true;
    case D3DSIO_DP3: *d = Splat(Dot3(s[0], s[1])); return true;
    case D3DSIO_DP4: *d = Splat(Dot4(s[0], s[1])); return true;
  }
  return false;
}

// ---- Vertex shaders ------------------------------------------------------------------------------------------------

struct VertexMachine {
  Vec4 r[12]{};
  Vec4 c[kVertexShaderConstants]{};
  const Vec4* v = nullptr;
  int a0 = 0;
  VertexOutput out;

  Vec4 Read(const Source& src, int row = 0) const {
    Vec4 value{};
    switch (src.file) {
      case RegisterFile::Temp: value = r[src.index + row]; break;
      case RegisterFile::Input: value = v[src.index + row]; break;
      case RegisterFile::Const: {
        const int index = src.index + row + (src.relative ? a0 : 0);
        // Constants past either end read as zero.
        if (index >= 0 && index < kVertexShaderConstants) value = c[index];
        break;
      }
      default: break;
    }
    return ApplyModifier(Swizzled(value, src.swizzle), src.modifier);
  }

  void Write(const Destination& dst, const Vec4& value) {
    Vec4* target = nullptr;
    Vec4 scalar{};
    switch (dst.file) {
      case RegisterFile::Temp: target = &r[dst.index]; break;
      case RegisterFile::RasterOut: target = dst.index == D3DSRO_POSITION ? &out.position : &scalar; break;
      case RegisterFile::AttrOut: target = dst.index ? &out.specular : &out.diffuse; break;
      case RegisterFile::TexCrdOut: target = &out.tex[dst.index]; break;
      default: return;
    }
    for (int lane = 0; lane < 4; ++lane)
      if (dst.mask & (1 << lane)) (*target)[lane] = value[lane];
    if (dst.file == RegisterFile::RasterOut && dst.index == D3DSRO_FOG) out.fog = scalar[0];
    if (dst.file == RegisterFile::RasterOut && dst.index == D3DSRO_POINT_SIZE) out.pointSize = scalar[0];
  }

  Vec4 Matrix(const Instruction& in, int rows, int columns) const {
    const Vec4 x = Read(in.src[0]);
    Vec4 result{};
    for (int row = 0; row < rows; ++row) {
      const Vec4 m = Read(in.src[1], row);
      result[row] = columns == 4 ? Dot4(x, m) : Dot3(x, m);
    }
    return result;
  }

  void Run(const Instruction& in) {
    if (in.opcode == D3DSIO_NOP || in.opcode == D3DSIO_DEF) return;
    Vec4 s[3];
    for (int i = 0; i < in.sourceCount; ++i) s[i] = Read(in.src[i]);
    if (in.dst.file == RegisterFile::Address) {
      a0 = int(std::floor(s[0][0]));
      return;
    }
    Vec4 d{};
    const float w = s[0][3];
    if (!CommonArithmetic(in.opcode, s, &d)) switch (in.opcode) {
      case D3DSIO_MIN: for (int i = 0; i < 4; ++i) d[i] = std::min(s[0][i], s[1][i]); break;
      case D3DSIO_MAX: for (int i = 0; i < 4; ++i) d[i] = std::max(s[0][i], s[1][i]); break;
      case D3DSIO_SLT: for (int i = 0; i < 4; ++i) d[i] = s[0][i] < s[1][i] ? 1.0f : 0.0f; break;
      case D3DSIO_SGE: for (int i = 0; i < 4; ++i) d[i] = s[0][i] >= s[1][i] ? 1.0f : 0.0f; break;
      case D3DSIO_RCP: d = Splat(w == 1.0f ? 1.0f : w == 0.0f ? kInfinity : 1.0f / w); break;
      case D3DSIO_RSQ: {
        const float f = std::fabs(w);
        d = Splat(f == 1.0f ? 1.0f : f == 0.0f ? kInfinity : 1.0f / std::sqrt(f));
        break;
      }
      case D3DSIO_EXP: d = Splat(std::exp2(w)); break;
      case D3DSIO_LOG: d = Splat(w == 0.0f ? -FLT_MAX : std::log2(std::fabs(w))); break;
      case D3DSIO_EXPP: {
        const float floor = std::floor(w);
        d = {std::exp2(floor), w - floor, std::exp2(w), 1.0f};
        break;
      }
      case D3DSIO_LOGP: {
        const float f = std::fabs(w);
        if (f == 0.0f) {
          d = {-FLT_MAX, 1.0f, -FLT_MAX, 1.0f};
        } else {
          int exponent;
          const float mantissa = std::frexp(f, &exponent);  // f = mantissa * 2^exponent, mantissa in [0.5, 1)
          d = {float(exponent - 1), mantissa * 2.0f, std::log2(f), 1.0f};
        }
        break;
      }
      case D3DSIO_LIT: {
        d = {1.0f, 0.0f, 0.0f, 1.0f};
        const float power = std::clamp(s[0][3], -127.9961f, 127.9961f);
        if (s[0][0] > 0) {
          d[1] = s[0][0];
          if (s[0][1] > 0) d[2] = std::pow(s[0][1], power);
        }
        break;
      }
      case D3DSIO_DST: d = {1.0f, s[0][1] * s[1][1], s[0][2], s[1][3]}; break;
      case D3DSIO_FRC: for (int i = 0; i < 4; ++i) d[i] = s[0][i] - std::floor(s[0][i]); break;
      case D3DSIO_M4x4: d = Matrix(in, 4, 4); break;
      case D3DSIO_M4x3: d = Matrix(in, 3, 4); break;
      case D3DSIO_M3x4: d = Matrix(in, 4, 3); break;
      case D3DSIO_M3x3: d = Matrix(in, 3, 3); break;
      case D3DSIO_M3x2: d = Matrix(in, 2, 3); break;
    }
    Write(in.dst, d);
  }
};

// ---- Pixel shaders -------------------------------------------------------------------------------------------------

struct PixelMachine {
  const PixelInput& input;
  const ShaderCode& code;
  float range;
  Vec4 r[6]{};
  Vec4 t[8]{};
  Vec4 c[8]{};
  float chain[3]{};
  int chainRow = 0;
  PixelOutput out;

  PixelMachine(const PixelInput& in, const ShaderCode& shader)
      : input(in), code(shader), range(8.0f) {
    for (int i = 0; i < 8; ++i) c[i] = input.constants[i];
    for (const Instruction& def : code.instructions)
      if (def.opcode == D3DSIO_DEF) memcpy(c[def.dst.index].data(), def.value, sizeof(def.value));
    for (Vec4& constant : c)
      for (float& x : constant) x = std::clamp(x, -1.0f, 1.0f);
  }

  bool Ps14() const { return code.version == MakeVersion(1, 4); }

  Vec4 Raw(RegisterFile file, int index) const {
    switch (file) {
      case RegisterFile::Temp: return r[index];
      case RegisterFile::Input: return index ? input.specular : input.diffuse;
      case RegisterFile::Const: return c[index];
      case RegisterFile::Texture: return Ps14() ? input.tex[index] : t[index];
      default: return {};
    }
  }

  Vec4 Read(const Source& src) const {
    return ApplyModifier(Swizzled(Raw(src.file, src.index), src.swizzle), src.modifier);
  }

  Vec4 Clamped(Vec4 v, float low, float high) const {
    for (float& x : v) x = std::clamp(x, low, high);
    return v;
  }

  void Write(const Destination& dst, Vec4 value) {
    const float scale = std::ldexp(1.0f, dst.shift);
    for (float& x : value) x *= scale;
    value = dst.saturate ? Clamped(value, 0, 1) : Clamped(value, -range, range);
    Vec4& target = dst.file == RegisterFile::Texture ? t[dst.index] : r[dst.index];
    for (int lane = 0; lane < 4; ++lane)
      if (dst.mask & (1 << lane)) target[lane] = value[lane];
  }

  Vec4 Sample(int stage, float u, float v, float w) const { return input.sample(stage, u, v, w); }

  Vec4 Arithmetic(const Instruction& in) const {
    Vec4 s[3];
    for (int i = 0; i < in.sourceCount; ++i) s[i] = Read(in.src[i]);
    Vec4 d{};
    if (!CommonArithmetic(in.opcode, s, &d)) switch (in.opcode) {
      case D3DSIO_LRP: for (int i = 0; i < 4; ++i) d[i] = s[0][i] * s[1][i] + (1 - s[0][i]) * s[2][i]; break;
      case D3DSIO_CND: for (int i = 0; i < 4; ++i) d[i] = s[0][i] > 0.5f ? s[1][i] : s[2][i]; break;
      case D3DSIO_CMP: for (int i = 0; i < 4; ++i) d[i] = s[0][i] >= 0.0f ? s[1][i] : s[2][i]; break;
      case D3DSIO_BEM: {
        const float* m = input.bumpEnv[in.dst.index];
        d[0] = s[0][0] + m[0] * s[1][0] + m[2] * s[1][1];
        d[1] = s[0][1] + m[1] * s[1][0] + m[3] * s[1][1];
        break;
      }
    }
    return d;
  }

  void SetTexture(int index, Vec4 value) { t[index] = Clamped(value, -range, range); }

  // The next row of a texm3x2 / texm3x3 chain: the coordinates of the
  // instruction's own stage dotted with the source register.
  float ChainRow(const Instruction& in) {
    const float value = Dot3(input.tex[in.dst.index], Read(in.src[0]));
    chain[chainRow++] = value;
    return value;
  }

  void Texture(const Instruction& in) {
    const int d = in.dst.index;
    const Vec4& tc = input.tex[d];
    switch (in.opcode) {
      case D3DSIO_TEXCOORD:
        SetTexture(d, {std::clamp(tc[0], 0.0f, 1.0f), std::clamp(tc[1], 0.0f, 1.0f), std::clamp(tc[2], 0.0f, 1.0f), 1});
        return;
      case D3DSIO_TEXKILL:
        if (tc[0] < 0 || tc[1] < 0 || tc[2] < 0) out.killed = true;
        return;
      case D3DSIO_TEX: {
        Vec4 coords = tc;
        if (const int divide = input.projectDivide[d])
          for (int i = 0; i < 3; ++i) coords[i] /= tc[divide];
        SetTexture(d, Sample(d, coords[0], coords[1], coords[2]));
        return;
      }
      case D3DSIO_TEXBEM:
      case D3DSIO_TEXBEML: {
        const Vec4 s = Read(in.src[0]);
        const float* m = input.bumpEnv[d];
        const float u = tc[0] + m[0] * s[0] + m[2] * s[1];
        const float v = tc[1] + m[1] * s[0] + m[3] * s[1];
        Vec4 texel = Sample(d, u, v, tc[2]);
        if (in.opcode == D3DSIO_TEXBEML) {
          const float luminance = s[2] * input.bumpLum[d][0] + input.bumpLum[d][1];
          for (float& x : texel) x *= luminance;
        }
        SetTexture(d, texel);
        return;
      }
      case D3DSIO_TEXREG2AR: {
        const Vec4 s = Read(in.src[0]);
        SetTexture(d, Sample(d, s[3], s[0], 0));
        return;
      }
      case D3DSIO_TEXREG2GB: {
        const Vec4 s = Read(in.src[0]);
        SetTexture(d, Sample(d, s[1], s[2], 0));
        return;
      }
      case D3DSIO_TEXREG2RGB: {
        const Vec4 s = Read(in.src[0]);
        SetTexture(d, Sample(d, s[0], s[1], s[2]));
        return;
      }
      case D3DSIO_TEXDP3: SetTexture(d, Splat(Dot3(tc, Read(in.src[0])))); return;
      case D3DSIO_TEXDP3TEX: SetTexture(d, Sample(d, Dot3(tc, Read(in.src[0])), 0, 0)); return;
      case D3DSIO_TEXM3x2PAD:
      case D3DSIO_TEXM3x3PAD:
        if (in.opcode == D3DSIO_TEXM3x2PAD || chainRow == 2) chainRow = 0;
        SetTexture(d, Splat(ChainRow(in)));
        return;
      case D3DSIO_TEXM3x2TEX:
        ChainRow(in);
        SetTexture(d, Sample(d, chain[0], chain[1], 0));
        chainRow = 0;
        return;
      case D3DSIO_TEXM3x2DEPTH: {
        ChainRow(in);
        out.depthWritten = true;
        out.depth = chain[1] == 0 ? 1.0f : std::clamp(chain[0] / chain[1], 0.0f, 1.0f);
        SetTexture(d, Splat(out.depth));
        chainRow = 0;
        return;
      }
      default: break;
    }
    // The third row of a texm3x3 chain, then the instruction's own step.
    ChainRow(in);
    chainRow = 0;
    const float n[3] = {chain[0], chain[1], chain[2]};
    if (in.opcode == D3DSIO_TEXM3x3) {
      SetTexture(d, {n[0], n[1], n[2], 1});
      return;
    }
    if (in.opcode == D3DSIO_TEXM3x3TEX) {
      SetTexture(d, Sample(d, n[0], n[1], n[2]));
      return;
    }
    float e[3];
    if (in.opcode == D3DSIO_TEXM3x3SPEC) {
      const Vec4 eye = c[in.src[1].index];
      e[0] = eye[0], e[1] = eye[1], e[2] = eye[2];
    } else {  // texm3x3vspec: the eye vector rides in the w of the three rows' coordinates
      e[0] = input.tex[d - 2][3], e[1] = input.tex[d - 1][3], e[2] = input.tex[d][3];
    }
    const float ne = n[0] * e[0] + n[1] * e[1] + n[2] * e[2];
    const float nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    float reflected[3];
    for (int i = 0; i < 3; ++i) reflected[i] = 2 * ne / nn * n[i] - e[i];
    SetTexture(d, Sample(d, reflected[0], reflected[1], reflected[2]));
  }

  // ps.1.4's texture instructions.
  Vec4 Coordinates14(const Source& src) const {
    Vec4 v = Swizzled(Raw(src.file, src.index), src.swizzle);
    if ((src.modifier << D3DSP_SRCMOD_SHIFT) == D3DSPSM_DZ) return {v[0] / v[2], v[1] / v[2], 1, 1};
    if ((src.modifier << D3DSP_SRCMOD_SHIFT) == D3DSPSM_DW) return {v[0] / v[3], v[1] / v[3], 1, 1};
    return v;
  }

  void Texture14(const Instruction& in) {
    const int d = in.dst.index;
    switch (in.opcode) {
      case D3DSIO_TEXKILL: {
        const Vec4 v = in.dst.file == RegisterFile::Texture ? input.tex[d] : r[d];
        if (v[0] < 0 || v[1] < 0 || v[2] < 0) out.killed = true;
        return;
      }
      case D3DSIO_TEXDEPTH:
        out.depthWritten = true;
        out.depth = r[5][1] == 0 ? 1.0f : std::clamp(r[5][0] / r[5][1], 0.0f, 1.0f);
        return;
      case D3DSIO_TEX: {
        const Vec4 coords = Coordinates14(in.src[0]);
        Write(in.dst, Sample(d, coords[0], coords[1], coords[2]));
        return;
      }
      case D3DSIO_TEXCOORD: {
        Vec4 coords = Coordinates14(in.src[0]);
        if (in.src[0].swizzle != 0xE4) coords[3] = 1;
        Write(in.dst, coords);
        return;
      }
    }
  }

  void Run() {
    const auto& list = code.instructions;
    for (size_t i = 0; i < list.size(); ++i) {
      const Instruction& in = list[i];
      if (in.info->opClass == OpClass::TextureAddress) {
        Ps14() ? Texture14(in) : Texture(in);
        continue;
      }
      if (in.opcode == D3DSIO_NOP || in.opcode == D3DSIO_DEF || in.opcode == D3DSIO_PHASE) continue;
      // Both halves of a co-issued pair read before either writes.
      const Vec4 first = Arithmetic(in);
      if (i + 1 < list.size() && list[i + 1].coissue) {
        const Vec4 second = Arithmetic(list[i + 1]);
        Write(in.dst, first);
        Write(list[++i].dst, second);
      } else {
        Write(in.dst, first);
      }
    }
    out.color = r[0];
  }
};

}  // namespace

VertexOutput EvaluateVertexShader(const ShaderCode& code, const Vec4* constants, const Vec4* inputs) {
  VertexMachine machine;
  std::copy(constants, constants + kVertexShaderConstants, machine.c);
  for (const Instruction& in : code.instructions)
    if (in.opcode == D3DSIO_DEF) memcpy(machine.c[in.dst.index].data(), in.value, sizeof(in.value));
  machine.v = inputs;
  for (const Instruction& in : code.instructions) machine.Run(in);
  return machine.out;
}

PixelOutput EvaluatePixelShader(const ShaderCode& code, const PixelInput& input) {
  PixelMachine machine(input, code);
  machine.Run();
  return machine.out;
}

}  // namespace d3d8::shader::testing
