// Shader code to GLSL. Sections: helpers shared by both stages (sources,
// results, the helper functions the code calls), the vertex translator, the
// pixel translator with its texture-addressing instructions.
#include "Implementation/ShaderGlsl.h"
#include "Implementation/ShaderText.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace d3d8::shader {

namespace {


// A float as a GLSL literal that reads back to the same value.
std::string Literal(float value) {
  // NaN is the one value that differs from itself. It and the infinities are caught first, because
  // their printed forms are not GLSL numbers.
  if (value != value) return "(0.0 / 0.0)";
  if (value > 3.4e38f) return "uintBitsToFloat(0x7F800000u)";
  if (value < -3.4e38f) return "(-uintBitsToFloat(0x7F800000u))";
  // Nine significant digits are enough to read any finite float back to the same bits.
  std::string text = Format("%.9g", double(value));
  // A whole number prints without a point, and GLSL would take it for an int: 2.0f prints as "2"
  // and becomes "2.0". Text such as "1e+10" is already a float literal and stays as it is.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// Writes the four lanes through Literal, so special values and whole numbers stay valid inside the
// constructor.
std::string Vec4Literal(const float v[4]) {
  return "vec4(" + Literal(v[0]) + ", " + Literal(v[1]) + ", " + Literal(v[2]) + ", " + Literal(v[3]) + ")";
}

// Each lane takes two bits, lane 0 in the lowest pair, and the pair's value picks x, y, z or w.
// 0xE4 is the identity order and adds no text; 0x1B gives ".wzyx" and 0xFF gives ".wwww".
std::string Swizzle(uint8_t swizzle) {
  if (swizzle == 0xE4) return "";
  std::string text = ".";
  for (int lane = 0; lane < 4; ++lane) text += "xyzw"[(swizzle >> (2 * lane)) & 3];
  return text;
}

// Bit n of the mask selects lane n, so 5 gives ".xz". At least one bit must be set, since a mask
// of 0 would leave a bare dot.
std::string Mask(uint8_t mask) {
  std::string text = ".";
  for (int lane = 0; lane < 4; ++lane)
    if (mask & (1 << lane)) text += "xyzw"[lane];
  return text;
}

// A source modifier applied to the GLSL expression of a register.
std::string Modified(const std::string& value, uint8_t modifier) {
  // The modifier is stored shifted down, so it is moved back to compare with the Direct3D
  // constants. Each changed result is wrapped in parentheses, which lets callers append a swizzle
  // or put it inside a larger expression.
  switch (modifier << D3DSP_SRCMOD_SHIFT) {
    case D3DSPSM_NEG: return "(-" + value + ")";
    case D3DSPSM_BIAS: return "(" + value + " - 0.5)";
    case D3DSPSM_BIASNEG: return "(0.5 - " + value + ")";
    case D3DSPSM_SIGN: return "(2.0 * " + value + " - 1.0)";
    case D3DSPSM_SIGNNEG: return "(1.0 - 2.0 * " + value + ")";
    case D3DSPSM_COMP: return "(1.0 - " + value + ")";
    case D3DSPSM_X2: return "(2.0 * " + value + ")";
    case D3DSPSM_X2NEG: return "(-2.0 * " + value + ")";
  }
  return value;  // NONE; _dz and _dw belong to texld and texcrd
}

// The vec4 result of the arithmetic instructions both stages share, from the
// sources' expressions; empty for others.
std::string CommonArithmetic(uint16_t opcode, const std::string* s) {
  // An empty result tells the caller that its own switch must supply the value. Sums and products
  // are parenthesised because a mask suffix or another operator may follow them.
  switch (opcode) {
    case D3DSIO_MOV: return s[0];
    case D3DSIO_ADD: return "(" + s[0] + " + " + s[1] + ")";
    case D3DSIO_SUB: return "(" + s[0] + " - " + s[1] + ")";
    case D3DSIO_MUL: return "(" + s[0] + " * " + s[1] + ")";
    case D3DSIO_MAD: return "(" + s[0] + " * " + s[1] + " + " + s[2] + ")";
    // The scalar dot product is copied to all four lanes, so whichever lanes the destination mask
    // selects receive it.
    case D3DSIO_DP3: return "vec4(dot((" + s[0] + ").xyz, (" + s[1] + ").xyz))";
    case D3DSIO_DP4: return "vec4(dot(" + s[0] + ", " + s[1] + "))";
  }
  return "";
}

// ---- Vertex shaders ------------------------------------------------------------------------------------------------

// Helpers with Direct3D's special cases. Infinity is written as bits: GLSL has no literal for it.
const char kVertexHelpers[] = R"(
float d3d_Inf() { return uintBitsToFloat(0x7F800000u); }
float d3d_Rcp(float f) { return f == 1.0 ? 1.0 : (f == 0.0 ? d3d_Inf() : 1.0 / f); }
float d3d_Rsq(float f) { f = abs(f); return f == 1.0 ? 1.0 : (f == 0.0 ? d3d_Inf() : inversesqrt(f)); }
float d3d_Log(float f) { f = abs(f); return f == 0.0 ? -3.40282347e38 : log2(f); }
vec4 d3d_Expp(float w) {
  float v = floor(w);
  return vec4(exp2(v), w - v, exp2(w), 1.0);
}
vec4 d3d_Logp(float w) {
  float v = abs(w);
  if (v == 0.0) return vec4(-3.40282347e38, 1.0, -3.40282347e38, 1.0);
  uint bits = floatBitsToUint(v);
  return vec4(float(int(bits >> 23) - 127), uintBitsToFloat((bits & 0x7FFFFFu) | 0x3F800000u), log2(v), 1.0);
}
vec4 d3d_Lit(vec4 s) {
  vec4 d = vec4(1.0, 0.0, 0.0, 1.0);
  float power = clamp(s.w, -127.9961, 127.9961);
  if (s.x > 0.0) {
    d.y = s.x;
    if (s.y > 0.0) d.z = pow(s.y, power);
  }
  return d;
}
)";

class VertexTranslator {
 public:
  // Keeps a reference to the code, which therefore has to outlive the translator. The text Run
  // produces refers to d3d_vc, so the constant block must be declared ahead of it.
  explicit VertexTranslator(const ShaderCode& code) : code_(code) {}

