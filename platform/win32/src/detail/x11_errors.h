// The process's handlers of X errors and of a lost connection to the X
// server (win32/x11_errors.h tells where an error goes).
#pragma once

#include <functional>

struct _XDisplay;  // Xlib's Display

namespace win32::detail {
// Runs SDL2's video start or stop: the error handler it puts in is kept to
// be given back when it stops, and is never called.
void WhileVideoStartsOrStops(const std::function<void()>& run);
// Puts in the process's handlers (the error handler once) for SDL2's X video.
void WatchXServer();
// A connection of the layer's or SDL2's: its errors are decided by the
// process's handler alone, never by a handler another library left in place.
void ClaimXConnection(_XDisplay* display);
// A connection windows of the layer's are on (claimed too), which the GL
// driver draws through.
void NoteDrawingConnection(_XDisplay* display);
// Errors X reports about this window of another program (its owner may
// destroy it at any time) no longer end the process. They reach nobody: a
// caller that needs to know whether the window is still there asks on a
// connection of its own (ForeignWindowGeometry), never by its requests'
// errors on SDL2's.
void ToleratePassingWindow(unsigned long nativeId);
// The X windows the layer made. One that another program destroys is noted
// as such, by the errors of requests about it that say so or by its
// DestroyNotify (see NoteOwnWindowDestroyed); the window poll closes it.
// One the program destroys is let go first: errors about requests made on
// it before then (the presenting thread's, mostly) go nowhere.
void WatchOwnWindow(unsigned long nativeId);
void LetGoOwnWindow(unsigned long nativeId);
// A DestroyNotify of the window: it is gone unless the program let it go.
void NoteOwnWindowDestroyed(unsigned long nativeId);
// Whether the window is one of ours that another program destroyed.
bool OwnWindowDestroyedElsewhere(unsigned long nativeId);
// An extension's error named a window of ours (it may be about another
// thing of the same id, or refuse a window that exists): it is in question
// until the server's answer is given here.
bool OwnWindowInQuestion(unsigned long nativeId);
void AnswerOwnWindowQuestion(unsigned long nativeId, bool gone);
// The program's handler of a lost connection (win32::SetDisplayLostHandler).
void OnDisplayLost(void (*handler)());
// Called on a fault, before the program's filter of faults: when the X
// server of the layer's and SDL2's connections is gone, the fault is that
// loss (the GL driver and Xlib read answers that never came and fault), and
// the process ends as when the connection is found lost, as it does when
// the connection windows are on is hung up; else this returns. An idle
// connection another client killed while the server runs causes no fault:
// the fault is a fault.
void EndIfAConnectionIsLost();
}  // namespace win32::detail
