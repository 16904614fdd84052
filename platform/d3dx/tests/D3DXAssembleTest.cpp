// The shader assembler: token streams as the reference assembler writes them,
// the first fault of malformed text with its line, the file, resource and
// constants variants.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d3dx8.h"
#include "probes/asm_cases.h"

namespace {

// Holds what one assembler call gave back, copied out of its COM buffers so that a test can
// compare plain vectors and strings once the buffers are gone. Assemble fills it for shader text,
// while the file and resource test makes its own calls and passes the results to Collect. An empty
// field means that the call gave no such buffer or an empty one; the tests don't tell these apart.
struct Assembled {
  // Starting from E_FAIL means that a result which never went through Collect can't pass a check
  // for D3D_OK.
  HRESULT hr = E_FAIL;
  std::vector<DWORD> tokens;
  std::vector<DWORD> constants;
  std::string errors;
};

// Takes over the caller's reference to each buffer: it copies the contents, then releases the
// buffer. A null buffer is skipped and leaves its field empty, so the same path serves successful
// and failed calls. The pointers arrive by value, so the caller's variables still hold the old
// addresses afterwards and must not be used until another call has set them.
void Collect(HRESULT hr, ID3DXBuffer* code, ID3DXBuffer* constants, ID3DXBuffer* errors, Assembled* out) {
  out->hr = hr;
  if (code) {
    const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
    // GetBufferSize counts bytes, so it is divided by 4 to get the number of DWORDs: the five
    // tokens of vs10_mov come from a 20 byte buffer. The copy has to happen before the release
    // below.
    out->tokens.assign(t, t + code->GetBufferSize() / 4);
    // Release returns the references that remain, so zero proves that the assembler handed out the
    // only reference and kept none itself.
    EXPECT_EQ(code->Release(), 0u);
  }
  if (constants) {
    const DWORD* t = static_cast<const DWORD*>(constants->GetBufferPointer());
    out->constants.assign(t, t + constants->GetBufferSize() / 4);
    EXPECT_EQ(constants->Release(), 0u);
  }
  if (errors) {
    // The buffer is read as a C string, so it must hold a terminating zero; GetBufferSize is not
    // consulted here.
    out->errors = static_cast<const char*>(errors->GetBufferPointer());
    EXPECT_EQ(errors->Release(), 0u);
  }
}

// Assembles text held in memory and requests all three outputs. The length comes from strlen, so a
// text with a zero inside it would be cut before the assembler saw it; the tests of length and of
// null arguments therefore call D3DXAssembleShader directly. With the default flags of 0,
// validation is on and no debug comments are written.
Assembled Assemble(const char* text, DWORD flags = 0) {
  ID3DXBuffer *code = nullptr, *constants = nullptr, *errors = nullptr;
  Assembled out;
  // The API takes the constants pointer before the code pointer, while Collect takes code first.
  // Both have the same type, so the compiler would not notice a swap.
  const HRESULT hr = D3DXAssembleShader(text, UINT(strlen(text)), flags, &constants, &code, &errors);
  Collect(hr, code, constants, errors, &out);
  return out;
}

// The reference implementation's output of probes/asm_probe.cpp.
const struct {
  // Must equal the name at the same index in kAsmCases, because rows are paired by position. A new
  // case in the probe header needs its row here at the same place.
  const char* name;
  // The whole stream, from the version token to the closing 0x0000ffff. The comparison is exact,
  // so an additional, missing or reordered token fails the row.
  std::vector<DWORD> tokens;
} kReference[] = {
    {"vs10_mov", {0xfffe0100, 0x00000001, 0xc00f0000, 0x90e40000, 0x0000ffff}},
    {"vs11_arith", {0xfffe0101, 0x00000001, 0x800f0000, 0x90e40000, 0x00000002, 0x800f0001, 0x80e40000, 0xa0e40001, 0x00000003, 0x80030002, 0x80e40001, 0x91b10001, 0x00000004, 0x80050003, 0x80e40000, 0xa0000002, 0x80e40001, 0x00000005, 0x800f0004, 0x80e40001, 0x80ff0000, 0x00000008, 0x80080005, 0x80e40000, 0xa0e40003, 0x00000009, 0x800f0006, 0x80e40000, 0x80e40001, 0x0000000a, 0x800f0007, 0x80e40000, 0xa0e40004, 0x0000000b, 0x800e0008, 0x80e40000, 0x90e40001, 0x0000000c, 0x800f0009, 0x80e40000, 0xa0a40005, 0x0000000d, 0x800f000a, 0x81e40000, 0x80e40001, 0x00000001, 0xc00f0000, 0x80e40000, 0x0000ffff}},
    {"vs11_scalar", {0xfffe0101, 0x00000001, 0x800f0000, 0x90e40000, 0x00000001, 0x800c0001, 0x90e40000, 0x00000006, 0x80010001, 0x80550000, 0x00000007, 0x80020001, 0x80ff0000, 0x0000000e, 0x800f0002, 0x80aa0000, 0x0000004e, 0x800f0003, 0x80000000, 0x0000000f, 0x80080004, 0x80550000, 0x0000004f, 0x800f0005, 0x81ff0000, 0x00000013, 0x80030006, 0x80e40000, 0x00000010, 0x800f0007, 0x80e40000, 0x00000011, 0x800f0008, 0x80e40000, 0x80e40001, 0x00000001, 0xc00f0000, 0x80e40000, 0x0000ffff}},
    {"vs11_macros", {0xfffe0101, 0x00000014, 0xc00f0000, 0x90e40000, 0xa0e40000, 0x00000015, 0x80070000, 0x90e40001, 0xa0e40004, 0x00000016, 0x800f0001, 0x90e40001, 0xa0e40008, 0x00000017, 0x80070002, 0x90e40001, 0xa0e4000c, 0x00000018, 0x80030003, 0x90e40001, 0xa0e40010, 0x0000ffff}},
    {"vs11_relative", {0xfffe0101, 0x00000001, 0xb0010000, 0x90000000, 0x00000001, 0x800f0000, 0xa0e42000, 0x00000002, 0x800f0000, 0x80e40000, 0xa0e42004, 0x00000005, 0x800f0000, 0x80e40000, 0xa01b2002, 0x00000014, 0xc00f0000, 0x80e40000, 0xa0e42008, 0x0000ffff}},
    {"vs11_outputs", {0xfffe0101, 0x00000001, 0xc00f0000, 0x90e40000, 0x00000001, 0xd00f0000, 0x90e40001, 0x00000001, 0xd0070001, 0x90e40001, 0x00000001, 0xe0030000, 0x90e40002, 0x00000001, 0xe00f0007, 0x90e40003, 0x00000001, 0xc00f0001, 0x90ff0001, 0x00000001, 0xc00f0002, 0x90aa0001, 0x0000ffff}},
    {"vs11_def", {0xfffe0101, 0x00000051, 0xa00f0005, 0x3f800000, 0x40200000, 0xc0400000, 0x3e800000, 0x00000001, 0xc00f0000, 0xa0e40005, 0x0000ffff}},
    {"vs11_comments", {0xfffe0101, 0x00000001, 0xc00f0000, 0x90e40000, 0x00000000, 0x0000ffff}},
    {"ps10_tex", {0xffff0100, 0x00000042, 0xb00f0000, 0x00000040, 0xb00f0001, 0x00000001, 0x800f0000, 0xb0e40000, 0x00000005, 0x80070000, 0x80e40000, 0xb0e40001, 0x40000001, 0x80080000, 0x90e40000, 0x00000000, 0x0000ffff}},
    {"ps11_arith", {0xffff0101, 0x00000051, 0xa00f0007, 0x3f000000, 0x3e800000, 0xbf800000, 0x3f800000, 0x00000042, 0xb00f0000, 0x00000042, 0xb00f0001, 0x00000002, 0x800f0001, 0xb0e40000, 0xb1e40001, 0x00000003, 0x80170001, 0x80e40001, 0xa0e40000, 0x00000004, 0x810f0000, 0x80e40001, 0x90e40000, 0xa0e40001, 0x00000005, 0x82070000, 0x80e40000, 0xb2e40001, 0x40000012, 0x8f080000, 0x90ff0001, 0xb0e40000, 0xb6e40001, 0x00000008, 0x801f0001, 0xb4e40000, 0x94e40000, 0x00000050, 0x800f0000, 0x80ff0000, 0x80e40001, 0xb3e40000, 0x00000002, 0x800f0000, 0x80e40000, 0xa5e40007, 0x00000005, 0x80070000, 0x80e40000, 0xb0aa0001, 0x0000ffff}},
    {"ps11_bem", {0xffff0101, 0x00000042, 0xb00f0000, 0x00000043, 0xb00f0001, 0xb0e40000, 0x00000044, 0xb00f0002, 0xb0e40000, 0x00000042, 0xb00f0003, 0x00000001, 0x800f0000, 0xb0e40001, 0x0000ffff}},
    {"ps11_m3x3", {0xffff0101, 0x00000042, 0xb00f0000, 0x00000049, 0xb00f0001, 0xb4e40000, 0x00000049, 0xb00f0002, 0xb4e40000, 0x0000004d, 0xb00f0003, 0xb4e40000, 0x00000001, 0x800f0000, 0xb0e40003, 0x0000ffff}},
    {"ps11_m3x3spec", {0xffff0101, 0x00000042, 0xb00f0000, 0x00000049, 0xb00f0001, 0xb0e40000, 0x00000049, 0xb00f0002, 0xb0e40000, 0x0000004c, 0xb00f0003, 0xb0e40000, 0xa0e40000, 0x00000001, 0x800f0000, 0xb0e40003, 0x0000ffff}},
    {"ps11_m3x3tex", {0xffff0101, 0x00000042, 0xb00f0000, 0x00000049, 0xb00f0001, 0xb0e40000, 0x00000049, 0xb00f0002, 0xb0e40000, 0x0000004a, 0xb00f0003, 0xb0e40000, 0x00000001, 0x800f0000, 0xb0e40003, 0x0000ffff}},
    {"ps11_m3x2", {0xffff0101, 0x00000042, 0xb00f0000, 0x00000047, 0xb00f0001, 0xb4e40000, 0x00000048, 0xb00f0002, 0xb4e40000, 0x00000041, 0xb00f0003, 0x00000001, 0x800f0000, 0xb0e40002, 0x0000ffff}},
    {"ps11_reg2", {0xffff0101, 0x00000042, 0xb00f0000, 0x00000045, 0xb00f0001, 0xb0e40000, 0x00000046, 0xb00f0002, 0xb0e40000, 0x00000001, 0x800f0000, 0xb0e40001, 0x00000002, 0x800f0000, 0x80e40000, 0xb0e40002, 0x0000ffff}},
    {"ps12_ops", {0xffff0102, 0x00000042, 0xb00f0000, 0x00000052, 0xb00f0001, 0xb0e40000, 0x00000053, 0xb00f0002, 0xb0e40000, 0x00000055, 0xb00f0003, 0xb0e40000, 0x00000009, 0x800f0000, 0xb0e40000, 0xb0e40001, 0x00000058, 0x800f0001, 0xb0e40000, 0xb0e40002, 0xb1e40003, 0x00000001, 0x80080000, 0x80aa0001, 0x0000ffff}},
    {"ps12_m3x3", {0xffff0102, 0x00000042, 0xb00f0000, 0x00000049, 0xb00f0001, 0xb0e40000, 0x00000049, 0xb00f0002, 0xb0e40000, 0x00000056, 0xb00f0003, 0xb0e40000, 0x00000001, 0x800f0000, 0xb0e40003, 0x0000ffff}},
    {"ps13_depth", {0xffff0103, 0x00000042, 0xb00f0000, 0x00000047, 0xb00f0001, 0xb0e40000, 0x00000054, 0xb00f0002, 0xb0e40000, 0x00000001, 0x800f0000, 0xb0e40000, 0x0000ffff}},
    {"ps14_phases", {0xffff0104, 0x00000051, 0xa00f0000, 0x3f000000, 0x3f000000, 0x3f000000, 0x3f000000, 0x00000042, 0x800f0000, 0xb0e40000, 0x00000040, 0x80070001, 0xb0e40001, 0x00000042, 0x800f0002, 0xb9e40002, 0x00000040, 0x80030003, 0xbaf40003, 0x00000059, 0x80030001, 0xa0e40000, 0x80e40000, 0x00000001, 0x800f0004, 0x80e40002, 0x0000fffd, 0x00000042, 0x800f0001, 0x80e40001, 0x00000042, 0x800f0005, 0xb0a40004, 0x00000005, 0x830f0000, 0x80e40001, 0x90e40000, 0x00000002, 0x8d030000, 0x80e40000, 0x87e40004, 0x00000004, 0x8e140000, 0x80550005, 0x88e40005, 0xa0000001, 0x40000001, 0x82080000, 0x96ff0001, 0x00000050, 0x800f0000, 0x80e40001, 0x80e40000, 0x80e40005, 0x00000058, 0x80090000, 0x85e40001, 0x80e40000, 0x82e40005, 0x0000ffff}},
    {"ps14_misc", {0xffff0104, 0x00000042, 0x800f0000, 0xb0e40000, 0x00000040, 0x800f0001, 0xb0a40001, 0x00000041, 0xb00f0002, 0x00000041, 0x800f0001, 0x00000040, 0x80070005, 0xb0e40003, 0x0000fffd, 0x00000057, 0x800f0005, 0x00000008, 0x80070000, 0x84e40000, 0x80e40001, 0x00000009, 0x80080000, 0xa0e40002, 0xa0e40003, 0x00000012, 0x800f0000, 0xa0e40003, 0x80e40000, 0x83e40000, 0x0000ffff}},
    {"ps14_no_phase", {0xffff0104, 0x00000042, 0x800f0000, 0xb0e40000, 0x00000001, 0x800f0000, 0x84e40000, 0x0000ffff}},
    {"ps11_masks", {0xffff0101, 0x00000042, 0xb00f0000, 0x00000001, 0x80080000, 0xb0ff0000, 0x00000001, 0x80070000, 0xb0e40000, 0x00000001, 0x80070001, 0xb0aa0000, 0x00000001, 0xb0080000, 0x80aa0001, 0x0000ffff}},
};

// Assembles the text of each case in probes/asm_cases.h and compares the result with the row of
// kReference at the same index. The texts live in that header and only the expected tokens live
// here, so changing a text there means recording its row again.
TEST(D3DXAssembleTest, TokensMatchTheReferenceAssembler) {
  // One index walks both arrays, so a difference in length has to end the test before the loop;
  // with more cases than rows it would read past the end of kReference.
  ASSERT_EQ(std::size(kReference), std::size(kAsmCases));
  for (size_t i = 0; i < std::size(kAsmCases); ++i) {
    SCOPED_TRACE(kAsmCases[i].name);
    // A row inserted in only one table shifts the ones after it. Stopping at the first name that
    // differs shows the cause instead of a mismatch of tokens in each later row.
    ASSERT_STREQ(kReference[i].name, kAsmCases[i].name);
    const Assembled a = Assemble(kAsmCases[i].text);
    // The assembler's own message is printed when the call fails, which tells a rejected text from
    // one that assembled to different tokens.
    EXPECT_EQ(a.hr, D3D_OK) << a.errors;
    EXPECT_EQ(a.tokens, kReference[i].tokens);
  }
}

// Malformed text and shaders that break their version's rules: the call
// fails, and the errors buffer names the line of the first fault and what is wrong.
TEST(D3DXAssembleTest, FirstFaultIsReportedWithItsLine) {
  const struct {
    const char* name;
    // The rest of the text is kept legal where the rule allows, so that the intended fault comes
    // first. In "macro rows out of range", m4x4 reads four constants starting at c93, that is c93
    // to c96, and the last one lies beyond c95, so the message names c96 although the text never
    // does. In "scalar source component unwritten", r0.xyz is written but rcp without a selector
    // reads the fourth component, which shows that writes are tracked per component.
    const char* text;
    int line;
    // An excerpt of the message, matched with its exact spelling and case. Register names are not
    // spelled alike in all messages: an output that the version lacks is quoted in lower case as
    // "od0", while the range messages say oT8 and oD2.
    const char* says;
  } cases[] = {
      // Text.
      {"no version", "mov oPos, v0\n", 1, "must begin with its version"},
      {"empty text", "  \n; only a comment\n", 1, "holds no version"},
      {"Direct3D 9 version", "vs_1_1\nmov oPos, v0\n", 1, "unsupported shader version \"vs_1_1\""},
      {"version 2.0", "ps.2.0\nmov r0, v0\n", 1, "unsupported shader version"},
      {"second version", "vs.1.1\nvs.1.1\nmov oPos, v0\n", 2, "a second version"},
      {"unknown instruction", "vs.1.1\nmov oPos, v0\nbogus r0, r1\n", 3, "unknown instruction \"bogus\""},
      {"dcl", "vs.1.1\ndcl_position v0\nmov oPos, v0\n", 2, "\"dcl\" is not an instruction of vs.1.1"},
      {"preprocessor", "vs.1.1\n#define POS v0\nmov oPos, v0\n", 2, "preprocessor"},
      {"missing comma", "vs.1.1\nmov oPos v0\n", 2, "mov takes 2 operands, not 1"},
      {"extra operand", "ps.1.1\nmov r0, v0, v1\n", 2, "mov takes 2 operands, not 3"},
      {"empty operand", "ps.1.1\nadd r0, , v1\n", 2, "an operand is missing"},
      {"not a register", "vs.1.1\nmov oPos, q0\n", 2, "\"q0\" is not a register"},
      {"number too large", "vs.1.1\nmov oPos, c99999\n", 2, "is not a register"},
      {"mask out of order", "vs.1.1\nmov r0.yx, v0\nmov oPos, v0\n", 2, "out of order"},
      {"mixed component names", "vs.1.1\nmov r0, v0.xg\nmov oPos, v0\n", 2, "not a component selection"},
      {"long swizzle", "vs.1.1\nmov oPos, v0.xyzwx\n", 2, "not a component selection"},
      {"unknown result modifier", "ps.1.1\nmov_x3 r0, v0\n", 2, "unknown instruction modifier \"_x3\""},
      {"vertex result modifier", "vs.1.1\nmov_sat oPos, v0\n", 2, "vertex shader instructions take no modifiers"},
      {"vertex source modifier", "vs.1.1\nmov oPos, v0_bx2\n", 2, "vertex shader sources take no modifier"},
      {"unknown source modifier", "ps.1.1\nmov r0, v0_bx3\n", 2, "unknown source modifier \"_bx3\""},
      {"complement and bias", "ps.1.1\nmov r0, 1-v0_bias\n", 2, "1- does not combine with _bias"},
      {"negated _dz", "ps.1.4\ntexld r0, -t0_dz\n", 2, "_dz cannot be negated"},
      {"open block comment", "vs.1.1\nmov oPos, v0\n/* no end\n\n", 3, "comment is not closed"},
      {"line after a block comment", "vs.1.1\n/* one\ntwo\n*/ mov oPos, v0\nfoo\n", 5, "unknown instruction"},
      {"def operand", "ps.1.1\ndef c0, 1, 2, x, 4\nmov r0, c0\n", 2, "\"x\" is not a number"},
      {"relative index in a pixel shader", "ps.1.1\nmov r0, c[a0.x]\n", 2, "pixel shaders have no relative addressing"},
      {"texture register in a vertex shader", "vs.1.1\nmov oPos, t0\n", 2, "\"t0\" is not a register of vs.1.1"},
      {"output in a pixel shader", "ps.1.1\nmov oD0, v0\n", 2, "\"od0\" is not a register of ps.1.1"},
      // Vertex shader rules.
      {"input out of range", "vs.1.1\nmov oPos, v16\n", 2, "v16 is out of range (vs.1.1 has v0 to v15)"},
      {"temporary out of range", "vs.1.1\nmov r12, v0\nmov oPos, v0\n", 2, "r12 is out of range"},
      {"constant out of range", "vs.1.1\nmov oPos, c96\n", 2, "c96 is out of range (vs.1.1 has c0 to c95)"},
      {"macro rows out of range", "vs.1.1\nm4x4 oPos, v0, c93\n", 2, "c96 is out of range"},
      {"texture output out of range", "vs.1.1\nmov oPos, v0\nmov oT8, v0\n", 3, "oT8 is out of range"},
      {"colour output out of range", "vs.1.1\nmov oPos, v0\nmov oD2, v0\n", 3, "oD2 is out of range"},
      {"a0 in vs.1.0", "vs.1.0\nmov a0.x, v0.x\nmov oPos, v0\n", 2, "a0 is not a register of vs.1.0"},
      {"relative addressing before a0", "vs.1.1\nmov oPos, c[a0.x + 1]\n", 2, "a0 is used before it is written"},
      {"relative addressing in vs.1.0", "vs.1.0\nmov oPos, c[a0.x + 1]\n", 2, "relative addressing needs vs.1.1"},
      {"a0 written by add", "vs.1.1\nadd a0.x, v0, v0\nmov oPos, v0\n", 2, "only mov writes a0"},
      {"a0 mask", "vs.1.1\nmov a0, v0\nmov oPos, v0\n", 2, "a0 is written as a0.x"},
      {"two constants", "vs.1.1\nadd oPos, c0, c1\n", 2, "one constant register at most"},
      {"two inputs", "vs.1.1\nadd oPos, v0, v1\n", 2, "one input register at most"},
      {"temporary read before written", "vs.1.1\nmov r0.xy, v0\nmov oPos, r0\n", 3, "r0 is read before it is written"},
      {"scalar source component unwritten", "vs.1.1\nmov r0.xyz, v0\nrcp r1, r0\nmov oPos, v0\n", 3,
       "r0 is read before it is written"},
      {"oPos never written", "vs.1.1\nmov oD0, v0\n", 2, "oPos must be written"},
      {"oPos partly written", "vs.1.1\nmov oPos.xyz, v0\n", 2, "oPos must be written"},
      {"fog mask", "vs.1.1\nmov oPos, v0\nmov oFog.y, v0\n", 3, "oFog is a scalar"},
      {"macro mask", "vs.1.1\nm4x4 r0.xyz, v0, c0\nmov oPos, v0\n", 2, "m4x4 writes .xyzw"},
      {"macro writes its source", "vs.1.1\nmov r0, v0\nm4x4 r0, r0, c0\nmov oPos, r0\n", 3,
       "cannot write its own first source"},
      {"frc mask", "vs.1.1\nfrc r0.z, v0\nmov oPos, v0\n", 2, "frc writes .x, .y or .xy"},
      {"input written", "vs.1.1\nmov v0, c0\nmov oPos, c0\n", 2, "v0 cannot be written"},
      {"output read", "vs.1.1\nmov oPos, v0\nmov r0, oPos\n", 3, "oPos cannot be read"},
      {"def after code", "vs.1.1\nmov oPos, v0\ndef c0, 1, 1, 1, 1\n", 3, "def must come before"},
      // Pixel shader rules.
      {"texld in ps.1.1", "ps.1.1\ntexld r0, t0\n", 2, "\"texld\" is not an instruction of ps.1.1"},
      {"tex in ps.1.4", "ps.1.4\ntex t0\n", 2, "\"tex\" is not an instruction of ps.1.4"},
      {"cmp in ps.1.1", "ps.1.1\ncmp r0, v0, v1, c0\n", 2, "\"cmp\" is not an instruction of ps.1.1"},
      {"dp4 in ps.1.1", "ps.1.1\ndp4 r0, v0, v1\n", 2, "\"dp4\" is not an instruction of ps.1.1"},
      {"bem in ps.1.3", "ps.1.3\nbem r0.rg, c0, r1\n", 2, "\"bem\" is not an instruction of ps.1.3"},
      {"texdepth in ps.1.3", "ps.1.3\ntexdepth r5\n", 2, "\"texdepth\" is not an instruction of ps.1.3"},
      {"texm3x2depth in ps.1.2", "ps.1.2\ntex t0\ntexm3x2depth t1, t0\n", 3, "not an instruction of ps.1.2"},
      {"phase in ps.1.3", "ps.1.3\nphase\n", 2, "\"phase\" is not an instruction of ps.1.3"},
      {"temporary out of range 1.1", "ps.1.1\nmov r2, v0\nmov r0, v0\n", 2, "r2 is out of range (ps.1.1 has r0 to r1)"},
      {"texture out of range 1.1", "ps.1.1\ntex t4\nmov r0, v0\n", 2, "t4 is out of range (ps.1.1 has t0 to t3)"},
      {"constant out of range", "ps.1.1\nmov r0, c8\n", 2, "c8 is out of range (ps.1.1 has c0 to c7)"},
      {"colour out of range", "ps.1.1\nmov r0, v2\n", 2, "v2 is out of range"},
      {"temporary out of range 1.4", "ps.1.4\nmov r6, c0\nmov r0, c0\n", 2, "r6 is out of range (ps.1.4 has r0 to r5)"},
      {"texture out of range 1.4", "ps.1.4\ntexld r0, t6\n", 2, "t6 is out of range (ps.1.4 has t0 to t5)"},
      {"tex after arithmetic", "ps.1.1\nmov r0, v0\ntex t0\n", 3, "texture instructions come before arithmetic"},
      {"five tex", "ps.1.1\ntex t0\ntex t1\ntex t2\ntex t3\ntexcoord t0\nmov r0, t0\n", 6,
       "more than 4 texture instructions"},
      {"nine arithmetic",
       "ps.1.1\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\n"
       "mov r0, v0\n",
       10, "more than 8 arithmetic instructions in ps.1.1"},
      {"mask .rg in ps.1.1", "ps.1.1\nmov r0.rg, v0\n", 2, "write masks of ps.1.1 are .rgba, .rgb and .a"},
      {"green selector in ps.1.1", "ps.1.1\nmov r0, v0.g\n", 2, "source selectors of ps.1.1 are .a and .b"},
      {"blue selector in ps.1.0", "ps.1.0\nmov r0, v0.b\n", 2, "source selectors of ps.1.0 are .a"},
      {"source _x2 in ps.1.1", "ps.1.1\nmov r0, v0_x2\n", 2, "_x2 on a source needs ps.1.4"},
      {"result _x8 in ps.1.1", "ps.1.1\nmov_x8 r0, v0\n", 2, "result modifiers of ps.1.1"},
      {"result _d4 in ps.1.3", "ps.1.3\nmov_d4 r0, v0\n", 2, "result modifiers of ps.1.3"},
      {"cnd on r1.a", "ps.1.1\nmov r1, v0\nmov r0, v1\ncnd r0, r1.a, v0, v1\n", 4, "cnd tests r0.a in ps.1.1"},
      {"three constants", "ps.1.1\nmad r0, c0, c1, c2\n", 2, "two constant registers at most"},
      {"texture read before set", "ps.1.1\nmov r0, t0\n", 2, "t0 is read before it is written"},
      {"temporary read before written", "ps.1.1\nmov r0, r1\n", 2, "r1 is read before it is written"},
      {"r0 never written", "ps.1.1\ntex t0\nmov r1, t0\n", 3, "r0 must be written"},
      {"texture register written twice", "ps.1.1\ntex t0\ntexcoord t0\nmov r0, t0\n", 3, "t0 is written twice"},
      {"texbem reads a later register", "ps.1.1\ntex t1\ntexbem t0, t1\nmov r0, t0\n", 3,
       "reads a texture register set before it"},
      {"texbem with a selector", "ps.1.1\ntex t0\ntexbem t1, t0.a\nmov r0, t1\n", 3, "take no source selector"},
      {"broken texm3x3 chain", "ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3tex t2, t0\nmov r0, t2\n", 4,
       "the texm3x3 chain is not finished"},
      {"texm3x3 chain on other registers", "ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t3, t0\nmov r0, t0\n", 4,
       "consecutive texture registers"},
      {"texm3x3 end alone", "ps.1.1\ntex t0\ntexm3x3vspec t1, t0\nmov r0, t1\n", 3, "needs the pad instructions"},
      {"unfinished chain", "ps.1.1\ntex t0\ntexm3x2pad t1, t0\nmov r0, t0\n", 4, "the texm3x2 chain is not finished"},
      {"texm3x3spec eye register", "ps.1.1\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3spec t3, t0, v0\n"
       "mov r0, t3\n", 5, "eye vector from a constant register"},
      {"co-issue of two colour instructions", "ps.1.1\nmov r0.rgb, v0\n+mov r0.rgb, v1\n", 3,
       "write colour and alpha apart"},
      {"co-issue to two registers in ps.1.0", "ps.1.0\nmov r0.rgb, v0\n+mov r1.a, v1\nmov r0.a, r1\n", 3,
       "co-issued instructions of ps.1.0 write one register"},
      {"dot product to alpha alone", "ps.1.1\nmov r0, v0\ndp3 r0.a, v0, v1\n", 3, "dp3 writes alpha alone only"},
      {"co-issue first", "ps.1.1\n+mov r0.a, v0\nmov r0.rgb, v1\n", 2, "co-issue needs an arithmetic instruction"},
      {"co-issued texture instruction", "ps.1.1\ntex t0\n+tex t1\nmov r0, t0\n", 3, "cannot be co-issued"},
      {"two phases", "ps.1.4\ntexld r0, t0\nphase\nphase\nmov r0, r0\n", 4, "a second phase marker"},
      {"bem in the second phase", "ps.1.4\ntexld r1, t0\nphase\nbem r0.rg, c0, r1\nmov r0, c0\n", 4,
       "bem belongs in the first phase"},
      {"bem mask", "ps.1.4\ntexld r1, t0\nbem r0.rgb, c0, r1\nphase\nmov r0, c0\n", 3, "bem writes .rg"},
      {"colour in the first phase", "ps.1.4\nmov r1, v0\nphase\nmov r0, r1\n", 2,
       "v0 is only available in the second phase"},
      {"texld from a temporary in the first phase", "ps.1.4\ntexld r0, t0\ntexld r1, r0\nphase\nmov r0, r1\n", 3,
       "only in the second phase"},
      {"texture coordinates in arithmetic", "ps.1.4\nmov r0, t0\n", 2, "read by texld and texcrd only"},
      {"texld to a texture register", "ps.1.4\ntexld t0, t0\nmov r0, c0\n", 2, "texld writes a temporary register"},
      {"texld twice to one register", "ps.1.4\ntexld r0, t0\ntexld r0, t1\n", 3, "written twice by texture"},
      {"texcrd _dz mask", "ps.1.4\ntexcrd r0.rgb, t0_dz\nmov r0, c0\n", 2, "texcrd with _dz writes .rg"},
      {"texld swizzle", "ps.1.4\ntexld r0, t0.yx\n", 2, "texld takes .xyz or .xyw"},
      {"_dz with .xyw", "ps.1.4\ntexld r0, t0_dz.xyw\n", 2, "_dz with .xyw"},
      {"alpha across the phase", "ps.1.4\ntexld r1, t0\nphase\nmov r0, r1.a\n", 4, "r1.a is not kept across the phase"},
      {"r0 not written in the last phase", "ps.1.4\ntexld r0, t0\nphase\ntexld r1, t1\nmov r2, r1\n", 5,
       "r0 must be written in the last phase"},
      {"texdepth register", "ps.1.4\ntexcrd r4.rgb, t0\nphase\ntexdepth r4\nmov r0, c0\n", 4, "texdepth writes r5"},
  };
  // The checks in this loop are EXPECT and not ASSERT, so one failing row doesn't hide the rows
  // after it; the trace adds the row's name to each failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags stay 0 because many rows break only a version rule, which D3DXASM_SKIPVALIDATION
    // would let through.
    const Assembled a = Assemble(c.text);
    // Faults in the text have their own code, apart from the D3DERR_INVALIDCALL that bad arguments
    // give in TextLengthAndArguments.
    EXPECT_EQ(a.hr, D3DXERR_INVALIDDATA);
    EXPECT_TRUE(a.tokens.empty());
    // The longest prefix, with a ten digit line number, takes 17 characters and the terminator, so
    // 32 bytes are enough.
    char line[32];
    snprintf(line, sizeof(line), "line %d: ", c.line);
    EXPECT_EQ(a.errors.rfind(line, 0), 0u) << a.errors;
    // The excerpt may stand anywhere in the buffer, so wording around it can change without
    // touching the row.
    EXPECT_NE(a.errors.find(c.says), std::string::npos) << a.errors;
  }
}