  std::string Run() {
    std::string out;
    // The attribute location equals the input register number, so the vertex array has to feed
    // register n at location n. Registers the shader does not read get no declaration.
    for (int i = 0; i < 16; ++i)
      if (code_.inputsRead & (1 << i)) out += Format("layout(location = %d) in vec4 d3d_v%d;\n", i, i);
    out += kVertexHelpers;
    // With relative addressing the index is known only at run time, so the read goes through a
    // bounds check, and an index outside the constants gives zeros. Register calls d3d_Const for
    // relative sources, so this flag must be set whenever one occurs.
    if (code_.usesRelativeAddressing)
      out += Format("vec4 d3d_Const(int i) { return i >= 0 && i < %d ? d3d_vc[i] : vec4(0.0); }\n",
                    kVertexShaderConstants);
    out += "void d3d_VertexShader(out vec4 oPos, out vec4 oD0, out vec4 oD1, out vec4 oT[8], out float oFog,\n"
           "                     out float oPts) {\n";
    // Outputs the shader does not write: a white diffuse colour and zero
    // elsewhere, as the fixed-function vertex has them.
    out += "  oPos = vec4(0.0); oD0 = vec4(1.0); oD1 = vec4(0.0); oFog = 0.0; oPts = 0.0;\n";
    out += "  for (int i = 0; i < 8; ++i) oT[i] = vec4(0.0);\n";
    // GLSL locals start undefined, so the twelve temporaries are cleared before the first
    // instruction can read them.
    out += "  vec4 r[12]; for (int i = 0; i < 12; ++i) r[i] = vec4(0.0);\n";
    // The scratch vector o takes writes to outputs that are single floats here, which cannot
    // accept a masked vec4 write. Statement then copies its x lane.
    out += "  vec4 o; int a0 = 0;\n";
    for (const Instruction& in : code_.instructions) out += Statement(in);
    out += "}\n";
    return out;
  }

 private:
  // The row is added to the register number so that matrix macros can walk consecutive registers;
  // plain sources pass 0. A relative source adds it to the fixed part of the index, and a0 is
  // added at run time. Register files not handled here read as zeros.
  std::string Register(const Source& src, int row) const {
    switch (src.file) {
      case RegisterFile::Temp: return Format("r[%d]", src.index + row);
      case RegisterFile::Input: return Format("d3d_v%d", src.index + row);
      case RegisterFile::Const:
        if (src.relative) return Format("d3d_Const(a0 + %d)", src.index + row);
        return Format("d3d_vc[%d]", src.index + row);
      default: return "vec4(0.0)";
    }
  }

  std::string SourceText(const Instruction& in, int index, int row = 0) const {
    const ::d3d8::shader::Source& src = in.src[index];
    return Modified(Register(src, row) + Swizzle(src.swizzle), src.modifier);
  }

  std::string DestinationText(const Destination& dst) const {
    switch (dst.file) {
      case RegisterFile::Temp: return Format("r[%d]", dst.index);
      // Position is a vec4 and is written directly. The other rasterizer outputs go to the scratch
      // vector, from which Statement fills oFog or oPts.
      case RegisterFile::RasterOut: return dst.index == D3DSRO_POSITION ? "oPos" : "o";
      case RegisterFile::AttrOut: return Format("oD%d", dst.index);
      case RegisterFile::TexCrdOut: return Format("oT[%d]", dst.index);
      default: return "o";
    }
  }

  // The vec4 result of a macro that multiplies by a matrix in consecutive registers.
  std::string Matrix(const Instruction& in, int rows, int columns) const {
    // Each result lane is the dot product of the vector with one row, and the rows come from
    // registers that follow one another. For m4x3 with c4 as its second source, lanes x, y and z
    // use c4, c5 and c6 with four-component products, and w stays 0.0 unless the destination mask
    // excludes it.
    const std::string v = SourceText(in, 0);
    std::string terms[4] = {"0.0", "0.0", "0.0", "0.0"};
    for (int row = 0; row < rows; ++row) {
      const std::string m = SourceText(in, 1, row);
      terms[row] = columns == 4 ? "dot(" + v + ", " + m + ")" : "dot((" + v + ").xyz, (" + m + ").xyz)";
    }
    return "vec4(" + terms[0] + ", " + terms[1] + ", " + terms[2] + ", " + terms[3] + ")";
  }

