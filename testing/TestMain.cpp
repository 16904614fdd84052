// The main of every test program: GoogleTest's, and two checks on each case.
// A process that code under test ends through exit() while a case runs
// fails: the engine ends its process when it finds no device it can use;
// ended with the code it was given, as with 0, the case would count as
// passed, though it never finished. And a case that leaves the environment
// changed fails, naming the variables: the cases after it in the same
// program would start from it (DISPLAY left empty, say), whatever order the
// program runs them in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

extern char** environ;

namespace {
pid_t g_TestProcess = 0;

void FailTheTestThatEndedTheProcess() {
  // A forked child, or a death test's child started anew, ends as it likes.
  if (getpid() != g_TestProcess || !GTEST_FLAG_GET(internal_run_death_test).empty()) return;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return;
  fprintf(stderr, "%s.%s ended the process before it finished: failed\n", test->test_suite_name(), test->name());
  // Piped output is buffered, and _exit would drop it.
  fflush(nullptr);
  _exit(1);
}

class EnvironmentKept : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { m_Before = Variables(); }
  // Called before the result is printed: a failure added here is the case's.
  void OnTestEnd(const testing::TestInfo&) override {
    const std::map<std::string, std::string> after = Variables();
    for (const auto& [name, value] : m_Before) {
      const auto now = after.find(name);
      if (now == after.end())
        ADD_FAILURE() << "The case leaves " << name << " unset; it was \"" << value << "\" before it";
      else if (now->second != value)
        ADD_FAILURE() << "The case leaves " << name << " as \"" << now->second << "\"; it was \"" << value
                      << "\" before it";
    }
    for (const auto& [name, value] : after)
      if (!m_Before.count(name))
        ADD_FAILURE() << "The case leaves " << name << " set to \"" << value << "\"; it was unset before it";
  }

 private:
  static std::map<std::string, std::string> Variables() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return variables;
  }

  std::map<std::string, std::string> m_Before;
};
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_TestProcess = getpid();
  atexit(FailTheTestThatEndedTheProcess);
  // Its end is reported before the printer's, which listens first.
  testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentKept);
  return RUN_ALL_TESTS();
}
