// The message queue without windows, timers, modules by name, events, power
// management over a fake service, bitmaps and cursors.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "windows.h"

namespace {
void DrainQueue() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}
}  // namespace

TEST(Win32MessageQueueTest, PostedMessagesComeInOrderThenQuit) {
  DrainQueue();
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 1, 10, 20));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 30, 40));
  PostQuitMessage(7);
  MSG msg;
  // A peek without removal sees the first message and leaves it.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, WPARAM(10));
  EXPECT_EQ(msg.lParam, LPARAM(20));
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 2);
  // WM_QUIT comes once the posted messages are taken, with the exit code.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, WPARAM(7));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Win32MessageQueueTest, RangeFilterSkipsOtherMessages) {
  DrainQueue();
  PostMessageA(nullptr, WM_USER + 5, 0, 0);
  PostMessageA(nullptr, WM_KEYDOWN, 'A', 0);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
}

TEST(Win32MessageQueueTest, PostFromAnotherThreadWakesGetMessage) {
  DrainQueue();
  std::thread poster([] {
    Sleep(20);
    PostMessageA(nullptr, WM_USER + 9, 1, 2);
  });
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 9);
  poster.join();
}

TEST(Win32MessageQueueTest, TranslateMessageTypesCharactersOfKeys) {
  DrainQueue();
  platform::ResetVirtualKeyStates();
  const struct {
    const char* name;
    int key;
    bool shift;
    int character;  // 0: none
  } cases[] = {
      {"letter", 'Q', false, 'q'},  {"shifted letter", 'Q', true, 'Q'}, {"digit", '7', false, '7'},
      {"space", VK_SPACE, false, ' '}, {"function key", VK_F5, false, 0}, {"arrow", VK_LEFT, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetVirtualKeyState(VK_LSHIFT, c.shift);
    MSG key{};
    key.message = WM_KEYDOWN;
    key.wParam = WPARAM(c.key);
    EXPECT_EQ(TranslateMessage(&key), c.character ? TRUE : FALSE);
    MSG msg;
    if (c.character) {
      ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
      EXPECT_EQ(msg.message, WM_CHAR);
      EXPECT_EQ(msg.wParam, WPARAM(c.character));
    }
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  }
  platform::ResetVirtualKeyStates();
}

namespace {
int g_TimerCalls = 0;
void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++g_TimerCalls; }
}  // namespace

TEST(Win32MessageQueueTest, TimerMessagesComeWhenDueAndStopWhenKilled) {
  DrainQueue();
  g_TimerCalls = 0;
  const DWORD set = GetTickCount();
  const UINT_PTR id = SetTimer(nullptr, 0, 20, CountTimer);
  ASSERT_NE(id, UINT_PTR(0));
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, id);
  // Not before it was due, whenever the test came to look (a machine that
  // stood still after SetTimer finds it due at once).
  EXPECT_GE(msg.time - set, DWORD(20));
  DispatchMessageA(&msg);
  EXPECT_EQ(g_TimerCalls, 1);
  // A posted message goes before a due timer.
  Sleep(25);
  PostMessageA(nullptr, WM_USER, 0, 0);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  EXPECT_TRUE(KillTimer(nullptr, id));
  EXPECT_FALSE(KillTimer(nullptr, id));
  Sleep(25);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(Win32EventTest, NamedEventsAreTheProcessOwn) {
  // Nobody created this one: it does not exist, as the manager program's
  // events do not on this system.
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, "Some other program's event"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

  HANDLE created = CreateEventA(nullptr, FALSE, FALSE, "Win32EventTest event");
  ASSERT_NE(created, nullptr);
  HANDLE opened = OpenEventA(SYNCHRONIZE, FALSE, "Win32EventTest event");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, 0), DWORD(WAIT_TIMEOUT));
  ASSERT_TRUE(SetEvent(created));
  EXPECT_EQ(WaitForSingleObject(opened, 0), DWORD(WAIT_OBJECT_0));
  // Automatic reset: the wait took the signal.
  EXPECT_EQ(WaitForSingleObject(opened, 0), DWORD(WAIT_TIMEOUT));
  CloseHandle(opened);
  CloseHandle(created);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Win32EventTest event"), nullptr);

  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));
  CloseHandle(manual);
}

namespace {
class FakePower : public platform::PowerService {
 public:
  int DisplayPowerOffTimeout() override { return displayTimeout; }
  bool SetDisplayPower(int state) override {
    displayStates.push_back(state);
    return true;
  }
  bool HasSuspendService() override { return suspendService; }
  unsigned IdleSleepTimeout() override { return idleTimeout; }
  bool Suspend() override {
    ++suspends;
    return suspendSucceeds;
  }

  int displayTimeout = 600;
  std::vector<int> displayStates;
  bool suspendService = true;
  unsigned idleTimeout = 1800;
  int suspends = 0;
  bool suspendSucceeds = false;
};

class Win32PowerTest : public ::testing::Test {
 protected:
  void SetUp() override { m_pPrevious = platform::SetPowerService(&m_Power); }
  void TearDown() override { platform::SetPowerService(m_pPrevious); }
  FakePower m_Power;
  platform::PowerService* m_pPrevious = nullptr;
};
}  // namespace