  std::string Statement(const Instruction& in) const {
    const uint16_t op = in.opcode;
    // A def yields no statement here. Constant reads go to d3d_vc, so a defined value has to reach
    // the shader through that block.
    if (op == D3DSIO_NOP || op == D3DSIO_DEF) return "";
    std::string s[3];
    for (int i = 0; i < in.sourceCount; ++i) s[i] = SourceText(in, i);
    // Converting to int alone would cut toward zero: -0.5 would become 0, while floor makes it -1
    // and so selects the register below. The address register is an int, so it takes this path
    // instead of the masked vec4 assignment.
    if (in.dst.file == RegisterFile::Address)  // vs.1.1 rounds toward minus infinity
      return "  a0 = int(floor((" + s[0] + ").x));\n";
    // Instructions shared with the pixel stage are finished here; for the rest this is empty and
    // the switch below fills it in.
    std::string value = CommonArithmetic(op, s);
    switch (op) {
      case D3DSIO_MIN: value = "min(" + s[0] + ", " + s[1] + ")"; break;
      case D3DSIO_MAX: value = "max(" + s[0] + ", " + s[1] + ")"; break;
      // The comparison gives a bvec4, and the vec4 constructor turns true into 1.0 and false into
      // 0.0 in each lane.
      case D3DSIO_SLT: value = "vec4(lessThan(" + s[0] + ", " + s[1] + "))"; break;
      case D3DSIO_SGE: value = "vec4(greaterThanEqual(" + s[0] + ", " + s[1] + "))"; break;
      // Scalar instructions read the w lane of the swizzled source. A replicating swizzle such as
      // .xxxx puts the chosen component there, and a source without a swizzle supplies its own w.
      case D3DSIO_RCP: value = "vec4(d3d_Rcp((" + s[0] + ").w))"; break;
      case D3DSIO_RSQ: value = "vec4(d3d_Rsq((" + s[0] + ").w))"; break;
      case D3DSIO_EXP: value = "vec4(exp2((" + s[0] + ").w))"; break;
      case D3DSIO_LOG: value = "vec4(d3d_Log((" + s[0] + ").w))"; break;
      case D3DSIO_EXPP: value = "d3d_Expp((" + s[0] + ").w)"; break;
      case D3DSIO_LOGP: value = "d3d_Logp((" + s[0] + ").w)"; break;
      case D3DSIO_LIT: value = "d3d_Lit(" + s[0] + ")"; break;
      case D3DSIO_DST:
        value = "vec4(1.0, (" + s[0] + ").y * (" + s[1] + ").y, (" + s[0] + ").z, (" + s[1] + ").w)";
        break;
      case D3DSIO_FRC: value = "fract(" + s[0] + ")"; break;
      case D3DSIO_M4x4: value = Matrix(in, 4, 4); break;
      case D3DSIO_M4x3: value = Matrix(in, 3, 4); break;
      case D3DSIO_M3x4: value = Matrix(in, 4, 3); break;
      case D3DSIO_M3x3: value = Matrix(in, 3, 3); break;
      case D3DSIO_M3x2: value = Matrix(in, 2, 3); break;
    }
    // The same mask stands on both sides, so both have the same number of components: a mask of 5
    // writes ".xz" from ".xz". The right side is evaluated completely before the store, so an
    // instruction may read the register it writes.
    std::string out = "  " + DestinationText(in.dst) + Mask(in.dst.mask) + " = (" + value + ")" + Mask(in.dst.mask) + ";\n";
    // These copies must follow the assignment above, which has just put the value in o.
    if (in.dst.file == RegisterFile::RasterOut && in.dst.index == D3DSRO_FOG) out += "  oFog = o.x;\n";
    if (in.dst.file == RegisterFile::RasterOut && in.dst.index == D3DSRO_POINT_SIZE) out += "  oPts = o.x;\n";
    return out;
  }

  const ShaderCode& code_;
};

// ---- Pixel shaders -------------------------------------------------------------------------------------------------

class PixelTranslator {
 public:
  // The code and the key are held by reference and must outlive the translator. In ps.1.4 the
  // texture registers are the interpolated coordinates themselves; in earlier versions they are
  // variables t0 to t3 that texture instructions fill. The register range is the limit results are
  // clamped to.
  PixelTranslator(const ShaderCode& code, const PixelShaderKey& key)
      : code_(code), key_(key), ps14_(code.version == MakeVersion(1, 4)), range_(key.registerRange) {}

