// The error report without a display: the dialog's model and its choices,
// what a choice stores and mails, the mail's text, and the hand-over to the
// mail program (a stand-in xdg-email first on PATH that writes down its
// arguments).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ErrorReport.h"
#include "settings/RegistryTree.h"
#include "test_support/Files.h"
#include "win32_testing/TempFolder.h"

using namespace error_report;

namespace {
const char* const kKey = "Software\\Korvimane\\Quillomer ZR 3D Screensaver";

using test_support::ReadFile;

std::string Stored(const char* name) {
  std::string text;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, name, text, true);
  return text;
}

struct Mail {
  int count = 0;
  std::string address, subject, text;
};
}  // namespace

TEST(ErrorReportDialogTest, TextsAndButtonsAndWhatEachChoiceAnswers) {
  EXPECT_STREQ(kCaption, "Error");
  EXPECT_EQ(kDialogWidth, 211);
  EXPECT_EQ(kDialogHeight, 86);
  const struct {
    int id;
    bool button, defaultButton;
    const char* text;
  } expected[] = {
      {202, true, true, "Send Error Report"},
      {200, true, false, "Don't send"},
      {201, false, false,
       "This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience."},
      {203, false, false,
       "We have created an error report that you can send to us.\nWe will treat this report as confidencial and "
       "anonymous.\nPlease tell Korvimane about this problem."},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kReportControls[i].id, expected[i].id);
    EXPECT_EQ(kReportControls[i].button, expected[i].button);
    EXPECT_EQ(kReportControls[i].defaultButton, expected[i].defaultButton);
    EXPECT_STREQ(kReportControls[i].text, expected[i].text);
  }

  const struct {
    const char* what;
    int click;  // 0: the window is closed
    int result;
  } choices[] = {{"send", 202, 202}, {"don't send", 200, 200}, {"closed", 0, 200}};
  for (const auto& c : choices) {
    CErrorReportDlg d;
    d.Click(201);  // a label: nothing happens
    EXPECT_FALSE(d.Ended()) << c.what;
    if (c.click)
      d.Click(c.click);
    else
      d.Close();
    d.Click(202);  // nothing changes once it has ended
    EXPECT_TRUE(d.Ended()) << c.what;
    EXPECT_EQ(d.Result(), c.result) << c.what;
  }

  // The tests run with QUILLOMER_NONINTERACTIVE=1: nobody is asked, nothing sent.
  ASSERT_STREQ(getenv("QUILLOMER_NONINTERACTIVE"), "1");
  EXPECT_EQ(AskToSendErrorReport(), kIdDontSend);
}

// "Send Error Report" stores the date and mails the log to the address of
// the setting; "Don't send" does neither, so the next crash that day asks
// again.
TEST(ErrorReportTest, SendingStoresTheDateAndMailsTheLogAndNotSendingDoesNeither) {
  const struct {
    const char* what;
    int choice;
    const char* addressSetting;  // null: none stored
    const char* mailedTo;        // null: no mail
  } cases[] = {
      {"send, no address stored", kIdSend, nullptr, kDefaultReportAddress},
      {"send to the stored address", kIdSend, "crash.reports+zr@example.org", "crash.reports+zr@example.org"},
      {"an option in place of an address", kIdSend, "--utf8@x", kDefaultReportAddress},
      {"a second mail field", kIdSend, "a@example.org?attach=/etc/passwd", kDefaultReportAddress},
      {"two addresses", kIdSend, "a@example.org,b@example.org", kDefaultReportAddress},
      {"no domain", kIdSend, "someone@", kDefaultReportAddress},
      {"don't send", kIdDontSend, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    win32_testing::TempRegistry registry;
    if (c.addressSetting) {
      ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "ErrorReportAddress", c.addressSetting, true), S_OK);
    }
    Mail mail;
    std::string storedWhenMailed = "(not mailed)";
    ReportServices services;
    services.ask = [&] { return c.choice; };
    services.mail = [&](const std::string& address, const std::string& subject, const std::string& text) {
      ++mail.count;
      mail.address = address;
      mail.subject = subject;
      mail.text = text;
      storedWhenMailed = Stored("LastErrorReportTime");
      return false;  // a mail that fails changes nothing
    };
    ShowErrorReport(kKey, "10:00:00:0000 - Quillomer ZR 3D Screensaver 1.0\n10:00:01:0000 - Registers: \n",
                    services);
    if (!c.mailedTo) {
      EXPECT_EQ(mail.count, 0);
      EXPECT_EQ(Stored("LastErrorReportTime"), "");
      continue;
    }
    EXPECT_EQ(mail.count, 1);
    EXPECT_EQ(mail.address, c.mailedTo);
    EXPECT_EQ(mail.subject, "Error report");
    EXPECT_EQ(mail.text, "10:00:00:0000 - Quillomer ZR 3D Screensaver 1.0\n10:00:01:0000 - Registers: \n");
    EXPECT_EQ(storedWhenMailed, TodayReportDate()) << "the date is stored before the mail";
    EXPECT_EQ(Stored("LastErrorReportTime"), TodayReportDate());
  }
}

