/*
 * Asks in a GTK dialog whether a crash may be reported and, on consent, hands the log to
 * xdg-email. ShowErrorReport sets the order: the answer first, then the date is stored, the
 * address read and checked, the text cut to size and the mail started. The dialog's outcome lives
 * in one CErrorReportDlg on the stack of AskToSendErrorReport; the GTK callbacks change it and the
 * event loop there polls it. Date and address sit under the same settings key.
 */
#include "ErrorReport.h"

#include <gtk/gtk.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "EngineCrash.h"
#include "platform_utf8.h"
#include "settings/RegistryTree.h"
#include "utils/Log.h"
#include "windows.h"

namespace error_report {

// The order decides only the focus, since each rectangle is absolute. Send ends at 137 + 67 = 204
// of 211 units, which leaves the same margin of 7 as the labels have on the left.
const ReportControl kReportControls[4] = {
    {kIdSend, true, true, "Send Error Report", 137, 65, 67, 14},
    {kIdDontSend, true, false, "Don't send", 89, 65, 43, 14},
    {201, false, false,
     "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience.", 7, 7,
     197, 24},
    {203, false, false,
     "We have created an error report that you can send to us.\nWe will treat this report as confidencial and "
     "anonymous.\nPlease tell Korvimane about this problem.",
     7, 30, 197, 27},
};

namespace {
// A plain address: one '@' between non-empty parts, of the characters
// addresses use, and not an option of the mail program's command.
bool LooksLikeAddress(const std::string& address) {
  static const char* const kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.!#$%*+/=^_`{|}~-@";
  const size_t at = address.find('@');
  // "a@b" passes with at = 1, as 2 < 3; "a@" fails, as 2 < 2 does not hold.
  return !address.empty() && address[0] != '-' && address.size() <= 254 && at != std::string::npos && at > 0 &&
         at + 1 < address.size() && address.find('@', at + 1) == std::string::npos &&
         address.find_first_not_of(kAllowed) == std::string::npos;
}

// The dialog is laid out for an 8-point font, as on the desktop it was drawn
// for; GTK's own paddings come down to fit its dialog-unit rectangles.
const char* const kDialogCss =
    ".error-report, .error-report * { font-family: \"DejaVu Sans\", Sans; font-size: 8pt; }\n"
    ".error-report button { min-height: 0; min-width: 0; padding: 0 4px; }\n";

// What a button's click handler needs. GTK keeps only the pointer, so each one must outlive its
// button.
struct Shown {
  CErrorReportDlg* dialog;
  int id;
};

void OnClicked(GtkButton*, Shown* shown) { shown->dialog->Click(shown->id); }

// TRUE keeps GTK from destroying the window itself; AskToSendErrorReport does that once its loop
// has seen the answer.
gboolean OnDelete(GtkWidget*, GdkEvent*, CErrorReportDlg* dialog) {
  dialog->Close();
  return TRUE;
}

// FALSE passes other keys on to the window, so Enter still reaches the focused button.
gboolean OnKey(GtkWidget*, GdkEventKey* event, CErrorReportDlg* dialog) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  dialog->Close();
  return TRUE;
}
}  // namespace

