// D3DX texture creation and loading over the device's textures, cube textures
// and surfaces. The image work (decoding, conversion, filters) is the core's;
// this file chooses sizes, levels and formats the device accepts, and moves
// pixels in and out through LockRect.
//
// Sections: device limits and formats | moving pixels | image info and surface
// loading | texture creation | loading from files, memory and resources |
// filling and filtering.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "d3dx8tex.h"
#include "Implementation/Filter.h"
#include "Implementation/ImageFile.h"
#include "platform_log.h"
#include "platform_utf8.h"
#include "windows.h"

using namespace quillomer::d3dx;

namespace {

// The text sits in one buffer per thread that the next call on that thread overwrites, so a log
// line can use one result at a time and nothing may keep the pointer.
const char* ResultName(HRESULT hr) {
  static thread_local char text[64];
  D3DXGetErrorStringA(hr, text, sizeof(text));
  return text;
}

// Falls back to a fixed phrase when the format table has no entry, so the log calls get a string
// for any format value a device or caller hands in.
const char* FormatName(D3DFORMAT format) {
  const FormatInfo* info = FindFormat(Format(format));
  return info ? info->name : "an unknown format";
}

// ---- Device limits and formats -----------------------------------------------------------------------------------

struct DeviceLimits {
  // Holds the reference that GetDirect3D adds, and the destructor gives it back. A copy of this
  // struct would release it twice, so pass it by pointer or reference as the functions here do.
  IDirect3D8* d3d = nullptr;
  UINT adapter = 0;
  D3DDEVTYPE type = D3DDEVTYPE_HAL;
  // CheckDeviceFormat judges a texture format against a display format; ReadLimits replaces this
  // default with the format of the current display mode.
  D3DFORMAT adapterFormat = D3DFMT_X8R8G8B8;
  D3DCAPS8 caps{};

