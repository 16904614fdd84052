// X errors that a caller expects, for the layers that talk to the X server
// themselves (foreign windows, full-screen placement, display power).
//
// The process has one handler of X errors, put in once (when the window
// layer starts, or a trap is first set) and never replaced. An error goes to
// the trap of the request it answers; else to the handler a library put in
// for a moment on the thread that reads it (SDL2 and the GL driver swap
// their own in around a request they expect to fail: it holds for that
// thread alone); else, for a connection that is not the layer's, to a
// handler another library put in for the process before the layer started
// (GTK's, whose own traps work through it). Every other error is decided by
// the process's handler, and none ends the process or reaches Xlib's own
// handler (which calls exit()) or SDL2's (which asks the server for its
// screen modes from inside the handler, where no answer comes): an error
// about a window of another program that went away, or about a window of
// ours that another program destroyed (which the window poll then closes),
// goes nowhere, as does the GL driver's freeing of the graphics contexts it
// asked for on such a window once it was gone, which were never made;
// anything else is logged, once for each kind of error and request.
//
// Does not: catch errors of requests other threads make, or a lost
//   connection (which ends the process: win32::SetDisplayLostHandler).
#pragma once

#include <functional>

struct _XDisplay;  // Xlib's Display

namespace win32 {
// While it lives, the errors of the requests made on the connection come
// here and go nowhere else. No other thread may use the connection meanwhile
// (then every request on it since the trap began, and every error, is this
// thread's): one of the caller's own under the caller's lock, or the layers'
// shared one through WithOwnXConnection. SDL2's connection is no such one:
// the presenting thread swaps frames over it at any time, and Xlib's display
// lock is no way to keep it out (a thread holding that lock and one waiting
// for a reply wait for each other for ever).
class XErrorTrap {
 public:
  explicit XErrorTrap(_XDisplay* display);
  // Waits for the server to answer the requests made under it first, so that
  // none of their errors comes after it.
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Whether the server refused any request made under the trap so far;
  // waits for the answers to those that have none of their own.
  bool Failed();
  // The refusals so far and the first one's error code (0 for none).
  int Errors() const { return m_Errors; }
  int FirstErrorCode() const { return m_FirstErrorCode; }

  // The process's handler: true when the error answers a request made under
  // one of this thread's traps, which now holds it.
  static bool Take(_XDisplay* display, unsigned long serial, int errorCode);

 private:
  _XDisplay* m_pDisplay;
  unsigned long m_FirstSerial;
  XErrorTrap* m_pOuter;  // the thread's trap this one was made inside, if any
  int m_Errors = 0;
  int m_FirstErrorCode = 0;
};

// Runs the requests on the layers' own connection to the X server that
// `server` talks to (opened at the first use and kept), which the calling
// thread has alone meanwhile, with a trap on it. False, without running
// them, when no such connection opens.
bool WithOwnXConnection(_XDisplay* server, const std::function<void(_XDisplay* own, XErrorTrap& trap)>& requests);
}  // namespace win32
