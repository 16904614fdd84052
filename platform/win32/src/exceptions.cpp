#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "detail/x11_errors.h"
#include "windows.h"

namespace {
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// The thread whose fault the filter is handling, 0 before any.
std::atomic<long> g_filterThread{0};

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

DWORD ExceptionCodeOf(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE: return code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
    default: return STATUS_FATAL_APP_EXIT;
  }
}

void FillContext(const ucontext_t* uc, CONTEXT& ctx) {
  memset(&ctx, 0, sizeof(ctx));
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  ctx.Eax = ULONG_PTR(r[REG_RAX]);
  ctx.Ebx = ULONG_PTR(r[REG_RBX]);
  ctx.Ecx = ULONG_PTR(r[REG_RCX]);
  ctx.Edx = ULONG_PTR(r[REG_RDX]);
  ctx.Edi = ULONG_PTR(r[REG_RDI]);
  ctx.Esi = ULONG_PTR(r[REG_RSI]);
  ctx.Ebp = ULONG_PTR(r[REG_RBP]);
  ctx.Eip = ULONG_PTR(r[REG_RIP]);
  ctx.Esp = ULONG_PTR(r[REG_RSP]);
  // CSGSFS packs cs, gs, fs and padding in 16-bit fields.
  ctx.SegCs = DWORD(uint64_t(r[REG_CSGSFS]) & 0xFFFF);
  ctx.SegDs = 0;
  ctx.EFlags = DWORD(r[REG_EFL]);
#elif defined(__i386__)
  const greg_t* r = uc->uc_mcontext.gregs;
  ctx.Eax = r[REG_EAX];
  ctx.Ebx = r[REG_EBX];
  ctx.Ecx = r[REG_ECX];
  ctx.Edx = r[REG_EDX];
  ctx.Edi = r[REG_EDI];
  ctx.Esi = r[REG_ESI];
  ctx.Ebp = r[REG_EBP];
  ctx.Eip = r[REG_EIP];
  ctx.Esp = r[REG_ESP];
  ctx.SegCs = r[REG_CS];
  ctx.SegDs = r[REG_DS];
  ctx.EFlags = r[REG_EFL];
#else
  (void)uc;
#endif
}

void OnFatalSignal(int sig, siginfo_t* info, void* raw) {
  // A fault inside the GL driver on a connection whose X server is gone is
  // the display's end, not a crash: nothing to record.
  win32::detail::EndIfAConnectionIsLost();
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  const long self = syscall(SYS_gettid);
  long owner = 0;
  if (filter && !g_filterThread.compare_exchange_strong(owner, self) && owner != self) {
    // Another thread's fault is being written down, and its end ends the
    // process: ending it now would cut that post-mortem short.
    for (;;) pause();
  }
  // A fault inside the filter itself must not recurse.
  if (filter && owner == 0) {
    EXCEPTION_RECORD record;
    memset(&record, 0, sizeof(record));
    CONTEXT context;
    FillContext(static_cast<ucontext_t*>(raw), context);
    record.ExceptionCode = ExceptionCodeOf(sig, info ? info->si_code : 0);
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Eip);
    if (sig == SIGSEGV || sig == SIGBUS) {
      record.NumberParameters = 2;
      record.ExceptionInformation[1] = ULONG_PTR(info ? info->si_addr : nullptr);
    }
    EXCEPTION_POINTERS pointers{&record, &context};
    filter(&pointers);
  }
  // The filter has had its say: end with the signal's own default action so a
  // parent process sees what killed us.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

// Where process_vm_readv is not allowed (some sandboxes filter it), a write
// of the range into a pipe tells mapped from unmapped the same way.
ssize_t ReadThroughPipe(uintptr_t at, void* out, size_t size) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  ssize_t n = write(fds[1], reinterpret_cast<const void*>(at), size);
  if (n > 0) n = read(fds[0], out, size_t(n));
  close(fds[0]);
  close(fds[1]);
  return n;
}

void InstallAlternateStack() {
  // Enough for the filter's formatting even when the fault was a stack overflow.
  static const size_t kSize = 256 * 1024;
  static void* memory = malloc(kSize);
  if (!memory) return;
  stack_t stack;
  memset(&stack, 0, sizeof(stack));
  stack.ss_sp = memory;
  stack.ss_size = kSize;
  sigaltstack(&stack, nullptr);
}
}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
  InstallAlternateStack();
  for (int sig : kFatalSignals) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  return previous;
}

UINT SetErrorMode(UINT mode) {
  static std::atomic<UINT> current{0};
  return current.exchange(mode);
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(LONG_PTR(-1)); }

BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read) {
  if (read) *read = 0;
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // process_vm_readv on ourselves copies what is mapped and reports EFAULT for
  // the rest, without a signal; it works page by page so a partial read stops
  // at the first gap.
  SIZE_T done = 0;
  const long page = sysconf(_SC_PAGESIZE);
  while (done < size) {
    const uintptr_t at = uintptr_t(address) + done;
    SIZE_T chunk = SIZE_T(page - long(at % uintptr_t(page)));
    if (chunk > size - done) chunk = size - done;
    iovec local{static_cast<char*>(buffer) + done, chunk};
    iovec remote{reinterpret_cast<void*>(at), chunk};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0 && (errno == EPERM || errno == ENOSYS)) n = ReadThroughPipe(at, local.iov_base, chunk);
    if (n <= 0) break;
    done += SIZE_T(n);
    if (SIZE_T(n) < chunk) break;
  }
  if (read) *read = done;
  if (done < size) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