  ~DeviceLimits() {
    if (d3d) d3d->Release();
  }
  // Dereferences d3d without a test, so it may be called only after ReadLimits has succeeded.
  bool Supports(DWORD usage, D3DRESOURCETYPE resource, D3DFORMAT format) const {
    return SUCCEEDED(d3d->CheckDeviceFormat(adapter, type, adapterFormat, usage, resource, format));
  }
};

// Fills the struct one query at a time and stops at the first failure. A struct left half filled
// still releases its interface, since the destructor depends on d3d alone.
HRESULT ReadLimits(IDirect3DDevice8* device, DeviceLimits* limits) {
  HRESULT hr = device->GetDirect3D(&limits->d3d);
  if (FAILED(hr)) return hr;
  D3DDEVICE_CREATION_PARAMETERS parameters{};
  if (FAILED(hr = device->GetCreationParameters(&parameters))) return hr;
  limits->adapter = parameters.AdapterOrdinal;
  limits->type = parameters.DeviceType;
  D3DDISPLAYMODE mode{};
  if (FAILED(hr = device->GetDisplayMode(&mode))) return hr;
  limits->adapterFormat = mode.Format;
  return device->GetDeviceCaps(&limits->caps);
}

// Channel widths in bits, as Distance compares them. When known is false the format has no
// description and the zeros carry no meaning.
struct ChannelBits {
  int r = 0, g = 0, b = 0, a = 0;
  bool luminance = false, bump = false, known = false;
};

// Block formats and P8 are answered from the switch because their stored pixels have no plain
// channel fields: DXT counts as 5-6-5 colour with 1, 4 or 8 bits of alpha, and P8 counts as its
// 8-bit palette entries. The rest comes from the format table.
ChannelBits BitsOf(D3DFORMAT format) {
  ChannelBits bits;
  switch (Format(format)) {
    case kFmtDXT1:
      bits = {5, 6, 5, 1, false, false, true};
      return bits;
    case kFmtDXT2:
    case kFmtDXT3:
      bits = {5, 6, 5, 4, false, false, true};
      return bits;
    case kFmtDXT4:
    case kFmtDXT5:
      bits = {5, 6, 5, 8, false, false, true};
      return bits;
    case kFmtP8:
      bits = {8, 8, 8, 8, false, false, true};
      return bits;
    default:
      break;
  }
  const FormatInfo* info = FindFormat(Format(format));
  if (!info) return bits;
  bits.known = true;
  bits.r = info->r.bits;
  // A luminance format stores one value that is read back as all three colours, so its width is
  // copied to green and blue. An 8-bit luminance counts as 8, 8, 8.
  bits.g = info->luminance ? info->r.bits : info->g.bits;
  bits.b = info->luminance ? info->r.bits : info->b.bits;
  bits.a = info->a.bits;
  bits.luminance = info->luminance;
  // The sign of the red channel alone decides whether the format counts as a bump format.
  bits.bump = info->r.isSigned;
  return bits;
}

// How much a texture of `candidate` would lose or waste holding `wanted`'s
// pixels: a lost channel costs most, fewer bits cost more than extra bits.
int Distance(const ChannelBits& wanted, const ChannelBits& candidate) {
  // Signed and unsigned pixels mean different things, so this cost lies far above any sum of the
  // channel costs below. It is still under the 1 << 30 that ClosestFormat starts from, so such a
  // format remains a last resort and is not ruled out.
  if (wanted.bump != candidate.bump) return 1 << 20;
  int cost = 0;
  const int pairs[4][2] = {{wanted.r, candidate.r}, {wanted.g, candidate.g}, {wanted.b, candidate.b},
                           {wanted.a, candidate.a}};
  // For A8R8G8B8 held in R5G6B5 the cost is 300 + 200 + 300 for colour and 1000 for the lost
  // alpha, 1800 in all. A4R4G4B4 costs 4 times 400, which is 1600, and wins because it keeps some
  // alpha.
  for (const auto& p : pairs) {
    if (p[0] > 0 && p[1] == 0) cost += 1000;
    else if (p[1] < p[0]) cost += (p[0] - p[1]) * 100;
    else cost += p[1] - p[0];
  }
  // The loop cannot see this loss, because a luminance candidate reports full widths for all three
  // colours: L8 in place of X8R8G8B8 would otherwise cost 0.
  if (candidate.luminance && !wanted.luminance) cost += 500;  // colours would become grey
  return cost;
}

// The format itself when the device takes it, else the closest plain format
// it takes (never a block format: recompressing would lose more), else
// D3DFMT_UNKNOWN.
D3DFORMAT ClosestFormat(const DeviceLimits& limits, DWORD usage, D3DRESOURCETYPE resource, D3DFORMAT wanted) {
  // P8 is not accepted even if the device offers it, because palette images are held expanded. It
  // goes on to the candidates, where A8R8G8B8 matches its 8-8-8-8 at cost 0.
  if (wanted != D3DFMT_P8 && limits.Supports(usage, resource, wanted)) return wanted;
  const ChannelBits bits = BitsOf(wanted);
  // Without channel widths there is nothing to compare, so the caller gets D3DFMT_UNKNOWN and
  // reports the format as not available.
  if (!bits.known) return D3DFMT_UNKNOWN;
  // The order matters for ties, since the first of two equal costs is kept. For A8R8G8B8 both
  // A1R5G5B5 and A4R4G4B4 cost 1600, and A1R5G5B5 is chosen if the device takes it.
  static const D3DFORMAT kCandidates[] = {
      D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,  D3DFMT_R5G6B5,     D3DFMT_X1R5G5B5,  D3DFMT_A1R5G5B5,
      D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_R3G3B2,  D3DFMT_A8R3G3B2,   D3DFMT_A8,        D3DFMT_L8,
      D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,    D3DFMT_Q8W8V8U8,   D3DFMT_X8L8V8U8,  D3DFMT_L6V5U5,
      D3DFMT_V16U16,   D3DFMT_W11V11U10, D3DFMT_A2W10V10U10, D3DFMT_A2B10G10R10, D3DFMT_G16R16,
  };
  D3DFORMAT best = D3DFMT_UNKNOWN;
  int bestCost = 1 << 30;
  for (D3DFORMAT candidate : kCandidates) {
    const int cost = Distance(bits, BitsOf(candidate));
    // The cost is tested first so that the device is asked only about formats that would improve
    // on the best so far.
    if (cost < bestCost && limits.Supports(usage, resource, candidate)) best = candidate, bestCost = cost;
  }
  return best;
}

// Rounds up, so 300 gives 512, 256 stays 256 and 0 gives 1. The loop stops at 0x80000000 because
// one more shift would make p zero and the loop would never end.
UINT NextPowerOfTwo(UINT v) {
  UINT p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Counts levels until the longer side has shrunk to 1. For 256 x 64 the shift by 8 still gives 1
// and the shift by 9 gives 0, so the chain has 9 levels.
UINT FullChain(UINT width, UINT height) {
  UINT levels = 1;
  while ((std::max(width, height) >> levels) > 0) ++levels;
  return levels;
}

// Turns a request into values the device accepts: first the size, then the level count that this
// size allows, then the format. A null pointer counts as a value left to the library and gets
// nothing written back.
HRESULT CheckRequirements(IDirect3DDevice8* device, UINT* width, UINT* height, UINT* levels, DWORD usage,
                          D3DFORMAT* format, D3DPOOL pool, D3DRESOURCETYPE resource, const char* caller) {
  if (!device) return D3DERR_INVALIDCALL;
  DeviceLimits limits;
  HRESULT hr = ReadLimits(device, &limits);
  if (FAILED(hr)) return hr;
  const bool cube = resource == D3DRTYPE_CUBETEXTURE;
  const D3DCAPS8& caps = limits.caps;
  if (cube && !(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) {
    platform::Log("D3DX: %s: the device has no cube textures\n", caller);
    return D3DERR_NOTAVAILABLE;
  }

  // A size left to the library is 256, or the other side's size when given.
  UINT w = width && *width != D3DX_DEFAULT && *width != 0 ? *width : 0;
  UINT h = height && *height != D3DX_DEFAULT && *height != 0 ? *height : 0;
  if (!w) w = h ? h : 256;
  if (!h) h = w;
  // Only an explicit 1 means a texture without mip-maps; 0, D3DX_DEFAULT and a null pointer ask
  // for a full chain.
  const bool mipmapped = !levels || *levels != 1;
  // A device with the conditional flag takes other sizes as long as the texture has a single
  // level, so the rounding is then needed only for mip-mapped textures. Cube textures have a flag
  // of their own.
  const bool pow2 = cube ? (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2)
                         : (caps.TextureCaps & D3DPTEXTURECAPS_POW2) &&
                               (!(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) || mipmapped);
  // Powers of two come before squaring, since the larger of two powers is still one. A request of
  // 300 x 200 becomes 512 x 256, and 512 x 512 on a device that wants squares.
  if (pow2) w = NextPowerOfTwo(w), h = NextPowerOfTwo(h);
  if (cube || (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)) w = h = std::max(w, h);
  // A limit of 0 is taken as not stated and leaves the size alone.
  if (caps.MaxTextureWidth) w = std::min<UINT>(w, caps.MaxTextureWidth);
  if (caps.MaxTextureHeight) h = std::min<UINT>(h, caps.MaxTextureHeight);
  // The two limits may differ, so clamping can make the sides unequal again; the smaller side is
  // the one that respects both.
  if (cube) w = h = std::min(w, h);

  UINT l = levels ? *levels : D3DX_DEFAULT;
  const UINT chain = FullChain(w, h);
  // The chain comes from the adjusted size, not the requested one. For 512 x 256 it is 10, so a
  // request for 0, D3DX_DEFAULT or 12 levels gives 10 and a request for 4 stays 4.
  if (l == 0 || l == D3DX_DEFAULT || l > chain) l = chain;
  const DWORD mipCap = cube ? D3DPTEXTURECAPS_MIPCUBEMAP : D3DPTEXTURECAPS_MIPMAP;
  if (!(caps.TextureCaps & mipCap)) l = 1;

  D3DFORMAT f = format && *format != D3DFMT_UNKNOWN ? *format : D3DFMT_A8R8G8B8;
  // From here the texture may have another format than the caller named, so pixels must be
  // converted to the chosen one and not to the one asked for.
  const D3DFORMAT chosen = ClosestFormat(limits, usage, resource, f);
  if (chosen == D3DFMT_UNKNOWN) {
    platform::Log("D3DX: %s: the device takes neither %s nor a format close to it\n", caller, FormatName(f));
    return D3DERR_NOTAVAILABLE;
  }
  // Written only once every check has passed, so a failed call leaves the caller's values as they
  // were.
  if (width) *width = w;
  if (height) *height = h;
  if (levels) *levels = l;
  if (format) *format = chosen;
  (void)pool;
  return D3D_OK;
}

// ---- Moving pixels -----------------------------------------------------------------------------------------------

// One level of one face of a texture: its size and format, and how to lock it.
struct Level {
  UINT width, height;
  D3DFORMAT format;
  // The two functions capture the bare interface pointer and add no reference, so a Level must not
  // outlive the texture or surface it was made from. Each successful lock needs its unlock.
  std::function<HRESULT(D3DLOCKED_RECT*, DWORD)> lock;
  std::function<HRESULT()> unlock;
};

// The position in the vector is the mip level number, which FillFace and FilterLevels rely on. The
// lambdas take l by value because they run after the loop has moved on.
std::vector<Level> LevelsOf(IDirect3DTexture8* texture) {
  std::vector<Level> levels;
  for (UINT l = 0; l < texture->GetLevelCount(); ++l) {
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(l, &desc);
    levels.push_back({desc.Width, desc.Height, desc.Format,
                      [texture, l](D3DLOCKED_RECT* r, DWORD flags) { return texture->LockRect(l, r, nullptr, flags); },
                      [texture, l] { return texture->UnlockRect(l); }});
  }
  return levels;
}

// Lists the levels of one face only; callers that want the whole cube go through the six faces
// themselves.
std::vector<Level> LevelsOf(IDirect3DCubeTexture8* cube, D3DCUBEMAP_FACES face) {
  std::vector<Level> levels;
  for (UINT l = 0; l < cube->GetLevelCount(); ++l) {
    D3DSURFACE_DESC desc{};
    cube->GetLevelDesc(l, &desc);
    levels.push_back(
        {desc.Width, desc.Height, desc.Format,
         [cube, face, l](D3DLOCKED_RECT* r, DWORD flags) { return cube->LockRect(face, l, r, nullptr, flags); },
         [cube, face, l] { return cube->UnlockRect(face, l); }});
  }
  return levels;
}

// The image must already have the level's format and size, because CopyRows is told only the
// address and the pitch of the destination.
HRESULT WriteLevel(const Level& level, const Image& image) {
  D3DLOCKED_RECT locked{};
  HRESULT hr = level.lock(&locked, 0);
  if (FAILED(hr)) return hr;
  CopyRows(image, locked.pBits, locked.Pitch);
  return level.unlock();
}

// The format is checked before the lock, so an unknown one returns without leaving the level
// locked. The copy lives on after the unlock.
HRESULT ReadLevel(const Level& level, Image* image) {
  if (!FindFormat(Format(level.format))) return D3DERR_INVALIDCALL;
  D3DLOCKED_RECT locked{};
  HRESULT hr = level.lock(&locked, D3DLOCK_READONLY);
  if (FAILED(hr)) return hr;
  *image = Image::Make(Format(level.format), level.width, level.height);
  // Rows are copied singly because the locked pitch may be wider than the pixels need. RowCount
  // bounds the loop instead of the height, since a row of a block format covers several lines of
  // texels.
  const uint32_t rowBytes = RowPitch(image->format, image->width);
  for (uint32_t y = 0; y < RowCount(image->format, image->height); ++y)
    std::memcpy(image->Row(y), static_cast<const uint8_t*>(locked.pBits) + ptrdiff_t(y) * locked.Pitch, rowBytes);
  return level.unlock();
}

// Texels converted as they are keep their high bits; computed ones (scaled,
// filtered) round; either dithers when the filter asks for it.
Quantise Converting(DWORD filter) { return filter & D3DX_FILTER_DITHER ? Quantise::Dither : Quantise::HighBits; }
Quantise Computing(DWORD filter) { return filter & D3DX_FILTER_DITHER ? Quantise::Dither : Quantise::Round; }

// Holds filters after ResolveFilters has replaced D3DX_DEFAULT and checked them; the code that
// fills levels does not test them again.
struct Filters {
  DWORD filter, mipFilter;
};

// D3DX_DEFAULT filters: TRIANGLE | DITHER for scaling, BOX for mip-maps.
bool ResolveFilters(DWORD filter, DWORD mipFilter, Filters* out, const char* caller) {
  out->filter = filter == D3DX_DEFAULT ? (D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER) : filter;
  out->mipFilter = mipFilter == D3DX_DEFAULT ? D3DX_FILTER_BOX : mipFilter;
  if (IsValidFilter(out->filter) && IsValidFilter(out->mipFilter)) return true;
  // Shows the values as the caller passed them, so a D3DX_DEFAULT appears as such and not as the
  // filter it stands for.
  platform::Log("D3DX: %s: invalid filter 0x%X or mip filter 0x%X\n", caller, filter, mipFilter);
  return false;
}

// The next level below `above`: a 2x2 box for the box filter, else a resize
// with the filter's kind.
RgbaImage NextLevel(const RgbaImage& above, UINT width, UINT height, DWORD mipFilter) {
  // The mask drops the extra flags, so a box filter combined with dithering still takes this path.
  if ((mipFilter & kFilterKindMask) == D3DX_FILTER_BOX) {
    RgbaImage reduced = BoxReduce(above);
    // The halved image is used only if it has exactly the size the texture expects for this level;
    // otherwise Resize below produces that size.
    if (reduced.width == width && reduced.height == height) return reduced;
  }
  return Resize(above, width, height, mipFilter);
}

// Fills every level of one face from the file's face: levels the file holds at
// the texture's sizes are taken from it, the rest are made from the level above.
HRESULT FillFace(const std::vector<Level>& levels, const ImageFile& file, uint32_t face, const Filters& filters,
                 D3DCOLOR colorKey, const char* what) {
  // Carries the last finished level as unquantised colour for the next one to be made from. It is
  // valid only while aboveReady is true; after an exact copy aboveImage points to the source
  // instead, and the conversion is put off until a level needs it.
  RgbaImage above;
  bool aboveReady = false;
  const Image* aboveImage = nullptr;
  // Once the top level has another size, none of the file's smaller levels is used, even one that
  // would fit. A 256 x 256 file in a 128 x 128 texture is scaled from its top level, and the other
  // levels follow from that result.
  const bool resized = levels.empty() || levels[0].width != file.width || levels[0].height != file.height;
  for (size_t l = 0; l < levels.size(); ++l) {
    const Level& level = levels[l];
    const Format format = Format(level.format);
    if (!FindFormat(format)) {
      platform::Log("D3DX: %s: cannot write pixels of %s\n", what, FormatName(level.format));
      return D3DERR_INVALIDCALL;
    }
    // The size is compared for each level as well, so a stored level whose dimensions do not match
    // is computed instead of copied.
    const bool fromFile = !resized && l < file.mipLevels && file.At(face, uint32_t(l)).width == level.width &&
                          file.At(face, uint32_t(l)).height == level.height;
    Image out;
    if (fromFile) {
      const Image& source = file.At(face, uint32_t(l));
      // A colour key changes texels, so it forces the decoded path even when the formats agree.
      if (source.format == format && colorKey == 0) {
        out = source;  // exact: DXT blocks are not recompressed
        aboveImage = &source;
        aboveReady = false;
      } else {
        // Kept in `above` after the conversion, so that a following level missing from the file is
        // made from these colours and not from the reduced copy in `out`.
        above = ToRgba(source);
        if (colorKey) ApplyColorKey(above, colorKey);
        aboveReady = true;
        out = FromRgba(above, format, Converting(filters.filter));
      }
    } else {
      if (l == 0) {
        // The key is applied before scaling, because filtering blends neighbouring texels and the
        // key colour would no longer match exactly.
        above = ToRgba(file.At(face, 0));
        if (colorKey) ApplyColorKey(above, colorKey);
        above = Resize(above, level.width, level.height, filters.filter);
      } else {
        // A level past the first with aboveReady false means the previous one was an exact copy,
        // so aboveImage is set here.
        if (!aboveReady) above = ToRgba(*aboveImage);
        above = NextLevel(above, level.width, level.height, filters.mipFilter);
      }
      aboveReady = true;
      // The dither flag is taken from the filter that made the level: the scaling filter for level
      // 0 and the mip filter for the rest. `above` stays unquantised, so rounding does not build
      // up down the chain.
      out = FromRgba(above, format, Computing(l == 0 ? filters.filter : filters.mipFilter));
    }
    // A failure ends the fill at once and leaves the remaining levels unwritten; the creating
    // functions then release the texture.
    HRESULT hr = WriteLevel(level, out);
    if (FAILED(hr)) {
      platform::Log("D3DX: %s: locking level %zu failed: %s\n", what, l, ResultName(hr));
      return hr;
    }
  }
  return D3D_OK;
}

// A null info is accepted, as the caller's pointer is optional throughout the loading functions.
void FillInfo(const ImageFile& file, D3DXIMAGE_INFO* info) {
  if (!info) return;
  info->Width = file.width;
  info->Height = file.height;
  info->Depth = 1;
  info->MipLevels = file.mipLevels;
  // This is the format of the file. For palette images it is P8 although the pixels are held
  // expanded, so use FileFormatForTexture when choosing a texture format.
  info->Format = D3DFORMAT(file.format);
  info->ResourceType = file.cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
  // The value is cast and not mapped, so the decoder's file format numbers must stay equal to
  // those of D3DXIMAGE_FILEFORMAT.
  info->ImageFileFormat = D3DXIMAGE_FILEFORMAT(file.fileFormat);
}

// The texture format to ask for when the caller leaves it to the file: palette
// images are held expanded, so they ask for the expanded format.
D3DFORMAT FileFormatForTexture(const ImageFile& file) {
  // The test for images guards the access to the first one; without any, P8 itself is returned.
  if (file.format == kFmtP8 && !file.images.empty()) return D3DFORMAT(file.images[0].format);
  return D3DFORMAT(file.format);
}

// Returns false for a null path, a file that cannot be opened or a read error. An empty file
// succeeds with no bytes, so callers must still deal with a size of 0.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes) {
  if (!path) return false;
  // Binary mode matters on Windows, where text mode would translate line ends and damage the image
  // data.
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  bytes->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error, so the error flag is what tells a complete
  // file from a partial one. After a failure the vector may hold the part that was read.
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// An image file's name as the log lines about it show it.
std::string Shown(LPCSTR srcFile) { return srcFile ? platform::EscapedText(srcFile) : "(null)"; }

// The bytes of an image resource: RT_RCDATA holds a whole file; RT_BITMAP a
// DIB without its file header, which gets one.
bool ReadResource(HMODULE module, LPCSTR name, std::vector<uint8_t>* bytes, std::string* what) {
  // The name is cut to 48 characters; with the 9 of the prefix and the terminator that makes 58,
  // which fits.
  char label[64];
  // A resource name can be a number stored in the pointer itself. Printing that as text would read
  // from an invalid address, so the two cases are told apart first.
  if (IS_INTRESOURCE(name)) snprintf(label, sizeof(label), "resource #%u", unsigned(ULONG_PTR(name)));
  else snprintf(label, sizeof(label), "resource %.48s", name);
  *what = label;
  // The label is already stored, so callers can name the resource even when the result is false.
  // RT_RCDATA is tried first and wins if both types exist under the name.
  for (LPCSTR type : {RT_RCDATA, RT_BITMAP}) {
    HRSRC found = FindResourceA(module, name, type);
    if (!found) continue;
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    const DWORD size = SizeofResource(module, found);
    // A resource that cannot be loaded or is empty does not end the search; the next type still
    // gets its turn.
    if (!data || size == 0) continue;
    bytes->clear();
    // The fields read below reach up to byte 35, so the size test keeps those reads inside the
    // resource.
    if (type == RT_BITMAP && size >= 40) {
      // Pixels follow the info header, its bit-field masks and its palette.
      const uint32_t headerSize = uint32_t(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24);
      const uint32_t bitCount = headerSize >= 40 ? uint32_t(data[14] | data[15] << 8) : 0;
      const uint32_t compression = uint32_t(data[16] | data[17] << 8 | data[18] << 16 | uint32_t(data[19]) << 24);
      const uint32_t used = uint32_t(data[32] | data[33] << 8 | data[34] << 16 | uint32_t(data[35]) << 24);
      // The offset counts from the start of the finished file, so it includes the 14 bytes of the
      // header being added.
      uint64_t offset = 14ull + headerSize;
      // Three masks of 4 bytes follow a 40-byte info header when the compression is bit-fields;
      // larger headers hold the masks inside themselves.
      if (headerSize == 40 && compression == 3) offset += 12;
      // Each palette entry takes 4 bytes, and a count of 0 means the full palette. An 8-bit image
      // with a 40-byte header and a count of 0 has its pixels at 14 + 40 + 1024 = 1078; with 16
      // colours it would be 118.
      if (bitCount <= 8) offset += 4ull * (used ? used : (1u << bitCount));
      // Builds the bitmap file header: the signature, the total size with these 14 bytes included,
      // four reserved bytes and the pixel offset, with the numbers stored low byte first.
      const uint8_t header[14] = {'B', 'M', uint8_t(size + 14), uint8_t((size + 14) >> 8), uint8_t((size + 14) >> 16),
                                  uint8_t((size + 14) >> 24), 0, 0, 0, 0, uint8_t(offset), uint8_t(offset >> 8),
                                  uint8_t(offset >> 16), uint8_t(offset >> 24)};
      bytes->assign(header, header + 14);
    }
    // Appends, so the data lands behind the header made above, or at the start of the cleared
    // vector when there is none.
    bytes->insert(bytes->end(), data, data + size);
    return true;
  }
  return false;
}

}  // namespace

// ---- Image info and surface loading ------------------------------------------------------------------------------

HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID srcData, UINT srcDataSize, D3DXIMAGE_INFO* srcInfo) {
  if (!srcData || !srcDataSize) return D3DERR_INVALIDCALL;
  ImageFile file;
  // The functions that only report on an image pass true here, while those that go on to use its
  // pixels pass false.
  if (!DecodeImageFile(srcData, srcDataSize, true, "D3DXGetImageInfoFromFileInMemory", &file))
    return D3DXERR_INVALIDDATA;
  // Since srcInfo may be null, the call can also serve just to test whether the data decodes.
  FillInfo(file, srcInfo);
  return D3D_OK;
}

// A file that cannot be read gives D3DERR_INVALIDCALL and one that cannot be decoded gives
// D3DXERR_INVALIDDATA, so the caller can tell them apart. A null name takes the first path and is
// logged as "(null)".
HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR srcFile, D3DXIMAGE_INFO* srcInfo) {
  const std::string shown = Shown(srcFile);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(srcFile, &bytes)) {
    platform::Log("D3DX: cannot read image file \"%s\"\n", shown.c_str());
    return D3DERR_INVALIDCALL;
  }
  ImageFile file;
  if (!DecodeImageFile(bytes.data(), bytes.size(), true, shown.c_str(), &file)) return D3DXERR_INVALIDDATA;
  FillInfo(file, srcInfo);
  return D3D_OK;
}

