// Capability profiles: what a device says it can do, and the limits that
// CheckDeviceFormat, resource creation and ValidateDevice enforce. The default
// profile describes what the layer implements; the others describe weaker
// cards so that the engine's fall-backs can be exercised. The environment
// variable QUILLOMER_D3D_CAPS names the profile (read when the Direct3D object
// is created).
#pragma once

#include <string>
#include <vector>

#include "d3d8caps.h"

namespace d3d8 {

struct CapabilityProfile {
  const char* name;
  const char* description;
  D3DCAPS8 caps;  // DeviceType and AdapterOrdinal are filled in when asked
  bool compressedTextures;
  bool bumpFormats;
  UINT videoMemoryMegabytes;  // reported when the GL driver does not tell
  // The PCI identity GetAdapterIdentifier reports in place of the driver's
  // (0: the driver's).
  DWORD vendorId;
  DWORD deviceId;
};

const std::vector<CapabilityProfile>& CapabilityProfiles();
// The profile of that name, or null.
const CapabilityProfile* FindCapabilityProfile(const std::string& name);
// The profile QUILLOMER_D3D_CAPS names, the default one when unset; an unknown
// name is logged once and gives the default.
const CapabilityProfile& SelectedCapabilityProfile();

// Whether the profile lets a format be used for a usage and resource type.
bool ProfileSupportsFormat(const CapabilityProfile& profile, D3DFORMAT format, DWORD usage,
                           D3DRESOURCETYPE type);

}  // namespace d3d8
