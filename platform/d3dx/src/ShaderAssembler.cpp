// The D3DX shader assembler: vs.1.x and ps.1.x text to Direct3D 8 token
// streams. Syntax is checked here, statement by statement; the rules of the
// shader version are those of the device's reader (d3d8_shader_code.h), run
// over the finished stream, whose faults are mapped back to source lines.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Implementation/Buffer.h"
#include "d3d8_shader_code.h"
#include "d3dx8core.h"
#include "platform_log.h"

namespace {

using d3d8::shader::Check;
using d3d8::shader::Destination;
using d3d8::shader::FindOpcodeByName;
using d3d8::shader::IsOpcodeName;
using d3d8::shader::MakeVersion;
using d3d8::shader::OpClass;
using d3d8::shader::OpcodeInfo;
using d3d8::shader::RegisterFile;
using d3d8::shader::ShaderCode;
using d3d8::shader::ShaderFault;
using d3d8::shader::Source;
using d3d8::shader::Stage;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

DWORD RegisterType(RegisterFile file) {
  switch (file) {
    case RegisterFile::Temp: return D3DSPR_TEMP;
    case RegisterFile::Input: return D3DSPR_INPUT;
    case RegisterFile::Const: return D3DSPR_CONST;
    case RegisterFile::Address: return D3DSPR_ADDR;
    case RegisterFile::Texture: return D3DSPR_TEXTURE;
    case RegisterFile::RasterOut: return D3DSPR_RASTOUT;
    case RegisterFile::AttrOut: return D3DSPR_ATTROUT;
    case RegisterFile::TexCrdOut: return D3DSPR_TEXCRDOUT;
  }
  return D3DSPR_TEMP;
}

DWORD DestinationToken(const Destination& dst) {
  static const DWORD kShiftCodes[7] = {13, 14, 15, 0, 1, 2, 3};  // -3 .. 3
  return 0x80000000u | (RegisterType(dst.file) << D3DSP_REGTYPE_SHIFT) | dst.index | (DWORD(dst.mask) << 16) |
         (dst.saturate ? D3DSPDM_SATURATE : 0u) | (kShiftCodes[dst.shift + 3] << D3DSP_DSTSHIFT_SHIFT);
}

DWORD SourceToken(const Source& src) {
  return 0x80000000u | (RegisterType(src.file) << D3DSP_REGTYPE_SHIFT) | src.index |
         (src.relative ? DWORD(D3DVS_ADDRMODE_RELATIVE) : 0u) | (DWORD(src.swizzle) << D3DSP_SWIZZLE_SHIFT) |
         (DWORD(src.modifier) << D3DSP_SRCMOD_SHIFT);
}

struct Register {
  RegisterFile file = RegisterFile::Temp;
  int index = 0;
  bool relative = false;
};

class Assembler {
 public:
  Assembler(std::string_view text, DWORD flags) : text_(text), flags_(flags) {}

  bool Run() {
    if (!SplitLines()) return false;
    for (size_t i = 0; i < lines_.size(); ++i) {
      line_ = int(i) + 1;
      const std::string_view statement = Trim(lines_[i]);
      if (statement.empty()) continue;
      lastLine_ = line_;
      if (!Statement(statement)) return false;
    }
    if (!haveVersion_) {
      line_ = lastLine_ ? lastLine_ : 1;
      return Fail("the shader text holds no version (vs.1.0, vs.1.1, ps.1.0 to ps.1.4)");
    }
    tokens_.push_back(D3DVS_END());
    if (flags_ & D3DXASM_SKIPVALIDATION) return true;
    ShaderCode code;
    ShaderFault fault;
    if (d3d8::shader::ReadShader(tokens_.data(), tokens_.size(), Check::Full, &code, &fault)) return true;
    line_ = fault.instruction < instructionLines_.size() ? instructionLines_[fault.instruction] : lastLine_;
    return Fail(fault.message);
  }

