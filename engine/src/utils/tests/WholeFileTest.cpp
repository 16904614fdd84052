// Files written whole: the content arrives complete or not at all, through a
// temporary file of a unique name that is never a planted link, and nothing
// is left beside the target.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/WholeFile.h"

namespace {
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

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
