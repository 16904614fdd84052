// This build has no dialogs: both windowed modes say so and end the way a
// window that cannot be created ends them.
#include "frontend/ModuleDialogs.h"
#include "utils/Log.h"

namespace frontend {
void ShowSettingsDialog(HWND) { g_Log.Printf("The settings dialog is not available in this build\n"); }

void ShowPreview(HWND) { g_Log.Printf("The preview is not available in this build\n"); }
}  // namespace frontend
