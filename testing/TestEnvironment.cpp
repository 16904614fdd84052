// The environment every test program gives itself before anything starts,
// so that a program run by ctest in a build folder, or by hand, runs as
// under scripts/test: it leaves the user's cache and state folders alone,
// and sound and dialogs go nowhere a person would notice. Linked into every
// program whose cases ctest runs (quillomer_discover_tests); the programs it
// starts (the engine, the module) inherit it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support/TestEnvironment.h"

#ifndef QUILLOMER_LSAN_SUPPRESSIONS
#error "QUILLOMER_LSAN_SUPPRESSIONS names the leak checker's suppressions (testing/CMakeLists.txt)"
#endif

namespace {
// Sanitizer builds (scripts/test-sanitized): leaks inside system libraries
// are listed in scripts/lsan-suppressions.txt, and undefined behaviour fails
// the test instead of printing a line. Other builds ignore these.
// The leak checker does not follow thread-local blocks through
// __tls_get_addr: it keeps the block of a library unloaded since (the GL
// driver goes with its display) and its check at exit then reads freed
// memory and dies ("Tracer caught signal 11"), failing a test that passed;
// the blocks themselves are heap blocks the checker still scans.
const char kLeakOptions[] = "suppressions=" QUILLOMER_LSAN_SUPPRESSIONS ":print_suppressions=0:intercept_tls_get_addr=0";
const char kUndefinedBehaviourOptions[] = "print_stacktrace=1:halt_on_error=1";

// The state folder of the tests' own: one a user under the temporary
// folder, private to them. Empty where it cannot be had so (another user
// made the name first, or it is no folder).
std::string TestsStateFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string folder = tmp && *tmp == '/' ? tmp : "/tmp";
  folder += "/quillomer-tests-" + std::to_string(getuid());
  mkdir(folder.c_str(), 0700);
  struct stat status;
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
      (status.st_mode & 077) != 0)
    return {};
  return folder;
}
}  // namespace

namespace test_support {

std::vector<TestVariable> TestEnvironment() {
  std::vector<TestVariable> variables = {
      // The GL driver (Mesa) keeps the shaders it compiles in a cache on
      // disk, in the user's cache folder, which threads of its own write. A
      // write still queued when a test program ends is never freed, and a
      // sanitizer build's leak check then fails a test that passed, now and
      // then, where the cache starts empty (a fresh machine or HOME) and the
      // machine is busy. The tests compile their shaders anew, leave the
      // user's cache folder alone, and the driver needs no suppression: a
      // leak of ours in a GL test still fails.
      {"MESA_SHADER_CACHE_DISABLE", "true", false},
      // The dialogs' toolkit keeps its settings in memory, not through
      // dconf, which would leave a file of its own in the user's cache
      // folder.
      {"GSETTINGS_BACKEND", "memory", false},
      // No screen reader listens on the tests' display; GTK's accessibility
      // bridge would only start (and keep a string the leak checker cannot
      // place).
      {"NO_AT_BRIDGE", "1", false},
      // Both programs take the user's language from the locale when none is
      // stored; the tests expect English wherever they store none.
      {"LC_ALL", "C.UTF-8", false},
      // A message box is answered by its default, not shown.
      {"QUILLOMER_NONINTERACTIVE", "1", false},
      // Sound goes to OpenAL Soft's null output, whoever runs the tests.
      {"ALSOFT_DRIVERS", "null", false},
      // For the programs the tests start; each test program takes the same
      // options below before its variables are read.
      {"LSAN_OPTIONS", kLeakOptions, true},
      {"UBSAN_OPTIONS", kUndefinedBehaviourOptions, true},
  };
  // The logs of the programs the tests start, and of the engine code they
  // run, go to the tests' own state folder, not the user's (a test that
  // reads a log names a folder of its own).
  if (std::string state = TestsStateFolder(); !state.empty())
    variables.push_back({"XDG_STATE_HOME", std::move(state), false});
  return variables;
}

}  // namespace test_support

// The sanitizers read their options as the program loads, before any
// constructor of ours: these are their defaults, which the variables, when
// given, override option by option.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return kLeakOptions; }
extern "C" const char* __ubsan_default_options();
extern "C" const char* __ubsan_default_options() { return kUndefinedBehaviourOptions; }

namespace {
// Before any other constructor of the program (the engine's log is built at
// priority 200), and so before anything reads these variables.
__attribute__((constructor(101))) void SetTheTestEnvironment() {
  for (const test_support::TestVariable& variable : test_support::TestEnvironment())
    setenv(variable.name, variable.value.c_str(), variable.keepsAValueGiven ? 0 : 1);
}
}  // namespace
