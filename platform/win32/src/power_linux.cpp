// The real power service: X's DPMS extension for the display, systemd-logind
// on the system bus for suspending.
#include <dbus/dbus.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "detail/dpms.h"
#include "platform_log.h"
#include "platform_power_testing.h"
#include "windows.h"

namespace platform_testing {
namespace {
// The time a call of logind waits, zero for the layer's own.
std::atomic<int64_t> g_CallTimeoutMs{0};
}  // namespace
void SetPowerCallTimeout(std::chrono::milliseconds timeout) { g_CallTimeoutMs = timeout.count(); }
}  // namespace platform_testing

namespace {
// ---- logind --------------------------------------------------------------------------------------------------------

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// A service that does not answer within this time counts as absent.
constexpr int kCallTimeoutMs = 1000;

class Logind {
 public:
  static DBusConnection* Bus() {
    static std::once_flag opened;
    static DBusConnection* bus = nullptr;
    std::call_once(opened, [] {
      DBusError error;
      dbus_error_init(&error);
      bus = dbus_bus_get(DBUS_BUS_SYSTEM, &error);
      if (!bus) {
        platform::LogOnce("logind-bus", "Power: no system bus (%s)\n", error.message ? error.message : "?");
        dbus_error_free(&error);
        return;
      }
      // A lost bus must not end the program, which is libdbus's default.
      dbus_connection_set_exit_on_disconnect(bus, FALSE);
    });
    return bus;
  }

  // A message of ours, let go however the code that holds it returns.
  struct Unref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
  };
  using Message = std::unique_ptr<DBusMessage, Unref>;

  // The reply to a call of the manager, or null (logged once per method).
  static Message Call(Message request, const char* what) {
    DBusConnection* bus = Bus();
    if (!bus || !request) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    const int64_t timeout = platform_testing::g_CallTimeoutMs;
    Message reply(dbus_connection_send_with_reply_and_block(bus, request.get(),
                                                            timeout > 0 ? int(timeout) : kCallTimeoutMs, &error));
    if (!reply) {
      platform::Log("Power: %s: %s\n", what, error.message ? error.message : "no answer");
      dbus_error_free(&error);
    }
    return reply;
  }

  static std::string CanSuspend() {
    const Message reply =
        Call(Message(dbus_message_new_method_call(kLogin, kLoginPath, kManager, "CanSuspend")), "CanSuspend");
    const char* text = nullptr;
    if (reply && dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text)
      return text;
    return "";
  }

  // One property of the manager, when it has the given D-Bus type, handed to
  // take while its reply lives: a string's text lies inside the reply.
  template <typename Take>
  static bool Property(const char* name, int type, Take take) {
    Message request(dbus_message_new_method_call(kLogin, kLoginPath, "org.freedesktop.DBus.Properties", "Get"));
    if (!request) return false;
    dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &kManager, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    const Message reply = Call(std::move(request), name);
    if (!reply) return false;
    DBusMessageIter iter, variant;
    if (!dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT)
      return false;
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != type) return false;
    DBusBasicValue value{};
    dbus_message_iter_get_basic(&variant, &value);
    take(value);
    return true;
  }

  static unsigned IdleSleepTimeout() {
    std::string kind;
    if (!Property("IdleAction", DBUS_TYPE_STRING, [&](const DBusBasicValue& action) { kind = action.str; }))
      return 0;
    if (kind != "suspend" && kind != "hibernate" && kind != "hybrid-sleep" && kind != "suspend-then-hibernate")
      return 0;
    dbus_uint64_t microseconds = 0;
    if (!Property("IdleActionUSec", DBUS_TYPE_UINT64,
                  [&](const DBusBasicValue& time) { microseconds = time.u64; }))
      return 0;
    return unsigned(std::min<dbus_uint64_t>(microseconds / 1000000u, 0xFFFFFFFFu));
  }

  static bool Suspend() {
    Message request(dbus_message_new_method_call(kLogin, kLoginPath, kManager, "Suspend"));
    if (!request) return false;
    // Not interactive: no password prompt may appear over a screensaver.
    dbus_bool_t interactive = FALSE;
    dbus_message_append_args(request.get(), DBUS_TYPE_BOOLEAN, &interactive, DBUS_TYPE_INVALID);
    return Call(std::move(request), "Suspend") != nullptr;
  }
};

class SystemPowerService : public platform::PowerService {
 public:
  int DisplayPowerOffTimeout() override { return win32::detail::DpmsOffTimeout(); }
  bool SetDisplayPower(int state) override { return win32::detail::DpmsForceLevel(state); }
  bool HasSuspendService() override {
    const std::string answer = Logind::CanSuspend();
    return answer == "yes" || answer == "challenge";
  }
  unsigned IdleSleepTimeout() override { return Logind::IdleSleepTimeout(); }
  bool Suspend() override { return Logind::Suspend(); }
};

platform::PowerService* g_Installed = nullptr;
}  // namespace

platform::PowerService& platform::Power() {
  static SystemPowerService system;
  return g_Installed ? *g_Installed : system;
}

platform::PowerService* platform::SetPowerService(PowerService* service) {
  PowerService* previous = g_Installed;
  g_Installed = service;
  return previous;
}
