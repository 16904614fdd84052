// The adapter table and device creation.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3dapp/D3DApp.h"
#include "d3dapp/DeviceObjects.h"
#include "d3dapp/GraphicsUtils.h"
#include "d3dapp/MouseInput.h"
#include "d3dapp/RenderDevice.h"
#include "d3dapp/TextLayer.h"
#include "d3dx8.h"
#include "utils/Log.h"
#include "utils/Timer.h"

namespace {
// One pixel format of an adapter on its way through EnumerateAdapters. CollectModes creates it
// unconfirmed; the device checks then fill in the vertex processing flag and depth format, and
// only a confirmed entry passes them on to the modes of its format.
struct WorkingFormat {
  D3DFORMAT format;
  bool confirmed;
  DWORD behavior;
  D3DFORMAT depthStencil;
};

// The distinct full-screen modes of 640 x 480 and more (refresh rates
// dropped), in the display-mode order, and their formats, the desktop's first.
void CollectModes(IDirect3D8* d3d, UINT ordinal, D3DFORMAT desktopFormat, std::vector<D3DDISPLAYMODE>& modes,
                  std::vector<WorkingFormat>& formats) {
  // The desktop's format takes index 0 before any mode is read, even if no full-screen mode uses
  // it. EnumerateAdapters relies on that position when it decides about windowed rendering.
  formats.push_back(WorkingFormat{desktopFormat, false, 0, D3DFMT_UNKNOWN});
  const UINT count = d3d->GetAdapterModeCount(ordinal);
  for (UINT index = 0; index < count; ++index) {
    D3DDISPLAYMODE mode;
    if (FAILED(d3d->EnumAdapterModes(ordinal, index, &mode)) || mode.Width < 640 || mode.Height < 480) continue;
    // Width, height and format decide equality, so 1024 x 768 at 60 Hz and at 75 Hz in one format
    // become a single entry.
    const auto same = [&](const D3DDISPLAYMODE& other) {
      return other.Width == mode.Width && other.Height == mode.Height && other.Format == mode.Format;
    };
    // Beyond the working capacities the surplus is left out.
    if (modes.size() >= kMaxCollectedModes || std::any_of(modes.begin(), modes.end(), same)) continue;
    mode.RefreshRate = 0;
    modes.push_back(mode);
    const bool knownFormat = std::any_of(formats.begin(), formats.end(),
                                         [&](const WorkingFormat& format) { return format.format == mode.Format; });
    // A mode whose format no longer fits here stays in the mode list, but it finds no matching
    // format later and so never reaches the device's table.
    if (!knownFormat && formats.size() < kMaxCollectedFormats)
      formats.push_back(WorkingFormat{mode.Format, false, 0, D3DFMT_UNKNOWN});
  }
  // An adapter without a usable mode has no array to sort (qsort takes no null).
  if (!modes.empty()) qsort(modes.data(), modes.size(), sizeof(D3DDISPLAYMODE), CompareDisplayModes);
}
}  // namespace

