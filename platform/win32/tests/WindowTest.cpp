// Window classes and windows over SDL2 (needs a display).
#include <gtest/gtest.h>

#include "windows.h"

namespace {
LRESULT CALLBACK TestProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

class Win32WindowGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "Window Test Class";
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override { EXPECT_TRUE(UnregisterClassA("Window Test Class", nullptr)); }
};
}  // namespace

TEST_F(Win32WindowGLTest, WindowRectanglesFollowCreationAndMoves) {
  HWND window = CreateWindowExA(0, "window test class", "Title", WS_POPUP, 10, 20, 160, 120, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_FALSE(IsWindowVisible(window));
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right, 160);
  EXPECT_EQ(client.bottom, 120);
  EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), LONG(WS_POPUP));
  EXPECT_EQ(win32::WindowProcOf(window), &TestProc);
  ASSERT_TRUE(SetWindowPos(window, HWND_TOP, 0, 0, 200, 100, SWP_NOMOVE));
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 100);
  char title[16];
  EXPECT_EQ(GetWindowTextA(window, title, sizeof(title)), 5);
  EXPECT_STREQ(title, "Title");
  // A class with a live window cannot go away.
  EXPECT_FALSE(UnregisterClassA("Window Test Class", nullptr));
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(DestroyWindow(window));

  // Handles the layer never made, misaligned ones among them (the sanitizer
  // build finds a cast of such a handle), name no window.
  const HWND unknown[] = {reinterpret_cast<HWND>(uintptr_t(0x1001)), reinterpret_cast<HWND>(uintptr_t(0x7)),
                          reinterpret_cast<HWND>(&client)};
  for (HWND handle : unknown) {
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(win32::SdlWindowOf(handle), nullptr);
    EXPECT_EQ(GetWindowTextA(handle, title, sizeof(title)), 0);
  }
}

TEST_F(Win32WindowGLTest, UnknownClassAndDuplicateRegistrationFail) {
  EXPECT_EQ(CreateWindowExA(0, "no such class", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
  WNDCLASSA wc = {};
  wc.lpszClassName = "WINDOW TEST CLASS";
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
}

// Destroy hooks run once, for their own window; removed ones and those of
// other windows do not run.
namespace {
struct HookRecord {
  HWND window = nullptr;
  int calls = 0;
};
void RecordDestroy(void* context) {
  auto* record = static_cast<HookRecord*>(context);
  ++record->calls;
}
}  // namespace

TEST_F(Win32WindowGLTest, DestroyHooksRunOnceForTheirWindowBeforeItGoes) {
  HWND first = CreateWindowExA(0, "window test class", "", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
  HWND second = CreateWindowExA(0, "window test class", "", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  HookRecord kept{first}, removed{first}, other{second};
  win32::AddWindowDestroyHook(first, RecordDestroy, &kept);
  win32::AddWindowDestroyHook(first, RecordDestroy, &kept);  // once only
  win32::AddWindowDestroyHook(first, RecordDestroy, &removed);
  win32::RemoveWindowDestroyHook(first, RecordDestroy, &removed);
  win32::AddWindowDestroyHook(second, RecordDestroy, &other);
  ASSERT_TRUE(DestroyWindow(first));
  EXPECT_EQ(kept.calls, 1);
  EXPECT_EQ(removed.calls, 0);
  EXPECT_EQ(other.calls, 0);
  // A window destroyed again (no longer a window) runs nothing.
  EXPECT_FALSE(DestroyWindow(first));
  EXPECT_EQ(kept.calls, 1);
  ASSERT_TRUE(DestroyWindow(second));
  EXPECT_EQ(other.calls, 1);
}
