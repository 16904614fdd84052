// libFuzzer entry: any bytes as one geometry-object, camera and light record,
// and, when they open as a scene package, the whole package loaded into a
// scene (its mesh records, materials, hierarchy, lights and environment).
// Reading must never leave the bytes, hang or crash; with no device no
// buffer or texture is made.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/Camera.h"
#include "scene/GeomObject.h"
#include "scene/Light.h"
#include "scene/Scene.h"
#include "utils/FileStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scene scene(nullptr);
  FileStorage::CPackage package;
  const std::vector<uint8_t> bytes(data, data + size);
  {
    FileStorage::CMemoryReader record(bytes);
    std::unique_ptr<GeomObject>(new GeomObject("fuzz", record, package, scene));
  }
  {
    FileStorage::CMemoryReader record(bytes);
    std::unique_ptr<Camera>(new Camera("fuzz", record));
  }
  {
    FileStorage::CMemoryReader record(bytes);
    std::unique_ptr<Light>(new Light("fuzz", record));
  }
  if (!package.OpenMemory(data, size, "fuzz input")) return 0;
  Scene loaded(nullptr);
  loaded.LoadPackage(package, "fuzz input", nullptr);
  return 0;
}
