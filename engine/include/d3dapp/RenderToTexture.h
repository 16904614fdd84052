// Drawing a pass into a texture instead of the back buffer: Create makes a
// render-target texture of a size and format the device takes (powers of two
// where the device needs them) and, when asked, finds or makes a depth buffer
// of that size in a cache that all records share; Begin switches the device
// to the texture, End switches back.
#pragma once

#include <cstdint>

#include "d3d8.h"
#include "d3dapp/DeviceObjects.h"

bool IsPowerOfTwo(uint32_t n);
// 600 gives 512, 768 gives 1024.
uint32_t NearestPowerOfTwo(uint32_t n);

// A record is a default-pool owner: a device reset releases it and makes it
// again with the size it was asked for (so one of the render target's size
// follows the new back buffer).
struct RenderToTexture : CDeviceObjectOwner {
  RenderToTexture() = default;
  ~RenderToTexture() override;
  RenderToTexture(const RenderToTexture&) = delete;
  RenderToTexture& operator=(const RenderToTexture&) = delete;

  // Width or height 0: the size of the device's render target. The texture
  // takes the render target's format, or preferredFormat where the device
  // makes render-target textures of it. The record is valid only after S_OK;
  // every step is logged.
  HRESULT Create(IDirect3DDevice8* device, bool useDepthBuffer, UINT width, UINT height,
                 D3DFORMAT preferredFormat = D3DFMT_UNKNOWN);
  // Switches the device to the texture and clears it (and its depth buffer)
  // to transparent black and depth 1, or, with clear false, leaves what it
  // holds for the caller to draw over. E_FAIL for an invalid record.
  HRESULT Begin(bool clear = true);
  // Puts the caller's target, depth surface and viewport back.
  HRESULT End();
  // A depth-stencil surface of that size and format from the shared cache,
  // made on first request; the cache keeps its reference (none is added for
  // the caller).
  HRESULT GetDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface8** surface);
  // Gives back the cache's references to its depth buffers. Default-pool
  // surfaces keep the device from resetting and from being freed: the
  // application calls this with its other default-pool clean-up, before a
  // Reset and before it releases the device. Records keep their own buffer.
  static void ReleaseDepthBuffers();

  void InvalidateDeviceObjects() override;
  HRESULT RestoreDeviceObjects(IDirect3DDevice8* device) override;

  bool valid = false;
  bool useDepth = false;
  bool capabilitiesKnown = false;
  bool powerOfTwoRequired = false;
  UINT width = 0, height = 0;
  UINT requestedWidth = 0, requestedHeight = 0;  // as Create was given them
  D3DFORMAT requestedFormat = D3DFMT_UNKNOWN;    // the preferred format Create was given
  bool restoreWanted = false;                    // valid when the device was reset
  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DSURFACE_DESC renderTargetDesc{};
  IDirect3DTexture8* texture = nullptr;
  IDirect3DSurface8* savedRenderTarget = nullptr;
  IDirect3DSurface8* savedDepthSurface = nullptr;
  IDirect3DSurface8* ownDepthSurface = nullptr;  // shared through the cache; one reference held
  IDirect3DDevice8* device = nullptr;
  D3DVIEWPORT8 savedViewport{};
  D3DVIEWPORT8 ownViewport{};

 private:
  // Gives back every reference the record holds.
  void Forget();
};
