// The scene's procedural textures. Sizes are powers of two; the dial and the
// metals are 512 or 1024 on a side. Light maps are centred on 0.5, which the
// effects' doubled modulation leaves unchanged.
#pragma once

#include <vector>

#include "Raster.h"

namespace scenegen {

struct MaterialImages {
  Image diffuse, bump, light;
};

// Engraved silvered dial: numerals, minute track, the date and weekday rings,
// the moon window's rim; its planar texture spans the dial's diameter.
MaterialImages MakeDial(Typesetter& serif, Typesetter& sans, int size);
MaterialImages MakeBronze(int size);   // brushed bronze with green-brown tarnish
MaterialImages MakeSilver(int size);   // brushed silver, dark tarnish in the hollows
MaterialImages MakeBluedSteel(int size);
Image MakeMoonDisk(int size);          // night blue, stars, two golden moons
MaterialImages MakePebbles(int size);  // tileable gravel for the ground
MaterialImages MakeRock(int size);     // the snail's stone
// A leaf's colour and its cut-out (white leaf on black).
void MakeLeaf(int size, Image& colour, Image& cutout);
MaterialImages MakeSnailSkin(int size);
MaterialImages MakeShell(int size);    // u along the spiral, v around the whorl
Image MakeGrass(int size);
MaterialImages MakeCoin(Typesetter& serif, int size);
// The maker's name: its colour and cut-out.
void MakeLogo(Typesetter& sans, int width, int height, Image& colour, Image& cutout);
Image MakeFlat(int size, const Colour& colour);

// Cube faces +X, -X, +Y, -Y, +Z, -Z of what the metal and the glass reflect
// (sky above the water, the pebbled ground below) and of the highlights (the
// sun on black), for lookups with the scene's up (+z) as the cube's +Y.
std::vector<Image> MakeEnvironmentCube(int size);
std::vector<Image> MakeSpecularCube(int size);

}  // namespace scenegen
