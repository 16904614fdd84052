// Direct3D 8 shader token streams: the instruction, parameter, comment and
// end tokens that vertex and pixel shader functions are made of (what
// D3DXAssembleShader writes and CreateVertexShader / CreatePixelShader read).
// The version tokens are in d3d8types.h.
//
// Does not: define anything of Direct3D 9's streams (instruction lengths,
// declarations, flow control, extended register types).
#pragma once

#include "windows.h"

// ---- Instruction tokens --------------------------------------------------------------------------------------------

typedef enum _D3DSHADER_INSTRUCTION_OPCODE_TYPE {
  D3DSIO_NOP = 0,
  D3DSIO_MOV = 1,
  D3DSIO_ADD = 2,
  D3DSIO_SUB = 3,
  D3DSIO_MAD = 4,
  D3DSIO_MUL = 5,
  D3DSIO_RCP = 6,
  D3DSIO_RSQ = 7,
  D3DSIO_DP3 = 8,
  D3DSIO_DP4 = 9,
  D3DSIO_MIN = 10,
  D3DSIO_MAX = 11,
  D3DSIO_SLT = 12,
  D3DSIO_SGE = 13,
  D3DSIO_EXP = 14,
  D3DSIO_LOG = 15,
  D3DSIO_LIT = 16,
  D3DSIO_DST = 17,
  D3DSIO_LRP = 18,
  D3DSIO_FRC = 19,
  D3DSIO_M4x4 = 20,
  D3DSIO_M4x3 = 21,
  D3DSIO_M3x4 = 22,
  D3DSIO_M3x3 = 23,
  D3DSIO_M3x2 = 24,

  D3DSIO_TEXCOORD = 64,
  D3DSIO_TEXKILL = 65,
  D3DSIO_TEX = 66,
  D3DSIO_TEXBEM = 67,
  D3DSIO_TEXBEML = 68,
  D3DSIO_TEXREG2AR = 69,
  D3DSIO_TEXREG2GB = 70,
  D3DSIO_TEXM3x2PAD = 71,
  D3DSIO_TEXM3x2TEX = 72,
  D3DSIO_TEXM3x3PAD = 73,
  D3DSIO_TEXM3x3TEX = 74,
  D3DSIO_TEXM3x3DIFF = 75,
  D3DSIO_TEXM3x3SPEC = 76,
  D3DSIO_TEXM3x3VSPEC = 77,
  D3DSIO_EXPP = 78,
  D3DSIO_LOGP = 79,
  D3DSIO_CND = 80,
  D3DSIO_DEF = 81,
  D3DSIO_TEXREG2RGB = 82,
  D3DSIO_TEXDP3TEX = 83,
  D3DSIO_TEXM3x2DEPTH = 84,
  D3DSIO_TEXDP3 = 85,
  D3DSIO_TEXM3x3 = 86,
  D3DSIO_TEXDEPTH = 87,
  D3DSIO_CMP = 88,
  D3DSIO_BEM = 89,

  D3DSIO_PHASE = 0xFFFD,
  D3DSIO_COMMENT = 0xFFFE,
  D3DSIO_END = 0xFFFF,

  D3DSIO_FORCE_DWORD = 0x7fffffff
} D3DSHADER_INSTRUCTION_OPCODE_TYPE;

#define D3DSI_OPCODE_MASK 0x0000FFFFu
// Pixel shaders: the instruction runs together with the one before it.
#define D3DSI_COISSUE 0x40000000u

#define D3DSI_COMMENTSIZE_SHIFT 16
#define D3DSI_COMMENTSIZE_MASK 0x7FFF0000u
// A comment of `count` DWORDs, which follow the token.
#define D3DSHADER_COMMENT(count) \
  ((((DWORD)(count)) << D3DSI_COMMENTSIZE_SHIFT) & D3DSI_COMMENTSIZE_MASK) | (DWORD)D3DSIO_COMMENT