  const std::vector<DWORD>& Tokens() const { return tokens_; }
  const std::vector<DWORD>& Constants() const { return constants_; }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& message) {
    char prefix[32];
    snprintf(prefix, sizeof(prefix), "line %d: ", line_);
    error_ = prefix + message;
    return false;
  }

  // Comments become blanks; lines keep their numbers.
  bool SplitLines() {
    std::string current;
    int commentLine = 0;
    line_ = 1;
    for (size_t i = 0; i < text_.size(); ++i) {
      const char c = text_[i];
      const char next = i + 1 < text_.size() ? text_[i + 1] : '\0';
      if (commentLine) {
        if (c == '*' && next == '/') {
          commentLine = 0;
          ++i;
        } else if (c == '\n') {
          lines_.push_back(current);
          current.clear();
        }
        continue;
      }
      if (c == '/' && next == '*') {
        commentLine = int(lines_.size()) + 1;
        ++i;
        current += ' ';
        continue;
      }
      if (c == ';' || (c == '/' && next == '/')) {
        while (i + 1 < text_.size() && text_[i + 1] != '\n') ++i;
        continue;
      }
      if (c == '\n') {
        lines_.push_back(current);
        current.clear();
        continue;
      }
      if (c == '\0') break;  // the text ends at a terminating zero, as C strings do
      current += c;
    }
    lines_.push_back(current);
    if (commentLine) {
      line_ = commentLine;
      return Fail("a /* comment is not closed");
    }
    return true;
  }

  bool Statement(std::string_view statement) {
    bool coissue = false;
    if (statement.front() == '+') {
      coissue = true;
      statement = Trim(statement.substr(1));
    }
    if (statement.front() == '#') return Fail("preprocessor directives are not supported");
    size_t end = 0;
    while (end < statement.size() && !isspace(static_cast<unsigned char>(statement[end]))) ++end;
    const std::string word = Lower(statement.substr(0, end));
    const std::string_view operands = Trim(statement.substr(end));

    if (const int version = VersionOf(word, &stage_); version >= 0) {
      if (haveVersion_) return Fail("a second version declaration");
      if (coissue) return Fail("the version cannot be co-issued");
      if (!operands.empty()) return Fail("unexpected text after the version");
      haveVersion_ = true;
      version_ = uint16_t(version);
      tokens_.push_back((stage_ == Stage::Vertex ? 0xFFFE0000u : 0xFFFF0000u) | version_);
      return true;
    }
    if (!haveVersion_) {
      if (word.rfind("vs", 0) == 0 || word.rfind("ps", 0) == 0)
        return Fail("unsupported shader version \"" + word + "\" (vs.1.0, vs.1.1, ps.1.0 to ps.1.4)");
      return Fail("the shader must begin with its version (vs.1.0, vs.1.1, ps.1.0 to ps.1.4)");
    }
    return Operation(word, operands, coissue);
  }

  // The version a word names (major << 8 | minor), -1 when it names none.
  static int VersionOf(const std::string& word, Stage* stage) {
    static const struct {
      const char* name;
      Stage stage;
      int version;
    } kVersions[] = {
        {"vs.1.0", Stage::Vertex, 0x100}, {"vs.1.1", Stage::Vertex, 0x101}, {"ps.1.0", Stage::Pixel, 0x100},
        {"ps.1.1", Stage::Pixel, 0x101},  {"ps.1.2", Stage::Pixel, 0x102},  {"ps.1.3", Stage::Pixel, 0x103},
        {"ps.1.4", Stage::Pixel, 0x104},
    };
    for (const auto& v : kVersions)
      if (word == v.name) {
        *stage = v.stage;
        return v.version;
      }
    return -1;
  }

  std::string VersionName() const {
    char name[16];
    snprintf(name, sizeof(name), "%s.%d.%d", stage_ == Stage::Vertex ? "vs" : "ps", version_ >> 8, version_ & 0xFF);
    return name;
  }

