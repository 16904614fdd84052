// The error report of the instance that a crashed engine started: a dialog
// asks whether to send the previous run's log (it does not show the log);
// on "Send Error Report" the date is stored as "LastErrorReportTime" and the
// log goes to the user's mail program as a new mail to the report address.
//
// The mail program is reached through xdg-email, its arguments passed as a
// list (no shell reads them). Where the mail goes is the setting
// "ErrorReportAddress", kDefaultReportAddress when it is missing or does not
// look like a mail address.
// Does not: attach files, send anything itself, or learn whether the mail
// was sent (the mail program decides).
#pragma once

#include <functional>
#include <string>


namespace error_report {

constexpr int kDialogId = 199;
constexpr int kIdDontSend = 200;
constexpr int kIdSend = 202;
constexpr const char* kDefaultReportAddress = "support@korvimane.com";
constexpr const char* kSubject = "Error report";

// Dialog 199, "Error", 211 x 86 dialog units: its controls in template
// order (the first has the focus).
struct ReportControl {
  int id;
  bool button;
  bool defaultButton;
  const char* text;
  int x, y, cx, cy;  // dialog units
};
constexpr int kDialogWidth = 211;
constexpr int kDialogHeight = 86;
constexpr const char* kCaption = "Error";
extern const ReportControl kReportControls[4];

// The dialog's answers: its buttons end it with their ids; closing the
// window counts as "Don't send"; the labels do nothing.
class CErrorReportDlg {
 public:
  void Click(int id) {
    if (!m_bEnded && (id == kIdSend || id == kIdDontSend)) End(id);
  }
  void Close() {
    if (!m_bEnded) End(kIdDontSend);
  }
  bool Ended() const { return m_bEnded; }
  int Result() const { return m_Result; }

 private:
  void End(int result) {
    m_bEnded = true;
    m_Result = result;
  }
  bool m_bEnded = false;
  int m_Result = kIdDontSend;
};

// Shows the dialog centred on the screen and waits for a person's choice:
// kIdSend or kIdDontSend. Without a person (QUILLOMER_NONINTERACTIVE=1) or a
// display, it logs that and answers kIdDontSend.
int AskToSendErrorReport();

// Today's local date as "ddMMyy".
std::string TodayReportDate();
// Stores today's date as "LastErrorReportTime" under the settings key.
void SaveErrorReportTime(const std::string& settingsKey);
// The report address from the settings key (see above).
std::string ReportAddress(const std::string& settingsKey);

// The mail's text: the log without NUL bytes and, past kMaxMailText, its
// first kMailTextHead bytes, a line that counts what was left out, and its
// end (where the crash record is). A mail program takes the text as one
// argument inside a mailto address, where every byte may grow to three.
constexpr size_t kMaxMailText = 32 * 1024;
constexpr size_t kMailTextHead = 8 * 1024;
std::string MailText(const std::string& logText);

// Starts "xdg-email --subject <subject> --body <text> <address>" and waits a
// few seconds for it to hand the mail on; false when it could not be started
// or reported a failure.
bool MailErrorReport(const std::string& address, const std::string& subject, const std::string& text);

// The whole report: ask, and on "Send Error Report" store the date (before
// mailing, whether the mail then goes or not) and mail the log.
struct ReportServices {
  std::function<int()> ask = AskToSendErrorReport;
  std::function<bool(const std::string&, const std::string&, const std::string&)> mail = MailErrorReport;
};
void ShowErrorReport(const std::string& settingsKey, const std::string& logText,
                     const ReportServices& services = ReportServices());

}  // namespace error_report
