#include "platform_files.h"
#include "platform_files_testing.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform_testing {
namespace {
std::atomic<void (*)(int64_t)> g_ReadHold{nullptr};
std::atomic<void (*)(const char*)> g_OpenHold{nullptr};
// The bounds of held reads, zero for the ones in platform_files.h.
std::atomic<size_t> g_PerFileSystemLimit{0}, g_AllLimit{0};
// The limits of opening a music file, zero for the ones in platform_files.h.
std::atomic<int64_t> g_OpenProcessorLimit{0}, g_OpenWallLimit{0};
// Counts EndOpenTimes: an open begun under a test's wall limit before the
// count last moved has run out of time.
std::atomic<uint64_t> g_OpenTimesEnded{0};
}  // namespace
void SetReadHold(void (*hold)(int64_t offset)) { g_ReadHold = hold; }
void SetOpenHold(void (*hold)(const char* path)) { g_OpenHold = hold; }
void SetHeldReadLimits(size_t perFileSystem, size_t all) {
  g_PerFileSystemLimit = perFileSystem;
  g_AllLimit = all;
}
void SetOpenLimits(std::chrono::nanoseconds processor, std::chrono::nanoseconds wall) {
  g_OpenProcessorLimit = processor.count();
  g_OpenWallLimit = wall.count();
}
void EndOpenTimes() { ++g_OpenTimesEnded; }
}  // namespace platform_testing

namespace platform {

RegularFile OpenRegularFile(const char* path) {
  RegularFile file;
  struct stat named {};
  if (stat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
    file.notRegular = true;
    return file;
  }
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    file.error = errno;
    return file;
  }
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(descriptor);
    file.notRegular = true;
    return file;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  file.descriptor = descriptor;
  return file;
}

// ---- open limits -----------------------------------------------------------

namespace {
// A number of seconds for a log line.
std::string Seconds(std::chrono::nanoseconds time) {
  char text[32];
  snprintf(text, sizeof(text), "%g s", std::chrono::duration<double>(time).count());
  return text;
}
}  // namespace

OpenLimits::OpenLimits() {
  const int64_t processor = platform_testing::g_OpenProcessorLimit, wall = platform_testing::g_OpenWallLimit;
  m_Processor = processor > 0 ? std::chrono::nanoseconds(processor) : kOpenProcessorLimit;
  m_Wall = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      wall > 0 ? std::chrono::nanoseconds(wall) : kOpenWallLimit);
  m_bEndable = wall > 0;
  m_TimesEnded = platform_testing::g_OpenTimesEnded;
  // The opening thread's clock, whichever thread asks later (a decoder calls
  // back on the opening one). Without it only the wall clock limits the open.
  m_bProcessorClock = pthread_getcpuclockid(pthread_self(), &m_ProcessorClock) == 0;
  m_ProcessorStart = ProcessorTime();
  m_WallStart = std::chrono::steady_clock::now();
}

