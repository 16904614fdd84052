// Needs a display (the private Xvfb of scripts/test): monitors are its screens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "windows.h"

TEST(Win32MonitorsGLTest, DisplaysAreMonitorsWithDevices) {
  const HMONITOR primary = win32::MonitorOfDisplay(0);
  ASSERT_NE(primary, nullptr) << "no display";
  EXPECT_EQ(win32::DisplayOfMonitor(primary), 0);

  MONITORINFOEXA info;
  memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoA(primary, &info));
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_GT(info.rcMonitor.right - info.rcMonitor.left, 0);
  EXPECT_GT(info.rcMonitor.bottom - info.rcMonitor.top, 0);

  DISPLAY_DEVICEA device;
  memset(&device, 0, sizeof(device));
  device.cb = sizeof(device);
  ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &device, 0));
  EXPECT_STREQ(device.DeviceName, "\\\\.\\DISPLAY1");
  EXPECT_TRUE(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE);
  ASSERT_TRUE(EnumDisplayDevicesA(info.szDevice, 0, &device, 0));
  EXPECT_TRUE(device.StateFlags & DISPLAY_DEVICE_ACTIVE);
  EXPECT_GT(strlen(device.DeviceString), 0u);
  EXPECT_FALSE(EnumDisplayDevicesA(info.szDevice, 1, &device, 0));
  EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY99", 0, &device, 0));

  // A rectangle on the primary screen, and one far off every screen.
  RECT inside{info.rcMonitor.left + 10, info.rcMonitor.top + 10, info.rcMonitor.left + 20, info.rcMonitor.top + 20};
  EXPECT_EQ(MonitorFromRect(&inside, MONITOR_DEFAULTTONULL), primary);
  RECT far{-100000, -100000, -99990, -99990};
  EXPECT_EQ(MonitorFromRect(&far, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_NE(MonitorFromRect(&far, MONITOR_DEFAULTTONEAREST), nullptr);
  EXPECT_EQ(MonitorFromPoint(POINT{inside.left, inside.top}, MONITOR_DEFAULTTONULL), primary);

  EXPECT_EQ(win32::DisplayOfMonitor(reinterpret_cast<HMONITOR>(uintptr_t(0x1234))), -1);
  EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(uintptr_t(0x1234)), &info));
}
