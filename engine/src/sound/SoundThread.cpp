/*
 * Runs one worker thread that can be started suspended, resumed, put to sleep and ended. The two
 * flags m_bResumed and m_bStop, guarded by m_Mutex, carry the requests, and m_Wake wakes the
 * waiting worker.
 */
#include "sound/SoundThread.h"

#include <chrono>

#include "windows.h"

CThreadT<1>::~CThreadT() { EndThread(); }

HANDLE CThreadT<1>::GetHandle() { return m_Thread.joinable() ? static_cast<HANDLE>(this) : nullptr; }

void CThreadT<1>::Start(void (*body)(CThreadT<1>*)) {
  m_Thread = std::thread([this, body] {
    m_nThreadId = GetCurrentThreadId();
    // Created suspended: the body runs from the first resume on.
    if (SuspendSelf()) body(this);
  });
}

void CThreadT<1>::Resume() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bResumed = true;
  }
  m_Wake.notify_all();
}

void CThreadT<1>::EndThread() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bStop = true;
  }
  m_Wake.notify_all();
  // A thread cannot join itself, so a call from the worker only sets the flag.
  if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

bool CThreadT<1>::SuspendSelf() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Wake.wait(lock, [this] { return m_bResumed || m_bStop; });
  // Used up here: a resume given before the wait is not lost, but several count as one. m_bStop
  // stays set.
  m_bResumed = false;
  return !m_bStop;
}

bool CThreadT<1>::SleepFor(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_bStop; });
  return !m_bStop;
}

bool CThreadT<1>::StopRequested() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_bStop;
}
