#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include "TextTestSupport.h"
#include "d3dapp/Screenshot.h"

using namespace d3dapp_test;

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

void Touch(const std::string& path) { std::ofstream(path) << "taken"; }

// Red everywhere but a blue top row and a green left column.
D3DCOLOR Picture(UINT x, UINT y) {
  if (y == 0) return 0xFF0000FFu;
  if (x == 0) return 0xFF00FF00u;
  return 0xFFFF0000u;
}

// A pictures folder of the test's own, named through XDG_PICTURES_DIR.
class ScreenshotTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    char dir[] = "/tmp/quillomer-picturesXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
    setenv("XDG_PICTURES_DIR", dir, 1);
    device.answerDisplay = true;
    device.display.width = 6;
    device.display.height = 3;
    device.frontBuffer = Picture;
  }
  void TearDown() override {
    for (const std::string& name : Files()) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
    unsetenv("XDG_PICTURES_DIR");
    DeviceTest::TearDown();
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string folder;
};

}  // namespace

TEST(ScreenshotFormatTest, SizesAndHeaders) {
  const struct {
    uint32_t width, height, rowSize, fileSize;
  } cases[] = {{1024, 768, 3072, 2359350}, {1366, 768, 4100, 3148854}, {1, 1, 4, 58}, {0, 0, 0, 54}};
  for (const auto& c : cases) {
    EXPECT_EQ(BmpRowSize(c.width), c.rowSize) << c.width;
    const std::vector<uint8_t> h = MakeBmpHeaders(c.width, c.height);
    ASSERT_EQ(h.size(), 54u);
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    EXPECT_EQ(U32(h, 2), c.fileSize);
    EXPECT_EQ(U32(h, 10), 54u);
    EXPECT_EQ(U32(h, 14), 40u);
    EXPECT_EQ(U32(h, 18), c.width);
    EXPECT_EQ(U32(h, 22), c.height);
    EXPECT_EQ(h[26] | h[27] << 8, 1);
    EXPECT_EQ(h[28] | h[29] << 8, 24);
    EXPECT_EQ(U32(h, 30), 0u);
    EXPECT_EQ(U32(h, 34), c.rowSize * c.height);
  }
}

TEST_F(ScreenshotTest, WritesTheScreenBottomUpUnderTheNextFreeNumber) {
  Touch(folder + "/T Screenshot 01.bmp");
  Touch(folder + "/T Screenshot 02.bmp");
  EXPECT_EQ(Screenshot(&device, nullptr, "T"), 0);
  const std::string name = folder + "/T Screenshot 03.bmp";
  const std::vector<uint8_t> file = ReadFile(name);
  ASSERT_EQ(file.size(), 54u + 20 * 3);  // rows of 18 bytes padded to 20
  EXPECT_EQ(U32(file, 18), 6u);
  EXPECT_EQ(U32(file, 22), 3u);
  const uint8_t* bottomRow = &file[54];
  EXPECT_EQ(std::vector<uint8_t>(bottomRow, bottomRow + 3), (std::vector<uint8_t>{0x00, 0xFF, 0x00}))
      << "the first pixel is the bottom-left one";
  EXPECT_EQ(std::vector<uint8_t>(bottomRow + 3, bottomRow + 6), (std::vector<uint8_t>{0x00, 0x00, 0xFF}));
  EXPECT_EQ(bottomRow[18], 0);
  EXPECT_EQ(bottomRow[19], 0);
  const uint8_t* topRow = &file[54 + 40];
  EXPECT_EQ(std::vector<uint8_t>(topRow + 3, topRow + 6), (std::vector<uint8_t>{0xFF, 0x00, 0x00}));
  EXPECT_EQ(Files().size(), 3u) << "no temporary file stays";
}

TEST_F(ScreenshotTest, NumbersGrowPastTwoDigits) {
  for (int n = 1; n <= 99; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/T Screenshot %02d.bmp", n);
    Touch(folder + name);
  }
  EXPECT_EQ(MakeScreenshotName("T"), folder + "/T Screenshot 100.bmp");
}