// Fills m_Adapters with the adapters that have at least one usable full-screen mode on a HAL
// device, and picks the starting mode of the first. InitializeDevice reads this table, so it must
// be filled before a device is created.
HRESULT CD3DApplication::EnumerateAdapters() {
  m_dwNumAdapters = 0;
  const UINT adapterCount = m_pD3D->GetAdapterCount();
  for (UINT ordinal = 0; ordinal < adapterCount && m_dwNumAdapters < kMaxAdapters; ++ordinal) {
    // Records are packed: the slot is the count of adapters accepted so far, not the ordinal. If
    // ordinal 0 is rejected, ordinal 1 is written to slot 0.
    D3DAdapterInfo& adapter = m_Adapters[m_dwNumAdapters];
    // The slot may still hold a rejected adapter's data, and the mode count below has to start at
    // zero.
    memset(&adapter, 0, sizeof(adapter));
    m_pD3D->GetAdapterIdentifier(ordinal, D3DENUM_NO_WHQL_LEVEL, &adapter.d3dAdapterIdentifier);
    m_pD3D->GetAdapterDisplayMode(ordinal, &adapter.d3ddmDesktop);

    std::vector<D3DDISPLAYMODE> modes;
    std::vector<WorkingFormat> formats;
    CollectModes(m_pD3D, ordinal, adapter.d3ddmDesktop.Format, modes, formats);

    // Just one device, the HAL, is recorded per adapter, so dwCurrentDevice stays at the zero set
    // by the memset.
    D3DDeviceInfo& device = adapter.devices[0];
    device.DeviceType = D3DDEVTYPE_HAL;
    m_pD3D->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &device.d3dCaps);
    device.strDesc = "HAL";

    for (WorkingFormat& format : formats) {
      if (FAILED(m_pD3D->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, format.format, format.format, FALSE))) continue;
      // The major version sits in bits 8 to 15: a version value of 0xFFFE0101 gives 1.
      const DWORD vertexShaderMajor = (device.d3dCaps.VertexShaderVersion >> 8) & 0xFF;
      // With m_bHardwareVertexProcessingNeedsShaders set, a card that transforms in hardware but
      // reports shader version 0 goes straight to the software attempt below.
      if ((device.d3dCaps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
          (!m_bHardwareVertexProcessingNeedsShaders || vertexShaderMajor >= 1)) {
        format.behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        format.confirmed = SUCCEEDED(AcceptDevice(&device.d3dCaps, format.behavior, format.format));
      }
      // Reached both when the hardware path does not apply and when AcceptDevice turned it down,
      // so the application can refuse hardware processing and still get the device.
      if (!format.confirmed) {
        format.behavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        format.confirmed = SUCCEEDED(AcceptDevice(&device.d3dCaps, format.behavior, format.format));
      }
      // When a depth buffer is wanted, a format without a matching depth format is dropped
      // altogether, whichever vertex processing was accepted.
      if (format.confirmed && m_bUseDepthBuffer &&
          !FindDepthStencilFormat(ordinal, D3DDEVTYPE_HAL, format.format, &format.depthStencil))
        format.confirmed = false;
    }

    // The modes form the outer loop, so the device's table keeps their sorted order. Formats are
    // distinct, so each mode is added at most once.
    for (const D3DDISPLAYMODE& mode : modes)
      for (const WorkingFormat& format : formats) {
        if (mode.Format != format.format || !format.confirmed || device.dwNumModes >= kMaxModes) continue;
        device.modes[device.dwNumModes++] =
            D3DModeInfo{mode.Width, mode.Height, mode.Format, format.behavior, format.depthStencil};
      }
    // Windowed rendering depends on the desktop's own format, entry 0, because a windowed back
    // buffer takes that format in InitializeDevice.
    if (formats[0].confirmed && (device.d3dCaps.Caps2 & D3DCAPS2_CANRENDERWINDOWED)) {
      device.bCanDoWindowed = TRUE;
      device.bWindowed = TRUE;
    }
    // An adapter without a usable mode takes no record: the next one is
    // written over it.
    if (device.dwNumModes == 0) continue;
    adapter.dwNumDevices = 1;
    ++m_dwNumAdapters;
  }
  if (m_dwNumAdapters == 0) return D3DAPPERR_NOCOMPATIBLEDEVICES;

  D3DDISPLAYMODE desktop;
  m_pD3D->GetAdapterDisplayMode(0, &desktop);
  D3DDeviceInfo& first = m_Adapters[0].devices[0];
  const DWORD index = FindModeIndex(m_Adapters, 0, desktop.Width, desktop.Height, 0, desktop.Format);
  first.dwCurrentMode = index > first.dwNumModes ? 0 : index;
  m_Adapters[0].dwCurrentDevice = 0;
  // The application decides later.
  m_bWindowed = TRUE;
  return S_OK;
}

