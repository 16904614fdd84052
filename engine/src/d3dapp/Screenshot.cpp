/*
 * Saves the screen as a 24-bit BMP file. Screenshot logs and rethrows what TakeScreenshot throws;
 * that function copies the front buffer, packs its rows, writes header and pixels to a temporary
 * file and moves it to the final name. If no file name is given, one is built from the pictures
 * folder, the title and the first free number. An existing file is not replaced.
 */
#include "d3dapp/Screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform_utf8.h"
#include "utils/Log.h"
#include "windows.h"

namespace {

const char kPrefix[] = "Function \"Screenshot\": ";

// The argument is always a file's or a folder's name.
std::string Format(const char* format, const std::string& argument) {
  // A longer message is cut to fit, as snprintf stops at the buffer's size.
  char text[4400];
  std::snprintf(text, sizeof text, format, platform::EscapedText(argument).c_str());
  return kPrefix + std::string(text);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link pointing nowhere still counts as a taken name.
  return lstat(path.c_str(), &info) == 0;
}

// $HOME, else the password database's home folder.
std::string Home() { return win32::HomeDirectory(); }

// XDG_PICTURES_DIR="$HOME/Pictures" from user-dirs.dirs; empty when absent.
std::string PicturesFromUserDirs() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const std::string config = configHome && *configHome ? configHome : Home() + "/.config";
  std::ifstream file(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(file, line)) {
    const std::string key = "XDG_PICTURES_DIR=\"";
    // The key includes the opening quote, so a commented or indented line does not match.
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t end = line.find('"', key.size());
    if (end == std::string::npos) return std::string();
    std::string value = line.substr(key.size(), end - key.size());
    // With a home of /home/user, "$HOME/Pictures" becomes "/home/user/Pictures". Other variables
    // are not expanded.
    if (value.compare(0, 5, "$HOME") == 0) value = Home() + value.substr(5);
    return value;
  }
  return std::string();
}

// The resources of one screenshot, released on every way out.
struct Work {
  IDirect3D8* d3d = nullptr;
  IDirect3DSurface8* surface = nullptr;
  bool locked = false;
  FILE* file = nullptr;
  std::string temporary;
  // The order matters: a locked surface is unlocked before its release, and the file is closed
  // before its name is removed. Members already handled must be reset, or they would be released
  // twice.
  ~Work() {
    if (locked) surface->UnlockRect();
    if (surface) surface->Release();
    if (d3d) d3d->Release();
    if (file) std::fclose(file);
    if (!temporary.empty()) unlink(temporary.c_str());
  }
};

// Moves the finished file to its name unless a file of that name exists.
bool PlaceWithoutReplacing(const std::string& from, const std::string& to) {
  // Checks and renames in one step, so a file created since the name was chosen is not
  // overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // File systems without the no-replace rename: a hard link fails the same
  // way on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  // After the link the file has two names; removing the old one completes the move.
  unlink(from.c_str());
  return true;
}

void Write(FILE* file, const void* data, size_t size, const std::string& name) {
  if (std::fwrite(data, 1, size, file) != size) ThrowScreenshotWriteError(name);
}

int TakeScreenshot(IDirect3DDevice8* device, const char* fileName, const char* title) {
  if (!device) throw std::invalid_argument(std::string(kPrefix) + "LPDIRECT3DDEVICE8 lpDevice is NULL.");
  std::string name = fileName ? fileName : MakeScreenshotName(title ? title : "");
  if (name.empty())
    throw std::runtime_error(Format("No free screenshot name is left in \"%s\".", GetPicturesFolder()));

  Work work;
  D3DDEVICE_CREATION_PARAMETERS parameters = {};
  const UINT adapter = SUCCEEDED(device->GetCreationParameters(&parameters)) ? parameters.AdapterOrdinal : 0;
  // GetFrontBuffer delivers the whole screen, so the surface takes the size of the display mode,
  // not of a window.
  UINT width = 0, height = 0;
  if (SUCCEEDED(device->GetDirect3D(&work.d3d)) && work.d3d) {
    D3DDISPLAYMODE mode = {};
    if (SUCCEEDED(work.d3d->GetAdapterDisplayMode(adapter, &mode))) width = mode.Width, height = mode.Height;
    work.d3d->Release();
    work.d3d = nullptr;
  }

  if (FAILED(device->CreateImageSurface(width, height, D3DFMT_A8R8G8B8, &work.surface)) || !work.surface) {
    work.surface = nullptr;
    throw std::runtime_error(std::string(kPrefix) + "IDirect3DDevice8::CreateImageSurface failed.");
  }
  if (FAILED(device->GetFrontBuffer(work.surface)))
    throw std::runtime_error(std::string(kPrefix) + "IDirect3DDevice8::GetFrontBuffer failed.");
  const uint32_t imageSize = BmpRowSize(width) * height;
  std::vector<uint8_t> pixels;
  try {
    pixels.resize(imageSize);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(std::string(kPrefix) + "Could not allocate memory for bitmap bits.");
  }
  D3DLOCKED_RECT locked = {};
  if (FAILED(work.surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)) || (imageSize && !locked.pBits))
    throw std::runtime_error(std::string(kPrefix) + "IDirect3DSurface8::LockRect failed.");
  work.locked = true;
  // Packed into memory first, so that the surface is unlocked and released before the slower file
  // work.
  if (imageSize) PackBmpRows(static_cast<const uint8_t*>(locked.pBits), locked.Pitch, width, height, pixels.data());
  work.surface->UnlockRect();
  work.locked = false;
  work.surface->Release();
  work.surface = nullptr;

  // A temporary file beside the final name: moved there only when whole.
  std::string pattern = name + ".XXXXXX";
  // mkstemp replaces the six X with a unique ending and creates the file. Being in the same folder
  // keeps the later rename within one file system.
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) throw std::runtime_error(Format("The file \"%s\" could not be created.", name));
  work.temporary = pattern;
  work.file = fdopen(fd, "wb");
  if (!work.file) {
    // No FILE has taken over the descriptor yet, so it is closed by hand; Work removes the
    // temporary file.
    close(fd);
    throw std::runtime_error(Format("The file \"%s\" could not be created.", name));
  }
  const std::vector<uint8_t> headers = MakeBmpHeaders(width, height);
  Write(work.file, headers.data(), 14, name);
  Write(work.file, headers.data() + 14, 40, name);
  Write(work.file, pixels.data(), pixels.size(), name);
  // Write errors may show up only at flush, sync or close, so all three count before the file gets
  // its name.
  const bool flushed = std::fflush(work.file) == 0 && fsync(fileno(work.file)) == 0;
  const bool closed = std::fclose(work.file) == 0;
  // fclose ends the stream even when it fails; without this line the destructor would close it
  // again.
  work.file = nullptr;
  if (!flushed || !closed) ThrowScreenshotWriteError(name);
  if (!PlaceWithoutReplacing(work.temporary, name))
    throw std::runtime_error(Format("The file \"%s\" could not be created.", name));
  // The temporary name no longer exists, so the destructor has nothing to remove.
  work.temporary.clear();
  return 0;
}

}  // namespace

