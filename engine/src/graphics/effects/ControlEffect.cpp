#include "graphics/effects/ControlEffect.h"

#include <sstream>

#include "d3dapp/TexMap.h"
#include "graphics/effects/ControlEffectLanguage.h"
#include "graphics/effects/ControlEffectTables.h"
#include "utils/Log.h"

namespace {
// Bound by the first construction that chose a technique.
size_t g_AtfIndex = 0, g_DiffIndex = 0, g_DtccIndex = 0;

ControlTechnique& SharedTechnique() { return ControlEffectTexts(kControlDiffuse).technique; }
}  // namespace

CDiffuseEffect::CDiffuseEffect(IDirect3DDevice8* device, DiffuseMap* map) : m_pMap(map) {
  ControlTechnique& technique = SharedTechnique();
  if (technique.ready) return;
  ControlTechniqueList list;
  std::istringstream text(ControlEffectTexts(kControlDiffuse).text);
  ParseControlTechniques(text, list);
  technique = ChooseControlTechnique(list, device);
  if (!technique.ready) {
    g_Log.Printf("DiffuseEffect: no techniques were validated!\n");
    return;
  }
  // The map's texture matrix follows its own clock whatever the stage, so
  // the texture variable's stage is not needed beyond this check.
  if (!FindControlVariable(technique, "Diff")) g_Log.Printf("DiffuseEffect: Can't find \"Diffuse\" variable\n");
  g_AtfIndex = FindControlVariableIndex(technique, "ATF");
  g_DiffIndex = FindControlVariableIndex(technique, "Diff");
  g_DtccIndex = FindControlVariableIndex(technique, "DTCC");
}

void CDiffuseEffect::Apply(IDirect3DDevice8* device, int32_t passIndex) {
  ControlTechnique& technique = SharedTechnique();
  if (!technique.ready || !m_pMap || passIndex < 0 || passIndex >= technique.GetPassCount()) return;
  // An alpha-only colour: the map's alpha factor in the top byte.
  SetControlVariable(technique, g_AtfIndex, static_cast<uint32_t>(m_pMap->GetAlphaFactor()) << 24);
  if (g_DiffIndex < technique.variables.size()) SetTextureVariable(technique, g_DiffIndex, m_pMap->CurrentTexture());
  SetControlVariable(technique, g_DtccIndex, m_pMap->TexCoordIndex());
  ApplyControlPass(technique.passes[passIndex], device);
  m_pMap->UpdateTextureMatrix();
}

int32_t CDiffuseEffect::GetPassCount() { return SharedTechnique().GetPassCount(); }

bool CDiffuseEffect::IsReady() { return SharedTechnique().ready; }
