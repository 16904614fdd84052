// Message boxes: a real dialog (SDL2) on a desktop. When
// QUILLOMER_NONINTERACTIVE=1, or when no display answers, the caption and text
// go to the platform log and the default button's result is returned at once.
// SDL2 shows the box from a process of its own, which ends with this one,
// however this one ends (a kill included). A request to end (SIGINT, SIGTERM,
// SIGHUP) that this process handles closes the box as its close box would,
// and one that came before keeps it from showing; the handler from before
// still gets the signal. A box that another program ends (its window
// destroyed, its X client killed, its process killed by a signal) is
// answered as by its close box too, and is not shown again another way; a
// window manager's close box answers Cancel where there is one, else the
// default button. The log says which of these became of the box, and the
// box's process keeps Xlib's own error text off the error stream.
// Does not: support icons beyond the log text, help buttons, or owner windows
// (the owner is accepted and ignored).
#pragma once

#include "win32/base.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBox MessageBoxA
