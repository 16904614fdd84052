// The product draws its scene through two lists of its own instead of the
// scene's render lists: what lies under the water goes into the refraction
// target, what stands above it straight onto the screen. Two name files
// ("underwater.txt", "abovewater.txt", built in and replaceable through the
// main storage) say which objects belong to one side only; every other
// geometry object is in both lists. Both lists run from the lowest object
// (world z) to the highest.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "d3d8.h"

class GeomObject;
class Mesh;
class Material;
class Scene;
struct WaterCover;
namespace Storage {
class IStorage;
}

struct UnderWaterObject {
  GeomObject* object;
  bool caustic;  // the caustic light falls on it (not on the hands' shadows)
  // Per mesh: a copy of its material that draws the caustic in its own pass
  // (see PrepareCausticMaterials), or null where the caustic is a pass of
  // its own.
  std::vector<std::shared_ptr<Material>> causticMaterials = {};
};

// Appends the file's words (white space separates them) to list. A file that
// does not open is logged and leaves the list as it was.
void ReadStringsFile(Storage::IStorage& storage, const std::string& fileName, std::vector<std::string>& list);

// False for the names of shadows: some text, then "shadow", then anything.
bool TakesCaustic(const std::string& name);

// Fills both lists from the scene's geometry objects (appending to them).
// Every geometry object also leaves the culling out: its culled flag is
// cleared and its meshes are drawn without the per-mesh frustum test.
void ReadObjectLists(Scene& scene, Storage::IStorage& storage, std::vector<UnderWaterObject>& underWater,
                     std::vector<GeomObject*>& aboveWater);

// True when every mesh of the object covers what lies behind it: its
// material's first pass either switches blending off while keeping the depth
// test and depth writes, or leaves blending, depth writes, the alpha test and
// the depth function as the frame set them and ends with an alpha of 1 (no
// alpha map of any kind switched on, a fully opaque diffuse colour, and a
// pixel shader, where there is one, whose result alpha is read from a
// texture without an alpha channel); the object itself overrides no blend
// factor and no alpha test and writes depth. Anything else (glass, cut-out
// leaves, a mesh without a material) counts as seen through.
bool DrawsOpaque(const GeomObject& object);

// The texture stage whose alpha a ps.1.4 pixel shader leaves as its
// result's alpha (its last write of r0's alpha in its last phase is a
// texture read into r0), or -1: another version, arithmetic on the alpha, a
// discard, or malformed tokens.
int ResultAlphaStage(const DWORD* tokens, size_t count);

// The order to draw the under-water list in: its opaque objects (and, where
// the caustic draws through copies of their materials, opaque copies) first,
// highest first (for a camera above the water, nearest first), so that what
// they cover fails the depth test before it is shaded; then every other
// object in the list's own order, lowest first, over them.
void OrderNearestOpaqueFirst(const std::vector<UnderWaterObject>& list, std::vector<UnderWaterObject>& ordered);

// Whether the mesh's vertices never move inside its object (no skinning, no
// morph frames, no modifier): then its box holds everything it draws.
bool KeepsItsBox(const GeomObject& object, const Mesh& mesh);

// Whether no pixel of the object's mesh can be drawn through the current
// world-independent view and projection transforms: its box, under the
// object's world transform, lies wholly beside, above, below or behind the
// view. Only meshes whose drawn shape stays inside their box are judged (no
// skinning, no morph frames, no modifier that moves vertices); any other
// mesh counts as seen.
bool OutsideView(const GeomObject& object, uint32_t meshIndex);

// Whether the water's depth, laid before the mesh is drawn, hides all of it
// from the eye of the current view: the box lies wholly below the surface's
// lowest point, and every line of sight to it crosses the surface inside
// its grid, the eye being above the surface's highest point.
bool UnderWaterCover(const GeomObject& object, uint32_t meshIndex, const WaterCover& cover);

// Draws every mesh of the above-water list in order, with alpha blending on,
// leaving out the meshes outside the view and, when the water's depth was
// laid (cover), those it hides.
void DrawAboveWater(IDirect3DDevice8* device, const std::vector<GeomObject*>& aboveWater,
                    const WaterCover* cover = nullptr);
