// Test support: an X server of the test's own (Xvfb with Mesa's software
// GLX, as the suite's), for what a program does when its server goes away.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "win32_testing/Waits.h"

// Xlib's own header is not included: its macros (None, Bool) break the
// Windows-style headers its includers use.
struct _XDisplay;
extern "C" _XDisplay* XOpenDisplay(const char* name);
extern "C" int XCloseDisplay(_XDisplay* display);

namespace win32_testing {
// Whether the server resets when its last client leaves, as X servers do
// unless told not to: it then forgets everything of its clients (windows
// kept for a program that left among them) and refuses connections while
// it resets.
enum class ServerReset { kNever, kWhenTheLastClientLeaves };

class PrivateXServer {
 public:
  // screen: Xvfb's screen, "<width>x<height>x<depth>", `screens` of them
  // (numbered from 0, as a display of several monitors without Xinerama has
  // them). Servers started at the same moment race for display numbers, and
  // one that loses ends with a fatal error, possibly after it wrote its
  // number: a start counts once a client gets an answer from the server
  // (for one that resets, once its socket takes a connection and it still
  // runs: a client's leaving would reset it), else it is started again.
  // A start gives up on a server that ended or whose processor time stood
  // still for kStillSeconds (one that hangs): a busy machine only starts it
  // in pieces.
  explicit PrivateXServer(const char* screen = "640x480x24", int screens = 1, ServerReset reset = ServerReset::kNever)
      : m_Reset(reset) {
    for (int attempt = 0; attempt < 5 && m_Name.empty(); ++attempt) {
      Start(screen, screens);
      if (!m_Name.empty() && !(m_Reset == ServerReset::kNever ? Answers() : TakesConnections())) {
        End();
        m_Name.clear();
      }
    }
  }
  static constexpr int kStillSeconds = 60;
  ~PrivateXServer() {
    End();
    LetTheNumberGo();
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // The DISPLAY value (":N"); empty when no server started.
  const std::string& Name() const { return m_Name; }
  // Ends the server at once, as a crash or a kill would. Its display
  // number stays the test's: a program that connects later finds no server
  // there, not one another test started meanwhile on the number let go.
  // The number is never free in between: the test takes the server's own
  // socket before the kill (another test's server starting at that moment
  // would take the lowest free number, this one).
  void Kill() {
    if (m_Pid <= 0) return;
    HoldTheServersSocket();
    End();
    KeepTheNumber();
  }
  // The inode of the socket bound to the display's name (in the abstract
  // namespace) that takes connections, or held for the number; 0 when none.
  unsigned long SocketInode() const {
    std::ifstream table("/proc/net/unix");
    std::string line;
    const std::string name = "@" + SocketPath();
    // "Num RefCount Protocol Flags Type St Inode Path"
    while (std::getline(table, line)) {
      char flags[16] = "", path[128] = "";
      unsigned long inode = 0;
      if (sscanf(line.c_str(), "%*s %*s %*s %15s %*s %*s %lu %127s", flags, &inode, path) == 3 && name == path &&
          strcmp(flags, "00010000") == 0)
        return inode;
    }
    return 0;
  }
  // Stops the server (SIGSTOP) and lets it go on (SIGCONT): what its clients
  // do meanwhile it takes in all at once when it goes on, as a server that a
  // loaded machine kept off the processor does.
  void Stop() const {
    if (m_Pid > 0) kill(m_Pid, SIGSTOP);
  }
  void Continue() const {
    if (m_Pid > 0) kill(m_Pid, SIGCONT);
  }
  // How many connections to the server's local socket wait for it to take
  // them (the system lists such a socket as connecting, under the path of
  // the server's socket).
  int WaitingConnections() const {
    if (m_Name.size() < 2) return 0;
    const std::string socket = SocketPath();
    std::ifstream table("/proc/net/unix");
    std::string line;
    int waiting = 0;
    // "Num RefCount Protocol Flags Type St Inode Path"; St 02 is connecting.
    while (std::getline(table, line)) {
      char state[8] = "", path[128] = "";
      if (sscanf(line.c_str(), "%*s %*s %*s %*s %*s %7s %*s %127s", state, path) != 2) continue;
      std::string name = path;
      if (!name.empty() && name[0] == '@') name.erase(0, 1);
      if (strcmp(state, "02") == 0 && name == socket) ++waiting;
    }
    return waiting;
  }

 private:
  void Start(const char* screen, int screens) {
    int ends[2];
    if (pipe(ends) != 0) return;
    // Made before the fork: the child of a threaded process only execs.
    std::vector<std::string> words = {"Xvfb", "-displayfd", std::to_string(ends[1])};
    for (int number = 0; number < screens; ++number)
      words.insert(words.end(), {"-screen", std::to_string(number), screen});
    // Most tests want no reset when the last client leaves, which would
    // take windows kept for a program that left with it (and refuse
    // connections meanwhile).
    words.insert(words.end(), {"-nolisten", "tcp", "+extension", "GLX"});
    if (m_Reset == ServerReset::kNever) words.push_back("-noreset");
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
    long long worked = MainThreadTime(m_Pid);
    auto moved = std::chrono::steady_clock::now();
    while (m_Pid > 0) {
      const int polled = poll(&ready, 1, 100);
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) {
        const long long now = MainThreadTime(m_Pid);
        if (now != worked) {
          worked = now;
          moved = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - moved >= std::chrono::seconds(kStillSeconds)) {
          break;
        }
        continue;
      }
      if (polled != 1 || read(ends[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(ends[0]);
    if (!number.empty() && c == '\n')
      m_Name = ":" + number;
    else
      End();
  }
  bool Answers() const {
    _XDisplay* display = XOpenDisplay(m_Name.c_str());
    if (!display) return false;
    XCloseDisplay(display);
    return true;
  }

  void End() {
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
  }

  // "/tmp/.X11-unix/X<number>", the name of the server's sockets.
  std::string SocketPath() const { return m_Name.size() < 2 ? "" : "/tmp/.X11-unix/X" + m_Name.substr(1); }

  // A server skips a display number whose socket name (in the abstract
  // namespace) is taken. The running server's listening socket is taken
  // into this process, so that the name stays bound when the server dies,
  // and shut down: from now on a program that connects there is refused,
  // as it is by a server that is gone. (The server's own waits on it fail
  // until it is killed, a moment later.)
  void HoldTheServersSocket() {
    const unsigned long inode = SocketInode();
    if (inode == 0 || m_KeptNumber >= 0) return;
    const std::string folder = "/proc/" + std::to_string(m_Pid) + "/fd",
                      target = "socket:[" + std::to_string(inode) + "]";
    int serversDescriptor = -1;
    if (DIR* descriptors = opendir(folder.c_str())) {
      while (const dirent* entry = readdir(descriptors)) {
        char link[64] = "";
        const std::string path = folder + "/" + entry->d_name;
        if (readlink(path.c_str(), link, sizeof(link) - 1) > 0 && target == link) serversDescriptor = atoi(entry->d_name);
      }
      closedir(descriptors);
    }
    if (serversDescriptor < 0) return;
    const int server = int(syscall(SYS_pidfd_open, m_Pid, 0));
    if (server < 0) return;
    m_KeptNumber = int(syscall(SYS_pidfd_getfd, server, serversDescriptor, 0));
    close(server);
    if (m_KeptNumber >= 0) shutdown(m_KeptNumber, SHUT_RDWR);
  }

  // Where the server's socket could not be taken: the name is bound here
  // once the server is gone, and no connection is taken on it, until the
  // server object goes.
  void KeepTheNumber() {
    if (m_Name.size() < 2 || m_KeptNumber >= 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length =
        snprintf(address.sun_path + 1, sizeof(address.sun_path) - 1, "/tmp/.X11-unix/X%s", m_Name.c_str() + 1);
    m_KeptNumber = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_KeptNumber >= 0 && bind(m_KeptNumber, reinterpret_cast<sockaddr*>(&address),
                                  socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0) {
      close(m_KeptNumber);
      m_KeptNumber = -1;
    }
  }
  void LetTheNumberGo() {
    if (m_KeptNumber >= 0) close(m_KeptNumber);
    m_KeptNumber = -1;
  }

  // Its socket takes a connection (which is no client: it leaves before
  // the setup, and the server does not reset for it), and the server runs.
  bool TakesConnections() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "/tmp/.X11-unix/X%s", m_Name.c_str() + 1);
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool taken = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return taken && waitpid(m_Pid, nullptr, WNOHANG) == 0;
  }

  const ServerReset m_Reset;
  int m_KeptNumber = -1;  // the socket that holds the display number
  pid_t m_Pid = -1;
  std::string m_Name;
};
}  // namespace win32_testing
