// An idle XCB connection that keeps the X server from resetting while the
// program's only other connections come and go, until the video opens its
// own.
#include "detail/display_hold.h"

#include <xcb/xcb.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform_log.h"
#include "win32/display_hold.h"

namespace {
struct Hold {
  std::mutex mutex;
  std::condition_variable made;
  bool asked = false;     // the connecting thread was started
  bool answered = false;  // it has its outcome
  bool letGo = false;     // the video started, or could not: no hold any more
  xcb_connection_t *connection = nullptr;
};

// Never destroyed: a connecting thread that a silent server holds outlives
// main, and takes the lock when the server answers at last.
Hold &TheHold() {
  static Hold *hold = new Hold;
  return *hold;
}

void Connect() {
  xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
  Hold &hold = TheHold();
  std::lock_guard<std::mutex> lock(hold.mutex);
  if (xcb_connection_has_error(connection) == 0 && !hold.letGo) {
    hold.connection = connection;
  } else {
    xcb_disconnect(connection);
  }
  hold.answered = true;
  hold.made.notify_all();
}
}  // namespace

win32::DisplayHold win32::HoldDisplayUntilVideoStarts(std::chrono::milliseconds limit) {
  Hold &hold = TheHold();
  std::unique_lock<std::mutex> lock(hold.mutex);
  if (hold.letGo) return DisplayHold::kHeld;
  if (!hold.asked) {
    hold.asked = true;
    std::thread(Connect).detach();
  }
  if (!hold.made.wait_for(lock, limit, [&] { return hold.answered; })) {
    platform::Log(
        "Windows: the X server took a connection and did not answer "
        "it within %.1f s\n",
        limit.count() / 1000.0);
    return DisplayHold::kNoAnswer;
  }
  return hold.connection || hold.letGo ? DisplayHold::kHeld : DisplayHold::kNoDisplay;
}

void win32::detail::LetGoOfDisplayHold() {
  Hold &hold = TheHold();
  std::lock_guard<std::mutex> lock(hold.mutex);
  hold.letGo = true;
  if (hold.connection) xcb_disconnect(hold.connection);
  hold.connection = nullptr;
}