// BMP rows are padded to a multiple of four bytes: width 5 needs 15 bytes and gives 16, width 4
// needs 12 and stays 12.
uint32_t BmpRowSize(uint32_t width) { return (width * 3 + 3) & ~3u; }

// Builds the 14-byte file header and the 40-byte info header byte by byte, little-endian on any
// host. A 5 x 2 image has 2 * 16 = 32 pixel bytes and a file size of 86. Fields not set stay zero,
// which for compression means none.
std::vector<uint8_t> MakeBmpHeaders(uint32_t width, uint32_t height) {
  std::vector<uint8_t> h(54, 0);
  auto put16 = [&h](size_t at, uint32_t v) {
    h[at] = uint8_t(v);
    h[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&h](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
  };
  const uint32_t imageSize = BmpRowSize(width) * height;
  put16(0, 0x4D42);  // "BM"
  put32(2, 54 + imageSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);  // positive: rows bottom-up
  put16(26, 1);
  put16(28, 24);
  put32(34, imageSize);
  return h;
}

// Turns top-down rows of four-byte pixels into bottom-up rows of three, dropping the fourth byte.
// The buffer at out must hold BmpRowSize(width) * height bytes.
void PackBmpRows(const uint8_t* bits, int32_t pitch, uint32_t width, uint32_t height, uint8_t* out) {
  const uint32_t rowSize = BmpRowSize(width);
  for (uint32_t row = 0; row < height; ++row) {
    // Output row 0 takes the last source row. Pitch is the byte distance between rows and may
    // exceed 4 * width; the 64-bit product keeps the offset from overflowing.
    const uint8_t* source = bits + int64_t(height - 1 - row) * pitch;
    uint8_t* target = out + size_t(row) * rowSize;
    for (uint32_t x = 0; x < width; ++x) {
      target[3 * x] = source[4 * x];          // blue
      target[3 * x + 1] = source[4 * x + 1];  // green
      target[3 * x + 2] = source[4 * x + 2];  // red
    }
    // For width 5 this clears the one byte after the 15 of colour.
    std::memset(target + 3 * width, 0, rowSize - 3 * width);
  }
}

// The first source that yields a name wins: environment, user-dirs.dirs, then Pictures under home.
// If that folder does not exist, the home folder is used rather than the next source, and the
// current folder as a last resort.
std::string GetPicturesFolder() {
  std::string folder;
  if (const char* fromEnvironment = std::getenv("XDG_PICTURES_DIR")) folder = fromEnvironment;
  if (folder.empty()) folder = PicturesFromUserDirs();
  if (folder.empty() && !Home().empty()) folder = Home() + "/Pictures";
  if (IsDirectory(folder)) return folder;
  return IsDirectory(Home()) ? Home() : ".";
}

std::string MakeScreenshotName(const std::string& title) {
  const std::string folder = GetPicturesFolder() + "/" + title;
  // Two digits are a minimum: 7 gives "07" and 120 stays "120". When all 999 names are taken the
  // result is empty, which TakeScreenshot reports as an error.
  for (int n = 1; n <= 999; ++n) {
    char number[32];
    std::snprintf(number, sizeof number, " Screenshot %02i.bmp", n);
    const std::string name = folder + number;
    if (!Exists(name)) return name;
  }
  return std::string();
}

void ThrowScreenshotWriteError(const std::string& fileName) {
  throw std::runtime_error(Format("Could not write all data to file \"%s\".", fileName));
}

int Screenshot(IDirect3DDevice8* device, const char* fileName, const char* title) {
  try {
    return TakeScreenshot(device, fileName, title);
  } catch (const std::exception& e) {
    g_Log.Printf("%s\n", e.what());
    // Rethrows the same exception object, so the caller sees its original type.
    throw;
  }
}
