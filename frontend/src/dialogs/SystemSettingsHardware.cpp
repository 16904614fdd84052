#include "frontend/SettingsHardware.h"

#include "utils/Log.h"

namespace frontend {
namespace {
// INTERIM until the display-mode tables land: no adapter can be listed.
class CNoDisplayHardware : public ISettingsHardware {
 public:
  bool Enumerate(HardwareFacts&) override { return false; }
  bool GetDesktopMode(unsigned, HardwareMode&) override { return false; }
  unsigned FindModeIndex(unsigned, unsigned, unsigned, int) override { return 0; }
  uint64_t GetVideoMemorySize() override { return 0; }
};
}  // namespace

std::unique_ptr<ISettingsHardware> CreateSystemSettingsHardware() { return std::make_unique<CNoDisplayHardware>(); }
}  // namespace frontend
