/*
 * Gives the host program entry points beside the Direct3D interfaces. Calls that take a device
 * cast it back to Device, then ask it or its backend. Object totals come from one shared
 * LiveCounts, which constructors and destructors adjust as objects come and go.
 */
#include "Implementation/Caps.h"
#include "Implementation/Device.h"
#include "Implementation/VertexInput.h"
#include "d3d8_platform.h"

namespace d3d8 {

void NotifyDeviceLost(IDirect3DDevice8* device) {
  // The cast gives null for a null pointer or another implementation's device; the call then does
  // nothing.
  if (auto* d = dynamic_cast<Device*>(device)) d->MarkLost();
}

std::vector<CapabilityProfileInfo> CapabilityProfileList() {
  std::vector<CapabilityProfileInfo> list;
  for (const CapabilityProfile& p : CapabilityProfiles()) list.push_back({p.name, p.description});
  return list;
}

bool GetDeviceStatistics(IDirect3DDevice8* device, DeviceStatistics* statistics) {
  auto* d = dynamic_cast<Device*>(device);
  if (!d || !statistics) return false;
  // One snapshot feeds the list below, which is positional: its order must match the fields of
  // DeviceStatistics.
  const BackendCounters c = d->GetBackend().Counters();
  *statistics = DeviceStatistics{c.draws,          c.programBuilds,   c.programCacheHits, c.stateChanges,
                                 c.stateSkips,     c.uniformUploads,  d->PresentCopies(), c.drawableQueries,
                                 d->Primitives(), c.threadedPresents, c.readBacks,  d->FeedbackDraws()};
  return true;
}

// Without the range check the cast would drop high bits: 0x102 would pass as type 2.
UINT DeclarationTypeSize(DWORD type) { return type > 0xFF ? 0 : DeclTypeSize(uint8_t(type)); }

void ResetDeviceStateCache(IDirect3DDevice8* device) {
  if (auto* d = dynamic_cast<Device*>(device)) {
    d->MakeCurrent();
    d->GetBackend().ResetStateCache();
  }
}

// Built on first use, so objects constructed during static initialisation can count themselves
// too.
LiveCounts& Live() {
  static LiveCounts counts;
  return counts;
}
GpuTexture::GpuTexture() { ++Live().gpuTextures; }
GpuTexture::~GpuTexture() { --Live().gpuTextures; }
GpuBuffer::GpuBuffer() { ++Live().gpuBuffers; }
GpuBuffer::~GpuBuffer() { --Live().gpuBuffers; }

LayerObjectCounts GetLayerObjectCounts() {
  LayerObjectCounts counts;
  counts.devices = Live().devices;
  counts.resources = Live().resources;
  counts.gpuTextures = Live().gpuTextures;
  counts.gpuBuffers = Live().gpuBuffers;
  counts.cpuBytes = Live().cpuBytes;
  return counts;
}

bool ReadPresentedPixel(IDirect3DDevice8* device, int x, int y, DWORD* color) {
  auto* d = dynamic_cast<Device*>(device);
  if (!d || !color) return false;
  d->MakeCurrent();
  // The result is kept so that the state cache is reset after the read, even a failed one.
  const bool read = d->GetBackend().ReadWindowPixel(x, y, color);
  d->GetBackend().ResetStateCache();
  return read;
}

}  // namespace d3d8
