// libFuzzer entry: any bytes as a scene package. Opening, listing and reading
// every entry to its end must never read outside the input or hang.
#include <cstddef>
#include <cstdint>

#include "utils/FileStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileStorage::CPackage package;
  if (!package.OpenMemory(data, size, "fuzz input")) return 0;
  for (const auto& key : package.ListFiles()) {
    FileStorage::CMemoryReader* reader = package.GetFile(key.first, key.second);
    if (!reader) continue;
    // Every step advances or fails, so this ends.
    while (!reader->Failed()) {
      reader->ReadString();
      reader->ReadU32();
    }
  }
  return 0;
}
