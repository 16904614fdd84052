// Shader texts whose token streams the reference assembler gave: every
// instruction, macro, register kind, write mask, swizzle and modifier of
// vs.1.0, vs.1.1 and ps.1.0 to ps.1.4. Shared by asm_probe.cpp (which prints
// the tokens, on the reference and on platform/d3dx) and D3DXAssembleTest.cpp
// (which compares ours with the reference's).
#pragma once

struct AsmCase {
  const char* name;
  const char* text;
};

static const AsmCase kAsmCases[] = {
    {"vs10_mov", "vs.1.0\nmov oPos, v0\n"},
    {"vs11_arith",
     "vs.1.1\n"
     "mov r0, v0\n"
     "add r1, r0, c1\n"
     "sub r2.xy, r1, -v1.yxwz\n"
     "mad r3.xz, r0, c2.x, r1\n"
     "mul r4, r1, r0.w\n"
     "dp3 r5.w, r0, c3\n"
     "dp4 r6, r0, r1\n"
     "min r7, r0, c4\n"
     "max r8.yzw, r0, v1\n"
     "slt r9, r0, c5.xyzz\n"
     "sge r10, -r0, r1\n"
     "mov oPos, r0\n"},
    {"vs11_scalar",
     "vs.1.1\n"
     "mov r0, v0\n"
     "mov r1.zw, v0\n"
     "rcp r1.x, r0.y\n"
     "rsq r1.y, r0.w\n"
     "exp r2, r0.z\n"
     "expp r3, r0.x\n"
     "log r4.w, r0.y\n"
     "logp r5, -r0.w\n"
     "frc r6.xy, r0\n"
     "lit r7, r0\n"
     "dst r8, r0, r1\n"
     "mov oPos, r0\n"},
    {"vs11_macros",
     "vs.1.1\n"
     "m4x4 oPos, v0, c0\n"
     "m4x3 r0.xyz, v1, c4\n"
     "m3x4 r1, v1, c8\n"
     "m3x3 r2.xyz, v1, c12\n"
     "m3x2 r3.xy, v1, c16\n"},
    {"vs11_relative",
     "vs.1.1\n"
     "mov a0.x, v0.x\n"
     "mov r0, c[a0.x]\n"
     "add r0, r0, c[a0.x + 4]\n"
     "mul r0, r0, c[2 + a0.x].wzyx\n"
     "m4x4 oPos, r0, c[a0.x + 8]\n"},
    {"vs11_outputs",
     "vs.1.1\n"
     "mov oPos, v0\n"
     "mov oD0, v1\n"
     "mov oD1.xyz, v1\n"
     "mov oT0.xy, v2\n"
     "mov oT7, v3\n"
     "mov oFog.x, v1.w\n"
     "mov oPts.x, v1.z\n"},
    {"vs11_def", "vs.1.1\ndef c5, 1.0, 2.5, -3, 0.25\nmov oPos, c5\n"},
    {"vs11_comments",
     "; header comment\n"
     "vs.1.1 // version\n"
     "/* a block\n"
     "   comment */ mov oPos, v0 ; trailing\n"
     "nop\n"},
    {"ps10_tex",
     "ps.1.0\n"
     "tex t0\n"
     "texcoord t1\n"
     "mov r0, t0\n"
     "mul r0.rgb, r0, t1\n"
     "+mov r0.a, v0\n"
     "nop\n"},
    {"ps11_arith",
     "ps.1.1\n"
     "def c7, 0.5, 0.25, -1, 1\n"
     "tex t0\n"
     "tex t1\n"
     "add r1, t0, -t1\n"
     "sub_sat r1.rgb, r1, c0\n"
     "mad_x2 r0, r1, v0, c1\n"
     "mul_x4 r0.rgb, r0, t1_bias\n"
     "+lrp_d2 r0.a, v1.a, t0, 1-t1\n"
     "dp3_sat r1, t0_bx2, v0_bx2\n"
     "cnd r0, r0.a, r1, -t0_bias\n"
     "add r0, r0, -c7_bx2\n"
     "mul r0.rgb, r0, t1.b\n"},
    {"ps11_bem",
     "ps.1.1\n"
     "tex t0\n"
     "texbem t1, t0\n"
     "texbeml t2, t0\n"
     "tex t3\n"
     "mov r0, t1\n"},
    {"ps11_m3x3",
     "ps.1.1\n"
     "tex t0\n"
     "texm3x3pad t1, t0_bx2\n"
     "texm3x3pad t2, t0_bx2\n"
     "texm3x3vspec t3, t0_bx2\n"
     "mov r0, t3\n"},
    {"ps11_m3x3spec",
     "ps.1.1\n"
     "tex t0\n"
     "texm3x3pad t1, t0\n"
     "texm3x3pad t2, t0\n"
     "texm3x3spec t3, t0, c0\n"
     "mov r0, t3\n"},
    {"ps11_m3x3tex",
     "ps.1.1\n"
     "tex t0\n"
     "texm3x3pad t1, t0\n"
     "texm3x3pad t2, t0\n"
     "texm3x3tex t3, t0\n"
     "mov r0, t3\n"},
    {"ps11_m3x2",
     "ps.1.1\n"
     "tex t0\n"
     "texm3x2pad t1, t0_bx2\n"
     "texm3x2tex t2, t0_bx2\n"
     "texkill t3\n"
     "mov r0, t2\n"},
    {"ps11_reg2",
     "ps.1.1\n"
     "tex t0\n"
     "texreg2ar t1, t0\n"
     "texreg2gb t2, t0\n"
     "mov r0, t1\n"
     "add r0, r0, t2\n"},
    {"ps12_ops",
     "ps.1.2\n"
     "tex t0\n"
     "texreg2rgb t1, t0\n"
     "texdp3tex t2, t0\n"
     "texdp3 t3, t0\n"
     "dp4 r0, t0, t1\n"
     "cmp r1, t0, t2, -t3\n"
     "mov r0.a, r1.b\n"},
    {"ps12_m3x3",
     "ps.1.2\n"
     "tex t0\n"
     "texm3x3pad t1, t0\n"
     "texm3x3pad t2, t0\n"
     "texm3x3 t3, t0\n"
     "mov r0, t3\n"},
    {"ps13_depth",
     "ps.1.3\n"
     "tex t0\n"
     "texm3x2pad t1, t0\n"
     "texm3x2depth t2, t0\n"
     "mov r0, t0\n"},
    {"ps14_phases",
     "ps.1.4\n"
     "def c0, 0.5, 0.5, 0.5, 0.5\n"
     "texld r0, t0\n"
     "texcrd r1.rgb, t1\n"
     "texld r2, t2_dz\n"
     "texcrd r3.rg, t3_dw.xyw\n"
     "bem r1.rg, c0, r0\n"
     "mov r4, r2\n"
     "phase\n"
     "texld r1, r1\n"
     "texld r5, t4.xyz\n"
     "mul_x8 r0, r1, v0\n"
     "add_d8 r0.rg, r0, r4_x2\n"
     "mad_d4_sat r0.b, r5.g, -r5_x2, c1.r\n"
     "+mov_x4 r0.a, 1-v1.a\n"
     "cnd r0, r1, r0, r5\n"
     "cmp r0.ra, -r1_bx2, r0, r5_bias\n"},
    {"ps14_misc",
     "ps.1.4\n"
     "texld r0, t0\n"
     "texcrd r1, t1.xyz\n"
     "texkill t2\n"
     "texkill r1\n"
     "texcrd r5.rgb, t3\n"
     "phase\n"
     "texdepth r5\n"
     "dp3 r0.rgb, r0_bx2, r1\n"
     "dp4 r0.a, c2, c3\n"
     "lrp r0, c3, r0, -r0_bias\n"},
    {"ps14_no_phase", "ps.1.4\ntexld r0, t0\nmov r0, r0_bx2\n"},
    {"ps11_masks", "ps.1.1\ntex t0\nmov r0.a, t0.a\nmov r0.rgb, t0\nmov r1.xyz, t0.b\nmov t0.a, r1.b\n"},
};