int AskToSendErrorReport() {
  CErrorReportDlg dialog;
  // gtk_init_check returns false without a display, where gtk_init would end the program.
  if (win32::NonInteractive() || !gtk_init_check(nullptr, nullptr)) {
    g_Log.Printf("Non-interactive: the error report \"%s\" is not sent\n", kCaption);
    return kIdDontSend;
  }
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kDialogCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so this one can go.
  g_object_unref(css);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "error-report");
  gtk_window_set_title(GTK_WINDOW(window), kCaption);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);

  // Dialog units: a quarter of the font's average letter width across, an
  // eighth of its height down.
  int baseX = 6, baseY = 13;
  PangoLayout* layout = gtk_widget_create_pango_layout(window, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int letters = 0, height = 0;
  pango_layout_get_pixel_size(layout, &letters, &height);
  g_object_unref(layout);
  // The sample has 52 letters, so letters / 26 is twice the average width, and (n + 1) / 2 halves
  // it with rounding: 338 pixels give 13, then 7.
  if (letters > 0) baseX = (letters / 26 + 1) / 2;
  if (height > 0) baseY = height;
  // Multiplying before dividing keeps the fraction until the end: with a base of 7 x 13, 211 * 7 /
  // 4 is 369 and 86 * 13 / 8 is 139.
  gtk_widget_set_size_request(fixed, kDialogWidth * baseX / 4, kDialogHeight * baseY / 8);

  std::vector<Shown> shown;
  // The click handlers keep pointers into this vector, so it must not reallocate; four covers
  // every control.
  shown.reserve(4);
  GtkWidget* first = nullptr;
  for (const ReportControl& c : kReportControls) {
    GtkWidget* widget = nullptr;
    if (c.button) {
      widget = gtk_button_new_with_label(c.text);
      shown.push_back({&dialog, c.id});
      g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), &shown.back());
      if (c.defaultButton) {
        gtk_widget_set_can_default(widget, TRUE);
        gtk_window_set_default(GTK_WINDOW(window), widget);
      }
    } else {
      widget = gtk_label_new(c.text);
      gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
      gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
    }
    gtk_widget_set_size_request(widget, c.cx * baseX / 4, c.cy * baseY / 8);
    gtk_fixed_put(GTK_FIXED(fixed), widget, c.x * baseX / 4, c.y * baseY / 8);
    if (!first) first = widget;
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), &dialog);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnKey), &dialog);
  gtk_widget_show_all(window);
  // The template's first control has the focus, as on the desktop the dialog
  // was drawn for: Enter sends.
  gtk_widget_grab_focus(first);

  // Centred on the primary screen.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display need not name a primary monitor; the first one stands in, and with none the window
  // stays where it was put.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle screen{};
    gdk_monitor_get_geometry(monitor, &screen);
    int width = 0, windowHeight = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &windowHeight);
    // The monitor's own origin is added because it need not be 0 on a desktop of several monitors.
    gtk_window_move(GTK_WINDOW(window), screen.x + int(screen.width * 0.5 - width / 2.0),
                    screen.y + int(screen.height * 0.5 - windowHeight / 2.0));
  }
  while (!dialog.Ended()) gtk_main_iteration();
  // The remaining events are handled here so that the window can leave the screen before the
  // caller waits on the mail program.
  gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration();
  return dialog.Result();
}

std::string TodayReportDate() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // Six digits and the closing NUL. tm_mon counts from 0 and tm_year from 1900, hence the
  // additions below.
  char text[7];
  FormatReportDate(local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, text);
  return text;
}

void SaveErrorReportTime(const std::string& settingsKey) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, settingsKey, "LastErrorReportTime", TodayReportDate(), true);
}

std::string ReportAddress(const std::string& settingsKey) {
  // Presetting the default covers a missing setting; a stored value replaces it and must then pass
  // the check.
  std::string address = kDefaultReportAddress;
  ReadRegistryString(HKEY_LOCAL_MACHINE, settingsKey, "ErrorReportAddress", address, true);
  if (LooksLikeAddress(address)) return address;
  g_Log.Printf("The error report address \"%s\" is not a mail address; %s is used\n",
               platform::EscapedText(address).c_str(),
               kDefaultReportAddress);
  return kDefaultReportAddress;
}

std::string MailText(const std::string& logText) {
  std::string text;
  text.reserve(logText.size());
  // A program argument ends at its first NUL, so one left in would cut off the rest of the log.
  for (char c : logText)
    if (c != '\0') text += c;
  if (text.size() <= kMaxMailText) return text;
  // For 40000 bytes the line counts 7232 left out, between a head of 8192 and a tail of 24576. The
  // line itself comes on top of kMaxMailText.
  const std::string gap = "\n[... " + std::to_string(text.size() - kMaxMailText) + " bytes of the log left out ...]\n";
  const size_t tail = kMaxMailText - kMailTextHead;
  return text.substr(0, kMailTextHead) + gap + text.substr(text.size() - tail);
}

bool MailErrorReport(const std::string& address, const std::string& subject, const std::string& text) {
  PROCESS_INFORMATION process{};
  if (!win32::SpawnProcess("xdg-email", {"xdg-email", "--subject", subject, "--body", text, address}, nullptr,
                           nullptr, &process)) {
    g_Log.Printf("Could not start xdg-email; the error report is not sent\n");
    return false;
  }
  // It hands the mail to the mail program and ends; one that keeps running
  // is left to it.
  DWORD code = STILL_ACTIVE;
  // On a timeout the code stays STILL_ACTIVE, which the test below counts as success.
  if (WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  // Closing the handles does not end the process, so a slow mail program carries on.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (code != 0 && code != STILL_ACTIVE) {
    g_Log.Printf("xdg-email ended with code %lu; the error report may not be sent\n", (unsigned long)code);
    return false;
  }
  return true;
}

void ShowErrorReport(const std::string& settingsKey, const std::string& logText, const ReportServices& services) {
  // Any other answer returns before the date is stored, so declining leaves "LastErrorReportTime"
  // as it was.
  if (services.ask() != kIdSend) return;
  SaveErrorReportTime(settingsKey);
  services.mail(ReportAddress(settingsKey), kSubject, MailText(logText));
}

}  // namespace error_report
