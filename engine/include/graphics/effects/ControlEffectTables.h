// The keyword tables of the control-effect language and the twelve built-in
// control-effect texts, one per kind, each with the technique that the kind's
// first effect object chooses and shares. Built on first use, never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/effects/ControlTechnique.h"

struct ControlKeyword {
  std::string name;  // upper case
  uint32_t number;   // render-state or texture-stage-state number
};

struct ControlValueName {
  std::string name;    // upper case
  uint32_t appliesTo;  // a state or stage-state number, or kAnyState
  uint32_t value;
};

constexpr uint32_t kAnyState = 0xFFFFFFFFu;

const std::vector<ControlKeyword>& RenderStateKeywords();
const std::vector<ControlKeyword>& StageStateKeywords();
const std::vector<ControlValueName>& StateValueNames();

// Lookups by the upper-cased word: true with the number or value found.
bool FindRenderStateKeyword(const std::string& upper, uint32_t* state);
bool FindStageStateKeyword(const std::string& upper, uint32_t* type);
// The first value of that name that applies to the state (or to any).
bool FindStateValue(const std::string& upper, uint32_t state, uint32_t* value);

// Control-effect kinds; kind 0 is the diffuse kind, the only one that an
// effect class draws with.
enum ControlEffectKind {
  kControlDiffuse = 0,
  kControlDiffuseAlpha,
  kControlLightMap,
  kControlEnvironment,
  kControlEnvironmentOnly,
  kControlEnvironmentAlpha,
  kControlProjection,
  kControlProjectionAlpha,
  kControlProjectionOnly,
  kControlProjectionEnvironment,
  kControlEnvironmentLight,
  kControlProjectionLight,
  kControlKindCount
};

struct ControlEffectText {
  ControlTechnique technique;  // shared by the kind's effects; empty at start
  std::string text;
};

// The kind's text and shared technique (kind below kControlKindCount).
ControlEffectText& ControlEffectTexts(int kind);
