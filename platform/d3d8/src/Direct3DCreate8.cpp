#include "d3d8.h"
#include "platform_log.h"

IDirect3D8* WINAPI Direct3DCreate8(UINT sdkVersion) {
  platform::LogOnce("Direct3DCreate8", "Direct3DCreate8(%u): no Direct3D object yet\n", sdkVersion);
  return nullptr;
}
