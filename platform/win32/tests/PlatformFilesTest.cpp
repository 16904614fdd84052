// Opening only regular files: what is not one is refused by its name, at
// once, and never opened (a pipe would wait for a writer).
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform_files.h"
#include "win32_testing/TempFolder.h"

TEST(PlatformFilesTest, OnlyARegularFileIsOpened) {
  win32_testing::TempFolder folder("files");
  std::ofstream(folder / "tune.ogg") << "bytes";
  ASSERT_EQ(mkfifo((folder / "pipe.ogg").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "folder.ogg").c_str(), 0700), 0);
  ASSERT_EQ(symlink((folder / "pipe.ogg").c_str(), (folder / "link.ogg").c_str()), 0);
  const struct {
    const char* name;
    std::string path;
    bool opened, notRegular;
    int error;
  } cases[] = {{"regular", folder / "tune.ogg", true, false, 0},
               {"pipe", folder / "pipe.ogg", false, true, 0},
               {"link to a pipe", folder / "link.ogg", false, true, 0},
               {"folder", folder / "folder.ogg", false, true, 0},
               {"device", "/dev/zero", false, true, 0},
               {"missing", folder / "missing.ogg", false, false, ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::RegularFile file = platform::OpenRegularFile(c.path.c_str());
    EXPECT_EQ(file.descriptor >= 0, c.opened);
    EXPECT_EQ(file.notRegular, c.notRegular);
    EXPECT_EQ(file.error, c.error);
    if (file.descriptor < 0) continue;
    char bytes[8] = {};
    EXPECT_EQ(read(file.descriptor, bytes, sizeof(bytes)), 5) << "reads as usual";
    close(file.descriptor);
  }
}
