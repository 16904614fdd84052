#include "utils/CrashFilter.h"

#include <cstddef>
#include <cstdint>

#include "utils/Log.h"

void (*g_CrashCallback)() = nullptr;

// The filter runs in a signal handler, perhaps on a thread that faulted inside
// malloc, stdio or a log call while other threads go on: it formats on the
// stack and writes through CLog::WriteFromSignalHandler, which takes no lock.
namespace {
constexpr int kRows = 40;
constexpr int kWordsPerRow = 10;

class Line {
 public:
  Line& Text(const char* text) {
    while (*text && m_Size + 1 < sizeof(m_Text)) m_Text[m_Size++] = *text++;
    m_Text[m_Size] = '\0';
    return *this;
  }
  // "0x" and the value in lower-case hexadecimal, at least minDigits digits.
  Line& Hex(uint64_t value, int minDigits = 1) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value && n < 16);
    while (n < minDigits && n < 16) digits[n++] = '0';
    char text[19] = "0x";
    int at = 2;
    while (n) text[at++] = digits[--n];
    text[at] = '\0';
    return Text(text);
  }
  void Write() { g_Log.WriteFromSignalHandler(m_Text); }

 private:
  // The longest line is a dump row: ten words and the unreadable mark.
  char m_Text[192] = "";
  size_t m_Size = 0;
};
}  // namespace

LONG WINAPI CrashExceptionFilter(EXCEPTION_POINTERS* info) {
  const CONTEXT& c = *info->ContextRecord;
  Line().Text("Exception Address: <").Hex(uint64_t(ULONG_PTR(info->ExceptionRecord->ExceptionAddress))).Text(">\n").Write();
  Line().Text("Stack:\n").Write();

  // The dump stops at the first word that cannot be read (the top of the
  // stack mapping); every row that is written has its ten words.
  const uint32_t* stack = reinterpret_cast<const uint32_t*>(c.Esp);
  bool readable = true;
  for (int row = 0; row < kRows && readable; ++row) {
    uint32_t words[kWordsPerRow];
    SIZE_T read = 0;
    readable = ReadProcessMemory(GetCurrentProcess(), stack + row * kWordsPerRow, words, sizeof(words), &read);
    const int available = int(read / sizeof(uint32_t));
    Line line;
    for (int i = 0; i < available; ++i) line.Hex(words[i], 8).Text(" ");
    if (!readable) line.Text("(unreadable from here)");
    line.Text("\n").Write();
  }

  Line().Text("\n").Write();
  Line().Text("Registers: \n").Write();
  Line().Text("EAX: ").Hex(c.Eax).Text("\tEBX: ").Hex(c.Ebx).Text("\tECX: ").Hex(c.Ecx).Text("\tEDX: ").Hex(c.Edx)
      .Text("\n").Write();
  Line().Text("EDI: ").Hex(c.Edi).Text("\tESI: ").Hex(c.Esi).Text("\tEBP: ").Hex(c.Ebp).Text("\tEIP: ").Hex(c.Eip)
      .Text("\tESP: ").Hex(c.Esp).Text("\n").Write();
  Line().Text("SegCS: ").Hex(c.SegCs).Text("\tSegDS: ").Hex(c.SegDs).Text("\tFlags: ").Hex(c.EFlags).Text("\n").Write();

  if (g_CrashCallback) g_CrashCallback();
  return EXCEPTION_EXECUTE_HANDLER;
}