TEST(ErrorReportTest, ALongLogKeepsItsStartAndItsEndInTheMail) {
  EXPECT_EQ(MailText(std::string("a\0b\n", 4)), "ab\n");
  const std::string small(kMaxMailText, 'x');
  EXPECT_EQ(MailText(small), small);

  std::string log = "start-up lines\n";
  while (log.size() < 3 * kMaxMailText) log += "a line in the middle of the run\n";
  log += "Exception Address: <0x1234>\nRegisters: \n";
  const std::string text = MailText(log);
  EXPECT_LE(text.size(), kMaxMailText + 100);
  EXPECT_EQ(text.find("start-up lines\n"), 0u);
  EXPECT_EQ(text.substr(text.size() - 40), "Exception Address: <0x1234>\nRegisters: \n");
  const size_t leftOut = log.size() - kMaxMailText;
  EXPECT_NE(text.find("[... " + std::to_string(leftOut) + " bytes of the log left out ...]"), std::string::npos);
  EXPECT_EQ(text.find("[..."), kMailTextHead + 1);
}

namespace {
// A folder first on PATH with a stand-in xdg-email that writes its
// arguments, each ended by a NUL, and ends with the given code.
class FakeMailProgram {
 public:
  explicit FakeMailProgram(int exitCode) : m_Folder("fakemail"), m_Path(getenv("PATH") ? getenv("PATH") : "") {
    const std::string program = m_Folder / "xdg-email";
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/arguments\"\nexit " << exitCode << "\n";
    script.close();
    chmod(program.c_str(), 0755);
    setenv("PATH", (m_Folder.Path() + ":" + m_Path).c_str(), 1);
  }
  ~FakeMailProgram() { setenv("PATH", m_Path.c_str(), 1); }
  std::vector<std::string> Arguments() const {
    const std::string text = ReadFile(m_Folder / "arguments");
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      arguments.push_back(text.substr(start, end - start));
    return arguments;
  }
  const win32_testing::TempFolder& Folder() const { return m_Folder; }

 private:
  win32_testing::TempFolder m_Folder;
  std::string m_Path;
};
}  // namespace

// Every part of the mail reaches the mail program as it is, each as one
// argument: a log or an address cannot become a command.
TEST(ErrorReportTest, TheMailProgramGetsSubjectTextAndAddressAsArguments) {
  FakeMailProgram fake(0);
  const std::string text =
      "line one\n$(touch " + fake.Folder() / "ran" + ") `touch " + fake.Folder() / "ran" +
      "` \"quoted\" 'single' ; | & > < * ?\n--subject=not-an-option\n";
  EXPECT_TRUE(MailErrorReport("support@korvimane.com", "Error report", text));
  const std::vector<std::string> expected = {"--subject", "Error report", "--body", text, "support@korvimane.com"};
  EXPECT_EQ(fake.Arguments(), expected);
  EXPECT_NE(access((fake.Folder() / "ran").c_str(), F_OK), 0) << "a shell read the text";

  FakeMailProgram failing(3);
  EXPECT_FALSE(MailErrorReport("support@korvimane.com", "Error report", "x"));
  EXPECT_EQ(failing.Arguments().size(), 5u);

  // No mail program at all: nothing to start, no hang, a failure.
  const std::string path = getenv("PATH");
  win32_testing::TempFolder empty("nomail");
  setenv("PATH", empty.Path().c_str(), 1);
  EXPECT_FALSE(MailErrorReport("support@korvimane.com", "Error report", "x"));
  setenv("PATH", path.c_str(), 1);
}