  std::string Run() {
    std::string out;
    for (int stage = 0; stage < 8; ++stage) {
      if (!(code_.samplersUsed & (1 << stage))) continue;
      const SamplerKind kind = key_.textures[stage];
      static const char* const kSampler[] = {nullptr, "sampler2D", "samplerCube", "sampler3D"};
      // A stage without a texture gets no sampler uniform, which also keeps the null table entry
      // away from Format. Its d3d_Sample function is still written, so the instructions can call
      // it whatever is bound.
      if (kind != SamplerKind::None) out += Format("uniform %s u_texture%d;\n", kSampler[int(kind)], stage);
      // A stage without a texture samples opaque black.
      out += Format("vec4 d3d_Sample%d(vec3 c) { return %s; }\n", stage,
                    kind == SamplerKind::None        ? "vec4(0.0, 0.0, 0.0, 1.0)"
                    : kind == SamplerKind::Texture2D ? Format("texture(u_texture%d, c.xy)", stage).c_str()
                                                     : Format("texture(u_texture%d, c)", stage).c_str());
    }
    out += "vec4 d3d_PixelShader() {\n";
    // Constants read clamped to [-1, 1]: the registers are clamped when they
    // are uploaded (ClampPixelConstant), def constants here.
    for (int i = 0; i < kPixelShaderConstants; ++i) {
      const Instruction* def = nullptr;
      // The search does not stop at the first match, so when a constant is defined twice the later
      // definition counts.
      for (const Instruction& in : code_.instructions)
        if (in.opcode == D3DSIO_DEF && in.dst.index == i) def = &in;
      if (def) {
        float value[4];
        // SourceBound takes constants to be no larger than 1, so a def of 2.0 has to become 1.0
        // here as it would on upload. Otherwise a needed clamp could be left out.
        for (int lane = 0; lane < 4; ++lane) value[lane] = ClampPixelConstant(def->value[lane]);
        out += Format("  vec4 c%d = %s;\n", i, Vec4Literal(value).c_str());
      } else {
        out += Format("  vec4 c%d = d3d_pc[%d];\n", i, i);
      }
    }
    // Bit 1 stands for v1. PixelShaderStage works out its varyings from this text, so v_specular
    // is named just when the shader reads it.
    out += code_.inputsRead & 2 ? "  vec4 v0 = v_diffuse, v1 = v_specular;\n" : "  vec4 v0 = v_diffuse;\n";
    // The zero start values match the zero bounds in tempBound_; changing one without the other
    // would make the tracked bounds wrong.
    out += "  vec4 r0 = vec4(0.0), r1 = vec4(0.0), r2 = vec4(0.0), r3 = vec4(0.0), r4 = vec4(0.0), r5 = vec4(0.0);\n";
    if (!ps14_) out += "  vec4 t0 = vec4(0.0), t1 = vec4(0.0), t2 = vec4(0.0), t3 = vec4(0.0);\n";
    out += "  vec4 p0, p1;\n";
    // A GLSL shader that assigns gl_FragDepth on some path must set it on all paths that reach the
    // end, so it starts as the fragment's own depth.
    if (code_.writesDepth) out += "  gl_FragDepth = gl_FragCoord.z;\n";
    // texm3x2/texm3x3 chains keep their dot products here.
    out += "  vec3 chain = vec3(0.0);\n";
    const auto& list = code_.instructions;
    for (size_t i = 0; i < list.size(); ++i) {
      const Instruction& in = list[i];
      // Texture instructions write their registers directly and are handled first. They bypass the
      // p0 and p1 temporaries used for arithmetic.
      if (in.info->opClass == OpClass::TextureAddress) {
        out += Texture(in);
        continue;
      }
      if (in.opcode == D3DSIO_NOP || in.opcode == D3DSIO_DEF || in.opcode == D3DSIO_PHASE) continue;
      // A co-issued pair reads its sources before either of them writes.
      const bool pair = i + 1 < list.size() && list[i + 1].coissue;
      float bound0 = 0.0f, bound1 = 0.0f;
      // Both results, and both bounds, are worked out before Write runs, because Write also
      // changes the bounds that SourceBound reads. With "mov r0.rgb, r1" paired with "mov r1.a,
      // r0", the second must see the old r0.
      out += "  p0 = " + Arithmetic(in, bound0) + ";\n";
      if (pair) out += "  p1 = " + Arithmetic(list[i + 1], bound1) + ";\n";
      out += Write(in.dst, "p0", bound0);
      // The increment consumes the co-issued partner, so the loop does not translate it a second
      // time.
      if (pair) out += Write(list[++i].dst, "p1", bound1);
    }
    // The colour result is whatever r0 holds at the end.
    out += "  return r0;\n}\n";
    return out;
  }

 private:
  std::string Register(RegisterFile file, int index) const {
    switch (file) {
      case RegisterFile::Temp: return Format("r%d", index);
      case RegisterFile::Input: return Format("v%d", index);
      case RegisterFile::Const: return Format("c%d", index);
      case RegisterFile::Texture: return ps14_ ? Format("v_texcoord%d", index) : Format("t%d", index);
      default: return "vec4(0.0)";
    }
  }

  std::string SourceText(const Instruction& in, int index) const {
    const ::d3d8::shader::Source& src = in.src[index];
    return Modified(Register(src.file, src.index) + Swizzle(src.swizzle), src.modifier);
  }

  // The result written through the destination's scale, saturation and the
  // register range; `bound` is the largest magnitude the value can have. A
  // value that cannot leave the range is written without the clamp to it.
  std::string Write(const Destination& dst, const std::string& value, float bound) const {
    std::string v = value;
    // The shift is a power of two: 1 multiplies by 2.0, 2 by 4.0, and -1 by 0.5. Scaling comes
    // before saturation and the range clamp, so those limit the scaled value.
    if (dst.shift > 0) v = Format("(%s * %.1f)", v.c_str(), double(1 << dst.shift));
    if (dst.shift < 0) v = Format("(%s * %g)", v.c_str(), 1.0 / double(1 << -dst.shift));
    // The bound is scaled by the same power of two as the value. An infinite bound stays infinite.
    bound = Known(std::ldexp(bound, dst.shift));
    if (dst.saturate) {
      // Saturation already limits the result to [0, 1], so no range clamp is added to it.
      v = "clamp(" + v + ", 0.0, 1.0)";
      bound = 1.0f;
    } else if (!(bound <= range_)) {
      // With a range of 1, the sum of two constants has bound 2 and gets this clamp, while their
      // product has bound 1 and does not.
      v = "clamp(" + v + ", " + Literal(-range_) + ", " + Literal(range_) + ")";
      bound = range_;
    }
    // The bound is recorded after clamping, so later instructions start from what the register
    // really holds.
    NoteBound(dst.file, dst.index, dst.mask, bound);
    // The mask is appended to the value as well, so the value passed in must be a name, a call or
    // a parenthesised expression; a bare sum would have the mask bind to its last operand.
    const std::string mask = dst.mask == 0xF ? "" : Mask(dst.mask);
    return "  " + Register(dst.file, dst.index) + mask + " = " + v + mask + ";\n";
  }

