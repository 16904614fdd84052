#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "windows.h"

namespace {
class Event : public win32::KernelObject {
 public:
  Event(bool manualReset, bool signalled) : m_ManualReset(manualReset), m_Signalled(signalled) {}

  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(m_Mutex);
    auto ready = [this] { return m_Signalled; };
    if (milliseconds == INFINITE) {
      m_Changed.wait(lock, ready);
    } else if (!m_Changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
      return WAIT_TIMEOUT;
    }
    if (!m_ManualReset) m_Signalled = false;
    return WAIT_OBJECT_0;
  }

  void Set(bool signalled) {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Signalled = signalled;
    }
    if (signalled) m_Changed.notify_all();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  const bool m_ManualReset;
  bool m_Signalled;
};

std::mutex g_NamesMutex;
std::map<std::string, std::weak_ptr<Event>> g_Names;

std::shared_ptr<Event> EventOf(HANDLE handle) {
  return std::dynamic_pointer_cast<Event>(win32::FindHandle(handle));
}
}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  std::lock_guard<std::mutex> lock(g_NamesMutex);
  if (name && *name) {
    // A second creation under the same name opens the first event.
    if (std::shared_ptr<Event> existing = g_Names[name].lock()) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return win32::AddHandle(existing);
    }
  }
  auto event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
  if (name && *name) g_Names[name] = event;
  SetLastError(ERROR_SUCCESS);
  return win32::AddHandle(event);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  std::lock_guard<std::mutex> lock(g_NamesMutex);
  auto it = name ? g_Names.find(name) : g_Names.end();
  std::shared_ptr<Event> event = it == g_Names.end() ? nullptr : it->second.lock();
  if (!event) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return win32::AddHandle(event);
}

BOOL SetEvent(HANDLE handle) {
  std::shared_ptr<Event> event = EventOf(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  std::shared_ptr<Event> event = EventOf(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(false);
  return TRUE;
}
