#include "utils/CrashFilter.h"

#include "utils/Log.h"

void (*g_CrashCallback)() = nullptr;

namespace {
constexpr int kRows = 40;
constexpr int kWordsPerRow = 10;
}  // namespace

LONG WINAPI CrashExceptionFilter(EXCEPTION_POINTERS* info) {
  const CONTEXT& c = *info->ContextRecord;
  g_Log.Printf("Exception Address: <0x%lx>\n", (unsigned long)(ULONG_PTR)info->ExceptionRecord->ExceptionAddress);
  g_Log.Printf("Stack:\n");

  // The dump stops at the first word that cannot be read (the top of the
  // stack mapping); every row that is written has its ten words.
  const uint32_t* stack = reinterpret_cast<const uint32_t*>(c.Esp);
  bool readable = true;
  for (int row = 0; row < kRows && readable; ++row) {
    uint32_t words[kWordsPerRow];
    SIZE_T read = 0;
    readable = ReadProcessMemory(GetCurrentProcess(), stack + row * kWordsPerRow, words, sizeof(words), &read);
    const int available = int(read / sizeof(uint32_t));
    for (int i = 0; i < available; ++i) g_Log.Printf("0x%08x ", words[i]);
    if (!readable) g_Log.Printf("(unreadable from here)");
    g_Log.Printf("\n");
  }

  g_Log.Printf("\n");
  g_Log.Printf("Registers: \n");
  g_Log.Printf("EAX: 0x%lx\tEBX: 0x%lx\tECX: 0x%lx\tEDX: 0x%lx\n", (unsigned long)c.Eax, (unsigned long)c.Ebx,
               (unsigned long)c.Ecx, (unsigned long)c.Edx);
  g_Log.Printf("EDI: 0x%lx\tESI: 0x%lx\tEBP: 0x%lx\tEIP: 0x%lx\tESP: 0x%lx\n", (unsigned long)c.Edi,
               (unsigned long)c.Esi, (unsigned long)c.Ebp, (unsigned long)c.Eip, (unsigned long)c.Esp);
  g_Log.Printf("SegCS: 0x%x\tSegDS: 0x%x\tFlags: 0x%x\n", unsigned(c.SegCs), unsigned(c.SegDs), unsigned(c.EFlags));

  if (g_CrashCallback) g_CrashCallback();
  return EXCEPTION_EXECUTE_HANDLER;
}
