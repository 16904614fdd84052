// Prints D3DXGetImageInfoFromFile for each file named on the command line, on
// the reference implementation (D3D8_REFERENCE: its D3DX 9, whose image info
// starts with the same fields) or on platform/d3dx. The files come from
// write_image_fixtures.cpp; pass them to the reference as Z:\\path\\file.
#ifdef D3D8_REFERENCE
#include <d3dx9tex.h>
#else
#include "d3dx8.h"
#endif
#include <stdio.h>
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    D3DXIMAGE_INFO info = {};
    HRESULT hr = D3DXGetImageInfoFromFileA(argv[i], &info);
    const char* name = argv[i];
    for (const char* p = argv[i]; *p; ++p) if (*p == '/' || *p == '\\') name = p + 1;
    printf("%-18s hr=%08lx %ux%u depth %u levels %u format %u type %u file %u\n", name, (unsigned long)hr, info.Width,
           info.Height, info.Depth, info.MipLevels, (unsigned)info.Format, (unsigned)info.ResourceType,
           (unsigned)info.ImageFileFormat);
  }
}
