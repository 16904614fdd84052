// Cube textures that environment maps built, by the face texture they were
// built from, so that maps naming the same faces share one cube. The cache
// holds no reference: an entry is forgotten when its cube's last holder
// releases it, so a freed cube is never handed out again.
#pragma once

#include "d3d8.h"

IDirect3DCubeTexture8* FindCubeMap(IDirect3DBaseTexture8* face);
void StoreCubeMap(IDirect3DBaseTexture8* face, IDirect3DCubeTexture8* cube);
// Releases one reference and forgets the cube when that was the last.
void ReleaseCubeMap(IDirect3DCubeTexture8* cube);
