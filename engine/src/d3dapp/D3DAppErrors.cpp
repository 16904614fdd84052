// The error message box and the device cursor.
#include <cstring>
#include <vector>

#include "d3dapp/D3DApp.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"

namespace {
// The help page the two "Please refer to" messages name. A plain text value
// "HelpPage" in the settings key replaces it.
const char* const kDefaultHelpPage = "https://www.korvimane.com/help/";

// The string starts as the default and the result of the read is ignored, so the default stands
// unless the registry call overwrites it.
std::string HelpPage() {
  std::string page = kDefaultHelpPage;
  ReadRegistryString(HKEY_LOCAL_MACHINE, frontend::kSettingsKey, "HelpPage", page, true);
  return page;
}

struct ErrorMessage {
  HRESULT code;
  const char* text;
  // False keeps the text in English, whatever the language of the closing line.
  bool translated;
  bool namesHelpPage;  // the text ends in "%s", the place of the help page
};

// Searched from the top by code, and the first match wins. The English wording is what Translate
// receives, so rewording a row asks for a different translation. A row containing "%s" needs
// namesHelpPage set, or the placeholder would be shown as it stands.
const ErrorMessage kMessages[] = {
    {E_OUTOFMEMORY, "Not enough memory.", true, false},
    {HRESULT(D3DAPPERR_NODIRECT3D),
     "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
     "installed on your\nsystem",
     false, false},
    {HRESULT(D3DAPPERR_NOCOMPATIBLEDEVICES), "Could not find any compatible Direct3D devices.\nPlease refer to %s",
     true, true},
    {HRESULT(D3DAPPERR_NOWINDOWABLEDEVICES),
     "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your desktop "
     "settings to a\n16- or 32-bit display mode and re-run this\nsample.",
     false, false},
    {HRESULT(D3DAPPERR_NOHARDWAREDEVICE),
     "No hardware-accelerated Direct3D devices were found.\nPlease refer to %s", true, true},
    {HRESULT(D3DAPPERR_HALNOTCOMPATIBLE),
     "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.", false,
     false},
    {HRESULT(D3DAPPERR_NOWINDOWEDHAL), "Your Direct3D hardware accelerator cannot\nrender into a window.\n", false,
     false},
    {HRESULT(D3DAPPERR_NODESKTOPHAL),
     "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display settings.\n",
     false, false},
    {HRESULT(D3DAPPERR_NOHALTHISMODE),
     "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with the "
     "current desktop display\nsettings.\n",
     false, false},
    {HRESULT(D3DAPPERR_NONZEROREFCOUNT),
     "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).", false, false},
    {HRESULT(D3DAPPERR_MEDIANOTFOUND), "Could not load required media.", false, false},
    {HRESULT(D3DAPPERR_RESIZEFAILED), "Could not reset the Direct3D device.", false, false},
    {D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory for selected mode.", true, false},
};
// Used for codes without a row, such as E_FAIL.
const char* const kGenericMessage = "Generic application error. Enable\ndebug output for detailed information.";

// The help page goes in by replacement, never as a format: a translation or
// an address with a '%' in it stays plain text.
std::string Substitute(std::string text, const std::string& value) {
  // Only the first placeholder is replaced; a translation that lacks it comes back unchanged.
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}
}  // namespace

// Builds the full text of the box: the row's message, a blank line and the closing sentence.
// Translation comes before the help page is inserted, because Translate has to be given the text
// with its "%s" still in it.
std::string CD3DApplication::ErrorMessageText(HRESULT code) {
  std::string text = kGenericMessage;
  for (const ErrorMessage& message : kMessages) {
    if (message.code != code) continue;
    text = message.translated ? Translate(message.text) : std::string(message.text);
    if (message.namesHelpPage) text = Substitute(text, HelpPage());
    break;
  }
  return text + "\n\n" + Translate("This screensaver will now exit.");
}

// Blocks until the box is dismissed, then asks the window to close. The code is handed back
// unchanged so that a caller can return it directly.
HRESULT CD3DApplication::ShowErrorMessage(HRESULT code) {
  const std::string text = ErrorMessageText(code);
  MessageBoxA(nullptr, text.c_str(), m_strWindowTitle, MB_ICONERROR);
  // Before Create has made a window there is nothing to close, and the caller alone ends the
  // start-up. WM_CLOSE is posted, not sent, so the caller finishes before it is handled.
  if (m_hWnd) {
    m_bActive = FALSE;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
  return code;
}

// Copies a Windows cursor into an ARGB surface and makes it the device's cursor. Every failure
// after GetIconInfo leaves through the clean-up at the end.
HRESULT CD3DApplication::ApplyDeviceCursor(HCURSOR cursor, IDirect3DDevice8* device) {
  ICONINFO info;
  memset(&info, 0, sizeof(info));
  // GetIconInfo creates new bitmaps that belong to the caller, hence the two DeleteObject calls
  // below.
  if (!GetIconInfo(cursor, &info)) return E_FAIL;
  HRESULT hr = E_FAIL;
  HDC screen = nullptr, memory = nullptr;
  IDirect3DSurface8* surface = nullptr;
  do {
    BITMAP mask;
    if (!GetObjectA(info.hbmMask, sizeof(mask), &mask)) break;
    const int width = mask.bmWidth;
    // A monochrome cursor's mask holds the AND mask above the XOR mask.
    const bool monochrome = info.hbmColor == nullptr;
    // A 32 x 32 monochrome cursor has a mask bitmap 64 rows high, so its height is halved.
    const int height = monochrome ? mask.bmHeight / 2 : mask.bmHeight;
    if (FAILED(hr = device->CreateImageSurface(UINT(width), UINT(height), D3DFMT_A8R8G8B8, &surface))) break;
    // The surface call left a success code in hr; without this, a failed memory DC would be
    // reported as success.
    hr = E_FAIL;

    screen = GetDC(nullptr);
    memory = CreateCompatibleDC(screen);
    if (!memory) break;
    BITMAPINFO header;
    memset(&header, 0, sizeof(header));
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    // A positive height asks for rows from the bottom up. The full mask height is read, so a
    // monochrome cursor delivers both of its halves.
    header.bmiHeader.biHeight = mask.bmHeight;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> maskPixels(size_t(width) * size_t(mask.bmHeight));
    GetDIBits(memory, info.hbmMask, 0, UINT(mask.bmHeight), maskPixels.data(), &header, DIB_RGB_COLORS);
    std::vector<uint32_t> colourPixels;
    if (!monochrome) {
      header.bmiHeader.biHeight = height;
      colourPixels.resize(size_t(width) * size_t(height));
      GetDIBits(memory, info.hbmColor, 0, UINT(height), colourPixels.data(), &header, DIB_RGB_COLORS);
    }

    D3DLOCKED_RECT locked;
    if (FAILED(hr = surface->LockRect(&locked, nullptr, 0))) break;
    // Row 0 of each pixel array is the bottom row of its bitmap.
    for (int y = 0; y < height; ++y) {
      // Pitch is in bytes and may exceed width * 4, so each row's address is computed from it.
      auto* row = reinterpret_cast<uint32_t*>(static_cast<BYTE*>(locked.pBits) + ptrdiff_t(y) * locked.Pitch);
      const int r = height - 1 - y;
      for (int x = 0; x < width; ++x) {
        uint32_t colour, maskValue;
        if (monochrome) {
          colour = maskPixels[size_t(r) * size_t(width) + size_t(x)];
          // For the 64-row mask, y = 0 reads the AND mask from row 63 and the XOR colour from row
          // 31, the top rows of the two halves.
          maskValue = maskPixels[size_t(mask.bmHeight - 1 - y) * size_t(width) + size_t(x)];
        } else {
          colour = colourPixels[size_t(r) * size_t(width) + size_t(x)];
          maskValue = maskPixels[size_t(r) * size_t(width) + size_t(x)];
        }
        // A zero AND mask means opaque, and the alpha byte is forced to 255. Other pixels become
        // fully transparent, including those that would invert the screen.
        row[x] = maskValue == 0 ? (0xFF000000u | colour) : 0x00000000u;
      }
    }
    // The surface must be unlocked before the device reads it.
    surface->UnlockRect();
    hr = device->SetCursorProperties(info.xHotspot, info.yHotspot, surface);
  } while (false);

  // Runs on success too: Direct3D copies the cursor image, so the surface need not outlive the
  // call.
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (memory) DeleteDC(memory);
  if (screen) ReleaseDC(nullptr, screen);
  if (surface) surface->Release();
  return hr;
}
