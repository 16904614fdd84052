/*
 * Tests the adapter enumeration, the mode lookup and the mode order without a graphics card. A
 * fake Direct3D object answers from plain adapter descriptions and is handed to the
 * EnumerateDisplayAdapters overload that takes an object. Each enumeration test changes the
 * descriptions or the confirm hook and then reads the filled tables. The mode comparison is called
 * directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "settings/DisplayModes.h"

namespace {
// A Direct3D object that answers from a table of adapters.
struct FakeAdapter {
  std::string description;
  D3DDISPLAYMODE desktop;
  std::vector<D3DDISPLAYMODE> modes;
  std::set<int> deviceFormats;  // CheckDeviceType succeeds for these
  std::set<int> depthFormats;   // depth buffers offered with any format
  // With these two defaults an adapter is offered hardware vertex processing and may run windowed;
  // tests override them to reach the other branches.
  DWORD devCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  DWORD caps2 = D3DCAPS2_CANRENDERWINDOWED | D3DCAPS2_FULLSCREENGAMMA;
};

// The methods use the adapter ordinal as an index into m_Adapters without a check, so callers must
// stay below GetAdapterCount.
class FakeDirect3D : public IDirect3D8 {
 public:
  explicit FakeDirect3D(std::vector<FakeAdapter> adapters) : m_Adapters(std::move(adapters)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  // The tests keep the object on the stack, so the count is fixed and nothing is deleted here.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return D3DERR_INVALIDCALL; }
  UINT STDMETHODCALLTYPE GetAdapterCount() override { return UINT(m_Adapters.size()); }
  HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER8* id) override {
    memset(id, 0, sizeof(*id));
    snprintf(id->Description, sizeof(id->Description), "%s", m_Adapters[a].description.c_str());
    id->VendorId = 0x10DE;
    return D3D_OK;
  }
  UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a) override { return UINT(m_Adapters[a].modes.size()); }
  HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, UINT m, D3DDISPLAYMODE* mode) override {
    *mode = m_Adapters[a].modes[m];
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* mode) override {
    *mode = m_Adapters[a].desktop;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT, BOOL) override {
    // Only the display format is looked up; the back buffer format and the windowed flag do not
    // matter to the answer.
    return m_Adapters[a].deviceFormats.count(display) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                              D3DFORMAT format) override {
    checkedDepthFormats.push_back(format);
    // The adapter format is ignored: a depth format in the set is offered with all of them.
    return usage == D3DUSAGE_DEPTHSTENCIL && m_Adapters[a].depthFormats.count(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL,
                                                       D3DMULTISAMPLE_TYPE) override {
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                                   D3DFORMAT depth) override {
    // Answers from the same set as CheckDeviceFormat, so a depth format that passed there passes
    // here too.
    return m_Adapters[a].depthFormats.count(depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS8* caps) override {
    memset(caps, 0, sizeof(*caps));
    caps->DevCaps = m_Adapters[a].devCaps;
    caps->Caps2 = m_Adapters[a].caps2;
    // The low word holds the pixel shader version, here 1.4; the test compares only that word.
    caps->PixelShaderVersion = 0xFFFF0104;
    return D3D_OK;
  }
  // There is no real monitor behind the fake. The tests read only the adapter description, which
  // FillMonitor copies before it asks about the monitor.
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                         IDirect3DDevice8**) override {
    return D3DERR_NOTAVAILABLE;
  }

  std::vector<D3DFORMAT> checkedDepthFormats;

 private:
  std::vector<FakeAdapter> m_Adapters;
};

// The refresh rate comes last here so that it can be left out; in D3DDISPLAYMODE it stands before
// the format.
D3DDISPLAYMODE Mode(UINT w, UINT h, D3DFORMAT f, UINT refresh = 60) { return D3DDISPLAYMODE{w, h, refresh, f}; }

// Three sizes in two formats, with a small mode and refresh-rate repeats.
FakeAdapter TypicalAdapter(const char* name) {
  FakeAdapter a;
  a.description = name;
  a.desktop = Mode(1024, 768, D3DFMT_X8R8G8B8);
  // Two formats, two rates and four sizes give 16 modes. Six should remain: 320 x 240 is too small
  // and the second rate only repeats. The sizes are added out of order so that the sorting shows.
  for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
    for (UINT refresh : {60, 75}) {
      a.modes.push_back(Mode(1024, 768, f, refresh));
      a.modes.push_back(Mode(640, 480, f, refresh));
      a.modes.push_back(Mode(800, 600, f, refresh));
      a.modes.push_back(Mode(320, 240, f, refresh));
    }
  a.deviceFormats = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
  // Both are offered, and D16 should be chosen because it is tried first.
  a.depthFormats = {D3DFMT_D16, D3DFMT_D24S8};
  return a;
}

// Puts the modes into one text, so that a single comparison checks their number, order and
// formats. The last figure of each is the numeric format code.
std::string Describe(const D3DDeviceInfo& device) {
  std::string text;
  for (DWORD m = 0; m < device.dwNumModes; ++m) {
    const D3DModeInfo& mode = device.modes[m];
    text += std::to_string(mode.Width) + "x" + std::to_string(mode.Height) + "x" + std::to_string(int(mode.Format)) +
            " ";
  }
  return text;
}
}  // namespace

// Each pair is compared in both directions, since qsort needs the two answers to agree. The last
// row has a width that would be -1 if read as signed and would then sort first.
TEST(DisplayModeOrderTest, SortsBySizeThenSixteenBitFirst) {
  const struct {
    D3DDISPLAYMODE a, b;
    int sign;
  } cases[] = {
      {Mode(640, 480, D3DFMT_X8R8G8B8), Mode(800, 600, D3DFMT_X8R8G8B8), -1},
      {Mode(800, 480, D3DFMT_R5G6B5), Mode(800, 600, D3DFMT_X8R8G8B8), -1},
      {Mode(800, 600, D3DFMT_R5G6B5), Mode(800, 600, D3DFMT_X8R8G8B8), -1},
      {Mode(800, 600, D3DFMT_X1R5G5B5), Mode(800, 600, D3DFMT_R5G6B5), -1},
      {Mode(800, 600, D3DFMT_X8R8G8B8), Mode(800, 600, D3DFMT_A8R8G8B8), -1},
      {Mode(800, 600, D3DFMT_X8R8G8B8, 60), Mode(800, 600, D3DFMT_X8R8G8B8, 85), 0},
      {Mode(0xFFFFFFFFu, 600, D3DFMT_X8R8G8B8), Mode(1, 600, D3DFMT_X8R8G8B8), 1},  // unsigned
  };
  for (const auto& c : cases) {
    const int ab = CompareDisplayModes(&c.a, &c.b);
    const int ba = CompareDisplayModes(&c.b, &c.a);
    // Reduced to -1, 0 or 1, as only the sign of a comparison result matters.
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign) << c.a.Width << "x" << c.a.Height << "x" << c.a.Format;
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign);
  }
}

TEST(DisplayAdapterTest, ModesAreDistinctSortedAndCarryTheirFormatsSettings) {
  FakeDirect3D d3d({TypicalAdapter("First card")});
  DisplayAdapterTables tables;
  ASSERT_EQ(EnumerateDisplayAdapters(&d3d, tables, nullptr), S_OK);
  ASSERT_EQ(tables.dwNumAdapters, 1u);
  ASSERT_EQ(tables.dwNumMonitors, 1u);
  const D3DAdapterInfo& adapter = tables.adapters[0];
  ASSERT_EQ(adapter.dwNumDevices, 1u);
  const D3DDeviceInfo& device = adapter.devices[0];
  // Code 23 is R5G6B5 and 22 is X8R8G8B8, so the 16-bit mode leads within each size.
  EXPECT_EQ(Describe(device), "640x480x23 640x480x22 800x600x23 800x600x22 1024x768x23 1024x768x22 ");
  EXPECT_EQ(device.DeviceType, D3DDEVTYPE_HAL);
  EXPECT_STREQ(device.strDesc, "HAL");
  EXPECT_TRUE(device.bCanDoWindowed);
  EXPECT_TRUE(device.bWindowed);
  for (DWORD m = 0; m < device.dwNumModes; ++m) {
    // The null hook refuses nothing, so the first behaviour tried is kept for every mode.
    EXPECT_EQ(device.modes[m].dwBehavior, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING));
    EXPECT_EQ(device.modes[m].DepthStencilFormat, D3DFMT_D16);
  }
  EXPECT_STREQ(tables.monitors[0].strAdapterDescription, "First card");
  EXPECT_TRUE(tables.bHaveFirstAdapterCaps);
  EXPECT_EQ(tables.firstAdapterCaps.PixelShaderVersion & 0xFFFF, 0x0104u);

  // No mode was offered at 85 Hz, yet the lookup succeeds because the rate is ignored. Counting
  // from 0, 800x600x22 is entry 3 of the list above.
  EXPECT_EQ(FindModeIndex(tables.adapters, 0, 800, 600, 85, D3DFMT_X8R8G8B8), 3u);
  EXPECT_EQ(FindModeIndex(tables.adapters, 0, 1024, 768, 0, D3DFMT_R5G6B5), 4u);
  // Not listed, and an adapter index beyond the table: 0, like the first mode.
  EXPECT_EQ(FindModeIndex(tables.adapters, 0, 1280, 1024, 0, D3DFMT_X8R8G8B8), 0u);
  EXPECT_EQ(FindModeIndex(tables.adapters, 5, 800, 600, 0, D3DFMT_X8R8G8B8), 0u);
  // An index this large must be turned away before it is used to address the table.
  EXPECT_EQ(FindModeIndex(tables.adapters, 4000000000u, 800, 600, 0, D3DFMT_X8R8G8B8), 0u);
}

// The behaviour codes are 0x20 for software, 0x40 for hardware and 0x80 for mixed vertex
// processing. In "nothing accepted" the device does not transform and light, so only software is
// proposed, and the hook refuses it. In "depth order" D16 and D24X8 are missing, which makes D24S8
// the first candidate that passes.
TEST(DisplayAdapterTest, BehaviourAndDepthBufferChoice) {
  const struct {
    const char* name;
    DWORD devCaps;
    std::set<DWORD> accepted;  // behaviours the hook takes
    std::set<int> depth;
    DWORD behavior;  // 0: no mode kept
    D3DFORMAT depthFormat;
  } cases[] = {
      {"hardware", D3DDEVCAPS_HWTRANSFORMANDLIGHT, {0x40, 0x80, 0x20}, {D3DFMT_D16}, 0x40, D3DFMT_D16},
      {"mixed when hardware is refused", D3DDEVCAPS_HWTRANSFORMANDLIGHT, {0x80, 0x20}, {D3DFMT_D16}, 0x80, D3DFMT_D16},
      {"software when both are refused", D3DDEVCAPS_HWTRANSFORMANDLIGHT, {0x20}, {D3DFMT_D16}, 0x20, D3DFMT_D16},
      {"software without transform and lighting", 0, {0x40, 0x80, 0x20}, {D3DFMT_D16}, 0x20, D3DFMT_D16},
      {"nothing accepted", 0, {0x40, 0x80}, {D3DFMT_D16}, 0, D3DFMT_UNKNOWN},
      {"depth order", 0, {0x20}, {D3DFMT_D32, D3DFMT_D24X4S4, D3DFMT_D24S8}, 0x20, D3DFMT_D24S8},
      {"last depth format", 0, {0x20}, {D3DFMT_D32}, 0x20, D3DFMT_D32},
      {"no depth buffer", 0, {0x20}, {}, 0, D3DFMT_UNKNOWN},
  };
  for (const auto& c : cases) {
    FakeAdapter adapter = TypicalAdapter(c.name);
    adapter.devCaps = c.devCaps;
    adapter.depthFormats = c.depth;
    FakeDirect3D d3d({adapter});
    DisplayAdapterTables tables;
    // The hook judges by the behaviour alone, so all formats of a case end the same way.
    const HRESULT result = EnumerateDisplayAdapters(
        &d3d, tables, [&](const D3DCAPS8&, DWORD behavior, D3DFORMAT) { return c.accepted.count(behavior) > 0; });
    // Without a usable format no mode is kept, so the only adapter gets no record and the whole
    // call fails.
    if (c.behavior == 0) {
      EXPECT_EQ(result, E_FAIL) << c.name;
      EXPECT_EQ(tables.dwNumAdapters, 0u) << c.name;
      continue;
    }
    ASSERT_EQ(result, S_OK) << c.name;
    // Stops the test before modes[0] is read from an empty list.
    ASSERT_GT(tables.adapters[0].devices[0].dwNumModes, 0u) << c.name;
    EXPECT_EQ(tables.adapters[0].devices[0].modes[0].dwBehavior, c.behavior) << c.name;
    EXPECT_EQ(tables.adapters[0].devices[0].modes[0].DepthStencilFormat, c.depthFormat) << c.name;
  }
}

// Of twelve adapters, "Too small" and "No usable format" are skipped. "Second" takes record 0,
// "Desktop format unusable" record 1, and "Extra 0" to "Extra 6" records 2 to 8. The table is then
// full, and "Extra 7" is left out.
TEST(DisplayAdapterTest, AdaptersWithoutModesTakeNoRecordAndNineAtMost) {
  FakeAdapter small = TypicalAdapter("Too small");
  // Both modes are below 640 x 480, so none is collected.
  small.modes = {Mode(320, 240, D3DFMT_X8R8G8B8), Mode(512, 384, D3DFMT_X8R8G8B8)};
  FakeAdapter unusable = TypicalAdapter("No usable format");
  unusable.deviceFormats = {};
  FakeAdapter windowless = TypicalAdapter("Desktop format unusable");
  // This format is not among the adapter's device formats, so windowed use is ruled out, while the
  // listed modes keep their own usable formats.
  windowless.desktop.Format = D3DFMT_A8R8G8B8;

  std::vector<FakeAdapter> adapters = {small, TypicalAdapter("Second"), unusable, windowless};
  for (int i = 0; i < 8; ++i) adapters.push_back(TypicalAdapter(("Extra " + std::to_string(i)).c_str()));
  FakeDirect3D d3d(adapters);
  DisplayAdapterTables tables;
  ASSERT_EQ(EnumerateDisplayAdapters(&d3d, tables, nullptr), S_OK);
  EXPECT_EQ(tables.dwNumAdapters, 9u);
  EXPECT_EQ(tables.dwNumMonitors, 9u);
  EXPECT_STREQ(tables.monitors[0].strAdapterDescription, "Second");
  EXPECT_STREQ(tables.monitors[1].strAdapterDescription, "Desktop format unusable");
  EXPECT_FALSE(tables.adapters[1].devices[0].bCanDoWindowed);
  EXPECT_STREQ(tables.monitors[8].strAdapterDescription, "Extra 6");
  // Checked next to the monitor's text to show that both tables use the same index after the
  // skips.
  EXPECT_STREQ(tables.adapters[8].d3dAdapterIdentifier.Description, "Extra 6");
}

TEST(DisplayAdapterTest, NoDirect3DLeavesTheTablesEmpty) {
  DisplayAdapterTables tables;
  // Filled with a non-zero pattern, so that the zero counts below can only come from the call.
  memset(&tables, 0x5A, sizeof(tables));
  EXPECT_EQ(EnumerateDisplayAdapters(nullptr, tables, nullptr), E_FAIL);
  EXPECT_EQ(tables.dwNumAdapters, 0u);
  EXPECT_EQ(tables.dwNumMonitors, 0u);
}
