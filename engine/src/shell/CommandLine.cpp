/*
 * Turns the raw command line into tokens and decides from them what the process does. The
 * constructor copies the text, Split cuts the copy up in place, and Has and After search the
 * tokens by exact, case-sensitive match. DispatchCommandLine tests its switches in a fixed order,
 * wherever they stand in the text, and makes a plain run when it finds none.
 */
#include "shell/CommandLine.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "d3dapp/Benchmark.h"
#include "utils/Log.h"

namespace {
bool IsBlank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

CommandLineArgs::CommandLineArgs(const char* commandLine) {
  const size_t length = commandLine ? strlen(commandLine) : 0;
  m_Copy.assign(commandLine, commandLine + length);
  // Split relies on this terminator to stop, even for null or empty text.
  m_Copy.push_back('\0');
  Split();
}

// Tokens point into m_Copy, so the buffer must not change or move afterwards. The text -a "b c"
// gives the tokens -a and b c.
void CommandLineArgs::Split() {
  char* p = m_Copy.data();
  for (;;) {
    if (*p == '\0') return;
    while (IsBlank(*p)) ++p;
    // Trailing blanks leave no empty token behind.
    if (*p == '\0') return;
    const bool quoted = *p == '"';
    if (quoted) ++p;
    m_Tokens.push_back(p);
    if (quoted) {
      // The closing quote is one followed by a blank or by the end; other
      // quotes belong to the token.
      char* q = p;
      while (*q && !(*q == '"' && (q[1] == '\0' || IsBlank(q[1])))) ++q;
      // Without a closing quote the token runs to the end of the text.
      if (*q == '\0') return;
      *q = '\0';
      if (q[1] == '\0') return;
      p = q + 2;
    } else {
      char* q = p;
      while (*q && !IsBlank(*q)) ++q;
      if (*q == '\0') return;
      *q = '\0';
      p = q + 1;
    }
  }
}

bool CommandLineArgs::Has(const char* text) const {
  for (const char* token : m_Tokens)
    if (strcmp(token, text) == 0) return true;
  return false;
}

// No match and a match in last place both give an empty string.
std::string CommandLineArgs::After(const char* text) const {
  for (size_t i = 0; i < m_Tokens.size(); ++i)
    if (strcmp(m_Tokens[i], text) == 0) return i + 1 < m_Tokens.size() ? m_Tokens[i + 1] : std::string();
  return std::string();
}

int DispatchCommandLine(const CommandLineArgs& arguments, CBenchroveController* controller,
                        CBenchmarkAutomation& automation, const RunFunction& run) {
  if (arguments.Has("-install")) {
    automation.RegisterApplication();
    return 0;
  }
  if (arguments.Has("-uninstall")) {
    automation.UnregisterApplication();
    return 0;
  }
  if (arguments.Has("-benchrove")) {
    automation.DeclareOptions();
    if (!automation.Init(arguments.After("-benchrove")))
      OutputDebugStringA("ERROR: BR did not initialize properly.\n");
    for (;;) {
      std::string benchmarkName;
      switch (automation.NextCommand(benchmarkName)) {
        case 0: return 0;
        case 1:
          controller->m_bRunActive = false;
          run();
          return 0;
        case 2: automation.DeclareAllOptions(); break;
        case 3: automation.ReportOptionValues(); break;
        case 4: automation.ReceiveOptionValues(); break;
        case 5: automation.DeclareBenchmark("benchmark"); break;
        case 6:
          // Name and flag are set before run; afterwards the loop asks for another command, so one
          // process can run several benchmarks.
          controller->m_BenchmarkName = benchmarkName;
          controller->m_bRunActive = true;
          run();
          break;
        default: break;  // unknown codes, negative ones too, are skipped
      }
    }
  }
  controller->m_bRunActive = false;
  return run();
}