  bool Operation(const std::string& word, std::string_view operandText, bool coissue) {
    // The mnemonic, then its result modifiers: mul_x2_sat.
    const size_t underscore = word.find('_');
    const std::string name = word.substr(0, underscore);
    const OpcodeInfo* info = FindOpcodeByName(stage_, version_, name);
    if (!info) {
      if (IsOpcodeName(stage_, name)) return Fail("\"" + name + "\" is not an instruction of " + VersionName());
      if (name.rfind("dcl", 0) == 0)
        return Fail("\"" + name + "\" is not an instruction of " + VersionName() +
                    " (inputs are declared when the shader is created)");
      return Fail("unknown instruction \"" + name + "\"");
    }
    d3d8::shader::Instruction in;
    in.info = info;
    in.opcode = info->opcode;
    in.coissue = coissue;
    in.hasDestination = info->hasDestination;
    in.sourceCount = info->sourceCount;
    if (underscore != std::string::npos && !ResultModifiers(word.substr(underscore + 1), &in.dst)) return false;

    std::vector<std::string_view> operands;
    if (!operandText.empty()) {
      size_t start = 0;
      for (size_t i = 0; i <= operandText.size(); ++i)
        if (i == operandText.size() || operandText[i] == ',') {
          operands.push_back(Trim(operandText.substr(start, i - start)));
          start = i + 1;
        }
    }
    const size_t expected = in.opcode == D3DSIO_DEF ? 5 : (in.hasDestination ? 1 : 0) + in.sourceCount;
    if (operands.size() != expected) {
      char message[96];
      snprintf(message, sizeof(message), "%s takes %zu operand%s, not %zu", info->name, expected,
               expected == 1 ? "" : "s", operands.size());
      return Fail(message);
    }
    for (std::string_view operand : operands)
      if (operand.empty()) return Fail("an operand is missing");

    size_t next = 0;
    if (in.hasDestination && !DestinationOperand(operands[next++], &in.dst)) return false;
    if (in.opcode == D3DSIO_DEF) {
      for (int i = 0; i < 4; ++i)
        if (!Number(operands[next++], &in.value[i])) return false;
    }
    for (int i = 0; i < in.sourceCount; ++i)
      if (!SourceOperand(operands[next++], &in.src[i])) return false;
    Emit(in);
    return true;
  }

  bool ResultModifiers(const std::string& text, Destination* dst) {
    size_t start = 0;
    bool haveShift = false;
    while (start <= text.size()) {
      size_t end = text.find('_', start);
      if (end == std::string::npos) end = text.size();
      const std::string modifier = text.substr(start, end - start);
      static const struct {
        const char* name;
        int shift;
      } kShifts[] = {{"x2", 1}, {"x4", 2}, {"x8", 3}, {"d2", -1}, {"d4", -2}, {"d8", -3}};
      bool known = false;
      if (stage_ == Stage::Pixel) {
        if (modifier == "sat") {
          if (dst->saturate) return Fail("_sat is given twice");
          dst->saturate = known = true;
        }
        for (const auto& s : kShifts)
          if (modifier == s.name) {
            if (haveShift) return Fail("two result scales");
            dst->shift = int8_t(s.shift);
            haveShift = known = true;
          }
      }
      if (!known) {
        if (stage_ == Stage::Vertex) return Fail("vertex shader instructions take no modifiers (_" + modifier + ")");
        return Fail("unknown instruction modifier \"_" + modifier + "\"");
      }
      start = end + 1;
    }
    return true;
  }