  // ---- Value bounds: the largest magnitude a register can hold, as far as
  // the code shows, infinity where it cannot tell. Colours lie in [0, 1],
  // constants in [-1, 1] (clamped on upload), samples of every texture format
  // in [-1, 1], and registers start at 0.

  static constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  // Multiplying a bound of 0 by infinity gives NaN, which would spoil later comparisons, so it is
  // turned into "unknown".
  static float Known(float bound) { return bound == bound ? bound : kUnbounded; }

  // Returns null where no bound is tracked. Texture registers of ps.1.4 are among these, because
  // they are raw interpolated coordinates of any size.
  float* BoundOf(RegisterFile file, int index) const {
    if (index < 0 || index >= 8) return nullptr;
    if (file == RegisterFile::Temp) return &tempBound_[index];
    if (file == RegisterFile::Texture && !ps14_) return &textureBound_[index];
    return nullptr;
  }

  // A write to some lanes keeps the others: the register's bound covers both.
  void NoteBound(RegisterFile file, int index, uint8_t mask, float bound) const {
    float* b = BoundOf(file, index);
    // For example, if r0 has bound 1 and just its alpha is written with bound 4, the register's
    // bound becomes 4. A full write replaces the old bound, even with a smaller one.
    if (b) *b = mask == 0xF ? bound : std::fmax(*b, bound);
  }

  float SourceBound(const ::d3d8::shader::Source& src) const {
    // Starts from unknown, so a source with no tracked bound leads to a clamp and not to a wrong
    // omission.
    float b = kUnbounded;
    switch (src.file) {
      case RegisterFile::Input:
      case RegisterFile::Const: b = 1.0f; break;
      default:
        if (const float* known = BoundOf(src.file, src.index)) b = *known;
        break;
    }
    // These cases must mirror the formulas in Modified. Only magnitudes are tracked, so the result
    // can be looser than the truth: a colour in [0, 1] under the sign modifier stays within [-1,
    // 1], yet 2 * 1 + 1 gives 3. Too large a bound costs a clamp; too small a one would lose it.
    switch (src.modifier << D3DSP_SRCMOD_SHIFT) {
      case D3DSPSM_NONE:
      case D3DSPSM_NEG: return b;
      case D3DSPSM_BIAS:
      case D3DSPSM_BIASNEG: return b + 0.5f;
      case D3DSPSM_SIGN:
      case D3DSPSM_SIGNNEG: return 2.0f * b + 1.0f;
      case D3DSPSM_COMP: return 1.0f + b;
      case D3DSPSM_X2:
      case D3DSPSM_X2NEG: return 2.0f * b;
    }
    return kUnbounded;
  }

  float ArithmeticBound(const Instruction& in) const {
    float b[3] = {};
    for (int i = 0; i < in.sourceCount && i < 3; ++i) b[i] = SourceBound(in.src[i]);
    switch (in.opcode) {
      case D3DSIO_MOV: return b[0];
      case D3DSIO_ADD:
      case D3DSIO_SUB: return Known(b[0] + b[1]);
      case D3DSIO_MUL: return Known(b[0] * b[1]);
      case D3DSIO_MAD: return Known(b[0] * b[1] + b[2]);
      // Three products, each at most b0 * b1, are added; dp4 adds four.
      case D3DSIO_DP3: return Known(3.0f * b[0] * b[1]);
      case D3DSIO_DP4: return Known(4.0f * b[0] * b[1]);
      // With all three sources bounded by 1 this gives 1 + 1 * (1 + 1) = 3, since the factor may
      // be negative as far as the bound shows.
      case D3DSIO_LRP: return Known(b[2] + b[0] * (b[1] + b[2]));  // s2 + s0 (s1 - s2)
      // The first source just selects between the other two, so its size does not matter.
      case D3DSIO_CND:
      case D3DSIO_CMP: return std::fmax(b[1], b[2]);
    }
    // Instructions without a rule, such as bem, count as unbounded and are clamped by Write unless
    // they saturate. A new arithmetic instruction is therefore correct without a case here.
    return kUnbounded;
  }

  std::string Arithmetic(const Instruction& in, float& bound) const {
    // The bound is read from the registers as they stand before this instruction writes, so this
    // call has to come before the matching Write.
    bound = ArithmeticBound(in);
    std::string s[3];
    for (int i = 0; i < in.sourceCount; ++i) s[i] = SourceText(in, i);
    std::string value = CommonArithmetic(in.opcode, s);
    switch (in.opcode) {
      // GLSL's mix takes the value for factor 0 first, while lrp lists the value for factor 1
      // first, hence the swapped order.
      case D3DSIO_LRP: value = "mix(" + s[2] + ", " + s[1] + ", " + s[0] + ")"; break;
      // With a bvec4 selector, mix picks each lane from one side without blending. The test is
      // strict: exactly 0.5 takes the third source. For cmp below, exactly 0 takes the second.
      case D3DSIO_CND: value = "mix(" + s[2] + ", " + s[1] + ", greaterThan(" + s[0] + ", vec4(0.5)))"; break;
      case D3DSIO_CMP: value = "mix(" + s[2] + ", " + s[1] + ", greaterThanEqual(" + s[0] + ", vec4(0.0)))"; break;
      case D3DSIO_BEM: {
        // The bump matrix of the stage the destination register names.
        const std::string m = Format("bumpMatrix[%d]", in.dst.index);
        value = "vec4((" + s[0] + ").xy + vec2(dot((" + s[1] + ").xy, " + m + ".xz), dot((" + s[1] + ").xy, " + m +
                ".yw)), 0.0, 0.0)";
        break;
      }
    }
    return value;
  }