// Unlike the file version, a missing resource and an undecodable one return the same error.
HRESULT WINAPI D3DXGetImageInfoFromResourceA(HMODULE srcModule, LPCSTR srcResource, D3DXIMAGE_INFO* srcInfo) {
  std::vector<uint8_t> bytes;
  std::string what;
  if (!ReadResource(srcModule, srcResource, &bytes, &what)) return D3DXERR_INVALIDDATA;
  ImageFile file;
  if (!DecodeImageFile(bytes.data(), bytes.size(), true, what.c_str(), &file)) return D3DXERR_INVALIDDATA;
  FillInfo(file, srcInfo);
  return D3D_OK;
}

namespace {

// Writes `source` (cut to `sourceRect`) into the surface's `destRect`, scaled with the filter.
HRESULT LoadSurface(IDirect3DSurface8* dest, const RECT* destRect, const Image& source, const RECT* sourceRect,
                    DWORD filter, D3DCOLOR colorKey, const char* caller) {
  if (!dest) return D3DERR_INVALIDCALL;
  // The same default as in ResolveFilters, which is not used here because a single surface has no
  // mip filter.
  const DWORD resolved = filter == D3DX_DEFAULT ? (D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER) : filter;
  if (!IsValidFilter(resolved)) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc{};
  HRESULT hr = dest->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  if (!FindFormat(Format(desc.Format))) {
    platform::Log("D3DX: %s: cannot write pixels of %s\n", caller, FormatName(desc.Format));
    return D3DERR_INVALIDCALL;
  }
  RECT src = sourceRect ? *sourceRect : RECT{0, 0, LONG(source.width), LONG(source.height)};
  RECT dst = destRect ? *destRect : RECT{0, 0, LONG(desc.Width), LONG(desc.Height)};
  // Both rectangles must be non-empty and lie wholly inside their image. The unsigned casts and
  // the copies below depend on this and make no checks of their own.
  if (src.left < 0 || src.top < 0 || src.right > LONG(source.width) || src.bottom > LONG(source.height) ||
      src.left >= src.right || src.top >= src.bottom || dst.left < 0 || dst.top < 0 ||
      dst.right > LONG(desc.Width) || dst.bottom > LONG(desc.Height) || dst.left >= dst.right ||
      dst.top >= dst.bottom)
    return D3DERR_INVALIDCALL;

  // The source is decoded whole and cut afterwards, because a rectangle need not fall on the block
  // borders of a compressed format. The colour key then goes in before scaling, while the texels
  // still have their exact colours.
  const RgbaImage whole = ToRgba(source);
  RgbaImage cut(uint32_t(src.right - src.left), uint32_t(src.bottom - src.top));
  for (uint32_t y = 0; y < cut.height; ++y)
    for (uint32_t x = 0; x < cut.width; ++x) cut.at(x, y) = whole.at(uint32_t(src.left) + x, uint32_t(src.top) + y);
  if (colorKey) ApplyColorKey(cut, colorKey);
  const uint32_t w = uint32_t(dst.right - dst.left), h = uint32_t(dst.bottom - dst.top);
  const RgbaImage scaled = Resize(cut, w, h, resolved);

  // Block formats are written whole blocks at a time: read the surface, merge, write back.
  const Format format = Format(desc.Format);
  D3DLOCKED_RECT locked{};
  // The surface stays locked from here to the end of the function, so a return added in between
  // would have to unlock it first.
  if (FAILED(hr = dest->LockRect(&locked, nullptr, 0))) return hr;
  // Takes a copy of what the surface holds, so that the texels outside the destination rectangle
  // can be written back with the new ones.
  Image current = Image::Make(format, desc.Width, desc.Height);
  for (uint32_t y = 0; y < RowCount(format, desc.Height); ++y)
    std::memcpy(current.Row(y), static_cast<uint8_t*>(locked.pBits) + ptrdiff_t(y) * locked.Pitch,
                RowPitch(format, desc.Width));
  Image merged;
  if (IsBlockFormat(format)) {
    // The texels of a block share its stored colours, so a rectangle that cuts through a block
    // cannot be patched in place. The whole surface is decoded, changed and encoded again.
    RgbaImage all = ToRgba(current);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) all.at(uint32_t(dst.left) + x, uint32_t(dst.top) + y) = scaled.at(x, y);
    merged = FromRgba(all, format, Computing(resolved));
  } else {
    // Without scaling the texels are plain conversions and keep their high bits; with scaling they
    // are computed values and get rounded. The dither flag overrides both.
    const bool resized = w != cut.width || h != cut.height;
    const Image part = FromRgba(scaled, format, resized ? Computing(resolved) : Converting(resolved));
    const uint32_t bpp = FindFormat(format)->bytesPerPixel;
    merged = std::move(current);
    // Only the rectangle's bytes in each row are replaced. With 4 bytes per pixel, a left edge of
    // 10 starts at byte 40 of the row.
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(merged.Row(uint32_t(dst.top) + y) + size_t(dst.left) * bpp, part.Row(y), size_t(w) * bpp);
  }
  CopyRows(merged, locked.pBits, locked.Pitch);
  return dest->UnlockRect();
}

}  // namespace

