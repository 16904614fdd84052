#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform_log.h"
#include "platform_utf8.h"
#include "windows.h"

extern char** environ;

namespace {
class ProcessObject : public win32::KernelObject {
 public:
  explicit ProcessObject(pid_t pid) : m_Pid(pid) {}
  ~ProcessObject() override {
    // Reap a child that already ended; one still running is left to run.
    if (!m_bDone) Poll(WNOHANG);
  }

  DWORD Wait(DWORD milliseconds) override {
    if (milliseconds == INFINITE) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      return Poll(0) ? WAIT_OBJECT_0 : WAIT_FAILED;
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_Mutex, std::try_to_lock);
        if (lock.owns_lock() && Poll(WNOHANG)) return WAIT_OBJECT_0;
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long long elapsed = (now.tv_sec - start.tv_sec) * 1000ll + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (elapsed >= milliseconds) return WAIT_TIMEOUT;
      usleep(1000);
    }
  }

  DWORD ExitCode() {
    std::unique_lock<std::mutex> lock(m_Mutex, std::try_to_lock);
    if (lock.owns_lock()) Poll(WNOHANG);
    return m_bDone ? m_ExitCode : STILL_ACTIVE;
  }

 private:
  // True once the child has ended (reaped now or before).
  bool Poll(int options) {
    if (m_bDone) return true;
    int status = 0;
    pid_t result;
    do {
      result = waitpid(m_Pid, &status, options);
    } while (result < 0 && errno == EINTR);
    if (result == m_Pid) {
      m_ExitCode = WIFEXITED(status) ? DWORD(WEXITSTATUS(status)) : DWORD(128 + WTERMSIG(status));
      m_bDone = true;
    } else if (result < 0) {
      // Someone else reaped it (a SIGCHLD handler set to ignore): it ended.
      platform::Log("WaitForSingleObject: process %d: %s\n", int(m_Pid), strerror(errno));
      m_ExitCode = 0;
      m_bDone = true;
    }
    return m_bDone;
  }

  pid_t m_Pid;
  std::mutex m_Mutex;
  bool m_bDone = false;
  DWORD m_ExitCode = STILL_ACTIVE;
};

DWORD LastErrorOf(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
  }
}

void ReadOwnArguments(std::vector<std::string>& arguments) {
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  std::string text;
  if (fd >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(n));
    close(fd);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The mask a child starts with: nothing blocked, or the requests to end
// held for a program that takes them itself from the start of its main.
sigset_t StartMask(bool holdEndRequests) {
  sigset_t mask;
  sigemptyset(&mask);
  if (holdEndRequests)
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&mask, signal);
  return mask;
}

// Both starts give the child default handlers and no blocked signals but
// those held, whatever this process changed for itself. Each answers 0 or
// the errno of the failed start.
int StartWithPosixSpawn(const std::string& program, char* const* argv, const char* folder, char* const* env,
                        bool holdEndRequests, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (folder && *folder) posix_spawn_file_actions_addchdir_np(&actions, folder);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  const sigset_t mask = StartMask(holdEndRequests);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int error = program.find('/') != std::string::npos
                        ? posix_spawn(pid, program.c_str(), &actions, &attributes, argv, env)
                        : posix_spawnp(pid, program.c_str(), &actions, &attributes, argv, env);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

// posix_spawn has no step for the parent-death signal, which the child must
// ask for itself between fork and exec: the child does only what is safe
// after a fork, and a failed exec reaches the parent through a pipe closed
// on exec.
int StartWithParentDeathSignal(const std::string& program, char* const* argv, const char* folder, char* const* env,
                               int parentDeathSignal, bool holdEndRequests, pid_t* pid) {
  const sigset_t mask = StartMask(holdEndRequests);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = getpid();
  const bool searched = program.find('/') == std::string::npos;
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) {
    close(report[0]);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int error = 0;
    prctl(PR_SET_PDEATHSIG, parentDeathSignal);
    // The parent may have died before the request: then nobody waits for
    // this child, and the signal would never come.
    if (getppid() != parent) _exit(127);
    if (folder && *folder && chdir(folder) != 0) error = errno;
    if (!error) {
      if (searched)
        execvpe(program.c_str(), argv, env);
      else
        execve(program.c_str(), argv, env);
      error = errno;
    }
    while (write(report[1], &error, sizeof(error)) < 0 && errno == EINTR) {
    }
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == ssize_t(sizeof(error))) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
  }
  *pid = child;
  return 0;
}
}  // namespace

