/*
 * Runs one case of the current test program in a child process, as if started by hand with a fresh
 * home folder, and checks that it passes and leaves no files there. The expectation makes a
 * temporary home and hands it to the runner, which builds the child's environment and collects its
 * output and exit status; then it lists what files remain. Variables the test program sets for
 * itself are withheld, so the child has to set them again as it starts.
 */
#include "test_support/ByHand.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "test_support/TestEnvironment.h"

extern char** environ;

namespace test_support {

ByHandRun RunCaseByHand(const std::string& testName, const std::string& home) {
  std::set<std::string> dropped = {"HOME",          "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                   "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};
  for (const TestVariable& variable : TestEnvironment()) dropped.insert(variable.name);
  // The folders a fresh account's programs take by default, named: the GL
  // driver takes the home folder from the password database, not from HOME.
  // No runtime folder: the toolkit's dconf then uses the cache folder.
  std::vector<std::string> variables = {"HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache",
                                        "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_DATA_HOME=" + home + "/.local/share",
                                        "XDG_STATE_HOME=" + home + "/.local/state"};
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = strchr(*entry, '=');
    if (equals && !dropped.count(std::string(*entry, size_t(equals - *entry)))) variables.push_back(*entry);
  }
  std::vector<char*> environment;
  // These pointers reach into the strings of variables, which must not grow or change before the
  // spawn.
  for (std::string& variable : variables) environment.push_back(&variable[0]);
  environment.push_back(nullptr);
  std::string filter = "--gtest_filter=" + testName;
  // Resolved in the child before its exec, while it still runs this program's image, so the same
  // binary starts again.
  std::string program = "/proc/self/exe";
  char* arguments[] = {&program[0], &filter[0], nullptr};

  ByHandRun run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t child = -1;
  const int started = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end itself, the read below would never see the end of the
  // output.
  close(out[1]);
  char buffer[4096];
  // Read to the end before waiting: a child with more output than the pipe holds would block and
  // never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) != 0;) {
    if (n > 0) run.output.append(buffer, size_t(n));
    else if (errno != EINTR) break;
  }
  close(out[0]);
  if (started != 0) return run;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal leaves the status as ByHandRun set it.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (!it->is_directory(error)) files.push_back(std::filesystem::relative(it->path(), folder).string());
  return files;
}

void ExpectACaseRunByHandLeavesTheHomeFolderAlone(const std::string& testName) {
  std::string home = ::testing::TempDir() + "quillomer-home-XXXXXX";
  ASSERT_NE(mkdtemp(&home[0]), nullptr);
  const ByHandRun run = RunCaseByHand(testName, home);
  EXPECT_EQ(run.status, 0) << run.output;
  // Empty folders do not count, since FilesUnder leaves directories out.
  EXPECT_EQ(FilesUnder(home), std::vector<std::string>()) << "left in the home folder by " << testName;
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace test_support
