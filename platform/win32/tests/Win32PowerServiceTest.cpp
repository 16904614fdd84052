// The real power service asks logind on the system bus: here a bus of the
// test's own (a private dbus-daemon, named by DBUS_SYSTEM_BUS_ADDRESS before
// the service's first call, as the service takes its bus once per process)
// where the test answers as logind. Nothing here sleeps or switches a
// display.
#include <dbus/dbus.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_log.h"
#include "platform_power_testing.h"
#include "test_support/Environment.h"
#include "win32_testing/TempFolder.h"
#include "windows.h"

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A message bus daemon of the test's own, listening in a folder of its own,
// where anyone may own any name; ended with the object.
class PrivateBus {
 public:
  explicit PrivateBus(const win32_testing::TempFolder& folder) {
    const std::string config = folder / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <listen>unix:dir="
                          << folder.Path()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    int ends[2];
    if (pipe(ends) != 0) return;
    m_Pid = fork();
    if (m_Pid == 0) {
      close(ends[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      // The daemon ends with the thread that made it, and gets none of the
      // test's descriptors.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ends[1]) close(fd);
      const std::string configOption = "--config-file=" + config, printOption = "--print-address=" + std::to_string(ends[1]);
      execlp("dbus-daemon", "dbus-daemon", configOption.c_str(), "--nofork", "--nopidfile", "--nosyslog",
             printOption.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    // The daemon writes its address and a newline once it listens; far
    // above the time it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string address;
    pollfd ready{ends[0], POLLIN, 0};
    char c = 0;
    while (m_Pid > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      const int polled = poll(&ready, 1, int(left));
      if (polled < 0 && errno == EINTR) continue;
      if (polled != 1 || read(ends[0], &c, 1) != 1 || c == '\n') break;
      address += c;
    }
    close(ends[0]);
    if (c == '\n') m_Address = address;
  }
  ~PrivateBus() {
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& Address() const { return m_Address; }

 private:
  pid_t m_Pid = -1;
  std::string m_Address;
};

// logind's manager as the power service asks it, answering on a thread of
// its own what the test sets, and noting each call.
class FakeLogind {
 public:
  struct Answers {
    std::string canSuspend, idleAction;
    uint64_t idleActionUSec;
    bool refuseSuspend;
  };

  explicit FakeLogind(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    m_Connection = dbus_connection_open_private(address.c_str(), &error);
    if (m_Connection && dbus_bus_register(m_Connection, &error) &&
        dbus_bus_request_name(m_Connection, kLogin, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
      m_Thread = std::thread([this] { Serve(); });
    dbus_error_free(&error);
  }
  // The name is given back before the connection closes, so that the bus
  // knows logind gone as soon as this returns.
  ~FakeLogind() {
    m_bStop = true;
    if (m_Thread.joinable()) {
      m_Thread.join();
      dbus_bus_release_name(m_Connection, kLogin, nullptr);
    }
    if (!m_Connection) return;
    dbus_connection_close(m_Connection);
    dbus_connection_unref(m_Connection);
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool Serving() const { return m_Thread.joinable(); }
  void SetAnswers(const Answers& answers) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Answers = answers;
    m_Calls.clear();
  }
  // The calls since SetAnswers: "CanSuspend", "Get IdleAction",
  // "Suspend interactive=0".
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Calls;
  }

 private:
  void Serve() {
    // The poll's time is how long the end waits at most.
    while (!m_bStop && dbus_connection_read_write(m_Connection, 20)) {
      while (DBusMessage* call = dbus_connection_pop_message(m_Connection)) {
        if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
          DBusMessage* reply = Answer(call);
          dbus_connection_send(m_Connection, reply, nullptr);
          dbus_message_unref(reply);
        }
        dbus_message_unref(call);
      }
    }
  }

  DBusMessage* Answer(DBusMessage* call) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (dbus_message_is_method_call(call, kManager, "CanSuspend")) {
      m_Calls.push_back("CanSuspend");
      DBusMessage* reply = dbus_message_new_method_return(call);
      const char* text = m_Answers.canSuspend.c_str();
      dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
      return reply;
    }
    if (dbus_message_is_method_call(call, kManager, "Suspend")) {
      dbus_bool_t interactive = TRUE;
      dbus_message_get_args(call, nullptr, DBUS_TYPE_BOOLEAN, &interactive, DBUS_TYPE_INVALID);
      m_Calls.push_back("Suspend interactive=" + std::to_string(interactive));
      if (m_Answers.refuseSuspend)
        return dbus_message_new_error(call, DBUS_ERROR_ACCESS_DENIED, "Permission denied");
      return dbus_message_new_method_return(call);
    }
    const char *interface = nullptr, *name = nullptr;
    if (dbus_message_is_method_call(call, kProperties, "Get") &&
        dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                              DBUS_TYPE_INVALID) &&
        std::string(interface) == kManager) {
      const std::string property = name;
      m_Calls.push_back("Get " + property);
      if (property != "IdleAction" && property != "IdleActionUSec")
        return dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
      DBusMessage* reply = dbus_message_new_method_return(call);
      DBusMessageIter arguments, variant;
      dbus_message_iter_init_append(reply, &arguments);
      if (property == "IdleAction") {
        const char* text = m_Answers.idleAction.c_str();
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
      } else {
        const dbus_uint64_t microseconds = m_Answers.idleActionUSec;
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_UINT64_AS_STRING, &variant);
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT64, &microseconds);
      }
      dbus_message_iter_close_container(&arguments, &variant);
      return reply;
    }
    m_Calls.push_back(std::string("unknown ") + dbus_message_get_member(call));
    return dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "No such method");
  }

