// The adapter's PCI identity: what the GL driver gives, its makers' names
// where it gives none, and what a capability profile stands for.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "DeviceFixture.h"
#include "Implementation/Direct3D.h"

namespace d3d8test {
bool QueryCurrentRendererIds(unsigned int& vendor, unsigned int& device);
}  // namespace d3d8test

namespace {
class D3D8AdapterIdentityGLTest : public d3d8test::GLDeviceFixture {};
}  // namespace

TEST(D3D8AdapterIdentityTest, IdentifiersComeFromTheDriverElseFromItsName) {
  const struct {
    const char* name;
    bool idsGiven;
    uint32_t vendor, device;
    const char* glVendor;
    const char* glRenderer;
    DWORD expectedVendor, expectedDevice;
  } cases[] = {
      {"the driver's own", true, 0x10DE, 0x1C82, "NVIDIA Corporation", "GeForce", 0x10DE, 0x1C82},
      {"the driver's own over the name", true, 0x8086, 0x3E92, "Mesa", "AMD something", 0x8086, 0x3E92},
      {"a software rasteriser has none", true, 0xFFFFFFFFu, 0xFFFFFFFFu, "Mesa/X.org", "llvmpipe (LLVM 15)", 0, 0},
      {"no identity given, maker in the vendor", false, 0, 0, "NVIDIA Corporation", "GeForce", 0x10DE, 0},
      {"no identity given, maker in the renderer", false, 0, 0, "X.Org", "AMD Radeon RX 580", 0x1002, 0},
      {"Intel", false, 0, 0, "Intel", "Mesa Intel(R) UHD Graphics 630", 0x8086, 0},
      {"unknown maker", false, 0, 0, "Someone", "Something", 0, 0},
  };
  for (const auto& c : cases) {
    d3d8::DriverReport report;
    report.idsGiven = c.idsGiven;
    report.pciVendor = c.vendor;
    report.pciDevice = c.device;
    report.vendor = c.glVendor;
    report.renderer = c.glRenderer;
    DWORD vendor = 1, device = 1;
    d3d8::AdapterIds(report, vendor, device);
    EXPECT_EQ(vendor, c.expectedVendor) << c.name;
    EXPECT_EQ(device, c.expectedDevice) << c.name;
  }
}

TEST_F(D3D8AdapterIdentityGLTest, TheIdentifierReportsTheDriversIdentity) {
  // The device's context is current: ask GLX what the driver says.
  d3d8::DriverReport report;
  const GLubyte* vendor = glGetString(GL_VENDOR);
  const GLubyte* renderer = glGetString(GL_RENDERER);
  report.vendor = vendor ? reinterpret_cast<const char*>(vendor) : "";
  report.renderer = renderer ? reinterpret_cast<const char*>(renderer) : "";
  unsigned int v = 0, d = 0;
  report.idsGiven = d3d8test::QueryCurrentRendererIds(v, d);
  report.pciVendor = v;
  report.pciDevice = d;
  DWORD expectedVendor = 0, expectedDevice = 0;
  d3d8::AdapterIds(report, expectedVendor, expectedDevice);
  D3DADAPTER_IDENTIFIER8 id;
  ASSERT_EQ(d3d_->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_EQ(id.VendorId, expectedVendor);
  EXPECT_EQ(id.DeviceId, expectedDevice);
}

TEST(D3D8AdapterIdentityProfileGLTest, AProfileReportsTheCardItStandsFor) {
  const struct {
    const char* profile;
    DWORD vendor, device;
  } cases[] = {{"dx8", 0x10DE, 0x0200}, {"dx7", 0x10DE, 0x0110}, {"dx6", 0x121A, 0x0005}};
  for (const auto& c : cases) {
    setenv("QUILLOMER_D3D_CAPS", c.profile, 1);
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DADAPTER_IDENTIFIER8 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, D3DENUM_NO_WHQL_LEVEL, &id), D3D_OK);
    EXPECT_EQ(id.VendorId, c.vendor) << c.profile;
    EXPECT_EQ(id.DeviceId, c.device) << c.profile;
    d3d->Release();
  }
  unsetenv("QUILLOMER_D3D_CAPS");
}
