// Expands a meta effect for tests as a material does: every field of
// Variable the blocks read gets a value (given, else a default: maps on
// coordinate set 0, a light map on set 1, specular power 8, Fresnel mode 2),
// the text is expanded again until none is missing, and the expanded text is
// read into techniques.
#pragma once

#include <map>
#include <set>
#include <string>

#include "graphics/effects/Effect.h"

namespace effects_test {

inline void ExpandMeta(Effect& effect, std::map<std::string, int32_t> values = {}) {
  MetaVariables variables;
  for (auto& value : values) variables[value.first] = &value.second;
  for (int round = 0; round < 4; ++round) {
    const std::set<std::string> missing = effect.GetMetaText().Update(variables);
    if (missing.empty()) break;
    for (const std::string& name : missing) {
      values[name] = name == "LightTexCoordIndex" ? 1 : name == "SpecularPow" ? 8 : name == "Fresnel" ? 2 : 0;
      variables[name] = &values[name];
    }
  }
  effect.CompileMeta();
}

}  // namespace effects_test
