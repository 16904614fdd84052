// Power management: the display's power-off time-out and switching it off
// (X's DPMS extension where the server offers it), the system's suspend (the
// session's power service, systemd-logind over D-Bus, where one answers), the
// screensaver-running flag, and the processors' clocks (cpufreq).
//
// "powrprof.dll" (LoadLibraryA) is offered while a suspend service answers,
// with SetSuspendState, GetCurrentPowerPolicies and CallNtPowerInformation;
// without one it is missing, as on a system without power management.
// GetCurrentPowerPolicies reports the service's idle action as the mains
// (AC) and battery (DC) idle time-outs when that action is a sleep, else 0.
//
// Does not: hibernate (a request to hibernate suspends), wake timers,
//   per-monitor power (DPMS switches all monitors of the X screen), power
//   setting notifications, or battery state.
#pragma once

#include "win32/base.h"

typedef BYTE BOOLEAN;
typedef LONG NTSTATUS;

// SystemParametersInfoA actions.
#define SPI_GETSCREENSAVETIMEOUT 0x000Eu
#define SPI_GETLOWPOWERTIMEOUT 0x004Fu
#define SPI_GETPOWEROFFTIMEOUT 0x0050u
#define SPI_GETLOWPOWERACTIVE 0x0053u
#define SPI_GETPOWEROFFACTIVE 0x0054u
#define SPI_SETSCREENSAVERRUNNING 0x0061u
#define SPI_GETSCREENSAVERRUNNING 0x0072u

// Answers the actions above; any other is logged once and fails with
// ERROR_NOT_SUPPORTED. Time-outs are seconds, as ints.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);
#define SystemParametersInfo SystemParametersInfoA

// Suspends through the power service; FALSE with ERROR_NOT_SUPPORTED when
// none answers or it refuses.
BOOL SetSystemPowerState(BOOL suspend, BOOL force);

// powrprof.dll's calls, for GetProcAddress's callers.
typedef BOOLEAN (*PFN_SetSuspendState)(BOOLEAN hibernate, BOOLEAN force, BOOLEAN disableWakeEvent);

typedef enum _POWER_ACTION {
  PowerActionNone = 0,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown,
  PowerActionShutdownReset,
  PowerActionShutdownOff,
  PowerActionWarmEject
} POWER_ACTION;

typedef struct {
  POWER_ACTION Action;
  DWORD Flags;
  DWORD EventCode;
} POWER_ACTION_POLICY;

// The user part of a power policy: the fields this layer fills.
typedef struct _USER_POWER_POLICY {
  ULONG Revision;
  POWER_ACTION_POLICY IdleAc;
  POWER_ACTION_POLICY IdleDc;
  ULONG IdleTimeoutAc;
  ULONG IdleTimeoutDc;
  ULONG VideoTimeoutAc;
  ULONG VideoTimeoutDc;
  ULONG SpindownTimeoutAc;
  ULONG SpindownTimeoutDc;
} USER_POWER_POLICY;

typedef struct _MACHINE_POWER_POLICY {
  ULONG Revision;
} MACHINE_POWER_POLICY;

typedef struct _POWER_POLICY {
  USER_POWER_POLICY user;
  MACHINE_POWER_POLICY mach;
} POWER_POLICY, *PPOWER_POLICY;

typedef struct _GLOBAL_POWER_POLICY {
  ULONG Revision;
} GLOBAL_POWER_POLICY, *PGLOBAL_POWER_POLICY;

typedef BOOLEAN (*PFN_GetCurrentPowerPolicies)(PGLOBAL_POWER_POLICY global, PPOWER_POLICY policy);

typedef enum _POWER_INFORMATION_LEVEL { ProcessorInformation = 11 } POWER_INFORMATION_LEVEL;

typedef struct _PROCESSOR_POWER_INFORMATION {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)

// ProcessorInformation only: one record per processor of GetSystemInfo, the
// clocks from cpufreq (the current one from /proc/cpuinfo without it);
// STATUS_NOT_IMPLEMENTED when neither tells.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID input, ULONG inputLength, PVOID output,
                                ULONG outputLength);

namespace platform {
// What the power calls above stand on. Tests replace it with a fake, so that
// no test switches a monitor off or puts the machine to sleep.
class PowerService {
 public:
  virtual ~PowerService() = default;
  // Seconds of inactivity before the display powers down; 0 for never.
  virtual int DisplayPowerOffTimeout() = 0;
  // state: -1 on, 1 low power, 2 off (SC_MONITORPOWER's values).
  virtual bool SetDisplayPower(int state) = 0;
  // A suspend service answers.
  virtual bool HasSuspendService() = 0;
  // Seconds of idle time after which the service itself would put the system
  // to sleep; 0 when it would not.
  virtual unsigned IdleSleepTimeout() = 0;
  virtual bool Suspend() = 0;
};

// The service in use: X DPMS and logind unless one was installed.
PowerService& Power();
// Installs a service (null: back to the real one); returns the previous one.
PowerService* SetPowerService(PowerService* service);
}  // namespace platform