  // The coordinates a ps.1.4 texld or texcrd reads, with _dz/_dw applied.
  std::string Coordinates14(const ::d3d8::shader::Source& src) const {
    // The modifier is not passed to Modified, because _dz and _dw divide the coordinates and do
    // not fit its per-value formulas. Other modifiers have no effect here.
    const std::string c = Register(src.file, src.index) + Swizzle(src.swizzle);
    switch (src.modifier << D3DSP_SRCMOD_SHIFT) {
      // The divided pair is filled up with ones, so the result is still a vec4 that callers can
      // take .xyz from.
      case D3DSPSM_DZ: return "vec4((" + c + ").xy / (" + c + ").z, 1.0, 1.0)";
      case D3DSPSM_DW: return "vec4((" + c + ").xy / (" + c + ").w, 1.0, 1.0)";
    }
    return c;
  }

  // A texture register's value; `bound` as for Write (1 for a sample).
  std::string SetTexture(int index, const std::string& value, float bound) const {
    // Texture registers are written whole, so the new bound replaces the old one. If it exceeds
    // the range, the value is clamped and the range itself is recorded.
    if (bound <= range_) {
      NoteBound(RegisterFile::Texture, index, 0xF, bound);
      return Format("  t%d = %s;\n", index, value.c_str());
    }
    NoteBound(RegisterFile::Texture, index, 0xF, range_);
    return Format("  t%d = clamp(%s, %s, %s);\n", index, value.c_str(), Literal(-range_).c_str(),
                  Literal(range_).c_str());
  }

