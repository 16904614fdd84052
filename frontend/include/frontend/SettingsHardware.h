// What the settings dialog needs to know of the graphics hardware, behind a
// small interface: the real one reads the display-mode tables, tests give
// fixed answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DisplayAdapterTables;

namespace frontend {

// Direct3D format codes the dialog names.
constexpr int kFormatA8R8G8B8 = 21;
constexpr int kFormatX8R8G8B8 = 22;
constexpr int kFormatR5G6B5 = 23;
constexpr int kFormatX1R5G5B5 = 24;

struct HardwareMode {
  unsigned width = 0, height = 0;
  int format = 0;
};

// One adapter record and the monitor behind it (monitor i belongs to
// adapter i).
struct HardwareAdapter {
  unsigned vendorId = 0;  // PCI vendor
  HardwareMode desktop;   // the desktop mode when the tables were made
  std::vector<HardwareMode> modes;  // the first device's full-screen modes, in table order
  std::string monitorName;          // UTF-8
};

struct HardwareFacts {
  std::vector<HardwareAdapter> adapters;
  // The first adapter's hardware device, when there was one.
  bool haveCaps = false;
  bool fullscreenGamma = false;   // D3DCAPS2_FULLSCREENGAMMA
  unsigned pixelShaderVersion = 0;  // major x 10 + minor: 1.4 gives 14
};

class ISettingsHardware {
 public:
  virtual ~ISettingsHardware() = default;
  // Fills the facts; false (facts left empty) when there is no Direct3D or
  // no adapter with a mode.
  virtual bool Enumerate(HardwareFacts& facts) = 0;
  // The adapter's desktop mode now; false when it cannot be told.
  virtual bool GetDesktopMode(unsigned adapter, HardwareMode& mode) = 0;
  // The index, within the adapter's device, of the mode with that size and
  // format; 0 when none matches.
  virtual unsigned FindModeIndex(unsigned adapter, unsigned width, unsigned height, int format) = 0;
  // Total video memory in bytes, 0 when it cannot be told.
  virtual uint64_t GetVideoMemorySize() = 0;
};

// What the display-mode tables tell the dialog: each kept adapter with its
// first device's modes and its monitor's name, and the first adapter's
// gamma and pixel shader capabilities.
HardwareFacts FactsFromDisplayTables(const DisplayAdapterTables& tables);

// The machine's own hardware, through the display-mode tables.
std::unique_ptr<ISettingsHardware> CreateSystemSettingsHardware();

}  // namespace frontend
