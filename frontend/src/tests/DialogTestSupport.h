// Test support for the dialogs: a graphics card with fixed answers, and a
// language table from the built-in copy.
#pragma once

#include <string>
#include <vector>

#include "frontend/SettingsHardware.h"

namespace dialog_testing {

class FakeHardware : public frontend::ISettingsHardware {
 public:
  frontend::HardwareFacts facts;
  bool enumerates = true;  // false: no Direct3D
  uint64_t videoMemory = 0;

  bool Enumerate(frontend::HardwareFacts& out) override;
  bool GetDesktopMode(unsigned adapter, frontend::HardwareMode& mode) override;
  unsigned FindModeIndex(unsigned adapter, unsigned width, unsigned height, int format) override;
  uint64_t GetVideoMemorySize() override { return videoMemory; }
};

// An adapter with the modes 640 x 480, 800 x 600, 1024 x 768 and the desktop
// size, each in 16 and 32 bits, in table order.
frontend::HardwareAdapter MakeAdapter(unsigned vendor, unsigned desktopWidth, unsigned desktopHeight,
                                      const std::string& monitorName);
// One such adapter with pixel shader 2.0 and full-screen gamma.
FakeHardware MakeCard(unsigned vendor, unsigned megabytes, unsigned shader = 20, unsigned desktopWidth = 1280,
                      unsigned desktopHeight = 1024);

}  // namespace dialog_testing