HRESULT WINAPI D3DXLoadSurfaceFromMemory(LPDIRECT3DSURFACE8 destSurface, const PALETTEENTRY* destPalette,
                                         const RECT* destRect, LPCVOID srcMemory, D3DFORMAT srcFormat, UINT srcPitch,
                                         const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                         D3DCOLOR colorKey) {
  // The source rectangle is required here, unlike in the other loading functions, because nothing
  // else tells how large the image in memory is.
  if (!srcMemory || !srcRect || srcRect->right <= 0 || srcRect->bottom <= 0 || srcRect->left < 0 || srcRect->top < 0)
    return D3DERR_INVALIDCALL;
  if (!FindFormat(Format(srcFormat))) {
    platform::Log("D3DX: D3DXLoadSurfaceFromMemory: cannot read pixels of %s\n", FormatName(srcFormat));
    return D3DERR_INVALIDCALL;
  }
  // The memory holds the rows up to the rectangle's bottom right; the
  // rectangle is then taken out of that image.
  Image source = Image::Make(Format(srcFormat), UINT(srcRect->right), UINT(srcRect->bottom));
  // Memory rows are srcPitch apart, but only the bytes of the row up to the rectangle's right edge
  // are copied. For a rectangle from (4, 4) to (12, 12) the image is 12 x 12, so srcMemory must
  // point to texel (0, 0) and not to the rectangle's corner.
  for (uint32_t y = 0; y < RowCount(source.format, source.height); ++y)
    std::memcpy(source.Row(y), static_cast<const uint8_t*>(srcMemory) + size_t(y) * srcPitch, source.pitch);
  return LoadSurface(destSurface, destRect, source, srcRect, filter, colorKey, "D3DXLoadSurfaceFromMemory");
}