#define D3DPS_END() 0x0000FFFFu
#define D3DVS_END() 0x0000FFFFu

// ---- Parameter tokens (both kinds have bit 31 set) -----------------------------------------------------------------

#define D3DSP_REGNUM_MASK 0x00000FFFu

#define D3DSP_WRITEMASK_0 0x00010000u  // x or red
#define D3DSP_WRITEMASK_1 0x00020000u  // y or green
#define D3DSP_WRITEMASK_2 0x00040000u  // z or blue
#define D3DSP_WRITEMASK_3 0x00080000u  // w or alpha
#define D3DSP_WRITEMASK_ALL 0x000F0000u

#define D3DSP_DSTMOD_SHIFT 20
#define D3DSP_DSTMOD_MASK 0x00F00000u
#define D3DSPDM_NONE (0u << D3DSP_DSTMOD_SHIFT)
#define D3DSPDM_SATURATE (1u << D3DSP_DSTMOD_SHIFT)

// The result scale: 1, 2, 3 multiply by 2, 4, 8; 15, 14, 13 divide by 2, 4, 8.
#define D3DSP_DSTSHIFT_SHIFT 24
#define D3DSP_DSTSHIFT_MASK 0x0F000000u

#define D3DSP_REGTYPE_SHIFT 28
#define D3DSP_REGTYPE_MASK 0x70000000u

typedef enum _D3DSHADER_PARAM_REGISTER_TYPE {
  D3DSPR_TEMP = 0,
  D3DSPR_INPUT = 1,
  D3DSPR_CONST = 2,
  D3DSPR_ADDR = 3,
  D3DSPR_TEXTURE = 3,  // pixel shaders
  D3DSPR_RASTOUT = 4,
  D3DSPR_ATTROUT = 5,
  D3DSPR_TEXCRDOUT = 6,
  D3DSPR_FORCE_DWORD = 0x7fffffff
} D3DSHADER_PARAM_REGISTER_TYPE;

// Register numbers of D3DSPR_RASTOUT.
typedef enum _D3DVS_RASTOUT_OFFSETS {
  D3DSRO_POSITION = 0,
  D3DSRO_FOG = 1,
  D3DSRO_POINT_SIZE = 2,
  D3DSRO_FORCE_DWORD = 0x7fffffff
} D3DVS_RASTOUT_OFFSETS;

// Constant registers addressed as c[a0.x + n] (vertex shaders 1.1).
#define D3DVS_ADDRESSMODE_SHIFT 13
#define D3DVS_ADDRESSMODE_MASK (1u << D3DVS_ADDRESSMODE_SHIFT)
typedef enum _D3DVS_ADDRESSMODE_TYPE {
  D3DVS_ADDRMODE_ABSOLUTE = (0 << D3DVS_ADDRESSMODE_SHIFT),
  D3DVS_ADDRMODE_RELATIVE = (1 << D3DVS_ADDRESSMODE_SHIFT),
  D3DVS_ADDRMODE_FORCE_DWORD = 0x7fffffff
} D3DVS_ADDRESSMODE_TYPE;