// A def in a vertex shader has to show up in two places: in the token stream, and in the constants
// buffer in the form of a vertex declaration. A pixel shader gets only the first.
TEST(D3DXAssembleTest, VertexDefinitionsAlsoComeBackAsDeclarationConstants) {
  const Assembled vs = Assemble("vs.1.1\ndef c5, 1, 2, 3, 4\ndef c7, -1, 0.5, 0, 0\nmov oPos, c5\n");
  ASSERT_EQ(vs.hr, D3D_OK) << vs.errors;
  // Each def gives one D3DVSD_CONST token, made from the register number and a count of 1,
  // followed by the four values as IEEE float bits. Two defs therefore make 10 DWORDs: c5 has 1.0
  // as 0x3f800000 up to 4.0 as 0x40800000, and c7 has -1.0 as 0xbf800000 and 0.5 as 0x3f000000.
  // The registers are not adjacent, and the order is that of the text. An exact match also means
  // that no end token follows.
  const std::vector<DWORD> expected = {D3DVSD_CONST(5, 1), 0x3f800000, 0x40000000, 0x40400000, 0x40800000,
                                       D3DVSD_CONST(7, 1), 0xbf800000, 0x3f000000, 0, 0};
  EXPECT_EQ(vs.constants, expected);
  // The defs stay in the code as well. Counting whole DWORDs works because no operand or float
  // value in this small shader equals the def opcode.
  EXPECT_EQ(std::count(vs.tokens.begin(), vs.tokens.end(), DWORD(D3DSIO_DEF)), 2);

  // The same def in a pixel shader succeeds but yields no declaration constants; the check holds
  // for a null buffer as well as for an empty one, since Collect treats both alike.
  const Assembled ps = Assemble("ps.1.1\ndef c0, 1, 1, 1, 1\nmov r0, c0\n");
  ASSERT_EQ(ps.hr, D3D_OK) << ps.errors;
  EXPECT_TRUE(ps.constants.empty());
}