// The source is copied and unlocked before the destination is locked, so the two locks are never
// held together, even when both arguments name the same surface.
HRESULT WINAPI D3DXLoadSurfaceFromSurface(LPDIRECT3DSURFACE8 destSurface, const PALETTEENTRY* destPalette,
                                          const RECT* destRect, LPDIRECT3DSURFACE8 srcSurface,
                                          const PALETTEENTRY* srcPalette, const RECT* srcRect, DWORD filter,
                                          D3DCOLOR colorKey) {
  if (!srcSurface) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc{};
  HRESULT hr = srcSurface->GetDesc(&desc);
  if (FAILED(hr)) return hr;
  // Wraps the surface as a Level so that ReadLevel can serve it like a texture's level.
  const Level level{desc.Width, desc.Height, desc.Format,
                    [srcSurface](D3DLOCKED_RECT* r, DWORD flags) { return srcSurface->LockRect(r, nullptr, flags); },
                    [srcSurface] { return srcSurface->UnlockRect(); }};
  Image source;
  if (FAILED(hr = ReadLevel(level, &source))) return hr;
  return LoadSurface(destSurface, destRect, source, srcRect, filter, colorKey, "D3DXLoadSurfaceFromSurface");
}

HRESULT WINAPI D3DXLoadSurfaceFromFileInMemory(LPDIRECT3DSURFACE8 destSurface, const PALETTEENTRY* destPalette,
                                               const RECT* destRect, LPCVOID srcData, UINT srcDataSize,
                                               const RECT* srcRect, DWORD filter, D3DCOLOR colorKey,
                                               D3DXIMAGE_INFO* srcInfo) {
  if (!srcData || !srcDataSize) return D3DERR_INVALIDCALL;
  ImageFile file;
  if (!DecodeImageFile(srcData, srcDataSize, false, "D3DXLoadSurfaceFromFileInMemory", &file))
    return D3DXERR_INVALIDDATA;
  // The info is filled in before the surface is touched, so the caller has it even if the loading
  // then fails.
  FillInfo(file, srcInfo);
  // Only the top level of the first face is used, whatever else the file contains.
  return LoadSurface(destSurface, destRect, file.At(0, 0), srcRect, filter, colorKey,
                     "D3DXLoadSurfaceFromFileInMemory");
}

