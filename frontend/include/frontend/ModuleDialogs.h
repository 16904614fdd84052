// The module's windowed modes. A window handle here is an X window id
// (0 for none) carried in an HWND.
#pragma once

#include "windows.h"

namespace frontend {
// The settings dialog, modal, owned by the window when it is not 0; returns
// when the dialog is closed, or false at once when no display can be opened
// (a run without a person needs none: the dialog is cancelled unseen).
bool ShowSettingsDialog(HWND owner);
// The preview picture as a child of the window; returns when that window is
// gone, or at once when no window can be made in it; false when no display
// can be opened.
bool ShowPreview(HWND parent);
}  // namespace frontend