  // A register name, with c[a0.x + n] for relative addressing; `text` is lower case.
  bool RegisterName(const std::string& text, size_t* at, Register* reg) {
    const size_t start = *at;
    auto Digits = [&](int* value) {
      const size_t first = *at;
      long number = 0;
      while (*at < text.size() && isdigit(static_cast<unsigned char>(text[*at]))) {
        number = number * 10 + (text[*at] - '0');
        if (number > 0xFFF) return false;
        ++*at;
      }
      *value = int(number);
      return *at > first;
    };
    auto Unknown = [&]() {
      size_t end = *at;
      while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '[')) ++end;
      return Fail("\"" + text.substr(start, std::max(end, start + 1) - start) + "\" is not a register");
    };
    auto NotHere = [&](const std::string& name) { return Fail("\"" + name + "\" is not a register of " + VersionName()); };

    if (text.compare(*at, 4, "opos") == 0 || text.compare(*at, 4, "ofog") == 0 || text.compare(*at, 4, "opts") == 0) {
      const std::string name = text.substr(*at, 4);
      *at += 4;
      if (stage_ != Stage::Vertex) return NotHere(name);
      reg->file = RegisterFile::RasterOut;
      reg->index = name == "opos" ? D3DSRO_POSITION : name == "ofog" ? D3DSRO_FOG : D3DSRO_POINT_SIZE;
      return true;
    }
    if (text.compare(*at, 2, "od") == 0 || text.compare(*at, 2, "ot") == 0) {
      reg->file = text[*at + 1] == 'd' ? RegisterFile::AttrOut : RegisterFile::TexCrdOut;
      *at += 2;
      if (!Digits(&reg->index)) return Unknown();
      if (stage_ != Stage::Vertex) return NotHere(text.substr(start, *at - start));
      return true;
    }
    if (*at >= text.size()) return Fail("a register is missing");
    const char letter = text[(*at)++];
    if (letter == 'c' && *at < text.size() && text[*at] == '[') return ConstantIndex(text, at, reg);
    switch (letter) {
      case 'r': reg->file = RegisterFile::Temp; break;
      case 'v': reg->file = RegisterFile::Input; break;
      case 'c': reg->file = RegisterFile::Const; break;
      case 'a': reg->file = RegisterFile::Address; break;
      case 't': reg->file = RegisterFile::Texture; break;
      default: return Unknown();
    }
    if (!Digits(&reg->index)) return Unknown();
    if ((reg->file == RegisterFile::Address && stage_ != Stage::Vertex) ||
        (reg->file == RegisterFile::Texture && stage_ != Stage::Pixel))
      return NotHere(text.substr(start, *at - start));
    return true;
  }

  // c[n], c[a0.x], c[a0.x + n] or c[n + a0.x]; `at` is on the bracket.
  bool ConstantIndex(const std::string& text, size_t* at, Register* reg) {
    const size_t close = text.find(']', *at);
    if (close == std::string::npos) return Fail("\"[\" without \"]\"");
    std::string inside;
    for (size_t i = *at + 1; i < close; ++i)
      if (!isspace(static_cast<unsigned char>(text[i]))) inside += text[i];
    *at = close + 1;
    reg->file = RegisterFile::Const;
    bool haveNumber = false, haveAddress = false;
    size_t i = 0;
    for (;;) {
      if (inside.compare(i, 4, "a0.x") == 0) {
        if (haveAddress) return Fail("a0.x is given twice in one index");
        haveAddress = true;
        i += 4;
      } else if (i < inside.size() && isdigit(static_cast<unsigned char>(inside[i]))) {
        if (haveNumber) return Fail("two numbers in one index");
        long number = 0;
        while (i < inside.size() && isdigit(static_cast<unsigned char>(inside[i]))) {
          number = number * 10 + (inside[i++] - '0');
          if (number > 0xFFF) return Fail("a constant register number is too large");
        }
        reg->index = int(number);
        haveNumber = true;
      } else {
        return Fail("\"c[" + inside + "]\" is not a constant register");
      }
      if (i == inside.size()) break;
      if (inside[i] != '+') return Fail("\"c[" + inside + "]\" is not a constant register");
      ++i;
    }
    if (haveAddress && stage_ != Stage::Vertex) return Fail("pixel shaders have no relative addressing");
    reg->relative = haveAddress;
    return true;
  }

  // Up to four component letters; `mask` makes them a write mask (in order, each once).
  bool Components(const std::string& letters, bool mask, uint8_t* result) {
    if (letters.empty() || letters.size() > 4) return Fail("\"." + letters + "\" is not a component selection");
    int set = -1;  // 0: xyzw, 1: rgba
    int picked[4];
    for (size_t i = 0; i < letters.size(); ++i) {
      const char* xyzw = strchr("xyzw", letters[i]);
      const char* rgba = strchr("rgba", letters[i]);
      const int kind = xyzw && letters[i] ? 0 : rgba && letters[i] ? 1 : -1;
      if (kind < 0 || (set >= 0 && kind != set)) return Fail("\"." + letters + "\" is not a component selection");
      set = kind;
      picked[i] = int(kind == 0 ? xyzw - "xyzw" : rgba - "rgba");
    }
    if (mask) {
      uint8_t bits = 0;
      for (size_t i = 0; i < letters.size(); ++i) {
        if (i && picked[i] <= picked[i - 1]) return Fail("write mask \"." + letters + "\" is out of order");
        bits |= uint8_t(1 << picked[i]);
      }
      *result = bits;
      return true;
    }
    uint8_t swizzle = 0;
    for (int lane = 0; lane < 4; ++lane) {
      const int component = picked[std::min<size_t>(lane, letters.size() - 1)];  // the last letter repeats
      swizzle |= uint8_t(component << (2 * lane));
    }
    *result = swizzle;
    return true;
  }

  bool DestinationOperand(std::string_view operand, Destination* dst) {
    const std::string text = Lower(operand);
    size_t at = 0;
    Register reg;
    if (!RegisterName(text, &at, &reg)) return false;
    if (reg.relative) return Fail("a destination cannot be addressed through a0");
    dst->file = reg.file;
    dst->index = uint16_t(reg.index);
    dst->mask = 0xF;
    if (at < text.size() && text[at] == '.') {
      if (!Components(text.substr(at + 1), true, &dst->mask)) return false;
      at = text.size();
    }
    if (at != text.size()) return Fail("unexpected \"" + text.substr(at) + "\" after the destination");
    // Fog and point size are scalars: .x is stored as the whole register, as Direct3D's assembler does.
    if (dst->file == RegisterFile::RasterOut && dst->index != D3DSRO_POSITION && dst->mask == 0x1) dst->mask = 0xF;
    return true;
  }

  bool SourceOperand(std::string_view operand, Source* src) {
    std::string text = Lower(operand);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return isspace(static_cast<unsigned char>(c)); }),
               text.end());
    size_t at = 0;
    bool negate = false, complement = false;
    if (text.compare(0, 2, "1-") == 0) {
      complement = true;
      at = 2;
    } else if (!text.empty() && text[0] == '-') {
      negate = true;
      at = 1;
    }
    Register reg;
    if (!RegisterName(text, &at, &reg)) return false;
    src->file = reg.file;
    src->index = uint16_t(reg.index);
    src->relative = reg.relative;
    src->swizzle = 0xE4;
    std::string modifier;
    bool haveSwizzle = false;
    // The modifier and the selector come in either order: r0_bx2.a or r0.a_bx2.
    while (at < text.size()) {
      const char mark = text[at++];
      size_t end = at;
      while (end < text.size() && text[end] != '.' && text[end] != '_') ++end;
      const std::string part = text.substr(at, end - at);
      at = end;
      if (mark == '.' && !haveSwizzle) {
        if (!Components(part, false, &src->swizzle)) return false;
        haveSwizzle = true;
      } else if (mark == '_' && modifier.empty() && !part.empty()) {
        modifier = part;
      } else {
        return Fail("unexpected \"" + std::string(1, mark) + part + "\" in source \"" + std::string(operand) + "\"");
      }
    }
    static const struct {
      const char* name;
      unsigned plain, negated;
    } kModifiers[] = {
        {"", D3DSPSM_NONE, D3DSPSM_NEG},   {"bias", D3DSPSM_BIAS, D3DSPSM_BIASNEG}, {"bx2", D3DSPSM_SIGN, D3DSPSM_SIGNNEG},
        {"x2", D3DSPSM_X2, D3DSPSM_X2NEG}, {"dz", D3DSPSM_DZ, 0},                   {"db", D3DSPSM_DZ, 0},
        {"dw", D3DSPSM_DW, 0},             {"da", D3DSPSM_DW, 0},
    };
    for (const auto& m : kModifiers) {
      if (modifier != m.name) continue;
      if (complement && !modifier.empty()) return Fail("1- does not combine with _" + modifier);
      if (negate && !m.negated) return Fail("_" + modifier + " cannot be negated");
      if (stage_ == Stage::Vertex && !modifier.empty())
        return Fail("vertex shader sources take no modifier (_" + modifier + ")");
      if (stage_ == Stage::Vertex && complement) return Fail("vertex shader sources take no 1- modifier");
      const unsigned value = complement ? unsigned(D3DSPSM_COMP) : negate ? m.negated : m.plain;
      src->modifier = uint8_t(value >> D3DSP_SRCMOD_SHIFT);
      return true;
    }
    return Fail("unknown source modifier \"_" + modifier + "\"");
  }

  bool Number(std::string_view operand, float* value) {
    const std::string text(operand);
    char* end = nullptr;
    *value = strtof(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return Fail("\"" + text + "\" is not a number");
    return true;
  }

  void Emit(const d3d8::shader::Instruction& in) {
    if (flags_ & D3DXASM_DEBUG) {
      char text[16] = {};  // "line N", zero-padded to whole DWORDs
      snprintf(text, sizeof(text), "line %d", line_);
      const DWORD count = DWORD((strlen(text) + 4) / 4);
      tokens_.push_back(D3DSHADER_COMMENT(count));
      for (DWORD i = 0; i < count; ++i) {
        DWORD word;
        memcpy(&word, text + 4 * i, 4);
        tokens_.push_back(word);
      }
    }
    instructionLines_.push_back(line_);
    tokens_.push_back(in.opcode | (in.coissue ? D3DSI_COISSUE : 0u));
    if (in.hasDestination) tokens_.push_back(DestinationToken(in.dst));
    if (in.opcode == D3DSIO_DEF) {
      DWORD bits[4];
      memcpy(bits, in.value, sizeof(bits));
      tokens_.insert(tokens_.end(), bits, bits + 4);
      if (stage_ == Stage::Vertex) {
        constants_.push_back(D3DVSD_CONST(in.dst.index, 1));
        constants_.insert(constants_.end(), bits, bits + 4);
      }
    }
    for (int i = 0; i < in.sourceCount; ++i) tokens_.push_back(SourceToken(in.src[i]));
  }

  std::string_view text_;
  DWORD flags_;
  std::vector<std::string> lines_;
  int line_ = 0, lastLine_ = 0;
  bool haveVersion_ = false;
  Stage stage_ = Stage::Vertex;
  uint16_t version_ = 0;
  std::vector<DWORD> tokens_;
  std::vector<DWORD> constants_;
  std::vector<int> instructionLines_;  // the source line of each instruction
  std::string error_;
};

