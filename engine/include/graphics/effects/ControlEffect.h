// Control effects: fixed-function effects applied pass by pass. The diffuse
// control effect draws one texture of a diffuse map, modulated by the vertex
// colour, with the map's alpha factor as the texture factor; the screen
// panel drawer (OverlayPanel.h) uses it. All diffuse effects share the technique that the
// first of them chose from the built-in diffuse text.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "d3d8.h"

class DiffuseMap;

class CControlEffect {
 public:
  virtual ~CControlEffect() = default;
  virtual void Apply(IDirect3DDevice8* device, int32_t passIndex) = 0;
  virtual int32_t GetPassCount() = 0;

 protected:
  std::set<std::string> m_Excluded;  // technique names to skip; always empty
};

class CDiffuseEffect : public CControlEffect {
 public:
  // The first construction that finds the shared technique not ready parses
  // the built-in text and validates its techniques on the device.
  CDiffuseEffect(IDirect3DDevice8* device, DiffuseMap* map);
  // Binds the map's current texture, its coordinate index and its alpha
  // factor, then applies the pass. A pass index outside the technique, or no
  // validated technique, does nothing.
  void Apply(IDirect3DDevice8* device, int32_t passIndex) override;
  int32_t GetPassCount() override;

  // The shared technique was chosen (for tests and diagnostics).
  static bool IsReady();

 private:
  DiffuseMap* m_pMap;  // not owned
};