HRESULT WINAPI D3DXLoadSurfaceFromFileA(LPDIRECT3DSURFACE8 destSurface, const PALETTEENTRY* destPalette,
                                        const RECT* destRect, LPCSTR srcFile, const RECT* srcRect, DWORD filter,
                                        D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo) {
  const std::string shown = Shown(srcFile);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(srcFile, &bytes)) {
    platform::Log("D3DX: cannot read image file \"%s\"\n", shown.c_str());
    return D3DERR_INVALIDCALL;
  }
  ImageFile file;
  if (!DecodeImageFile(bytes.data(), bytes.size(), false, shown.c_str(), &file)) return D3DXERR_INVALIDDATA;
  FillInfo(file, srcInfo);
  return LoadSurface(destSurface, destRect, file.At(0, 0), srcRect, filter, colorKey, shown.c_str());
}

// ---- Texture creation ----------------------------------------------------------------------------------------------

HRESULT WINAPI D3DXCheckTextureRequirements(LPDIRECT3DDEVICE8 device, UINT* width, UINT* height, UINT* numMipLevels,
                                            DWORD usage, D3DFORMAT* format, D3DPOOL pool) {
  return CheckRequirements(device, width, height, numMipLevels, usage, format, pool, D3DRTYPE_TEXTURE,
                           "D3DXCheckTextureRequirements");
}

HRESULT WINAPI D3DXCheckCubeTextureRequirements(LPDIRECT3DDEVICE8 device, UINT* size, UINT* numMipLevels,
                                                DWORD usage, D3DFORMAT* format, D3DPOOL pool) {
  // The shared check works on two sides, so the second is a local copy. For cubes it ends equal to
  // the first, and only size is handed back.
  UINT height = size ? *size : D3DX_DEFAULT;
  return CheckRequirements(device, size, &height, numMipLevels, usage, format, pool, D3DRTYPE_CUBETEXTURE,
                           "D3DXCheckCubeTextureRequirements");
}

// The parameters serve as in and out values of the check, so the texture can end up with another
// size, level count or format than asked for. Callers that write to it should read its description
// first.
HRESULT WINAPI D3DXCreateTexture(LPDIRECT3DDEVICE8 device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                 D3DFORMAT format, D3DPOOL pool, LPDIRECT3DTEXTURE8* texture) {
  if (!device || !texture) return D3DERR_INVALIDCALL;
  HRESULT hr = CheckRequirements(device, &width, &height, &mipLevels, usage, &format, pool, D3DRTYPE_TEXTURE,
                                 "D3DXCreateTexture");
  if (FAILED(hr)) return hr;
  hr = device->CreateTexture(width, height, mipLevels, usage, format, pool, texture);
  if (FAILED(hr))
    platform::Log("D3DX: D3DXCreateTexture: CreateTexture(%u x %u, %u levels, %s) failed: %s\n", width, height,
                  mipLevels, FormatName(format), ResultName(hr));
  return hr;
}

HRESULT WINAPI D3DXCreateCubeTexture(LPDIRECT3DDEVICE8 device, UINT size, UINT mipLevels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, LPDIRECT3DCUBETEXTURE8* cubeTexture) {
  if (!device || !cubeTexture) return D3DERR_INVALIDCALL;
  // Adjusts the local copies of size, levels and format, so the cube texture is created with what
  // the device accepts, and the log line below shows those adjusted values.
  HRESULT hr = D3DXCheckCubeTextureRequirements(device, &size, &mipLevels, usage, &format, pool);
  if (FAILED(hr)) return hr;
  hr = device->CreateCubeTexture(size, mipLevels, usage, format, pool, cubeTexture);
  if (FAILED(hr))
    platform::Log("D3DX: D3DXCreateCubeTexture: CreateCubeTexture(%u, %u levels, %s) failed: %s\n", size, mipLevels,
                  FormatName(format), ResultName(hr));
  return hr;
}

namespace {

// Default-pool textures cannot be locked: they are filled through a
// system-memory copy and UpdateTexture. Should the device refuse that, a
// direct fill is tried.
template <typename Texture, typename Create, typename Fill>
HRESULT FillThroughPool(IDirect3DDevice8* device, Texture* texture, D3DPOOL pool, Create create, Fill fill) {
  // Textures of the other pools are filled by locking them directly.
  if (pool != D3DPOOL_DEFAULT) return fill(texture);
  Texture* staging = nullptr;
  HRESULT hr = create(&staging);
  if (SUCCEEDED(hr)) {
    hr = fill(staging);
    // UpdateTexture copies from system memory to the default pool, so the staging texture must
    // agree with the target in format, size and levels; the create callbacks see to that.
    if (SUCCEEDED(hr)) hr = device->UpdateTexture(staging, texture);
    // Released whether or not the fill and the update worked, since nothing refers to the staging
    // texture afterwards.
    staging->Release();
    if (SUCCEEDED(hr)) return hr;
  }
  // Reached when any of the staging steps failed. The result of this attempt replaces the earlier
  // error.
  return fill(texture);
}

// Runs through fixed stages: check the arguments, decode, settle size and format, create, fill.
// The output pointer is set only after the fill succeeded, and the caller then owns the reference.
HRESULT CreateTextureFromImage(IDirect3DDevice8* device, const void* data, size_t size, const char* what, UINT width,
                               UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                               DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                               IDirect3DTexture8** texture) {
  if (!device || !data || !size || !texture) return D3DERR_INVALIDCALL;
  Filters filters;
  if (!ResolveFilters(filter, mipFilter, &filters, what)) return D3DERR_INVALIDCALL;
  ImageFile file;
  if (!DecodeImageFile(data, size, false, what, &file)) return D3DXERR_INVALIDDATA;
  FillInfo(file, srcInfo);

  // Sizes left open are taken from the file before the check, which would otherwise settle on 256.
  // A 300 x 200 file on a device that needs powers of two gets a 512 x 256 texture, and FillFace
  // scales the image to it.
  if (width == 0 || width == D3DX_DEFAULT) width = file.width;
  if (height == 0 || height == D3DX_DEFAULT) height = file.height;
  if (format == D3DFMT_UNKNOWN) format = FileFormatForTexture(file);
  HRESULT hr = CheckRequirements(device, &width, &height, &mipLevels, usage, &format, pool, D3DRTYPE_TEXTURE, what);
  if (FAILED(hr)) return hr;
  IDirect3DTexture8* created = nullptr;
  hr = device->CreateTexture(width, height, mipLevels, usage, format, pool, &created);
  if (FAILED(hr)) {
    platform::Log("D3DX: %s: CreateTexture(%u x %u, %u levels, %s) failed: %s\n", what, width, height, mipLevels,
                  FormatName(format), ResultName(hr));
    return hr;
  }
  hr = FillThroughPool(
      device, created, pool,
      [&](IDirect3DTexture8** staging) {
        // The level count is read from the created texture and not from mipLevels, so both chains
        // have the same length. The usage is 0 because the staging copy serves only as a source.
        return device->CreateTexture(width, height, created->GetLevelCount(), 0, format, D3DPOOL_SYSTEMMEM, staging);
      },
      [&](IDirect3DTexture8* target) { return FillFace(LevelsOf(target), file, 0, filters, colorKey, what); });
  if (FAILED(hr)) {
    // Drops the partly filled texture, so the caller is not given one after an error.
    created->Release();
    return hr;
  }
  *texture = created;
  return D3D_OK;
}

// Follows the same stages as CreateTextureFromImage, but with one edge length and with six faces
// filled in a row into the same target.
HRESULT CreateCubeTextureFromImage(IDirect3DDevice8* device, const void* data, size_t size, const char* what,
                                   UINT edge, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                   IDirect3DCubeTexture8** cubeTexture) {
  if (!device || !data || !size || !cubeTexture) return D3DERR_INVALIDCALL;
  Filters filters;
  if (!ResolveFilters(filter, mipFilter, &filters, what)) return D3DERR_INVALIDCALL;
  ImageFile file;
  if (!DecodeImageFile(data, size, false, what, &file)) return D3DXERR_INVALIDDATA;
  FillInfo(file, srcInfo);
  // Comes after FillInfo, so a caller whose file is refused here can still see from the info that
  // it is an ordinary image.
  if (!file.cube) {
    platform::Log("D3DX: %s: not a cube map (a cube texture needs a DDS file with six faces)\n", what);
    return D3DXERR_INVALIDDATA;
  }
  if (edge == 0 || edge == D3DX_DEFAULT) edge = file.width;
  if (format == D3DFMT_UNKNOWN) format = FileFormatForTexture(file);
  HRESULT hr = D3DXCheckCubeTextureRequirements(device, &edge, &mipLevels, usage, &format, pool);
  if (FAILED(hr)) return hr;
  IDirect3DCubeTexture8* created = nullptr;
  hr = device->CreateCubeTexture(edge, mipLevels, usage, format, pool, &created);
  if (FAILED(hr)) {
    platform::Log("D3DX: %s: CreateCubeTexture(%u, %u levels, %s) failed: %s\n", what, edge, mipLevels,
                  FormatName(format), ResultName(hr));
    return hr;
  }
  hr = FillThroughPool(
      device, created, pool,
      [&](IDirect3DCubeTexture8** staging) {
        return device->CreateCubeTexture(edge, created->GetLevelCount(), 0, format, D3DPOOL_SYSTEMMEM, staging);
      },
      [&](IDirect3DCubeTexture8* target) {
        // The same number picks the face of the texture and the face in the file, so both must use
        // Direct3D's order: +X, -X, +Y, -Y, +Z, -Z.
        for (uint32_t face = 0; face < 6; ++face) {
          const HRESULT result =
              FillFace(LevelsOf(target, D3DCUBEMAP_FACES(face)), file, face, filters, colorKey, what);
          if (FAILED(result)) return result;
        }
        return D3D_OK;
      });
  if (FAILED(hr)) {
    created->Release();
    return hr;
  }
  *cubeTexture = created;
  return D3D_OK;
}

std::string MemoryLabel(UINT size) { return "image in memory (" + std::to_string(size) + " bytes)"; }

}  // namespace

