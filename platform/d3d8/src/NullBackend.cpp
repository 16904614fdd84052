// A backend that keeps images in memory and draws nothing: for tests of the
// device front (reference counts, locks, states, reset) without a display.
#include <cstring>
#include <map>
#include <vector>

#include "Implementation/Backend.h"
#include "Implementation/Formats.h"

namespace d3d8 {
namespace {

struct NullTexture final : GpuTexture {
  GpuTextureDesc desc;
  // Images by face and level, in lock form.
  std::vector<std::vector<uint8_t>> images;
};

struct NullBuffer final : GpuBuffer {
  std::vector<uint8_t> bytes;
};

class NullBackend final : public Backend {
 public:
  GpuTexture* CreateTexture(const GpuTextureDesc& desc) override {
    auto* t = new NullTexture;
    t->desc = desc;
    const UINT faces = desc.type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
    for (UINT f = 0; f < faces; ++f) {
      UINT w = desc.width, h = desc.height;
      for (UINT l = 0; l < desc.levels; ++l) {
        t->images.emplace_back(LevelSize(desc.format, w, h), 0);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
      }
    }
    return t;
  }
  void DestroyTexture(GpuTexture* texture) override { delete texture; }

  void UploadTexture(GpuSurface s, const RECT& r, const uint8_t* data, UINT pitch) override {
    Transfer(s, r, const_cast<uint8_t*>(data), pitch, true);
  }
  bool ReadTexture(GpuSurface s, const RECT& r, uint8_t* data, UINT pitch) override {
    ++counters_.readBacks;
    return Transfer(s, r, data, pitch, false);
  }

  GpuBuffer* CreateBuffer(UINT size) override {
    auto* b = new NullBuffer;
    b->bytes.resize(size);
    return b;
  }
  void DestroyBuffer(GpuBuffer* buffer) override { delete buffer; }
  void UploadBuffer(GpuBuffer* buffer, UINT offset, UINT size, const void* data, bool) override {
    memcpy(static_cast<NullBuffer*>(buffer)->bytes.data() + offset, data, size);
    ++counters_.stateChanges;
  }

  void ReadBuffer(GpuBuffer* buffer, UINT offset, UINT size, void* data) override {
    ++counters_.readBacks;
    memcpy(data, static_cast<NullBuffer*>(buffer)->bytes.data() + offset, size);
  }

  void Clear(const ClearCommand&) override {}
  void Draw(const DrawCommand&) override { ++counters_.draws; }
  bool CopySurface(GpuSurface source, const RECT& r, GpuSurface destination, POINT p) override {
    const UINT w = UINT(r.right - r.left), h = UINT(r.bottom - r.top);
    const D3DFORMAT format = static_cast<NullTexture*>(source.texture)->desc.format;
    std::vector<uint8_t> bytes(LevelSize(format, w, h));
    const UINT pitch = RowPitch(format, w);
    return Transfer(source, r, bytes.data(), pitch, false) &&
           Transfer(destination, RECT{p.x, p.y, p.x + LONG(w), p.y + LONG(h)}, bytes.data(), pitch, true);
  }
  bool Present(GpuSurface, const RECT*, const RECT*, const D3DGAMMARAMP*) override { return true; }
  bool ReadWindowPixel(int, int, DWORD*) override { return false; }
  bool PrepareProgram(const DrawCommand&) override { return true; }
  bool CheckShader(const shader::ShaderCode&, std::string&) override { return true; }
  void ForgetShader(uint32_t) override {}
  void ResetStateCache() override {}
  BackendCounters Counters() const override { return counters_; }
  uint64_t ReportedVideoMemory() const override { return 0; }

 private:
  bool Transfer(GpuSurface s, const RECT& r, uint8_t* data, UINT pitch, bool write) {
    auto* t = static_cast<NullTexture*>(s.texture);
    if (!t) return false;
    std::vector<uint8_t>& image = t->images[s.face * t->desc.levels + s.level];
    UINT w = t->desc.width, h = t->desc.height;
    for (UINT l = 0; l < s.level; ++l) w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1;
    const UINT ownPitch = RowPitch(t->desc.format, w);
    const FormatInfo* info = LookupFormat(t->desc.format);
    const UINT bpp = info ? info->bytesPerBlock : 4;
    const bool compressed = info && info->compressed;
    const UINT rows = RowCount(t->desc.format, UINT(r.bottom - r.top));
    const UINT rowBytes = RowPitch(t->desc.format, UINT(r.right - r.left));
    const UINT top = compressed ? UINT(r.top) / 4 : UINT(r.top);
    const UINT left = compressed ? UINT(r.left) / 4 : UINT(r.left);
    for (UINT y = 0; y < rows; ++y) {
      uint8_t* own = image.data() + size_t(top + y) * ownPitch + size_t(left) * bpp;
      uint8_t* other = data + size_t(y) * pitch;
      if (write)
        memcpy(own, other, rowBytes);
      else
        memcpy(other, own, rowBytes);
    }
    return true;
  }
  BackendCounters counters_;
};
}  // namespace

std::unique_ptr<Backend> CreateNullBackend() { return std::make_unique<NullBackend>(); }

}  // namespace d3d8