// Walks the candidates in order and stores the first one that meets m_dwMinDepthBits and
// m_dwMinStencilBits and that the adapter supports. With minimums of 16 and 0, every candidate but
// D15S1 is allowed; with 24 and 8, only D24S8 is. On false the output is left untouched.
bool CD3DApplication::FindDepthStencilFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT backBufferFormat,
                                             D3DFORMAT* depthStencilFormat) {
  const DWORD depth = m_dwMinDepthBits, stencil = m_dwMinStencilBits;
  // The deepest format first; each only when it meets the minimums.
  const struct {
    D3DFORMAT format;
    bool allowed;
  } candidates[] = {
      {D3DFMT_D32, depth <= 32 && stencil == 0},    {D3DFMT_D24X8, depth <= 24 && stencil == 0},
      {D3DFMT_D24S8, depth <= 24 && stencil <= 8},  {D3DFMT_D24X4S4, depth <= 24 && stencil <= 4},
      {D3DFMT_D16, depth <= 16 && stencil == 0},    {D3DFMT_D15S1, depth <= 15 && stencil <= 1},
  };
  for (const auto& candidate : candidates) {
    if (!candidate.allowed) continue;
    if (FAILED(m_pD3D->CheckDeviceFormat(adapter, deviceType, backBufferFormat, D3DUSAGE_DEPTHSTENCIL,
                                         D3DRTYPE_SURFACE, candidate.format)))
      continue;
    // Support as a depth surface is not enough: the format must also work together with this
    // render target format.
    if (FAILED(m_pD3D->CheckDepthStencilMatch(adapter, deviceType, backBufferFormat, backBufferFormat,
                                              candidate.format)))
      continue;
    *depthStencilFormat = candidate.format;
    return true;
  }
  return false;
}

