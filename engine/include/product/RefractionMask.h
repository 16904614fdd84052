// The part of the refraction target that the water's look-ups can read:
// before the under-water objects are drawn into the target, depth 0 is laid
// over every tile no look-up of this frame's surface reaches, so that the
// objects' draws fail the depth test there before they are shaded. What the
// surface reads is drawn as before.
//
// It does not look at what hides the water (the clock's case, the stone):
// the surface's reach covers every block of cells that may be seen, hidden
// or not.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d8.h"

class CMultiCameraClockWater;

class RefractionMask {
 public:
  // Texels of a tile's side: the mask follows the look-ups' reach in steps
  // of whole tiles.
  static constexpr uint32_t kTile = 16;

  // After the target's Begin (its depth cleared to 1), with the view and
  // projection the surface is drawn with: lays the mask over a target of
  // width x height. Lays nothing when the look-ups have no bound or reach
  // every tile. Returns the texels masked.
  uint32_t Lay(CMultiCameraClockWater& water, IDirect3DDevice8* device, uint32_t width, uint32_t height);
  // The texels the last Lay masked.
  uint32_t GetMaskedTexels() const { return m_MaskedTexels; }

  bool enabled = true;
  uint32_t tile = kTile;

 private:
  std::vector<uint8_t> m_Reached;
  uint32_t m_MaskedTexels = 0;
};
