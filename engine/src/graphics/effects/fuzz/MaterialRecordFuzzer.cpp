// libFuzzer entry: any bytes as the "M" record of a material, and, when they
// open as a scene package, every "M" entry of it (its maps' textures from
// the package's "BMP" entries). Reading must never leave the bytes, hang or
// crash; with no device no texture is made and no effect is found.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "d3dapp/TextureCache.h"
#include "graphics/effects/Material.h"
#include "utils/FileStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CTextureCache textures(nullptr);
  FileStorage::CPackage package;
  FileStorage::CMemoryReader record(std::vector<uint8_t>(data, data + size));
  std::unique_ptr<Material>(Material::CreateFromStream(record, "fuzz", package, textures));

  if (!package.OpenMemory(data, size, "fuzz input")) return 0;
  for (const auto& key : package.ListFiles()) {
    if (key.second != "M") continue;
    if (FileStorage::CMemoryReader* reader = package.GetFile(key.first, key.second))
      std::unique_ptr<Material>(Material::CreateFromStream(*reader, key.first, package, textures));
  }
  return 0;
}