// The debug flag puts a comment naming the source line before each
// instruction; the stream stays a valid shader.
TEST(D3DXAssembleTest, DebugCommentsNameSourceLines) {
  const Assembled a = Assemble("vs.1.1\n\nmov oPos, v0\n", D3DXASM_DEBUG);
  ASSERT_EQ(a.hr, D3D_OK) << a.errors;
  // Must stop the test when it fails, because the lines below index up to tokens[4] and erase a
  // range that ends there.
  ASSERT_GE(a.tokens.size(), 6u);
  EXPECT_EQ(a.tokens[1], D3DSHADER_COMMENT(2));
  // Reads the comment's two DWORDs, tokens 2 and 3, as text; the terminating zero has to lie
  // inside them, or the comparison would run on into the mov token.
  EXPECT_STREQ(reinterpret_cast<const char*>(&a.tokens[2]), "line 3");
  EXPECT_EQ(a.tokens[4], DWORD(D3DSIO_MOV));
  const Assembled plain = Assemble("vs.1.1\n\nmov oPos, v0\n");
  std::vector<DWORD> stripped = a.tokens;
  // The end of the range is exclusive, so this takes out indexes 1, 2 and 3: the comment token and
  // its two DWORDs of text. What is left must equal the output without the flag, so the comment is
  // the only thing that debug mode adds here.
  stripped.erase(stripped.begin() + 1, stripped.begin() + 4);
  EXPECT_EQ(stripped, plain.tokens);
}

