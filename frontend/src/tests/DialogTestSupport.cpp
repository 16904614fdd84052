#include "DialogTestSupport.h"

namespace dialog_testing {
using frontend::HardwareAdapter;
using frontend::HardwareMode;

bool FakeHardware::Enumerate(frontend::HardwareFacts& out) {
  if (!enumerates) return false;
  out = facts;
  return true;
}

bool FakeHardware::GetDesktopMode(unsigned adapter, HardwareMode& mode) {
  if (adapter >= facts.adapters.size()) return false;
  mode = facts.adapters[adapter].desktop;
  return true;
}

unsigned FakeHardware::FindModeIndex(unsigned adapter, unsigned width, unsigned height, int format) {
  if (adapter >= facts.adapters.size()) return 0;
  const std::vector<HardwareMode>& modes = facts.adapters[adapter].modes;
  for (unsigned i = 0; i < modes.size(); ++i)
    if (modes[i].width == width && modes[i].height == height && modes[i].format == format) return i;
  return 0;
}

HardwareAdapter MakeAdapter(unsigned vendor, unsigned desktopWidth, unsigned desktopHeight,
                            const std::string& monitorName) {
  HardwareAdapter adapter;
  adapter.vendorId = vendor;
  adapter.desktop = {desktopWidth, desktopHeight, frontend::kFormatX8R8G8B8};
  adapter.monitorName = monitorName;
  const unsigned sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {desktopWidth, desktopHeight}};
  for (const auto& size : sizes) {
    if (!adapter.modes.empty() && adapter.modes.back().width == size[0] && adapter.modes.back().height == size[1])
      continue;
    adapter.modes.push_back({size[0], size[1], frontend::kFormatR5G6B5});
    adapter.modes.push_back({size[0], size[1], frontend::kFormatX8R8G8B8});
  }
  return adapter;
}

FakeHardware MakeCard(unsigned vendor, unsigned megabytes, unsigned shader, unsigned desktopWidth,
                      unsigned desktopHeight) {
  FakeHardware card;
  card.facts.adapters.push_back(MakeAdapter(vendor, desktopWidth, desktopHeight, "Monitor One"));
  card.facts.haveCaps = true;
  card.facts.fullscreenGamma = true;
  card.facts.pixelShaderVersion = shader;
  card.videoMemory = uint64_t(megabytes) << 20;
  return card;
}

}  // namespace dialog_testing
