#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "detail/power_internal.h"
#include "platform_log.h"
#include "windows.h"

namespace {
std::atomic<bool> g_ScreensaverRunning{false};

BOOLEAN WINAPI SetSuspendStateImpl(BOOLEAN hibernate, BOOLEAN, BOOLEAN) {
  if (hibernate) platform::LogOnce("SetSuspendState.hibernate", "SetSuspendState: hibernation is done as suspend\n");
  if (platform::Power().Suspend()) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOLEAN WINAPI GetCurrentPowerPoliciesImpl(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy) {
  if (!global || !policy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memset(global, 0, sizeof(*global));
  memset(policy, 0, sizeof(*policy));
  platform::PowerService& power = platform::Power();
  const unsigned idle = power.IdleSleepTimeout();
  const int video = power.DisplayPowerOffTimeout();
  // The service has one idle action whatever the power source.
  for (POWER_ACTION_POLICY* action : {&policy->user.IdleAc, &policy->user.IdleDc})
    action->Action = idle ? PowerActionSleep : PowerActionNone;
  policy->user.IdleTimeoutAc = policy->user.IdleTimeoutDc = idle;
  policy->user.VideoTimeoutAc = policy->user.VideoTimeoutDc = ULONG(video > 0 ? video : 0);
  return TRUE;
}

NTSTATUS WINAPI CallNtPowerInformationExport(POWER_INFORMATION_LEVEL level, PVOID input, ULONG inputLength,
                                             PVOID output, ULONG outputLength) {
  return CallNtPowerInformation(level, input, inputLength, output, outputLength);
}

// kHz in a cpufreq file, as MHz; 0 when the file is missing.
ULONG ReadKilohertzAsMegahertz(const std::string& path) {
  std::ifstream file(path);
  unsigned long kilohertz = 0;
  return (file >> kilohertz) ? ULONG(kilohertz / 1000) : 0;
}

// "cpu MHz" of each processor in /proc/cpuinfo, in order.
std::vector<ULONG> CpuinfoMegahertz() {
  std::vector<ULONG> clocks;
  std::ifstream file("/proc/cpuinfo");
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, 7, "cpu MHz") != 0) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) clocks.push_back(ULONG(strtod(line.c_str() + colon + 1, nullptr) + 0.5));
  }
  return clocks;
}
}  // namespace

BOOL SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT) {
  switch (action) {
    case SPI_SETSCREENSAVERRUNNING:
      // Kept for the process only: the session's own screensaver state is
      // the session's business.
      if (pvParam) *static_cast<BOOL*>(pvParam) = g_ScreensaverRunning ? TRUE : FALSE;
      g_ScreensaverRunning = uiParam != 0;
      return TRUE;
    case SPI_GETSCREENSAVERRUNNING:
      if (!pvParam) break;
      *static_cast<BOOL*>(pvParam) = g_ScreensaverRunning ? TRUE : FALSE;
      return TRUE;
    case SPI_GETPOWEROFFTIMEOUT:
    case SPI_GETLOWPOWERTIMEOUT:
      if (!pvParam) break;
      *static_cast<int*>(pvParam) = platform::Power().DisplayPowerOffTimeout();
      return TRUE;
    case SPI_GETPOWEROFFACTIVE:
    case SPI_GETLOWPOWERACTIVE:
      if (!pvParam) break;
      *static_cast<BOOL*>(pvParam) = platform::Power().DisplayPowerOffTimeout() > 0;
      return TRUE;
    case SPI_GETSCREENSAVETIMEOUT:
      // The session's screensaver decides when to start one; this program
      // does not run the idle timer itself.
      if (!pvParam) break;
      *static_cast<int*>(pvParam) = 0;
      return TRUE;
    default:
      platform::LogOnce(("SystemParametersInfo." + std::to_string(action)).c_str(),
                        "SystemParametersInfo: action 0x%x is not supported\n", action);
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL SetSystemPowerState(BOOL suspend, BOOL) {
  if (!suspend) platform::LogOnce("SetSystemPowerState.hibernate", "SetSystemPowerState: hibernation is done as suspend\n");
  if (platform::Power().Suspend()) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID, ULONG, PVOID output, ULONG outputLength) {
  if (level != ProcessorInformation) return STATUS_NOT_IMPLEMENTED;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const ULONG count = system.dwNumberOfProcessors;
  if (!output || outputLength < count * sizeof(PROCESSOR_POWER_INFORMATION)) return STATUS_BUFFER_TOO_SMALL;
  auto* records = static_cast<PPROCESSOR_POWER_INFORMATION>(output);
  const std::vector<ULONG> reported = CpuinfoMegahertz();
  bool anyClock = false;
  for (ULONG i = 0; i < count; ++i) {
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/";
    PROCESSOR_POWER_INFORMATION& record = records[i];
    memset(&record, 0, sizeof(record));
    record.Number = i;
    record.CurrentMhz = ReadKilohertzAsMegahertz(base + "scaling_cur_freq");
    if (!record.CurrentMhz && i < reported.size()) record.CurrentMhz = reported[i];
    record.MaxMhz = ReadKilohertzAsMegahertz(base + "cpuinfo_max_freq");
    if (!record.MaxMhz) record.MaxMhz = record.CurrentMhz;
    record.MhzLimit = ReadKilohertzAsMegahertz(base + "scaling_max_freq");
    if (!record.MhzLimit) record.MhzLimit = record.MaxMhz;
    anyClock = anyClock || record.CurrentMhz != 0;
  }
  return anyClock ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED;
}

void win32::detail::RegisterPowerModules() {
  win32::RegisterModule("powrprof.dll", [] { return platform::Power().HasSuspendService(); },
                        {{"SetSuspendState", reinterpret_cast<FARPROC>(&SetSuspendStateImpl)},
                         {"GetCurrentPowerPolicies", reinterpret_cast<FARPROC>(&GetCurrentPowerPoliciesImpl)},
                         {"CallNtPowerInformation", reinterpret_cast<FARPROC>(&CallNtPowerInformationExport)}});
}

void win32::detail::SetMonitorPower(int state) {
  if (!platform::Power().SetDisplayPower(state))
    platform::LogOnce("SC_MONITORPOWER", "Power: the display's power cannot be switched here\n");
}