// Source swizzles: two bits per result component, x in the lowest pair.
#define D3DVS_SWIZZLE_SHIFT 16
#define D3DVS_SWIZZLE_MASK 0x00FF0000u
#define D3DVS_X_X (0u << D3DVS_SWIZZLE_SHIFT)
#define D3DVS_X_Y (1u << D3DVS_SWIZZLE_SHIFT)
#define D3DVS_X_Z (2u << D3DVS_SWIZZLE_SHIFT)
#define D3DVS_X_W (3u << D3DVS_SWIZZLE_SHIFT)
#define D3DVS_Y_X (0u << (D3DVS_SWIZZLE_SHIFT + 2))
#define D3DVS_Y_Y (1u << (D3DVS_SWIZZLE_SHIFT + 2))
#define D3DVS_Y_Z (2u << (D3DVS_SWIZZLE_SHIFT + 2))
#define D3DVS_Y_W (3u << (D3DVS_SWIZZLE_SHIFT + 2))
#define D3DVS_Z_X (0u << (D3DVS_SWIZZLE_SHIFT + 4))
#define D3DVS_Z_Y (1u << (D3DVS_SWIZZLE_SHIFT + 4))
#define D3DVS_Z_Z (2u << (D3DVS_SWIZZLE_SHIFT + 4))
#define D3DVS_Z_W (3u << (D3DVS_SWIZZLE_SHIFT + 4))
#define D3DVS_W_X (0u << (D3DVS_SWIZZLE_SHIFT + 6))
#define D3DVS_W_Y (1u << (D3DVS_SWIZZLE_SHIFT + 6))
#define D3DVS_W_Z (2u << (D3DVS_SWIZZLE_SHIFT + 6))
#define D3DVS_W_W (3u << (D3DVS_SWIZZLE_SHIFT + 6))
#define D3DVS_NOSWIZZLE (D3DVS_X_X | D3DVS_Y_Y | D3DVS_Z_Z | D3DVS_W_W)

#define D3DSP_SWIZZLE_SHIFT 16
#define D3DSP_SWIZZLE_MASK 0x00FF0000u
#define D3DSP_NOSWIZZLE D3DVS_NOSWIZZLE
#define D3DSP_REPLICATERED (0x00u << D3DSP_SWIZZLE_SHIFT)
#define D3DSP_REPLICATEGREEN (0x55u << D3DSP_SWIZZLE_SHIFT)
#define D3DSP_REPLICATEBLUE (0xAAu << D3DSP_SWIZZLE_SHIFT)
#define D3DSP_REPLICATEALPHA (0xFFu << D3DSP_SWIZZLE_SHIFT)

// Vertex-shader destination masks.
#define D3DVS_X D3DSP_WRITEMASK_0
#define D3DVS_Y D3DSP_WRITEMASK_1
#define D3DVS_Z D3DSP_WRITEMASK_2
#define D3DVS_W D3DSP_WRITEMASK_3
#define D3DVS_WRITEMASK_ALL D3DSP_WRITEMASK_ALL

#define D3DSP_SRCMOD_SHIFT 24
#define D3DSP_SRCMOD_MASK 0x0F000000u
typedef enum _D3DSHADER_PARAM_SRCMOD_TYPE {
  D3DSPSM_NONE = 0 << D3DSP_SRCMOD_SHIFT,
  D3DSPSM_NEG = 1 << D3DSP_SRCMOD_SHIFT,      // -x
  D3DSPSM_BIAS = 2 << D3DSP_SRCMOD_SHIFT,     // x - 0.5
  D3DSPSM_BIASNEG = 3 << D3DSP_SRCMOD_SHIFT,  // -(x - 0.5)
  D3DSPSM_SIGN = 4 << D3DSP_SRCMOD_SHIFT,     // 2x - 1
  D3DSPSM_SIGNNEG = 5 << D3DSP_SRCMOD_SHIFT,  // -(2x - 1)
  D3DSPSM_COMP = 6 << D3DSP_SRCMOD_SHIFT,     // 1 - x
  D3DSPSM_X2 = 7 << D3DSP_SRCMOD_SHIFT,       // 2x (ps.1.4)
  D3DSPSM_X2NEG = 8 << D3DSP_SRCMOD_SHIFT,    // -2x (ps.1.4)
  D3DSPSM_DZ = 9 << D3DSP_SRCMOD_SHIFT,       // divide by z (ps.1.4 texld, texcrd)
  D3DSPSM_DW = 10 << D3DSP_SRCMOD_SHIFT,      // divide by w (ps.1.4 texld, texcrd)
  D3DSPSM_FORCE_DWORD = 0x7fffffff
} D3DSHADER_PARAM_SRCMOD_TYPE;
