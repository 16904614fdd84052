// Needs a display: the memory is the X display's renderer's.
#include <gtest/gtest.h>
#include <link.h>

#include <string>

#include "ddraw.h"

namespace {
// Whether a Mesa driver module (swrast_dri.so and its kin) is mapped now.
bool AGLDriverIsLoaded() {
  bool loaded = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("_dri.so") != std::string::npos || name.find("libgallium") != std::string::npos)
          *static_cast<bool*>(found) = true;
        return 0;
      },
      &loaded);
  return loaded;
}
}  // namespace

TEST(DirectDrawGLTest, ReportsTheRenderersVideoMemory) {
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_NE(dd, nullptr);
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 0;
  ASSERT_EQ(dd->GetAvailableVidMem(&caps, &total, nullptr), DD_OK);
  // Mesa reports whole megabytes; any real renderer has more than 16 of them.
  EXPECT_GT(total, 16u << 20);
  EXPECT_EQ(total % (1u << 20) == 0 || total == 0xFFFFFFFFu, true);
  EXPECT_EQ(dd->GetAvailableVidMem(nullptr, &total, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->Release(), 0u);
}

// Mesa unloads its driver when the last display that loaded it closes, and
// what the driver keeps in its globals is then reported at exit as our leak:
// the question's connection stays, and so does the driver. This process
// opens no other display.
TEST(DirectDrawGLTest, TheDriverLoadedForTheQuestionStaysLoaded) {
  ASSERT_FALSE(AGLDriverIsLoaded()) << "a driver was loaded before the question; the test shows nothing";
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 0;
  ASSERT_EQ(dd->GetAvailableVidMem(&caps, &total, nullptr), DD_OK);
  EXPECT_EQ(dd->Release(), 0u);
  EXPECT_TRUE(AGLDriverIsLoaded()) << "the driver was unloaded after the question";
}

TEST(DirectDrawTest, RefusesWhatItDoesNotOffer) {
  void* object = reinterpret_cast<void*>(1);
  GUID driver{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DirectDrawCreateEx(&driver, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IUnknown, nullptr), DDERR_INVALIDPARAMS);
}
