// Owners of objects in the default pool (video memory): render targets,
// depth buffers, font and logo textures, dynamic buffers. A device reset
// needs every such object released first, and a device that is released
// should take them all with it. Each owner registers itself by deriving from
// CDeviceObjectOwner; the frame goes through all of them, and through the
// process-wide holders (the overlay, the shared depth buffers, the logo, the
// render device's list of buffers), with InvalidateAllDeviceObjects before a
// reset and before it releases the device, and with RestoreAllDeviceObjects
// after a reset.
#pragma once

#include <cstddef>

#include "d3d8.h"

class CDeviceObjectOwner {
 public:
  // Releases every default-pool object the owner holds.
  virtual void InvalidateDeviceObjects() = 0;
  // Makes them again on the device after a reset; the back buffer may have
  // another size now.
  virtual HRESULT RestoreDeviceObjects(IDirect3DDevice8* device) = 0;

 protected:
  CDeviceObjectOwner();
  CDeviceObjectOwner(const CDeviceObjectOwner&);
  CDeviceObjectOwner& operator=(const CDeviceObjectOwner&) { return *this; }
  virtual ~CDeviceObjectOwner();
};

// Every registered owner, then the process-wide holders.
void InvalidateAllDeviceObjects();
// The logo, then every registered owner in the order they registered (a
// render target before the blur made from it); all are restored, and the
// first failure is returned.
HRESULT RestoreAllDeviceObjects(IDirect3DDevice8* device);
size_t GetDeviceObjectOwnerCount();