  std::string Texture(const Instruction& in) const {
    // Before ps.1.4 the destination number also names the texture stage and the coordinate set, so
    // d serves for all three.
    const int d = in.dst.index;
    if (ps14_) return Texture14(in);
    const std::string tc = Format("v_texcoord%d", d);
    const std::string s = in.sourceCount ? SourceText(in, 0) : "";
    switch (in.opcode) {
      case D3DSIO_TEXCOORD: return SetTexture(d, "vec4(clamp(" + tc + ".xyz, 0.0, 1.0), 1.0)", 1.0f);
      case D3DSIO_TEXKILL: return "  if (any(lessThan(" + tc + ".xyz, vec3(0.0)))) discard;\n";
      case D3DSIO_TEX: {
        // A stage without a texture reads opaque black, whatever its coordinates.
        if (key_.textures[d] == SamplerKind::None) return SetTexture(d, "vec4(0.0, 0.0, 0.0, 1.0)", 1.0f);
        // The divisor is the index of a component, with 0 meaning no division: 3 on stage 0 gives
        // "v_texcoord0.xyz / v_texcoord0.w". Values must stay within 0 to 3, as ProjectDivideOf
        // returns them.
        const int divide = key_.projectDivide[d];
        const std::string coords = divide ? Format("%s.xyz / %s.%c", tc.c_str(), tc.c_str(), "xyzw"[divide]) : tc + ".xyz";
        return SetTexture(d, Format("d3d_Sample%d(%s)", d, coords.c_str()), 1.0f);
      }
      case D3DSIO_TEXBEM:
      case D3DSIO_TEXBEML: {
        // u' = u + m00 r + m10 g; v' = v + m01 r + m11 g, with the matrix of the destination's stage.
        const std::string m = Format("bumpMatrix[%d]", d);
        // The matrix is one vec4 holding m00, m01, m10, m11, so .xz are the factors for u and .yw
        // those for v. The z coordinate passes through unchanged.
        std::string sample = Format("d3d_Sample%d(vec3(%s.xy + vec2(dot((%s).xy, %s.xz), dot((%s).xy, %s.yw)), %s.z))",
                                    d, tc.c_str(), s.c_str(), m.c_str(), s.c_str(), m.c_str(), tc.c_str());
        if (in.opcode == D3DSIO_TEXBEML)
          sample = Format("(%s * ((%s).z * bumpLuminance[%d].x + bumpLuminance[%d].y))", sample.c_str(), s.c_str(), d, d);
        // The luminance scale and offset are uniforms whose size is unknown at translation, so the
        // product loses the bound of 1 that a plain sample has.
        return SetTexture(d, sample, in.opcode == D3DSIO_TEXBEML ? kUnbounded : 1.0f);
      }
      // The coordinates come from the source's alpha and red, in that order: u is w and v is x.
      case D3DSIO_TEXREG2AR: return SetTexture(d, Format("d3d_Sample%d(vec3((%s).wx, 0.0))", d, s.c_str()), 1.0f);
      case D3DSIO_TEXREG2GB: return SetTexture(d, Format("d3d_Sample%d(vec3((%s).yz, 0.0))", d, s.c_str()), 1.0f);
      case D3DSIO_TEXREG2RGB: return SetTexture(d, Format("d3d_Sample%d((%s).xyz)", d, s.c_str()), 1.0f);
      // Interpolated coordinates have no known limit, so the dot product counts as unbounded.
      case D3DSIO_TEXDP3: return SetTexture(d, Format("vec4(dot(%s.xyz, (%s).xyz))", tc.c_str(), s.c_str()), kUnbounded);
      case D3DSIO_TEXDP3TEX:
        return SetTexture(d, Format("d3d_Sample%d(vec3(dot(%s.xyz, (%s).xyz), 0.0, 0.0))", d, tc.c_str(), s.c_str()), 1.0f);
      case D3DSIO_TEXM3x2PAD:
      case D3DSIO_TEXM3x3PAD: {
        // The first pad fills chain.x, the second chain.y.
        const bool first = in.opcode == D3DSIO_TEXM3x2PAD || !previousPad_;
        // In a texm3x3 chain the first pad finds the flag clear, writes chain.x and sets it; the
        // second finds it set, writes chain.y and clears it. A texm3x2 chain has one pad, which
        // takes x and leaves the flag clear.
        previousPad_ = in.opcode == D3DSIO_TEXM3x3PAD && first;
        return Format("  chain.%c = dot(%s.xyz, (%s).xyz);\n", first ? 'x' : 'y', tc.c_str(), s.c_str()) +
               SetTexture(d, Format("vec4(chain.%c)", first ? 'x' : 'y'), kUnbounded);
      }
      case D3DSIO_TEXM3x2TEX:
        // The second row completes the pair begun by the pad, so chain.x must already be written
        // when this runs.
        return Format("  chain.y = dot(%s.xyz, (%s).xyz);\n", tc.c_str(), s.c_str()) +
               SetTexture(d, Format("d3d_Sample%d(vec3(chain.xy, 0.0))", d), 1.0f);
      case D3DSIO_TEXM3x2DEPTH:
        // Depth is the first row's product divided by the second's. A zero divisor gives the far
        // value 1.0 instead of an undefined division.
        return Format("  chain.y = dot(%s.xyz, (%s).xyz);\n", tc.c_str(), s.c_str()) +
               "  gl_FragDepth = chain.y == 0.0 ? 1.0 : clamp(chain.x / chain.y, 0.0, 1.0);\n" +
               SetTexture(d, "vec4(gl_FragDepth)", 1.0f);
      default: break;
    }
    // The end of a texm3x3 chain: the third row, then the instruction's own step.
    previousPad_ = false;
    // Opcodes not handled above arrive here, and the two pads before them must have filled chain.x
    // and chain.y.
    std::string out = Format("  chain.z = dot(%s.xyz, (%s).xyz);\n", tc.c_str(), s.c_str());
    switch (in.opcode) {
      case D3DSIO_TEXM3x3: return out + SetTexture(d, "vec4(chain, 1.0)", kUnbounded);
      case D3DSIO_TEXM3x3TEX: return out + SetTexture(d, Format("d3d_Sample%d(chain)", d), 1.0f);
      case D3DSIO_TEXM3x3SPEC:
      case D3DSIO_TEXM3x3VSPEC: {
        // The eye vector reflected about the normal: 2 (N.E) / (N.N) N - E.
        const std::string eye = in.opcode == D3DSIO_TEXM3x3SPEC
                                    ? Format("c%d.xyz", in.src[1].index)
                                    : Format("vec3(v_texcoord%d.w, v_texcoord%d.w, v_texcoord%d.w)", d - 2, d - 1, d);
        // The braces give e and reflected their own scope, so a shader can hold more than one of
        // these instructions without declaring a name twice. The per-vertex form gathers the eye
        // vector from the w lanes of three successive coordinate sets, so d must be at least 2.
        out += "  {\n    vec3 e = " + eye + ";\n";
        // Dividing by N.N makes the length of the normal irrelevant: N = (0, 0, 2) and E = (0, 0,
        // 1) give 2 * 2 / 4 * N - E = (0, 0, 1), the same as a unit normal would.
        out += "    vec3 reflected = 2.0 * dot(chain, e) / dot(chain, chain) * chain - e;\n";
        out += SetTexture(d, Format("d3d_Sample%d(reflected)", d), 1.0f);
        return out + "  }\n";
      }
    }
    return "";
  }

  std::string Texture14(const Instruction& in) const {
    const int d = in.dst.index;
    switch (in.opcode) {
      case D3DSIO_TEXKILL: {
        // In ps.1.4 texkill can test either a coordinate set or a temporary, so the register file
        // decides the name.
        const std::string reg = in.dst.file == RegisterFile::Texture ? Format("v_texcoord%d", d) : Format("r%d", d);
        return "  if (any(lessThan(" + reg + ".xyz, vec3(0.0)))) discard;\n";
      }
      case D3DSIO_TEXDEPTH:
        // The depth is read from fixed lanes of r5, so earlier instructions must have left the
        // numerator in x and the divisor in y.
        return "  gl_FragDepth = r5.y == 0.0 ? 1.0 : clamp(r5.x / r5.y, 0.0, 1.0);\n";
      case D3DSIO_TEX:
        // Unlike SetTexture, Write honours the destination's mask, scale and saturation, and the
        // target is a temporary. The destination number is still the stage sampled.
        return Write(in.dst, Format("d3d_Sample%d((%s).xyz)", d, Coordinates14(in.src[0]).c_str()), 1.0f);
      case D3DSIO_TEXCOORD: {
        // texcrd with a three-component source leaves the fourth component 1.
        std::string c = Coordinates14(in.src[0]);
        if (in.src[0].swizzle != 0xE4) c = "vec4((" + c + ").xyz, 1.0)";
        // Coordinates have no known limit, so Write clamps them to the register range unless the
        // destination saturates.
        return Write(in.dst, c, kUnbounded);
      }
    }
    return "";
  }

