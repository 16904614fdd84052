// The module's windowed modes: the settings dialog (with the playlist dialog
// it opens) as GTK windows, and the preview inside a foreign X window.
#include "frontend/ModuleDialogs.h"

#include <signal.h>

#include "frontend/DialogTranslation.h"
#include "frontend/GtkDialogView.h"
#include "frontend/PlaylistDialog.h"
#include "frontend/PreviewWindow.h"
#include "frontend/SettingsDialog.h"
#include "utils/Log.h"

namespace frontend {
namespace {
void EndAlreadyUnderWay(int) {}

// The module ends with its settings dialog. A request to end that comes after
// the dialog ended by itself (its window destroyed by another program), while
// the module finishes, is met already: it must not kill the module on its way
// out, where the default action would.
void TakeLateEndRequests() {
  struct sigaction late {};
  late.sa_handler = EndAlreadyUnderWay;
  sigemptyset(&late.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL)
      sigaction(signal, &late, nullptr);
  }
}

void RunPlaylistDialog(GtkWindow* parent, const std::string& productTitle) {
  CPlaylistDlg dialog(g_ModuleLanguageTable, productTitle);
  CGtkDialogView view(dialog, parent);
  PlaylistDialogHost host;
  host.chooseFiles = [&view](const std::vector<FileFilter>& filters) {
    return ChooseFilesWithGtk(view.Window(), filters);
  };
  host.showError = [&view](const std::string& text, const std::string& caption) {
    ShowErrorWithGtk(view.Window(), text, caption);
  };
  dialog.SetHost(host);
  dialog.OnInitDialog();
  view.RunModal();
}
}  // namespace

bool ShowSettingsDialog(HWND owner) {
  std::unique_ptr<ISettingsHardware> hardware = CreateSystemSettingsHardware();
  CSettingsDlg dialog(g_ModuleLanguageTable, *hardware);
  if (win32::NonInteractive()) {
    // Settings are only written for a person who pressed OK.
    dialog.OnInitDialog();
    g_Log.Printf("Non-interactive: the settings dialog \"%s\" is cancelled without showing it\n",
                 dialog.Caption().c_str());
    dialog.UserClick(kIdCancel);
    return true;
  }
  // From before GTK starts: a request to end that comes while the dialog is
  // being made ends it as soon as it runs; once it ended, one is let be.
  TakeLateEndRequests();
  CTerminationClosesWindows termination;
  if (!InitGtk()) return false;
  CGtkDialogView view(dialog, nullptr, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(owner)));
  SettingsDialogHost host;
  host.editPlaylist = [&view](const std::string& productTitle) { RunPlaylistDialog(view.Window(), productTitle); };
  host.openAddress = OpenAddressWithDesktop;
  host.showError = [&view](const std::string& text, const std::string& caption) {
    ShowErrorWithGtk(view.Window(), text, caption);
  };
  dialog.SetHost(host);
  dialog.OnInitDialog();
  view.RunModal();
  return true;
}

bool ShowPreview(HWND parent) {
  return RunPreviewWindow(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parent)));
}
}  // namespace frontend
