// Files written whole: the content arrives complete or not at all, through a
// temporary file of a unique name that is never a planted link, and nothing
// is left beside the target, not even by a writer that was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/Files.h"
#include "utils/WholeFile.h"

namespace {
namespace fs = std::filesystem;

using test_support::ReadFile;

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quillomer-wholefile-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    m_Folder = name;
  }
  void TearDown() override { fs::remove_all(m_Folder); }
  // The names in the folder, sorted.
  std::string Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_Folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
  }
  std::string m_Folder;
};
}  // namespace

TEST_F(WholeFileTest, ReplacesTheTargetWholeAndLeavesNothingElse) {
  const std::string target = m_Folder + "/values.txt";
  std::ofstream(target) << "old content";
  const std::string victim = m_Folder + "/victim";
  std::ofstream(victim) << "untouched";
  // Links under the names a writer with fixed names would take.
  fs::create_symlink(victim, target + ".tmp");
  fs::create_symlink(victim, target + ".tmp-XXXXXX");
  std::string error;
  ASSERT_TRUE(WriteFileWhole(target, std::string("new content"), &error)) << error;
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_EQ(Listing(), "values.txt values.txt.tmp values.txt.tmp-XXXXXX victim ");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // Through the stream, as a writer that prints its content does.
  {
    CWholeFileWriter writer(target);
    ASSERT_NE(writer.File(), nullptr) << writer.Error();
    fprintf(writer.File(), "printed %d", 3);
    EXPECT_EQ(ReadFile(target), "new content") << "nothing shows before the commit";
    ASSERT_TRUE(writer.Commit()) << writer.Error();
  }
  EXPECT_EQ(ReadFile(target), "printed 3");
  // A writer that never commits leaves the target as it was.
  {
    CWholeFileWriter writer(target);
    fprintf(writer.File(), "abandoned");
  }
  EXPECT_EQ(ReadFile(target), "printed 3");
  EXPECT_EQ(Listing(), "values.txt values.txt.tmp values.txt.tmp-XXXXXX victim ");
}

TEST_F(WholeFileTest, AFailedWriteKeepsTheOldFileSaysWhyAndLeavesNothing) {
  const struct {
    const char* name;
    std::string target;
    const char* reason;
  } cases[] = {
      {"a folder that is not there", m_Folder + "/missing/values.txt", "cannot make a temporary file beside"},
      {"a folder where the file should be", m_Folder + "/taken", "cannot rename"},
  };
  fs::create_directory(m_Folder + "/taken");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(WriteFileWhole(c.target, std::string("content"), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(c.target.substr(0, c.target.rfind('/'))), std::string::npos) << error;
    EXPECT_EQ(Listing(), "taken ");
  }
  EXPECT_TRUE(fs::is_empty(m_Folder + "/taken"));
}

// A killed writer leaves its temporary file; the next write of the same
// target removes it, and leaves alone the file of a writer still at work,
// other targets' files, names mkstemp does not make and links.
TEST_F(WholeFileTest, AWriteRemovesWhatKilledWritersOfItsTargetLeft) {
  const std::string target = m_Folder + "/values.txt";
  for (int i = 0; i < 3; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CWholeFileWriter writer(target);
      fprintf(writer.File(), "killed before the commit");
      fflush(writer.File());
      raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  // Each writer removed what the one killed before it left: one remains.
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(m_Folder))
    left += entry.path().filename().string().rfind("values.txt.tmp-", 0) == 0;
  EXPECT_EQ(left, 1u) << Listing();

  std::ofstream(m_Folder + "/other.txt.tmp-Ab12Cd") << "another target's";
  std::ofstream(target + ".tmp-Ab12") << "not a name mkstemp makes";
  std::ofstream(m_Folder + "/victim") << "untouched";
  fs::create_symlink(m_Folder + "/victim", target + ".tmp-Lnk123");
  CWholeFileWriter live(target);
  ASSERT_NE(live.File(), nullptr) << live.Error();
  fprintf(live.File(), "the live writer's");
  const std::string liveName = live.TemporaryPath().substr(m_Folder.size() + 1);

  std::string error;
  ASSERT_TRUE(WriteFileWhole(target, std::string("new content"), &error)) << error;
  EXPECT_EQ(ReadFile(target), "new content");
  std::vector<std::string> expected = {"other.txt.tmp-Ab12Cd", "values.txt", "values.txt.tmp-Ab12",
                                       "values.txt.tmp-Lnk123", "victim", liveName};
  std::sort(expected.begin(), expected.end());
  std::string listing;
  for (const std::string& name : expected) listing += name + " ";
  EXPECT_EQ(Listing(), listing);
  EXPECT_EQ(ReadFile(m_Folder + "/victim"), "untouched");

  ASSERT_TRUE(live.Commit()) << live.Error();
  EXPECT_EQ(ReadFile(target), "the live writer's");
}

// Writers of one target in several processes, some killed in the middle:
// no write of a live writer fails for another's sweep, and once they are
// done one more write leaves nothing but the target.
TEST_F(WholeFileTest, WritersThatAreKilledLeaveNothingAndLiveOnesLoseNoWrite) {
  const std::string target = m_Folder + "/values.txt";
  const std::string content(4096, 'v');
  auto writeLoop = [&](int count) {
    int failed = 0;
    for (int i = 0; count < 0 || i < count; ++i) failed += !WriteFileWhole(target, content);
    return failed;
  };
  std::vector<pid_t> steady;
  for (int i = 0; i < 2; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(std::min(writeLoop(150), 100));
    steady.push_back(child);
  }
  // Killed at varied points of their writes, as an engine ended by a logout or a crash is.
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(writeLoop(-1));
    usleep(500 + (round * 397) % 3000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  for (const pid_t child : steady) {
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed writes: " << WEXITSTATUS(status);
  }
  ASSERT_TRUE(WriteFileWhole(target, content));
  EXPECT_EQ(Listing(), "values.txt ");
  EXPECT_EQ(ReadFile(target), content);
}