std::chrono::nanoseconds OpenLimits::ProcessorTime() const {
  timespec now{};
  if (!m_bProcessorClock || clock_gettime(m_ProcessorClock, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

OpenLimits::Passed OpenLimits::Reached() const {
  if (ProcessorTime() - m_ProcessorStart > m_Processor) return kProcessor;
  // (At the limit: a read that blocked is given up at that very time.)
  if (std::chrono::steady_clock::now() >= Deadline()) return kWall;
  if (m_bEndable && platform_testing::g_OpenTimesEnded != m_TimesEnded) return kWall;
  return kNone;
}

std::string OpenLimits::Why() const {
  switch (Reached()) {
    case kProcessor: return " within the work allowed (" + Seconds(m_Processor) + " of processor time)";
    case kWall: return " in the time allowed (" + Seconds(m_Wall) + " in all)";
    case kNone: break;
  }
  return "";
}

// ---- held reads ------------------------------------------------------------

namespace {
// A held reader's name, made absolute, the file system it lies on, and from
// when it counts.
struct Held {
  const void* thread;
  std::string path;
  std::string fileSystem;
  std::chrono::steady_clock::time_point countsFrom;
};
// Never destroyed: a reader's thread whose call returns as the process ends
// (an open or read held by a stalled network folder) still takes them, after
// the program's static objects are gone.
std::mutex& g_HeldLock = *new std::mutex;  // taken after a reader's own lock, never before
std::vector<Held>& g_Held = *new std::vector<Held>;

std::string Absolute(const char* path) {
  if (path[0] == '/') return path;
  char here[4096];
  if (!getcwd(here, sizeof(here))) return path;
  return std::string(here) + "/" + path;
}

// The mount table's mount point, with the table's octal escapes (\040 for a
// space) undone.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isdigit(static_cast<unsigned char>(field[i + 1]))) {
      out += char(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The mount point the absolute name lies under, by the text of both: the
// mount table is the kernel's own and never waits on a file system.
std::string FileSystemOf(const std::string& path) {
  std::string best = "/";
  FILE* table = fopen("/proc/self/mountinfo", "re");
  if (!table) return best;
  char* line = nullptr;
  size_t size = 0;
  while (getline(&line, &size, table) > 0) {
    // ID, parent ID, device, root, then the mount point.
    const char* field = line;
    for (int skip = 0; skip < 4 && field; ++skip) {
      field = strchr(field, ' ');
      if (field) ++field;
    }
    if (!field) continue;
    const char* end = strchr(field, ' ');
    const std::string point = Unescape(std::string(field, end ? size_t(end - field) : strlen(field)));
    const bool under = point == "/" || path == point ||
                       (path.compare(0, point.size(), point) == 0 && path.size() > point.size() &&
                        path[point.size()] == '/');
    if (under && point.size() > best.size()) best = point;
  }
  free(line);
  fclose(table);
  return best;
}

}  // namespace

HeldReads HeldReadsFor(const char* path) {
  HeldReads reads;
  const std::string name = Absolute(path);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(g_HeldLock);
  const auto counts = [&](const Held& held) { return held.countsFrom <= now; };
  reads.held = size_t(std::count_if(g_Held.begin(), g_Held.end(), counts));
  // The mount table is read only while something is held.
  if (reads.held == 0) return reads;
  reads.fileSystem = FileSystemOf(name);
  bool thisFile = false;
  for (const Held& held : g_Held) {
    if (!counts(held)) continue;
    if (held.path == name) thisFile = true;
    if (held.fileSystem == reads.fileSystem) ++reads.onItsFileSystem;
  }
  const size_t perFileSystem = platform_testing::g_PerFileSystemLimit.load();
  const size_t all = platform_testing::g_AllLimit.load();
  if (thisFile)
    reads.refusal = HeldReads::kThisFile;
  else if (reads.onItsFileSystem >= (perFileSystem ? perFileSystem : kMaxHeldReadsPerFileSystem))
    reads.refusal = HeldReads::kItsFileSystem;
  else if (reads.held >= (all ? all : kMaxHeldReads))
    reads.refusal = HeldReads::kAll;
  return reads;
}

// ---- FileReader ------------------------------------------------------------

struct FileReader::Call {
  enum Kind { kNone, kOpen, kRead, kSeek, kSize } kind = kNone;
  std::string path;
  size_t bytes = 0;
  int64_t offset = 0;
  int whence = 0;
};

// What the caller and the file's thread share; the thread keeps it as long
// as it runs, whoever else has let it go.
struct FileReader::Thread {
  std::mutex lock;
  std::condition_variable wake;
  Call call;  // asked for; kNone once taken up
  bool answered = false;
  int64_t answer = 0;
  bool cancelled = false;
  // A call was given up while the thread made it: no later one is asked.
  bool stuck = false;
  bool quit = false;  // let go: close the file and end
  bool making = false;  // inside a call's system call
  std::chrono::steady_clock::time_point makingSince;
  // Given up or let go while making a call: counted among the held reads
  // until the call returns.
  bool held = false;
  std::string path;  // absolute
  // The thread's alone: a read lands in its own buffer, not the caller's,
  // which a caller that gave up may have freed.
  std::vector<unsigned char> buffer;
  int descriptor = -1;
  int64_t position = 0;

  int64_t Make(const Call& call) {
    switch (call.kind) {
      case Call::kOpen: {
        if (descriptor >= 0) close(descriptor);
        if (void (*hold)(const char*) = platform_testing::g_OpenHold.load()) hold(call.path.c_str());
        const RegularFile file = OpenRegularFile(call.path.c_str());
        descriptor = file.descriptor;
        position = 0;
        if (file.notRegular) return kNotRegular;
        return file.descriptor >= 0 ? 0 : -int64_t(file.error);
      }
      case Call::kRead: {
        if (void (*hold)(int64_t) = platform_testing::g_ReadHold.load()) hold(position);
        buffer.resize(call.bytes);
        ssize_t got = 0;
        do {
          got = read(descriptor, buffer.data(), call.bytes);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return -int64_t(errno);
        position += got;
        return got;
      }
      case Call::kSeek: {
        const off_t at = lseek(descriptor, off_t(call.offset), call.whence);
        if (at < 0) return -int64_t(errno);
        position = at;
        return at;
      }
      case Call::kSize: {
        struct stat st {};
        return fstat(descriptor, &st) == 0 ? int64_t(st.st_size) : -int64_t(errno);
      }
      case Call::kNone: break;
    }
    return -int64_t(EINVAL);
  }

  // Under the thread's lock: the call under way is nobody's any more. One
  // its caller waited for up to its deadline is held from now on; one let go
  // or cancelled is most often a read that returns a moment later (a track
  // let go while it is being read), and counts once it has been under way
  // for kReadHeldAfter.
  void Hold(bool pastItsDeadline) {
    if (!making || held) return;
    held = true;
    Held entry{this, path, FileSystemOf(path),
               pastItsDeadline ? std::chrono::steady_clock::now() : makingSince + kReadHeldAfter};
    std::lock_guard<std::mutex> lock(g_HeldLock);
    g_Held.push_back(std::move(entry));
  }
  void Unhold() {
    if (!held) return;
    held = false;
    std::lock_guard<std::mutex> lock(g_HeldLock);
    g_Held.erase(std::remove_if(g_Held.begin(), g_Held.end(), [this](const Held& h) { return h.thread == this; }),
                 g_Held.end());
  }

  static void Serve(const std::shared_ptr<Thread>& self) {
    // For a look at the process (top -H, the tests' count of threads).
    pthread_setname_np(pthread_self(), "file reader");
    std::unique_lock<std::mutex> hold(self->lock);
    while (true) {
      self->wake.wait(hold, [&] { return self->quit || self->call.kind != Call::kNone; });
      // Let go or given up before it was made: the call is not made.
      if (self->quit) break;
      const Call call = std::move(self->call);
      self->call = Call();
      int64_t answer = kGivenUp;
      // A call its caller gave up before it was taken up is not made.
      if (!self->cancelled && !self->stuck) {
        self->making = true;
        self->makingSince = std::chrono::steady_clock::now();
        hold.unlock();
        answer = self->Make(call);
        hold.lock();
        self->making = false;
        self->Unhold();
      }
      self->answer = answer;
      self->answered = true;
      self->wake.notify_all();
    }
    const int descriptor = self->descriptor;
    self->descriptor = -1;
    hold.unlock();
    if (descriptor >= 0) close(descriptor);
  }
};

int64_t FileReader::Ask(const std::shared_ptr<Thread>& thread, const Call& call, void* to, Deadline deadline) {
  if (!thread) return -int64_t(EBADF);
  std::unique_lock<std::mutex> hold(thread->lock);
  if (thread->cancelled || thread->stuck) return kGivenUp;
  // Under a test's own wall limit the test may end the open's time while the
  // call waits (platform_testing::EndOpenTimes): the wait looks every tick.
  const bool endable = deadline != kNoDeadline && platform_testing::g_OpenWallLimit > 0;
  const uint64_t ended = platform_testing::g_OpenTimesEnded;
  thread->call = call;
  thread->answered = false;
  thread->wake.notify_all();
  const auto done = [&] { return thread->answered || thread->cancelled; };
  while (!done()) {
    const Deadline until =
        m_WhileWaiting || endable ? std::min(deadline, std::chrono::steady_clock::now() + kWaitingTick) : deadline;
    if (until == kNoDeadline)
      thread->wake.wait(hold, done);
    else if (thread->wake.wait_until(hold, until, done) || std::chrono::steady_clock::now() >= deadline ||
             (endable && platform_testing::g_OpenTimesEnded != ended))
      break;
    // Without the thread's lock: what the caller does meanwhile may take
    // locks of its own, which other threads hold while they Cancel.
    if (!m_WhileWaiting) continue;
    hold.unlock();
    m_WhileWaiting();
    hold.lock();
  }
  if (!thread->answered) {
    // Taken up or not, the call stays with the thread.
    thread->stuck = true;
    thread->Hold(!thread->cancelled);
    return kGivenUp;
  }
  if (call.kind == Call::kRead && thread->answer > 0) memcpy(to, thread->buffer.data(), size_t(thread->answer));
  return thread->answer;
}

int64_t FileReader::Open(const char* path, Deadline deadline) {
  Close();
  switch (HeldReadsFor(path).refusal) {
    case HeldReads::kNone: break;
    case HeldReads::kThisFile: return kHeld;
    case HeldReads::kItsFileSystem:
    case HeldReads::kAll: return kTooManyHeld;
  }
  auto thread = std::make_shared<Thread>();
  thread->path = Absolute(path);
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    thread->cancelled = m_bCancelled;
    m_pThread = thread;
  }
  try {
    std::thread([thread] { Thread::Serve(thread); }).detach();
  } catch (const std::system_error&) {
    Close();
    return -int64_t(EAGAIN);
  }
  Call call;
  call.kind = Call::kOpen;
  call.path = path;
  return Ask(thread, call, nullptr, deadline);
}

int64_t FileReader::Read(void* to, size_t bytes, Deadline deadline) {
  Call call;
  call.kind = Call::kRead;
  call.bytes = bytes;
  std::shared_ptr<Thread> thread;
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    thread = m_pThread;
  }
  return Ask(thread, call, to, deadline);
}

int64_t FileReader::Seek(int64_t offset, int whence, Deadline deadline) {
  Call call;
  call.kind = Call::kSeek;
  call.offset = offset;
  call.whence = whence;
  std::shared_ptr<Thread> thread;
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    thread = m_pThread;
  }
  return Ask(thread, call, nullptr, deadline);
}

int64_t FileReader::Size(Deadline deadline) {
  Call call;
  call.kind = Call::kSize;
  std::shared_ptr<Thread> thread;
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    thread = m_pThread;
  }
  return Ask(thread, call, nullptr, deadline);
}

void FileReader::Close() {
  std::shared_ptr<Thread> thread;
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    thread.swap(m_pThread);
  }
  if (!thread) return;
  std::lock_guard<std::mutex> hold(thread->lock);
  thread->quit = true;
  thread->Hold(false);
  thread->wake.notify_all();
}

void FileReader::Cancel() {
  std::lock_guard<std::mutex> hold(m_Lock);
  m_bCancelled = true;
  if (!m_pThread) return;
  std::lock_guard<std::mutex> thread(m_pThread->lock);
  m_pThread->cancelled = true;
  m_pThread->wake.notify_all();
}

}  // namespace platform
