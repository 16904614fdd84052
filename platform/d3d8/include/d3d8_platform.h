// What the Direct3D 8 layer offers beyond Direct3D 8 itself, for the program's
// host code (the message loop) and for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d8.h"

namespace d3d8 {

// Marks a device lost, as Direct3D does when a full-screen program loses the
// screen (the message layer calls it when a full-screen window is
// deactivated). TestCooperativeLevel then reports D3DERR_DEVICELOST while the
// window stays minimised, D3DERR_DEVICENOTRESET once it is back, until Reset.
void NotifyDeviceLost(IDirect3DDevice8* device);

// The capability profiles QUILLOMER_D3D_CAPS may name, with what each is.
struct CapabilityProfileInfo {
  std::string name;
  std::string description;
};
std::vector<CapabilityProfileInfo> CapabilityProfileList();

// Counters of a device: draws, programs built and found in the cache, GL
// state calls made and skipped, uniform uploads, full-frame copies made by
// presents, round trips to the X server for the window's size, and the
// primitives (triangles, lines, points) the draws handed on.
struct DeviceStatistics {
  uint64_t draws = 0;
  uint64_t programBuilds = 0;
  uint64_t programCacheHits = 0;
  uint64_t stateChanges = 0;
  uint64_t stateSkips = 0;
  uint64_t uniformUploads = 0;
  uint64_t presentCopies = 0;
  uint64_t drawableQueries = 0;
  uint64_t primitives = 0;
  // Presents shown by the presenting thread while the caller went on.
  uint64_t threadedPresents = 0;
  // Texture images and buffers read back from the GPU (locks that keep or
  // read what a resource holds).
  uint64_t readBacks = 0;
  // Draws with a texture bound that is also the render target they draw
  // into: what they read is undefined, and a software driver finishes the
  // target's pending work before each of them.
  uint64_t feedbackDraws = 0;
};
bool GetDeviceStatistics(IDirect3DDevice8* device, DeviceStatistics* statistics);

// Forgets every GL state the device's backend holds in its cache, for code
// that touched GL itself.
void ResetDeviceStateCache(IDirect3DDevice8* device);

// Bytes of one vertex element of a D3DVSDT_ type in a declaration; 0 for a
// type declarations cannot name.
UINT DeclarationTypeSize(DWORD type);

// The colour the device's window shows at a pixel after the last Present,
// gamma ramp included (for tests of presentation); false when unreadable.
bool ReadPresentedPixel(IDirect3DDevice8* device, int x, int y, DWORD* color);

// What the layer holds in the whole process: devices, resources (buffers,
// textures, lone surfaces, swap-chain buffers) and the GPU textures and
// buffers behind them; for tests that look for leaks. cpuBytes: the bytes of
// resources held in system memory beside (or instead of) the GPU's copy, for
// tests that show which resources keep one.
struct LayerObjectCounts {
  int64_t devices = 0;
  int64_t resources = 0;
  int64_t gpuTextures = 0;
  int64_t gpuBuffers = 0;
  int64_t cpuBytes = 0;
};
LayerObjectCounts GetLayerObjectCounts();

// The monitor of an adapter (SDL2 display index) and the GL driver's name,
// learned from a hidden window's context when no device told it yet.
HMONITOR MonitorOfAdapter(UINT adapter);
void ProbeDriver();

}  // namespace d3d8