TEST_F(Win32PowerTest, PowerOffTimeoutAndScreensaverFlag) {
  int timeout = -1;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 600);
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0));
  BOOL running = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_TRUE(running);
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_FALSE(running);
  EXPECT_FALSE(SystemParametersInfoA(0x1234, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

TEST_F(Win32PowerTest, PowrprofIsThereOnlyWithASuspendService) {
  HMODULE library = LoadLibraryA("POWRPROF.DLL");
  ASSERT_NE(library, nullptr);
  auto setSuspendState = reinterpret_cast<PFN_SetSuspendState>(GetProcAddress(library, "SetSuspendState"));
  auto getPolicies = reinterpret_cast<PFN_GetCurrentPowerPolicies>(GetProcAddress(library, "GetCurrentPowerPolicies"));
  ASSERT_NE(setSuspendState, nullptr);
  ASSERT_NE(getPolicies, nullptr);
  EXPECT_EQ(GetProcAddress(library, "NoSuchCall"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));

  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  ASSERT_TRUE(getPolicies(&global, &policy));
  EXPECT_EQ(policy.user.IdleTimeoutAc, ULONG(1800));
  EXPECT_EQ(policy.user.IdleAc.Action, PowerActionSleep);
  EXPECT_EQ(policy.user.VideoTimeoutAc, ULONG(600));

  // The fake refuses: the call says so, and the service was asked once.
  EXPECT_FALSE(setSuspendState(FALSE, FALSE, FALSE));
  EXPECT_EQ(m_Power.suspends, 1);
  EXPECT_FALSE(SetSystemPowerState(TRUE, FALSE));
  EXPECT_EQ(m_Power.suspends, 2);
  EXPECT_TRUE(FreeLibrary(library));

  m_Power.suspendService = false;
  EXPECT_EQ(LoadLibraryA("powrprof.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA("user32.dll"), nullptr);
}

TEST_F(Win32PowerTest, ProcessorClocksCoverEveryProcessor) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  ASSERT_GE(system.dwNumberOfProcessors, DWORD(1));
  std::vector<PROCESSOR_POWER_INFORMATION> records(system.dwNumberOfProcessors);
  EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), 4), STATUS_BUFFER_TOO_SMALL);
  const NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(),
                                                 ULONG(records.size() * sizeof(records[0])));
  // A machine that tells no clock at all (some virtual machines) reports so.
  if (status == STATUS_NOT_IMPLEMENTED) GTEST_SKIP() << "no processor clock is readable here";
  ASSERT_EQ(status, STATUS_SUCCESS);
  for (ULONG i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].Number, i);
  EXPECT_GT(records[0].CurrentMhz, ULONG(0));
}

TEST(Win32GdiTest, MonochromeCursorReadsBackThroughItsMaskBitmap) {
  // 16 x 16: the AND mask is 0 (opaque) on the left half only; the XOR mask
  // is 1 (white) on the top row only.
  std::vector<BYTE> andPlane(2 * 16), xorPlane(2 * 16, 0);
  for (int y = 0; y < 16; ++y) andPlane[size_t(y * 2)] = 0x00, andPlane[size_t(y * 2 + 1)] = 0xFF;
  xorPlane[0] = xorPlane[1] = 0xFF;
  HCURSOR cursor = CreateCursor(nullptr, 3, 4, 16, 16, andPlane.data(), xorPlane.data());
  ASSERT_NE(cursor, nullptr);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(cursor, &info));
  EXPECT_EQ(info.xHotspot, DWORD(3));
  EXPECT_EQ(info.yHotspot, DWORD(4));
  EXPECT_EQ(info.hbmColor, nullptr);
  BITMAP mask;
  ASSERT_EQ(GetObjectA(info.hbmMask, sizeof(mask), &mask), int(sizeof(BITMAP)));
  EXPECT_EQ(mask.bmWidth, 16);
  EXPECT_EQ(mask.bmHeight, 32);  // AND above XOR
  EXPECT_EQ(mask.bmBitsPixel, 1);

  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = 16;
  header.bmiHeader.biHeight = 32;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(16 * 32);
  ASSERT_EQ(GetDIBits(dc, info.hbmMask, 0, 32, pixels.data(), &header, DIB_RGB_COLORS), 32);
  // Bottom-up: DIB row 31 is the top row of the AND mask, DIB row 15 the top
  // row of the XOR mask.
  EXPECT_EQ(pixels[31 * 16 + 0], 0u);
  EXPECT_EQ(pixels[31 * 16 + 15], 0x00FFFFFFu);
  EXPECT_EQ(pixels[15 * 16 + 0], 0x00FFFFFFu);
  EXPECT_EQ(pixels[14 * 16 + 0], 0u);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(info.hbmMask));
  EXPECT_FALSE(DeleteObject(info.hbmMask));
  EXPECT_TRUE(DestroyCursor(cursor));
}

TEST(Win32GdiTest, StandardArrowHasAPicture) {
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(arrow, &info));
  BITMAP mask;
  ASSERT_TRUE(GetObjectA(info.hbmMask, sizeof(mask), &mask));
  EXPECT_EQ(mask.bmWidth, 32);
  EXPECT_EQ(mask.bmHeight, 64);
  EXPECT_EQ(info.xHotspot, DWORD(0));
  DeleteObject(info.hbmMask);
  EXPECT_NE(GetStockObject(BLACK_BRUSH), nullptr);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCE(1)), nullptr);
}