HRESULT Assemble(std::string_view text, DWORD flags, LPD3DXBUFFER* constants, LPD3DXBUFFER* compiledShader,
                 LPD3DXBUFFER* compilationErrors) {
  if (constants) *constants = nullptr;
  if (compilationErrors) *compilationErrors = nullptr;
  if (!compiledShader) return D3DERR_INVALIDCALL;
  *compiledShader = nullptr;
  Assembler assembler(text, flags);
  if (!assembler.Run()) {
    if (compilationErrors)
      quillomer::d3dx::MakeBuffer(assembler.Error().c_str(), assembler.Error().size() + 1, compilationErrors);
    return D3DXERR_INVALIDDATA;
  }
  const std::vector<DWORD>& tokens = assembler.Tokens();
  HRESULT hr = quillomer::d3dx::MakeBuffer(tokens.data(), tokens.size() * sizeof(DWORD), compiledShader);
  if (FAILED(hr)) return hr;
  if (constants && !assembler.Constants().empty()) {
    hr = quillomer::d3dx::MakeBuffer(assembler.Constants().data(), assembler.Constants().size() * sizeof(DWORD),
                                     constants);
    if (FAILED(hr)) {
      (*compiledShader)->Release();
      *compiledShader = nullptr;
      return hr;
    }
  }
  return D3D_OK;
}

