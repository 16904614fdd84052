// One worker thread per object. The thread is made at construction and waits
// until the owner first resumes it; it then runs the object's Run. Where the
// worker would be suspended, resumed or terminated from outside, it instead
// waits on a condition: the owner's Resume wakes it, and the owner's
// EndThread sets a stop flag, wakes it and joins it, so the worker always
// ends at a point where it holds nothing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "windows.h"

template <int N>
class CThreadT;

template <>
class CThreadT<1> {
 public:
  virtual ~CThreadT();
  // A handle naming the worker; null once it has ended.
  virtual HANDLE GetHandle();
  DWORD GetThreadId() const { return m_nThreadId; }

  // Wakes the worker: from its first wait, or from a SuspendSelf. A resume
  // that comes before the worker waits is kept, so none is lost.
  void Resume();
  // Asks the worker to stop, wakes it and waits until it has ended.
  // Idempotent. Every owner calls it first in its destructor, before its
  // members go away.
  void EndThread();

 protected:
  CThreadT() = default;
  void Start(void (*body)(CThreadT<1>*));

  // Called by the worker: waits until resumed; false when it must end.
  bool SuspendSelf();
  // Called by the worker: sleeps for the given time unless asked to end
  // (false).
  bool SleepFor(DWORD milliseconds);
  bool StopRequested();

 private:
  std::thread m_Thread;
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_bResumed = false;
  bool m_bStop = false;
  DWORD m_nThreadId = 0;
};

template <class T>
class CThreadImpl : public CThreadT<1> {
 public:
  CThreadImpl() {
    Start([](CThreadT<1>* self) { static_cast<T*>(self)->Run(); });
  }
};