TEST_F(ScreenshotTest, NoFreeNameLeftFailsWithoutOverwriting) {
  for (int n = 1; n <= 999; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "/T Screenshot %02d.bmp", n);
    Touch(folder + name);
  }
  EXPECT_EQ(MakeScreenshotName("T"), "");
  LogWatch log;
  EXPECT_THROW(Screenshot(&device, nullptr, "T"), std::runtime_error);
  EXPECT_NE(log.Text().find("Function \"Screenshot\": No free screenshot name"), std::string::npos) << log.Text();
  const std::vector<uint8_t> last = ReadFile(folder + "/T Screenshot 999.bmp");
  EXPECT_EQ(std::string(last.begin(), last.end()), "taken");
  EXPECT_EQ(Files().size(), 999u);
}

TEST_F(ScreenshotTest, FailuresThrowTheirTextsAndLeaveNoFile) {
  const std::string existing = folder + "/mine.bmp";
  Touch(existing);
  const struct {
    const char* name;
    void (*arrange)(RecordingDevice&);
    std::string fileName;
    std::string text;
  } cases[] = {
      {"image surface", [](RecordingDevice& d) { d.refuseImageSurface = true; }, "",
       "Function \"Screenshot\": IDirect3DDevice8::CreateImageSurface failed."},
      {"front buffer", [](RecordingDevice& d) { d.refuseFrontBuffer = true; }, "",
       "Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed."},
      {"folder missing", [](RecordingDevice&) {}, folder + "/missing/shot.bmp",
       "Function \"Screenshot\": The file \"" + folder + "/missing/shot.bmp\" could not be created."},
      {"name taken", [](RecordingDevice&) {}, existing,
       "Function \"Screenshot\": The file \"" + existing + "\" could not be created."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDevice failing;
    failing.answerDisplay = true;
    failing.frontBuffer = Picture;
    c.arrange(failing);
    try {
      Screenshot(&failing, c.fileName.empty() ? nullptr : c.fileName.c_str(), "T");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    EXPECT_EQ(Files(), std::set<std::string>{"mine.bmp"});
  }
  EXPECT_EQ(ReadFile(existing).size(), 5u) << "the existing file is as it was";
}

TEST_F(ScreenshotTest, NullDeviceThrowsBeforeAnyFile) {
  EXPECT_THROW(Screenshot(nullptr, nullptr, "T"), std::invalid_argument);
  EXPECT_TRUE(Files().empty());
}

// Without HOME the home folder comes from the password database, not from
// the working folder.
TEST_F(ScreenshotTest, PicturesFolderWithoutHomeIsInTheUsersHome) {
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  unsetenv("HOME");
  setenv("XDG_PICTURES_DIR", (folder + "/missing").c_str(), 1);
  const std::string home = win32::HomeDirectory();
  const std::string found = GetPicturesFolder();
  unsetenv("XDG_PICTURES_DIR");
  if (oldHome) setenv("HOME", savedHome.c_str(), 1);
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(found, home);
}

TEST_F(ScreenshotTest, PicturesFolderFromTheUserDirectories) {
  unsetenv("XDG_PICTURES_DIR");
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  const std::string savedConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  mkdir((folder + "/Bilder").c_str(), 0755);
  mkdir((folder + "/Pictures").c_str(), 0755);
  EXPECT_EQ(GetPicturesFolder(), folder + "/Pictures") << "no user-dirs.dirs";
  std::ofstream(folder + "/user-dirs.dirs") << "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_EQ(GetPicturesFolder(), folder + "/Bilder");
  rmdir((folder + "/Bilder").c_str());
  EXPECT_EQ(GetPicturesFolder(), folder) << "a folder that does not exist: the home folder";
  rmdir((folder + "/Pictures").c_str());
  unlink((folder + "/user-dirs.dirs").c_str());
  setenv("HOME", savedHome.c_str(), 1);
  if (savedConfig.empty())
    unsetenv("XDG_CONFIG_HOME");
  else
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
}