// A one-line errors buffer for a text that could not be read at all.
HRESULT NoText(const std::string& message, LPD3DXBUFFER* constants, LPD3DXBUFFER* compiledShader,
               LPD3DXBUFFER* compilationErrors) {
  if (constants) *constants = nullptr;
  if (compiledShader) *compiledShader = nullptr;
  if (compilationErrors) {
    *compilationErrors = nullptr;
    quillomer::d3dx::MakeBuffer(message.c_str(), message.size() + 1, compilationErrors);
  }
  return compiledShader ? D3DXERR_INVALIDDATA : D3DERR_INVALIDCALL;
}

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCVOID srcData, UINT srcDataLen, DWORD flags, LPD3DXBUFFER* constants,
                                  LPD3DXBUFFER* compiledShader, LPD3DXBUFFER* compilationErrors) {
  if (!srcData) {
    if (constants) *constants = nullptr;
    if (compiledShader) *compiledShader = nullptr;
    if (compilationErrors) *compilationErrors = nullptr;
    return D3DERR_INVALIDCALL;
  }
  return Assemble(std::string_view(static_cast<const char*>(srcData), srcDataLen), flags, constants, compiledShader,
                  compilationErrors);
}

HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR srcFile, DWORD flags, LPD3DXBUFFER* constants,
                                           LPD3DXBUFFER* compiledShader, LPD3DXBUFFER* compilationErrors) {
  if (!srcFile) return NoText("no file name", constants, nullptr, compilationErrors);
  std::ifstream file(srcFile, std::ios::binary);
  if (!file) return NoText(std::string(srcFile) + ": cannot open the file", constants, compiledShader, compilationErrors);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return NoText(std::string(srcFile) + ": cannot read the file", constants, compiledShader, compilationErrors);
  return Assemble(text, flags, constants, compiledShader, compilationErrors);
}

HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE srcModule, LPCSTR srcResource, DWORD flags,
                                               LPD3DXBUFFER* constants, LPD3DXBUFFER* compiledShader,
                                               LPD3DXBUFFER* compilationErrors) {
  if (!srcResource) return NoText("no resource name", constants, nullptr, compilationErrors);
  HRSRC found = FindResourceA(srcModule, srcResource, RT_RCDATA);
  HGLOBAL loaded = found ? LoadResource(srcModule, found) : nullptr;
  const char* data = static_cast<const char*>(loaded ? LockResource(loaded) : nullptr);
  if (!data) {
    char name[80];
    if (IS_INTRESOURCE(srcResource)) snprintf(name, sizeof(name), "#%u", unsigned(ULONG_PTR(srcResource)));
    else snprintf(name, sizeof(name), "%.64s", srcResource);
    return NoText(std::string("no shader resource ") + name + " in the program", constants, compiledShader,
                  compilationErrors);
  }
  return Assemble(std::string_view(data, SizeofResource(srcModule, found)), flags, constants, compiledShader,
                  compilationErrors);
}
