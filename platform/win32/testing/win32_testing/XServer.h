// Test support: an X server of the test's own (Xvfb with Mesa's software
// GLX, as the suite's), for what a program does when its server goes away.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace win32_testing {
class PrivateXServer {
 public:
  PrivateXServer() {
    int ends[2];
    if (pipe(ends) != 0) return;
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
      const std::string fd = std::to_string(ends[1]);
      // Without a reset when the last client leaves, which would take
      // windows kept for a program that left with it.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             "+extension", "GLX", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    std::string number;
    pollfd ready{ends[0], POLLIN, 0};
    // A loaded machine takes a while to start a server: it gets
    // kStartSeconds for its whole number, however it writes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
    char c = 0;
    while (m_Pid > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || poll(&ready, 1, int(left)) != 1 || read(ends[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(ends[0]);
    if (!number.empty() && c == '\n')
      m_Name = ":" + number;
    else
      Kill();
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
  pid_t m_Pid = -1;
  std::string m_Name;
};
}  // namespace win32_testing