// Creates the device from the current mode of the chosen adapter, then lets the application build
// its objects. It needs the adapter table, the window and its client rectangle in place. After a
// failure m_pd3dDevice is null, so callers can test it.
HRESULT CD3DApplication::InitializeDevice() {
  D3DAdapterInfo& adapter = m_Adapters[m_dwAdapterIndex];
  D3DDeviceInfo& device = adapter.devices[adapter.dwCurrentDevice];
  const D3DModeInfo& mode = device.modes[device.dwCurrentMode];

  BeforeCreateDevice();

  // Direct3D 8 wants the two full-screen fields at zero for a windowed device, and the windowed
  // branch below leaves them as cleared here.
  memset(&m_d3dpp, 0, sizeof(m_d3dpp));
  m_d3dpp.BackBufferCount = 1;
  m_d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
  m_d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_d3dpp.hDeviceWindow = m_hWnd;
  m_d3dpp.Windowed = m_bWindowed;
  m_d3dpp.EnableAutoDepthStencil = m_bUseDepthBuffer;
  m_d3dpp.AutoDepthStencilFormat = mode.DepthStencilFormat;
  // A window gets a back buffer of its client size in the desktop's format; full screen takes size
  // and format from the mode table.
  if (m_bWindowed) {
    m_d3dpp.BackBufferWidth = UINT(m_rcWindowClient.right - m_rcWindowClient.left);
    m_d3dpp.BackBufferHeight = UINT(m_rcWindowClient.bottom - m_rcWindowClient.top);
    m_d3dpp.BackBufferFormat = adapter.d3ddmDesktop.Format;
  } else {
    m_d3dpp.BackBufferWidth = mode.Width;
    m_d3dpp.BackBufferHeight = mode.Height;
    m_d3dpp.BackBufferFormat = mode.Format;
    m_d3dpp.FullScreen_RefreshRateInHz = D3DPRESENT_RATE_DEFAULT;
    // Presents are not held back to the display's refresh.
    m_d3dpp.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  }

  HRESULT hr = m_pD3D->CreateDevice(m_dwAdapterIndex, device.DeviceType, m_hWndFocus, mode.dwBehavior, &m_d3dpp,
                                    &m_pd3dDevice);
  // A lost device is a passing state that a different mode would not cure, so it is returned
  // without the second try.
  if (FAILED(hr) && hr != D3DERR_DEVICELOST) {
    // One more try in the mode every card offers.
    m_d3dpp.BackBufferWidth = 640;
    m_d3dpp.BackBufferHeight = 480;
    m_d3dpp.BackBufferFormat = D3DFMT_R5G6B5;
    m_d3dpp.SwapEffect = D3DSWAPEFFECT_COPY;
    hr = m_pD3D->CreateDevice(m_dwAdapterIndex, device.DeviceType, m_hWndFocus, mode.dwBehavior, &m_d3dpp,
                              &m_pd3dDevice);
    if (SUCCEEDED(hr))
      adapter.devices[0].dwCurrentMode = FindModeIndex(m_Adapters, m_dwAdapterIndex, 640, 480, 0, D3DFMT_R5G6B5);
  }
  if (FAILED(hr)) {
    char text[1024];
    D3DXGetErrorStringA(hr, text, sizeof(text));
    g_Log.Printf("Can't CreateDevice: %s!\n", text);
    m_pd3dDevice = nullptr;
    return hr;
  }

  // The render device must be pointed at the new device before InitDeviceObjects can draw or load
  // through it.
  CRenderDevice::Instance()->ResetCache(m_pd3dDevice);

  // The controlled camera reads the mouse; neither result matters here.
  if (IDirectInputDevice8* mouse = GetMouseInputDevice()) {
    mouse->SetDataFormat(&c_dfDIMouse);
    mouse->Acquire();
  }

  // Creating a full-screen device can change the desktop's layout, so the monitor rectangles are
  // read again before the black windows are placed by them.
  EnumerateMonitors();
  if (m_bShowBlackScreens) {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      D3DAppMonitorInfo& monitor = m_Monitors[i];
      if (!monitor.hMonitor || i == m_dwAdapterIndex) continue;
      const RECT& r = monitor.rcMonitor;
      // The class background is black, and nothing draws into them.
      monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, "Direct3D Window", m_strWindowTitle, m_dwWindowStyle, r.left,
                                     r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
    }
  }

  m_pd3dDevice->GetDeviceCaps(&m_d3dCaps);
  m_dwCreateFlags = mode.dwBehavior;

  // The application lays its screen elements out on a 1024 x 768 grid.
  m_fLayoutScaleX = float(m_d3dpp.BackBufferWidth) * 0.0009765625f;
  // Both scales turn grid units into pixels; 0.0009765625 is 1/1024. A 1280 x 960 back buffer
  // gives 1.25 in both directions. ResetDevice repeats the calculation for a new size.
  m_fLayoutScaleY = float(m_d3dpp.BackBufferHeight) / 768.0f;

  const char* type = device.DeviceType == D3DDEVTYPE_REF ? "REF" : device.DeviceType == D3DDEVTYPE_HAL ? "HAL" : "SW";
  const bool hal = device.DeviceType == D3DDEVTYPE_HAL;
  const char* processing = "";
  // The pure case is tested first, since its flags also satisfy the plain hardware test after it.
  if ((m_dwCreateFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (m_dwCreateFlags & D3DCREATE_PUREDEVICE))
    processing = hal ? " (pure hw vp)" : " (simulated pure hw vp)";
  else if (m_dwCreateFlags & D3DCREATE_HARDWARE_VERTEXPROCESSING)
    processing = hal ? " (hw vp)" : " (simulated hw vp)";
  else if (m_dwCreateFlags & D3DCREATE_MIXED_VERTEXPROCESSING)
    processing = hal ? " (mixed vp)" : " (simulated mixed vp)";
  else if (m_dwCreateFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    processing = " (sw vp)";
  // A long adapter description is cut to the field.
  snprintf(m_strDeviceStats, sizeof(m_strDeviceStats), "%s%s%s%s", type, processing, hal ? ": " : "",
           hal ? adapter.d3dAdapterIdentifier.Description : "");
  g_Log.Printf("Using device: %s\n", m_strDeviceStats);
  g_Log.Printf("Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  g_Log.Printf("\n");

  IDirect3DSurface8* backBuffer = nullptr;
  // GetBackBuffer adds a reference. It has to be given back at once, because a back buffer still
  // held makes a later Reset fail.
  if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    backBuffer->GetDesc(&m_d3dsdBackBuffer);
    backBuffer->Release();
  }

  // The cursor comes from the window class registered in Create, so the class name here must stay
  // the same as there.
  if (m_bShowCursorWhenFullscreen && !m_bWindowed) {
    WNDCLASSA windowClass;
    if (GetClassInfoA(g_hD3DAppInstance, "Direct3D Window", &windowClass))
      ApplyDeviceCursor(windowClass.hCursor, m_pd3dDevice);
    m_pd3dDevice->ShowCursor(TRUE);
  }

  hr = InitDeviceObjects();
  // Scene time stands still until the first frame.
  m_pGlobalTimer->SetTime(0.0f);
  m_pGlobalTimer->Pause();
  g_Log.Printf("Available texture memory: %.2f MB\n", m_pd3dDevice->GetAvailableTextureMem() / 1048576.0);
  if (FAILED(hr)) {
    g_Log.Write("Error: InitDeviceObjects FAILED!\n");
  } else {
    // Restoring follows only a successful InitDeviceObjects. If either step fails, control falls
    // to the shared clean-up below, which undoes both and releases the device.
    hr = RestoreDeviceObjects();
    if (SUCCEEDED(hr)) {
      // Set only once all objects exist; CleanupDevice and ShowErrorMessage clear it again.
      m_bActive = TRUE;
      PrepareFirstFrame();
      return S_OK;
    }
  }
  InvalidateDeviceObjects();
  DeleteDeviceObjects();
  ReleaseDevice();
  return hr;
}

// Fits the back buffer of a windowed device to a new client size. Zero sizes, as a minimised
// window reports, are ignored, and so is an unchanged size, which would cost a needless reset.
void CD3DApplication::FollowWindowSize(int width, int height) {
  if (!m_pd3dDevice || !m_bWindowed || width <= 0 || height <= 0) return;
  if (UINT(width) == m_d3dpp.BackBufferWidth && UINT(height) == m_d3dpp.BackBufferHeight) return;
  g_Log.Printf("Window size %ix%i: resetting the device\n", width, height);
  m_d3dpp.BackBufferWidth = UINT(width);
  m_d3dpp.BackBufferHeight = UINT(height);
  const HRESULT hr = ResetDevice();
  if (SUCCEEDED(hr)) GetClientRect(m_hWnd, &m_rcWindowClient);
  else ShowErrorMessage(D3DAPPERR_RESIZEFAILED);
}

// Resets the device with the current m_d3dpp, so callers change that first. If Reset fails, the
// objects stay invalidated and nothing is restored.
HRESULT CD3DApplication::ResetDevice() {
  // Reset fails while resources in the default pool exist, so both the application's objects and
  // the shared ones must let go beforehand.
  InvalidateDeviceObjects();
  InvalidateAllDeviceObjects();
  HRESULT hr = m_pd3dDevice->Reset(&m_d3dpp);
  if (FAILED(hr)) {
    g_Log.Printf("Reset of the device failed: %s\n", DXErrorText(hr).c_str());
    return hr;
  }
  // A reset device starts from the new device's states again.
  CRenderDevice::Instance()->ResetCache(m_pd3dDevice);
  m_fLayoutScaleX = float(m_d3dpp.BackBufferWidth) * 0.0009765625f;
  m_fLayoutScaleY = float(m_d3dpp.BackBufferHeight) / 768.0f;
  IDirect3DSurface8* backBuffer = nullptr;
  if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) && backBuffer) {
    backBuffer->GetDesc(&m_d3dsdBackBuffer);
    backBuffer->Release();
  }
  // The shared objects come back before the application's, the reverse of the order above. Both
  // steps run even if the first fails, and the first failure is the one returned.
  hr = RestoreAllDeviceObjects(m_pd3dDevice);
  const HRESULT restored = RestoreDeviceObjects();
  return FAILED(hr) ? hr : restored;
}