// Skipping validation lets a version rule pass, never a syntax fault.
TEST(D3DXAssembleTest, SkipValidationStillRejectsSyntax) {
  // The shader writes oD0 but not oPos. That breaks a version rule and not the grammar, so it
  // assembles once validation is skipped.
  EXPECT_EQ(Assemble("vs.1.1\nmov oD0, v0\n", D3DXASM_SKIPVALIDATION).hr, D3D_OK);
  // The same text with validation on must fail, which shows that the success above is due to the
  // flag.
  EXPECT_EQ(Assemble("vs.1.1\nmov oD0, v0\n").hr, D3DXERR_INVALIDDATA);
  // The missing comma leaves mov with one operand, a syntax fault that is still refused under the
  // flag.
  EXPECT_EQ(Assemble("vs.1.1\nmov oD0 v0\n", D3DXASM_SKIPVALIDATION).hr, D3DXERR_INVALIDDATA);
}

// Calls the API directly because Assemble measures with strlen and passes all the output pointers,
// so it can't express these lengths or null arguments.
TEST(D3DXAssembleTest, TextLengthAndArguments) {
  // Only srcDataLen bytes count; a terminating zero inside them ends the text.
  const char text[] = "vs.1.1\nmov oPos, v0\nbogus";
  ID3DXBuffer* code = nullptr;
  // Subtracting 5 cuts off "bogus", and the counted text ends just after the newline. A reader
  // that ran on to the terminating zero would meet an unknown instruction and fail the call.
  EXPECT_EQ(D3DXAssembleShader(text, UINT(strlen(text) - 5), 0, nullptr, &code, nullptr), D3D_OK);
  // The pointer is dereferenced on the next line, so a null one has to end the test here.
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->Release(), 0u);
  // The escape ends before the j, which is no octal digit, so the array holds 18 characters of
  // shader, a zero, "junk" and the literal's own zero: 24 bytes.
  const char zero[] = "ps.1.1\nmov r0, v0\n\0junk";
  // sizeof passes all 24 bytes, where strlen would give 18 and leave the inner zero untested. Were
  // the text read past that zero, "junk" would be an unknown instruction.
  EXPECT_EQ(D3DXAssembleShader(zero, UINT(sizeof(zero)), 0, nullptr, &code, nullptr), D3D_OK);
  EXPECT_EQ(code->Release(), 0u);
  // The code pointer is required; the constants and errors pointers are not.
  EXPECT_EQ(D3DXAssembleShader(text, 10, 0, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
  // Before this call, code still holds the address of the buffer released above. The null check
  // that follows therefore proves that a refused call clears its output and doesn't leave the
  // caller with an old pointer.
  EXPECT_EQ(D3DXAssembleShader(nullptr, 10, 0, nullptr, &code, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(code, nullptr);
}

// Runs one shader through all three entry points and expects the same tokens. The steps depend on
// their order: the missing file case uses the path that the earlier step has written and removed.
TEST(D3DXAssembleTest, FromFileAndFromResource) {
  // The shader.vsh resource has to assemble to the same tokens and constants as this text, and the
  // file written below repeats it, so a change here must be made in both places.
  const Assembled expected = Assemble("vs.1.1\ndef c4, 0.5, 0.5, 0.5, 1\nm4x4 oPos, v0, c0\nmov oD0, c4\n");
  ASSERT_EQ(expected.hr, D3D_OK);

  ID3DXBuffer *code = nullptr, *constants = nullptr, *errors = nullptr;
  Assembled fromResource;
  // This call asks for the constants as well, and the def of c4 gives it something to return; the
  // file variant below passes null for them.
  HRESULT hr = D3DXAssembleShaderFromResourceA(nullptr, "shader.vsh", 0, &constants, &code, &errors);
  Collect(hr, code, constants, errors, &fromResource);
  EXPECT_EQ(fromResource.hr, D3D_OK) << fromResource.errors;
  EXPECT_EQ(fromResource.tokens, expected.tokens);
  EXPECT_EQ(fromResource.constants, expected.constants);

  // The process id keeps test processes that run at the same time from writing and removing each
  // other's file.
  const std::string path = ::testing::TempDir() + "assemble_test_" + std::to_string(getpid()) + ".vsh";
  // Binary mode writes the \r\n pairs unchanged on platforms whose text mode would translate
  // newlines.
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The text of expected with CRLF line ends. The tokens must still be equal, so a carriage return
  // may not end up in an operand such as v0 or c4.
  fputs("vs.1.1\r\ndef c4, 0.5, 0.5, 0.5, 1\r\nm4x4 oPos, v0, c0\r\nmov oD0, c4\r\n", f);
  // Closing flushes the stream; without it the assembler could open the path and find the text not
  // yet written.
  fclose(f);
  Assembled fromFile;
  hr = D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, &errors);
  // No constants were requested, so null is passed and fromFile.constants stays empty; only the
  // tokens are compared.
  Collect(hr, code, nullptr, errors, &fromFile);
  EXPECT_EQ(fromFile.hr, D3D_OK) << fromFile.errors;
  EXPECT_EQ(fromFile.tokens, expected.tokens);
  // Besides cleaning up, this turns the path into the missing file that the next call needs.
  remove(path.c_str());

  // A missing file or resource fails with a message.
  Assembled missing;
  // code and errors still hold addresses that Collect has released, so the test relies on the
  // failing call to set both outputs anew, here code to null and errors to the message.
  hr = D3DXAssembleShaderFromFileA(path.c_str(), 0, nullptr, &code, &errors);
  Collect(hr, code, nullptr, errors, &missing);
  // Checks for failure in general and leaves the exact code open; the message below tells what
  // went wrong.
  EXPECT_TRUE(FAILED(missing.hr));
  EXPECT_NE(missing.errors.find("cannot open"), std::string::npos) << missing.errors;
  Assembled noResource;
  hr = D3DXAssembleShaderFromResourceA(nullptr, "missing.vsh", 0, nullptr, &code, &errors);
  Collect(hr, code, nullptr, errors, &noResource);
  EXPECT_TRUE(FAILED(noResource.hr));
  // The message has to contain the requested name, so the text here and the argument of the call
  // must change together.
  EXPECT_NE(noResource.errors.find("no shader resource missing.vsh"), std::string::npos) << noResource.errors;
}

}  // namespace