  const ShaderCode& code_;
  const PixelShaderKey& key_;
  bool ps14_;
  float range_;
  // State carried from one instruction to the next, mutable because the translating methods are
  // const. Run does not reset it, so each translation needs a new object and must visit the
  // instructions in program order.
  mutable bool previousPad_ = false;
  // Zero is a valid first bound because Run declares the registers as zero vectors.
  mutable float tempBound_[8] = {}, textureBound_[8] = {};
};

// The frame's declarations of the constant registers: one block for all
// vertex programs and one for all pixel programs, each filled once per change.
const char kVertexConstantBlock[] = "layout(std140) uniform VertexConstants {\n  vec4 d3d_vc[96];\n};\n";
// The names and array sizes must agree with the reads the translators emit. Under std140 an array
// of vec4 has a stride of 16 bytes, so the registers lie packed as four floats each.
const char kPixelConstantDeclaration[] = "layout(std140) uniform PixelConstants {\n  vec4 d3d_pc[8];\n};\n";

}  // namespace

// The lower limit is applied first, and fmax returns its other argument when one is NaN, so NaN
// becomes -1. The bounds in PixelTranslator depend on constants having passed through this.
float ClampPixelConstant(float value) { return std::fmin(std::fmax(value, -1.0f), 1.0f); }

bool PixelShaderKey::operator==(const PixelShaderKey& other) const {
  // The key covers what PixelTranslator reads besides the code itself. A new field that alters the
  // text must be added here and in Hash, or shaders that differ would count as equal.
  return memcmp(textures, other.textures, sizeof(textures)) == 0 &&
         memcmp(projectDivide, other.projectDivide, sizeof(projectDivide)) == 0 && registerRange == other.registerRange;
}

size_t PixelShaderKey::Hash() const {
  size_t h = 0;
  // Multiplying by 31 at each stage makes the position count, so the same texture kind on another
  // stage usually hashes differently.
  for (int i = 0; i < 8; ++i) h = h * 31 + size_t(textures[i]) * 5 + projectDivide[i];
  // The fraction is dropped, so ranges 1.25 and 1.5 hash alike and the equality test tells them
  // apart. Equal keys still give equal hashes, as a hash table needs.
  h = h * 31 + size_t(registerRange);
  return h;
}

// Returns the index of the component that texture reads divide by, or 0 for no division. Flags
// 0x103 give 2, so the coordinates are divided by z.
uint8_t ProjectDivideOf(DWORD flags) {
  if (!(flags & 0x100)) return 0;  // D3DTTFF_PROJECTED
  switch (flags & 0xFF) {
    case 2: return 1;  // COUNT2: u / v... by the second coordinate
    case 3: return 2;
    case 1: return 0;  // one coordinate has nothing to divide by
    // A count of 0 or 4 means the full set of coordinates, so the division is by w.
    default: return 3;
  }
}

std::string TranslateVertexShader(const ShaderCode& code) { return VertexTranslator(code).Run(); }

std::string VertexShaderStage(const ShaderCode& code, bool flatShade, uint16_t varyings) {
  // Colours reach the rasterizer clamped to [0, 1]; the fog output is the fog
  // factor. Outputs the pixel stage does not read are left unwritten.
  std::string outputs = "  v_diffuse = clamp(diffuse, 0.0, 1.0);\n";
  if (varyings & kVaryingSpecular) outputs += "  v_specular = clamp(specular, 0.0, 1.0);\n";
  // Bits 0 to 7 of the mask stand for the eight coordinate sets.
  for (int i = 0; i < 8; ++i)
    if (varyings & (1 << i)) outputs += Format("  v_texcoord%d = texcoord[%d];\n", i, i);
  if (varyings & kVaryingFog) outputs += "  v_fog = fog;\n";
  // GLSL needs names declared before use, so the uniform block, varyings and constants come ahead
  // of the translated function, and main comes last. The same varyings mask drives the
  // declarations and the assignments above, which keeps an undeclared name from being written.
  return std::string("#version 330 core\n") + InvariantPosition() + FixedFunctionUniformBlock() +
         VaryingDeclarations("out", flatShade, varyings) + kVertexConstantBlock + TranslateVertexShader(code) +
         "void main() {\n"
         "  vec4 position, diffuse, specular, texcoord[8];\n"
         "  float fog, pointSize;\n"
         "  d3d_VertexShader(position, diffuse, specular, texcoord, fog, pointSize);\n" +
         outputs + ClipSpacePixelCentres("position") + "  gl_Position = position;\n}\n";
}

std::string PixelShaderStage(const ShaderCode& code, const PixelShaderKey& key, const PixelStageKey& frame) {
  // The body first: the varyings declared are the ones it reads.
  const std::string body = TranslatePixelShader(code, key) +
                           "void main() {\n"
                           "  vec4 color = clamp(d3d_PixelShader(), 0.0, 1.0);\n" +
                           PixelStageTail(frame);
  // The body opens main and relies on the stage tail to finish it with color, so nothing may be
  // added after it. The declarations go in front, fragColor among them, since the body can use
  // them.
  return std::string("#version 330 core\n") + FixedFunctionUniformBlock() +
         VaryingDeclarations("in", frame.flatShade, VaryingsReadBy(body)) + "out vec4 fragColor;\n" +
         kPixelConstantDeclaration + body;
}

std::string TranslatePixelShader(const ShaderCode& code, const PixelShaderKey& key) {
  // A new translator for each call starts with cleared bounds and no open texm3x3 chain.
  return PixelTranslator(code, key).Run();
}

}  // namespace d3d8::shader
