// Test support: an X server of the test's own (Xvfb with Mesa's software
// GLX, as the suite's), for what a program does when its server goes away.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// Xlib's own header is not included: its macros (None, Bool) break the
// Windows-style headers its includers use.
struct _XDisplay;
extern "C" _XDisplay* XOpenDisplay(const char* name);
extern "C" int XCloseDisplay(_XDisplay* display);

namespace win32_testing {
class PrivateXServer {
 public:
  // screen: Xvfb's screen, "<width>x<height>x<depth>", `screens` of them
  // (numbered from 0, as a display of several monitors without Xinerama has
  // them). Servers started at the same moment race for display numbers, and
  // one that loses ends with a fatal error, possibly after it wrote its
  // number: a start counts once a client gets an answer from the server,
  // else it is started again. Every start together waits at most
  // kStartSeconds.
  explicit PrivateXServer(const char* screen = "640x480x24", int screens = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    for (int attempt = 0; attempt < 5 && m_Name.empty() && std::chrono::steady_clock::now() < deadline; ++attempt) {
      Start(screen, screens, deadline);
      if (!m_Name.empty() && !Answers()) {
        Kill();
        m_Name.clear();
      }
    }
  }
  // The longest a start waits for the server (tests count it in their time
  // limits).
  static constexpr int kStartSeconds = 30;
  ~PrivateXServer() { Kill(); }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // The DISPLAY value (":N"); empty when no server started.
  const std::string& Name() const { return m_Name; }
  // Ends the server at once, as a crash or a kill would.
  void Kill() {
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
  }

 private:
  void Start(const char* screen, int screens, std::chrono::steady_clock::time_point deadline) {
    int ends[2];
    if (pipe(ends) != 0) return;
    // Made before the fork: the child of a threaded process only execs.
    std::vector<std::string> words = {"Xvfb", "-displayfd", std::to_string(ends[1])};
    for (int number = 0; number < screens; ++number)
      words.insert(words.end(), {"-screen", std::to_string(number), screen});
    // Without a reset when the last client leaves, which would take
    // windows kept for a program that left with it (and refuse
    // connections meanwhile).
    words.insert(words.end(), {"-nolisten", "tcp", "+extension", "GLX", "-noreset"});
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(&word[0]);
    arguments.push_back(nullptr);
    m_Pid = fork();
    if (m_Pid == 0) {
      close(ends[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      // The server ends with the thread that made it (a death test's
      // process that a hang ended), and gets none of its descriptors: one it
      // kept (a death test's pipe) would hold the test waiting.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ends[1]) close(fd);
      // The server picks a free display and writes its number to the pipe.
      execvp("Xvfb", arguments.data());
      _exit(127);
    }
    close(ends[1]);
    // The server writes its number and the newline in two writes: closing
    // the pipe before the newline arrived kills it (the write fails).
    std::string number;
    pollfd ready{ends[0], POLLIN, 0};
    char c = 0;
    while (m_Pid > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      const int polled = poll(&ready, 1, int(left));
      if (polled < 0 && errno == EINTR) continue;
      if (polled != 1 || read(ends[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(ends[0]);
    if (!number.empty() && c == '\n')
      m_Name = ":" + number;
    else
      Kill();
  }
  bool Answers() const {
    _XDisplay* display = XOpenDisplay(m_Name.c_str());
    if (!display) return false;
    XCloseDisplay(display);
    return true;
  }

  pid_t m_Pid = -1;
  std::string m_Name;
};
}  // namespace win32_testing
