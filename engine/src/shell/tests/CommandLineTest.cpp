/*
 * Checks how a command line is cut into tokens and what the dispatcher then does with them. The
 * splitting cases compare token lists directly. The dispatch cases replace the plug-in with a
 * scripted one that notes each call, and the program's run with a lambda, so the order of calls
 * and the controller's state at each run can be compared without loading a library or opening a
 * display.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3dapp/Benchmark.h"
#include "shell/CommandLine.h"

namespace {
// The tokens are pointers into the copy that arguments holds, so they are turned into strings
// before it goes out of scope.
std::vector<std::string> Split(const char* text) {
  CommandLineArgs arguments(text);
  return std::vector<std::string>(arguments.Tokens().begin(), arguments.Tokens().end());
}
}  // namespace

// Each case gives the raw text and the tokens expected from it. Blanks and tabs in a row separate
// once and never yield an empty token; only an empty pair of quotes does.
TEST(CommandLineTest, SplitsAtBlanksAndKeepsQuotedTokensWhole) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"program alone", "\"/opt/q/engine\"", {"/opt/q/engine"}},
      {"empty", "", {}},
      {"blanks only", "  \t ", {}},
      {"plain tokens", "engine -install", {"engine", "-install"}},
      {"runs of blanks and tabs", "engine  \t-benchrove   x", {"engine", "-benchrove", "x"}},
      {"trailing blanks", "engine -x   ", {"engine", "-x"}},
      {"quoted init string with blank and semicolon",
       "\"engine\" \"-benchrove\" \"/p/plug in.so;opt=1\"",
       {"engine", "-benchrove", "/p/plug in.so;opt=1"}},
      // Only a quote before a blank or the end closes the token.
      {"quote inside a quoted token", "\"a\"b\" c", {"a\"b", "c"}},
      {"unclosed quote runs to the end", "engine \"-benchrove x", {"engine", "-benchrove x"}},
      {"quote inside an unquoted token", "a\"b c", {"a\"b", "c"}},
      {"empty quoted token", "\"\" x", {"", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.text), c.tokens);
  }
}

namespace {
// A plug-in that answers a script of commands.
class ScriptedAutomation : public CBenchmarkAutomation {
 public:
  explicit ScriptedAutomation(std::vector<int> commands, int initResult = 1)
      : m_Commands(std::move(commands)), m_InitResult(initResult) {}
  // The comma notes the call first and then yields 1, the answer for success.
  int RegisterApplication() override { return Note("register"), 1; }
  int UnregisterApplication() override { return Note("unregister"), 1; }
  void DeclareOptions() override { Note("declare options"); }
  int Init(const std::string& initString) override {
    Note("init " + initString);
    return m_InitResult;
  }
  int NextCommand(std::string& name) override {
    // An uninitialised client answers 0.
    if (!m_InitResult || m_Next >= m_Commands.size()) return 0;
    // The name carries the command's place in the script, counted from 0 over all commands and not
    // just the benchmark runs.
    name = "bench" + std::to_string(m_Next);
    return m_Commands[m_Next++];
  }
  void DeclareAllOptions() override { Note("declare all"); }
  void ReportOptionValues() override { Note("report"); }
  void ReceiveOptionValues() override { Note("receive"); }
  void DeclareBenchmark(const char* name) override { Note(std::string("benchmark ") + name); }
  void Note(const std::string& step) { m_Steps.push_back(step); }

  std::vector<int> m_Commands;
  int m_InitResult;
  size_t m_Next = 0;
  std::vector<std::string> m_Steps;
};
}  // namespace

TEST(CommandLineDispatchTest, TheFirstSwitchPresentChoosesTheMode) {
  const struct {
    const char* name;
    const char* line;
    // What the plug-in answers, in order: 2 declares all options, 3 reports them, 4 receives them,
    // 5 declares the benchmark, 6 runs it, 1 makes one ordinary run and ends, 0 ends. In the long
    // case 7 and -1 leave no step, and the two 6s give two active runs.
    std::vector<int> commands;
    // With 0 the plug-in counts as uninitialised and NextCommand answers 0 at once, so the steps
    // end after "init" and nothing runs.
    int initResult;
    // The calls expected on the plug-in, in exact order. An empty list means that it is not
    // touched at all, not even for its options.
    std::vector<std::string> steps;
    std::vector<bool> runsActive;  // the controller's flag at each run
  } cases[] = {
      {"no arguments: one ordinary run", "\"engine\"", {}, 1, {}, {false}},
      {"install anywhere, uninstall ignored", "engine -uninstall -install", {}, 1, {"register"}, {}},
      {"uninstall", "engine -uninstall", {}, 1, {"unregister"}, {}},
      {"capitals are not a switch", "engine -INSTALL", {}, 1, {}, {false}},
      {"a slash is not a switch", "engine /install", {}, 1, {}, {false}},
      {"benchrove last: empty init string, nothing runs", "engine -benchrove", {}, 0,
       {"declare options", "init "}, {}},
      {"quoted init string",
       "engine \"-benchrove\" \"/p/plug in.so;x\"",
       {0},
       1,
       {"declare options", "init /p/plug in.so;x"},
       {}},
      {"option commands, unknown codes skipped, then two benchmark runs",
       "engine -benchrove p.so",
       {2, 3, 7, -1, 4, 5, 6, 6, 0},
       1,
       {"declare options", "init p.so", "declare all", "report", "receive", "benchmark benchmark"},
       {true, true}},
      {"command 1: one ordinary run and the end", "engine -benchrove p.so", {1, 6}, 1,
       {"declare options", "init p.so"}, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAutomation automation(c.commands, c.initResult);
    CBenchroveController controller;
    controller.m_bRunActive = true;  // whatever it was, each run sets it
    std::vector<bool> runs;
    CommandLineArgs arguments(c.line);
    DispatchCommandLine(arguments, &controller, automation, [&] {
      // The flag is copied during the run, because its value after the dispatch would not tell the
      // runs apart.
      runs.push_back(controller.m_bRunActive);
      return 0;
    });
    EXPECT_EQ(automation.m_Steps, c.steps);
    EXPECT_EQ(runs, c.runsActive);
  }
}

TEST(CommandLineDispatchTest, AnOrdinaryRunReportsItsResultAndTheBenchmarkGetsItsName) {
  ScriptedAutomation none({});
  CBenchroveController controller;
  // A failed start (1) reaches the process's exit code.
  EXPECT_EQ(DispatchCommandLine(CommandLineArgs("engine"), &controller, none, [] { return 1; }), 1);

  ScriptedAutomation plugin({6, 0});
  std::string name;
  DispatchCommandLine(CommandLineArgs("engine -benchrove p"), &controller, plugin, [&] {
    // Read inside the run, so the name must already have reached the controller when the benchmark
    // starts.
    name = controller.m_BenchmarkName;
    return 1;
  });
  // The script's first command has index 0, hence bench0.
  EXPECT_EQ(name, "bench0");

  // The engine's own automation loads no plug-in: nothing runs.
  int runs = 0;
  DispatchCommandLine(CommandLineArgs("engine -benchrove /nowhere/p.so"), &controller, BenchmarkAutomation(),
                      [&] { return ++runs; });
  // The missing library must not make the dispatcher fall back to an ordinary run.
  EXPECT_EQ(runs, 0);
}