// ---- Loading from files, memory and resources --------------------------------------------------------------------

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE8 device, LPCVOID srcData, UINT srcDataSize,
                                                   UINT width, UINT height, UINT mipLevels, DWORD usage,
                                                   D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                   D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                                   LPDIRECT3DTEXTURE8* texture) {
  // The temporary label lives until the whole call has returned, so the character pointer stays
  // valid during it.
  return CreateTextureFromImage(device, srcData, srcDataSize, MemoryLabel(srcDataSize).c_str(), width, height,
                                mipLevels, usage, format, pool, filter, mipFilter, colorKey, srcInfo, texture);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE8 device, LPCVOID srcData, UINT srcDataSize,
                                                 LPDIRECT3DTEXTURE8* texture) {
  // The defaults mean the file's own size and format, a full mip chain and no colour key. The
  // managed pool can be locked, so the texture is filled without a staging copy.
  return D3DXCreateTextureFromFileInMemoryEx(device, srcData, srcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                             0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             nullptr, nullptr, texture);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE8 device, LPCSTR srcFile, UINT width, UINT height,
                                            UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                            LPDIRECT3DTEXTURE8* texture) {
  // Checked before the file is opened, so a call that could not succeed does no reading.
  if (!device || !srcFile || !texture) return D3DERR_INVALIDCALL;
  const std::string shown = Shown(srcFile);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(srcFile, &bytes)) {
    platform::Log("D3DX: cannot read image file \"%s\"\n", shown.c_str());
    return D3DERR_INVALIDCALL;
  }
  return CreateTextureFromImage(device, bytes.data(), bytes.size(), shown.c_str(), width, height, mipLevels, usage,
                                format, pool, filter, mipFilter, colorKey, srcInfo, texture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE8 device, LPCSTR srcFile, LPDIRECT3DTEXTURE8* texture) {
  return D3DXCreateTextureFromFileExA(device, srcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, texture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceExA(LPDIRECT3DDEVICE8 device, HMODULE srcModule, LPCSTR srcResource,
                                                UINT width, UINT height, UINT mipLevels, DWORD usage,
                                                D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                                LPDIRECT3DTEXTURE8* texture) {
  // The name is tested here because ReadResource uses it without a check of its own.
  if (!device || !srcResource || !texture) return D3DERR_INVALIDCALL;
  std::vector<uint8_t> bytes;
  std::string what;
  if (!ReadResource(srcModule, srcResource, &bytes, &what)) {
    platform::Log("D3DX: no image %s in the program\n", what.c_str());
    return D3DXERR_INVALIDDATA;
  }
  return CreateTextureFromImage(device, bytes.data(), bytes.size(), what.c_str(), width, height, mipLevels, usage,
                                format, pool, filter, mipFilter, colorKey, srcInfo, texture);
}

HRESULT WINAPI D3DXCreateTextureFromResourceA(LPDIRECT3DDEVICE8 device, HMODULE srcModule, LPCSTR srcResource,
                                              LPDIRECT3DTEXTURE8* texture) {
  return D3DXCreateTextureFromResourceExA(device, srcModule, srcResource, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                          D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                          nullptr, texture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE8 device, LPCVOID srcData, UINT srcDataSize,
                                                       UINT size, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                                       D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                                       D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                                       PALETTEENTRY* palette, LPDIRECT3DCUBETEXTURE8* cubeTexture) {
  return CreateCubeTextureFromImage(device, srcData, srcDataSize, MemoryLabel(srcDataSize).c_str(), size, mipLevels,
                                    usage, format, pool, filter, mipFilter, colorKey, srcInfo, cubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(LPDIRECT3DDEVICE8 device, LPCVOID srcData, UINT srcDataSize,
                                                     LPDIRECT3DCUBETEXTURE8* cubeTexture) {
  // The first two defaults are the edge length and the level count, and the 0 after them is the
  // usage; a cube texture has no separate height.
  return D3DXCreateCubeTextureFromFileInMemoryEx(device, srcData, srcDataSize, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                 D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                 nullptr, nullptr, cubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileExA(LPDIRECT3DDEVICE8 device, LPCSTR srcFile, UINT size,
                                                UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                                D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                                LPDIRECT3DCUBETEXTURE8* cubeTexture) {
  // The output pointer is checked again further on, but testing it here avoids reading the file
  // for nothing.
  if (!device || !srcFile || !cubeTexture) return D3DERR_INVALIDCALL;
  const std::string shown = Shown(srcFile);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(srcFile, &bytes)) {
    platform::Log("D3DX: cannot read image file \"%s\"\n", shown.c_str());
    return D3DERR_INVALIDCALL;
  }
  return CreateCubeTextureFromImage(device, bytes.data(), bytes.size(), shown.c_str(), size, mipLevels, usage, format,
                                    pool, filter, mipFilter, colorKey, srcInfo, cubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileA(LPDIRECT3DDEVICE8 device, LPCSTR srcFile,
                                              LPDIRECT3DCUBETEXTURE8* cubeTexture) {
  return D3DXCreateCubeTextureFromFileExA(device, srcFile, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                          D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                          cubeTexture);
}

// ---- Filling and filtering ---------------------------------------------------------------------------------------

namespace {

// Rebuilds the levels below srcLevel and leaves it and the ones above untouched. The caller must
// make sure that srcLevel exists; if it is the last level, the loop has nothing to do and the call
// succeeds.
HRESULT FilterLevels(const std::vector<Level>& levels, UINT srcLevel, DWORD filter) {
  Image top;
  HRESULT hr = ReadLevel(levels[srcLevel], &top);
  if (FAILED(hr)) return hr;
  RgbaImage above = ToRgba(top);
  for (size_t l = srcLevel + 1; l < levels.size(); ++l) {
    // Each level is made from the unquantised colours of the previous one, not read back from the
    // texture, so the loss of a low-bit format does not add up.
    above = NextLevel(above, levels[l].width, levels[l].height, filter);
    if (FAILED(hr = WriteLevel(levels[l], FromRgba(above, Format(levels[l].format), Computing(filter)))))
      return hr;
  }
  return D3D_OK;
}

// Computes every level afresh by calling texel with that level's own size, so the smaller levels
// are not filtered from the top one. A failure leaves the levels already written in place.
HRESULT FillLevels(const std::vector<Level>& levels, const std::function<Rgba(UINT, UINT, UINT, UINT)>& texel) {
  for (const Level& level : levels) {
    if (!FindFormat(Format(level.format))) return D3DERR_INVALIDCALL;
    RgbaImage image(level.width, level.height);
    for (UINT y = 0; y < level.height; ++y)
      for (UINT x = 0; x < level.width; ++x) image.at(x, y) = texel(x, y, level.width, level.height);
    const HRESULT hr = WriteLevel(level, FromRgba(image, Format(level.format), Quantise::Round));
    if (FAILED(hr)) return hr;
  }
  return D3D_OK;
}

}  // namespace

HRESULT WINAPI D3DXFilterTexture(LPDIRECT3DBASETEXTURE8 baseTexture, const PALETTEENTRY* palette, UINT srcLevel,
                                 DWORD filter) {
  if (!baseTexture) return D3DERR_INVALIDCALL;
  if (srcLevel == D3DX_DEFAULT) srcLevel = 0;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_BOX;
  // The level test keeps the index used in FilterLevels within its vector. It runs after
  // D3DX_DEFAULT has become 0, since the raw value would fail it.
  if (!IsValidFilter(filter) || srcLevel >= baseTexture->GetLevelCount()) return D3DERR_INVALIDCALL;
  // The reported type decides which interface the base pointer may be cast to.
  switch (baseTexture->GetType()) {
    case D3DRTYPE_TEXTURE:
      return FilterLevels(LevelsOf(static_cast<IDirect3DTexture8*>(baseTexture)), srcLevel, filter);
    case D3DRTYPE_CUBETEXTURE:
      // Each face is filtered by itself, without texels from its neighbours. A failure leaves the
      // faces before it already rebuilt.
      for (UINT face = 0; face < 6; ++face) {
        const HRESULT hr = FilterLevels(
            LevelsOf(static_cast<IDirect3DCubeTexture8*>(baseTexture), D3DCUBEMAP_FACES(face)), srcLevel, filter);
        if (FAILED(hr)) return hr;
      }
      return D3D_OK;
    default:
      platform::LogOnce("D3DXFilterTexture-volume", "D3DX: D3DXFilterTexture: volume textures are not supported\n");
      return D3DERR_NOTAVAILABLE;
  }
}

HRESULT WINAPI D3DXFillTexture(LPDIRECT3DTEXTURE8 texture, LPD3DXFILL2D function, LPVOID data) {
  if (!texture || !function) return D3DERR_INVALIDCALL;
  return FillLevels(LevelsOf(texture), [&](UINT x, UINT y, UINT w, UINT h) {
    // The callback gets the texel's centre in the range 0 to 1 and the size of one texel. On a
    // level 4 wide, x = 0 gives 0.125 and x = 3 gives 0.875, with a size of 0.25.
    const D3DXVECTOR2 coord((x + 0.5f) / w, (y + 0.5f) / h), size(1.0f / w, 1.0f / h);
    // Starts at zero, so a component that the callback does not set has a defined value.
    D3DXVECTOR4 out(0, 0, 0, 0);
    function(&out, &coord, &size, data);
    return Rgba{out.x, out.y, out.z, out.w};
  });
}

HRESULT WINAPI D3DXFillCubeTexture(LPDIRECT3DCUBETEXTURE8 cubeTexture, LPD3DXFILL3D function, LPVOID data) {
  if (!cubeTexture || !function) return D3DERR_INVALIDCALL;
  for (UINT face = 0; face < 6; ++face) {
    // The height is left unnamed because the faces are square, so w serves for both directions.
    const HRESULT hr = FillLevels(LevelsOf(cubeTexture, D3DCUBEMAP_FACES(face)), [&](UINT x, UINT y, UINT w, UINT) {
      // The direction through the texel centre, in the cube's own face order.
      const float u = 2.0f * (x + 0.5f) / w - 1.0f, v = 2.0f * (y + 0.5f) / w - 1.0f;
      // Each face has three vectors: the direction in which u grows, the one in which v grows, and
      // the axis the face looks along. The entries must stay in the order of D3DCUBEMAP_FACES, as
      // face is the index.
      static const float kAxes[6][3][3] = {
          {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, -1, 0}, {-1, 0, 0}},
          {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},    {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
          {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}},   {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
      };
      const auto& a = kAxes[face];
      // Adds the face's axis to the two scaled directions. For face 0 with u = v = -0.5 this gives
      // (1, 0.5, 0.5). The vector is not normalised: its component along the face's axis is 1 or
      // -1.
      const D3DXVECTOR3 coord(u * a[0][0] + v * a[1][0] + a[2][0], u * a[0][1] + v * a[1][1] + a[2][1],
                              u * a[0][2] + v * a[1][2] + a[2][2]);
      // The face spans 2 units from edge to edge, so neighbouring texels lie 2 / w apart, which is
      // 0.5 on a level 4 wide.
      const D3DXVECTOR3 size(2.0f / w, 2.0f / w, 0.0f);
      D3DXVECTOR4 out(0, 0, 0, 0);
      function(&out, &coord, &size, data);
      return Rgba{out.x, out.y, out.z, out.w};
    });
    if (FAILED(hr)) return hr;
  }
  return D3D_OK;
}