  DBusConnection* m_Connection = nullptr;
  std::thread m_Thread;
  std::atomic<bool> m_bStop{false};
  std::mutex m_Lock;  // over the answers and the calls
  Answers m_Answers{};
  std::vector<std::string> m_Calls;
};

std::string g_Log;
void Capture(const char* text) { g_Log += text; }

}  // namespace

// What the service tells comes from logind's answers, each asked once: a
// suspend service is one that may suspend (with or without a password), the
// idle time counts only for an idle action that sleeps, and a suspend is
// asked for without a password prompt. With logind gone, each question
// is answered as without a service, with a line in the log.
TEST(Win32PowerServiceTest, TheRealServiceTellsWhatLogindAnswers) {
  win32_testing::TempFolder folder("bus");
  PrivateBus bus(folder);
  ASSERT_FALSE(bus.Address().empty()) << "no dbus-daemon started";
  test_support::ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
  // The private bus answers within milliseconds; a busy machine may take
  // longer than the second a program waits.
  platform_testing::SetPowerCallTimeout(std::chrono::minutes(1));
  platform::SetLogSink(Capture);
  auto logind = std::make_unique<FakeLogind>(bus.Address());
  ASSERT_TRUE(logind->Serving()) << "the name " << kLogin << " was not taken on the private bus";
  const std::vector<std::string> askedAll = {"CanSuspend", "Get IdleAction", "Get IdleActionUSec",
                                             "Suspend interactive=0"};
  const std::vector<std::string> askedNoTime = {"CanSuspend", "Get IdleAction", "Suspend interactive=0"};
  const struct {
    const char* name;
    FakeLogind::Answers answers;
    bool present;
    bool hasSuspend;
    unsigned idleSeconds;
    bool suspended;
    std::vector<std::string> calls;
  } cases[] = {
      {"may suspend, sleeps when idle", {"yes", "suspend", 1800000000u, false}, true, true, 1800, true, askedAll},
      {"with a password, hibernates when idle", {"challenge", "hibernate", 600500000u, false}, true, true, 600, true,
       askedAll},
      {"an idle time past what fits", {"yes", "suspend-then-hibernate", UINT64_MAX, false}, true, true, 0xFFFFFFFFu,
       true, askedAll},
      {"may not suspend, locks when idle", {"no", "lock", 1800000000u, true}, true, false, 0, false, askedNoTime},
      {"no suspend here, does nothing when idle", {"na", "ignore", 1800000000u, true}, true, false, 0, false,
       askedNoTime},
      {"logind gone", {}, false, false, 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.present) logind.reset();
    if (logind) logind->SetAnswers(c.answers);
    g_Log.clear();
    platform::PowerService& power = platform::Power();
    EXPECT_EQ(power.HasSuspendService(), c.hasSuspend);
    EXPECT_EQ(power.IdleSleepTimeout(), c.idleSeconds);
    EXPECT_EQ(power.Suspend(), c.suspended);
    if (logind) {
      EXPECT_EQ(logind->Calls(), c.calls);
      if (c.answers.refuseSuspend) {
        EXPECT_NE(g_Log.find("Power: Suspend: Permission denied\n"), std::string::npos) << g_Log;
      }
    } else {
      for (const char* what : {"CanSuspend", "IdleAction", "Suspend"})
        EXPECT_NE(g_Log.find(std::string("Power: ") + what + ": "), std::string::npos) << what << "\n" << g_Log;
    }
  }
  platform::SetLogSink(nullptr);
  platform_testing::SetPowerCallTimeout(std::chrono::milliseconds(0));
}
