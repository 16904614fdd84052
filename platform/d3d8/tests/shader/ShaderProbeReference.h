// The reference implementation's colours for the cases of
// probes/shader_cases.h, as probes/shaders.cpp printed them there.
#pragma once

#include "d3d8.h"

namespace d3d8::shader::testing {

const struct {
  const char* name;
  DWORD argb;
} kShaderProbeReference[] = {
    {"ps arithmetic", 0xc24061cd},
    {"ps lrp dp3", 0x86909090},
    {"ps source modifiers", 0x00b89713},
    {"ps result modifiers", 0xffabffff},
    {"ps cnd above", 0x4de6b373},
    {"ps cnd at one half", 0x661a334c},
    {"ps co-issue", 0xff0caa3a},
    {"ps dp4 cmp", 0x94946699},
    {"ps range above one", 0xff29a3ff},
    {"ps cnd above one", 0x4de6b373},
    {"ps dp3 above one", 0x8f8f8f8f},
    {"ps tex", 0x1e162a14},
    {"ps tex projected", 0x20d98c9f},
    {"ps tex cube", 0x805580bf},
    {"ps texcoord", 0xff1abfcc},
    {"ps texkill", 0x78123456},
    {"ps texbem", 0x30d94c80},
    {"ps texbem other matrix", 0xff1a0d00},
    {"ps texbeml", 0x465f2f3c},
    {"ps texreg2ar texreg2gb", 0xbfffffff},
    {"ps texreg2rgb", 0x80aa0080},
    {"ps texm3x2tex", 0xaf594c40},
    {"ps texm3x3tex", 0x8080009f},
    {"ps texm3x3spec", 0x805580bf},
    {"ps texm3x3vspec", 0x805580bf},
    {"ps texm3x3 texdp3", 0xff000b9a},
    {"ps texdp3tex", 0xff994d60},
    {"ps.1.4 arithmetic", 0x008cff69},
    {"ps.1.4 cnd cmp", 0x4da67300},
    {"ps.1.4 texld texcrd", 0xefe69fb7},
    {"ps.1.4 texkill", 0x78123456},
    {"ps.1.4 phase", 0x7212524d},
    {"ps.1.4 bem", 0x30d94c80},
    {"vs arithmetic", 0xff4086bf},
    {"vs dp3 dp4 min slt sge", 0x80b65c8c},
    {"vs rcp rsq", 0x9de6a499},
    {"vs exp log", 0xe5cbd0af},
    {"vs lit", 0xbfbfac84},
    {"vs dst frc", 0x8fbfaf50},
    {"vs m4x4 m3x3", 0x84938b92},
    {"vs m4x3 m3x4 m3x2", 0x788d8d92},
    {"vs relative addressing", 0x937359cc},
    {"vs with ps", 0x59ff33c6},
    {"vs fog factor", 0xb22326d6},
    {"vs fog factor with linear vertex fog", 0xb22326d6},
};

}  // namespace d3d8::shader::testing
