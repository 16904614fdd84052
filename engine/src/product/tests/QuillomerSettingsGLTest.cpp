// The settings defaults the product takes from the adapter as the Direct3D
// layer reports it on the display's GL driver: its maker and pixel-shader
// version (the layer's capability profiles stand for cards of their makers)
// and the driver's video memory.
#include <gtest/gtest.h>

#include <cstdlib>

#include "d3d8.h"
#include "product/Quillomer.h"
#include "settings/DisplayModes.h"

namespace {

TEST(QuillomerSettingsGLTest, DefaultsFollowTheAdapterTheLayerReports) {
  unsetenv("QUILLOMER_D3D_BACKEND");
  const struct {
    const char* profile;
    int quality;
  } cases[] = {
      // The display's own adapter: the software renderer names no listed
      // maker, has pixel shaders 1.4 and more than 64 MB: level 1.
      {"default", 1},
      // A listed maker's card without pixel shaders 1.4: always level 0.
      {"dx8", 0},
      {"dx7", 0},
      // Another maker's card without pixel shaders: level 0.
      {"dx6", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    setenv("QUILLOMER_D3D_CAPS", c.profile, 1);
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    // The profile is taken when the Direct3D object is made.
    unsetenv("QUILLOMER_D3D_CAPS");
    ASSERT_NE(d3d, nullptr) << "the Direct3D layer makes no Direct3D object: it finds no display at DISPLAY="
                            << (getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    CQuillomer app;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &app.m_Adapters[0].d3dAdapterIdentifier), D3D_OK);
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &app.m_d3dCaps), D3D_OK);
    app.m_dwNumAdapters = 1;
    app.DeclareSettings();
    d3d->Release();
    // The software renderer's driver reports gigabytes.
    ASSERT_GT(GetVideoMemorySize() >> 20, 64u);
    EXPECT_EQ(app.GetIntSetting("GraphicsQuality"), c.quality);
    EXPECT_EQ(app.GetIntSetting("ModeWidth"), 800);
    EXPECT_EQ(app.GetIntSetting("ModeHeight"), 600);
    // More than 16 MB: 32-bit colour.
    EXPECT_EQ(app.GetIntSetting("ModeFormat"), D3DFMT_X8R8G8B8);
    EXPECT_EQ(app.GetIntSetting("UseDesktopRes"), 0);
    EXPECT_EQ(app.GetIntSetting("MusicVolumePercentage"), 50);
    EXPECT_EQ(app.GetIntSetting("SoundsVolumePercentage"), 100);
  }
}

}  // namespace
