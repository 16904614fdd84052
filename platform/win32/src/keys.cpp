#include <atomic>

#include "windows.h"

namespace {
// Written by the window thread, read by whoever asks; atomics keep a reader on
// another thread from seeing a torn value.
std::atomic<bool> g_KeyDown[256];
std::atomic<bool> g_CapsLockOn{false}, g_NumLockOn{false};

bool IsDown(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return false;
  return g_KeyDown[virtualKey].load(std::memory_order_relaxed);
}

bool IsDownEitherSide(int virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
      return IsDown(VK_SHIFT) || IsDown(VK_LSHIFT) || IsDown(VK_RSHIFT);
    case VK_CONTROL:
      return IsDown(VK_CONTROL) || IsDown(VK_LCONTROL) || IsDown(VK_RCONTROL);
    case VK_MENU:
      return IsDown(VK_MENU) || IsDown(VK_LMENU) || IsDown(VK_RMENU);
    default:
      return IsDown(virtualKey);
  }
}
}  // namespace

SHORT GetKeyState(int virtualKey) {
  unsigned state = IsDownEitherSide(virtualKey) ? 0x8000u : 0u;
  if ((virtualKey == VK_CAPITAL && g_CapsLockOn.load(std::memory_order_relaxed)) ||
      (virtualKey == VK_NUMLOCK && g_NumLockOn.load(std::memory_order_relaxed)))
    state |= 0x0001u;
  return SHORT(state);
}

SHORT GetAsyncKeyState(int virtualKey) { return GetKeyState(virtualKey); }

namespace platform {
void SetVirtualKeyState(int virtualKey, bool down) {
  if (virtualKey < 0 || virtualKey > 255) return;
  g_KeyDown[virtualKey].store(down, std::memory_order_relaxed);
}

void SetVirtualKeyToggle(int virtualKey, bool on) {
  if (virtualKey == VK_CAPITAL) g_CapsLockOn.store(on, std::memory_order_relaxed);
  if (virtualKey == VK_NUMLOCK) g_NumLockOn.store(on, std::memory_order_relaxed);
}

void ResetVirtualKeyStates() {
  for (auto& key : g_KeyDown) key.store(false, std::memory_order_relaxed);
}
}  // namespace platform
