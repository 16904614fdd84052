// The capabilities, adapter identity, modes and format support the reference reports.
#include "probe_common.h"

#define F(x) printf(#x " 0x%08lx\n", (unsigned long)caps.x)
#define G(x) printf(#x " %g\n", (double)caps.x)

int main() {
  IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
  D3DCAPS8 caps;
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  F(Caps); F(Caps2); F(Caps3); F(PresentationIntervals); F(CursorCaps); F(DevCaps); F(PrimitiveMiscCaps);
  F(RasterCaps); F(ZCmpCaps); F(SrcBlendCaps); F(DestBlendCaps); F(AlphaCmpCaps); F(ShadeCaps); F(TextureCaps);
  F(TextureFilterCaps); F(CubeTextureFilterCaps); F(VolumeTextureFilterCaps); F(TextureAddressCaps);
  F(VolumeTextureAddressCaps); F(LineCaps); F(MaxTextureWidth); F(MaxTextureHeight); F(MaxVolumeExtent);
  F(MaxTextureRepeat); F(MaxTextureAspectRatio); F(MaxAnisotropy); G(MaxVertexW); G(GuardBandLeft);
  G(GuardBandTop); G(GuardBandRight); G(GuardBandBottom); G(ExtentsAdjust); F(StencilCaps); F(FVFCaps);
  F(TextureOpCaps); F(MaxTextureBlendStages); F(MaxSimultaneousTextures); F(VertexProcessingCaps);
  F(MaxActiveLights); F(MaxUserClipPlanes); F(MaxVertexBlendMatrices); F(MaxVertexBlendMatrixIndex);
  G(MaxPointSize); F(MaxPrimitiveCount); F(MaxVertexIndex); F(MaxStreams); F(MaxStreamStride);
  F(VertexShaderVersion); F(MaxVertexShaderConst); F(PixelShaderVersion); G(MaxPixelShaderValue);
  D3DADAPTER_IDENTIFIER8 id;
  d3d->GetAdapterIdentifier(0, D3DENUM_NO_WHQL_LEVEL, &id);
  printf("Driver %s\nDescription %s\nVendor %04lx Device %04lx WHQL %lu\n", id.Driver, id.Description,
         (unsigned long)id.VendorId, (unsigned long)id.DeviceId, (unsigned long)id.WHQLLevel);
  D3DDISPLAYMODE mode;
  d3d->GetAdapterDisplayMode(0, &mode);
  printf("desktop %u x %u @%u fmt %d\n", mode.Width, mode.Height, mode.RefreshRate, (int)mode.Format);
  UINT n = d3d->GetAdapterModeCount(0);
  printf("modes %u\n", n);
  for (UINT i = 0; i < n && i < 8; ++i) {
    d3d->EnumAdapterModes(0, i, &mode);
    printf(" %u x %u @%u fmt %d\n", mode.Width, mode.Height, mode.RefreshRate, (int)mode.Format);
  }
  const D3DFORMAT formats[] = {D3DFMT_R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                               D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_R3G3B2, D3DFMT_A8, D3DFMT_A8R3G3B2,
                               D3DFMT_X4R4G4B4, D3DFMT_A8P8, D3DFMT_P8, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A4L4,
                               D3DFMT_V8U8, D3DFMT_L6V5U5, D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,
                               D3DFMT_W11V11U10, D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3,
                               D3DFMT_DXT4, D3DFMT_DXT5, D3DFMT_D16_LOCKABLE, D3DFMT_D32, D3DFMT_D15S1,
                               D3DFMT_D24S8, D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24X4S4};
  for (D3DFORMAT f : formats) {
    printf("fmt %d tex %d rt %d cube %d ds %d\n", (int)f,
           SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, f)),
           SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, f)),
           SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_CUBETEXTURE, f)),
           SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f)));
  }
  printf("devtype win X8/X8 %08lx R5G6B5/R5G6B5 fs %08lx X8/A8 win %08lx\n",
         (unsigned long)d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE),
         (unsigned long)d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, FALSE),
         (unsigned long)d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE));
  printf("dsmatch X8 D24S8 %08lx  D16 %08lx\n",
         (unsigned long)d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D24S8),
         (unsigned long)d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_D16));
  printf("count %u bad adapter %08lx\n", d3d->GetAdapterCount(), (unsigned long)d3d->GetAdapterDisplayMode(5, &mode));
  d3d->Release();
  return 0;
}
