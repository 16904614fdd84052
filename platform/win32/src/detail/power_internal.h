// The power group's parts that other groups call.
#pragma once

namespace win32::detail {
// Offers "powrprof.dll" to LoadLibraryA.
void RegisterPowerModules();
// SC_MONITORPOWER's default handling: -1 on, 1 low power, 2 off.
void SetMonitorPower(int state);
}  // namespace win32::detail