namespace win32 {
std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: double them there.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string BuildCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::string();
  // A program name cannot hold a quote on Windows; parsers skip from quote
  // to quote, so one here would cut the name short.
  std::string name;
  for (char c : arguments[0])
    if (c != '"') name += c;
  std::string line = "\"" + name + "\"";
  for (size_t i = 1; i < arguments.size(); ++i) line += " " + QuoteArgument(arguments[i]);
  return line;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t n = line.size();
  // The program name: quote to quote, or up to the first blank; no escapes.
  std::string name;
  if (i < n && line[i] == '"') {
    size_t close = line.find('"', i + 1);
    name = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
    i = close == std::string::npos ? n : close + 1;
  } else {
    while (i < n && line[i] != ' ' && line[i] != '\t') name += line[i++];
  }
  if (n) arguments.push_back(name);

  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') ++count, ++i;
        if (i < n && line[i] == '"') {
          argument.append(count / 2, '\\');
          if (count % 2) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(count, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          argument += '"';  // "" inside quotes is one quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

BOOL SpawnProcess(const std::string& program, const std::vector<std::string>& arguments, const char* folder,
                  char* const* environment, LPPROCESS_INFORMATION info, int parentDeathSignal, bool holdEndRequests) {
  if (program.empty() || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  char* const* env = environment ? environment : environ;
  const int error =
      parentDeathSignal
          ? StartWithParentDeathSignal(program, argv.data(), folder, env, parentDeathSignal, holdEndRequests, &pid)
          : StartWithPosixSpawn(program, argv.data(), folder, env, holdEndRequests, &pid);
  if (error != 0) {
    platform::Log("CreateProcess: cannot start %s%s%s: %s\n", platform::EscapedText(program).c_str(),
                  folder ? " in " : "", platform::EscapedText(folder ? folder : "").c_str(), strerror(error));
    SetLastError(LastErrorOf(error));
    return FALSE;
  }
  auto process = std::make_shared<ProcessObject>(pid);
  info->hProcess = AddHandle(process);
  info->hThread = AddHandle(process);
  info->dwProcessId = DWORD(pid);
  info->dwThreadId = DWORD(pid);
  return TRUE;
}
}  // namespace win32

LPSTR GetCommandLineA() {
  static std::once_flag once;
  static std::string line;
  std::call_once(once, [] {
    std::vector<std::string> arguments;
    ReadOwnArguments(arguments);
    line = win32::BuildCommandLine(arguments);
  });
  return &line[0];
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION info) {
  if (creationFlags & CREATE_SUSPENDED) {
    platform::LogOnce("create-suspended", "CreateProcess: starting a process suspended is not supported\n");
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::string> arguments = win32::SplitCommandLine(commandLine ? commandLine : "");
  std::string program = applicationName && *applicationName ? applicationName : std::string();
  if (program.empty() && !arguments.empty()) program = arguments[0];

  std::vector<std::string> variables;
  std::vector<char*> env;
  if (environment) {
    for (const char* entry = static_cast<const char*>(environment); *entry; entry += strlen(entry) + 1)
      variables.push_back(entry);
    for (std::string& variable : variables) env.push_back(&variable[0]);
    env.push_back(nullptr);
  }
  return win32::SpawnProcess(program, arguments, currentDirectory, environment ? env.data() : nullptr, info);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto object = std::dynamic_pointer_cast<ProcessObject>(win32::FindHandle(process));
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

void ExitProcess(UINT exitCode) { exit(int(exitCode)); }
