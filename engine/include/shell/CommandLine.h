// The engine program's command line: the splitter that cuts the process's
// command-line text into tokens, and the dispatcher that picks the mode from
// them: registration with the benchmark framework ("-install"), removal of
// that registration ("-uninstall"), benchmark automation ("-benchrove" and an
// init string), or, with none of them (the module starts the engine without
// arguments), one ordinary screensaver run.
#pragma once

#include <functional>
#include <string>
#include <vector>

class CBenchroveController;

class CommandLineArgs {
 public:
  // Copies the text and splits the copy in place.
  explicit CommandLineArgs(const char* commandLine);
  CommandLineArgs(const CommandLineArgs&) = delete;
  CommandLineArgs& operator=(const CommandLineArgs&) = delete;

  // The tokens in command-line order; the first is the program path as the
  // system passed it. They point into the object's copy.
  const std::vector<char*>& Tokens() const { return m_Tokens; }
  // True when a token equals text byte for byte.
  bool Has(const char* text) const;
  // The token after the first one equal to text; empty when text is the last
  // token or absent.
  std::string After(const char* text) const;

 private:
  void Split();

  std::vector<char> m_Copy;
  std::vector<char*> m_Tokens;
};

// What the dispatcher needs of the benchmark automation. The engine's own
// set (BenchmarkAutomation()) is the plug-in client over the process-wide
// controller, with the registration in the folder named by BENCHROVE_DIR.
class CBenchmarkAutomation {
 public:
  virtual ~CBenchmarkAutomation() = default;
  virtual int RegisterApplication() = 0;
  virtual int UnregisterApplication() = 0;
  // The engine's options, then "options.txt".
  virtual void DeclareOptions() = 0;
  // 1 when the plug-in named by the init string was loaded and answered.
  virtual int Init(const std::string& initString) = 0;
  // The next command code; benchmarkName is filled for code 6.
  virtual int NextCommand(std::string& benchmarkName) = 0;
  virtual void DeclareAllOptions() = 0;
  virtual void ReportOptionValues() = 0;
  virtual void ReceiveOptionValues() = 0;
  virtual void DeclareBenchmark(const char* name) = 0;
};
CBenchmarkAutomation& BenchmarkAutomation();

// The run function: builds one application object, runs it, and answers
// its result (ignored by the dispatcher).
typedef std::function<int()> RunFunction;

// Picks the mode from the tokens (the first switch found of "-install",
// "-uninstall", "-benchrove", compared byte for byte against whole tokens)
// and invokes run zero, one or several times. Sets the controller's active
// flag before each run. Answers what the last run answered, 0 when none ran
// (a benchmark loop's runs are not reported).
int DispatchCommandLine(const CommandLineArgs& arguments, CBenchroveController* controller,
                        CBenchmarkAutomation& automation, const RunFunction& run);
