// Win32 front for Linux: the calls, types and constants the engine and the
// screensaver module use, implemented on POSIX (and on SDL2/X11 where a window
// is needed). Each group lives in its own header under win32/.
//
// Does: integer and handle types, HRESULT codes, time and sleeping, critical
//   sections, named mutexes (lock files), module and system paths, COM's IUnknown, windows as SDL2
//   windows (classes, creation, rectangles), message boxes (a real dialog on a
//   desktop; logged and answered with the default button when
//   QUILLOMER_NONINTERACTIVE=1), virtual-key codes and the key-state table,
//   built-in resources embedded by the build and the user's override files
//   beside them, file attributes, processes (started without a shell) and
//   their handles, the registry (text files per user), monitors (SDL2's
//   displays), window messages (SDL2's events), cursors and icons, events,
//   modules the layer provides by name, power management (X DPMS and
//   systemd-logind).
// Does not: provide any Windows binary interface (no calling conventions, no
//   structured exceptions, no COM marshalling), wide-character (W) variants
//   (but for four registry calls), or any call the programs do not make.
#pragma once

#include "win32/base.h"
#include "win32/errors.h"
#include "win32/time.h"
#include "win32/sync.h"
#include "win32/mutex.h"
#include "win32/system.h"
#include "win32/dialogs.h"
#include "win32/exceptions.h"
#include "win32/keys.h"
#include "win32/resource.h"
#include "win32/handles.h"
#include "win32/files.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/monitors.h"
#include "win32/com.h"
#include "win32/gdi.h"
#include "win32/window.h"
#include "win32/messages.h"
#include "win32/cursors.h"
#include "win32/events.h"
#include "win32/modules.h"
#include "win32/power.h"
