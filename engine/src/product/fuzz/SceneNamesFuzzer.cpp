// libFuzzer entry: any bytes as an object-list name file and as a camera
// name. Every word taken from the file is non-empty and free of white space;
// a camera name that parses enters a selector without trouble (a group
// number beyond any package's is refused, not allocated).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "product/CameraSelector.h"
#include "product/ObjectLists.h"
#include "scene/Camera.h"
#include "utils/Storage.h"

namespace {

class OneFileStorage : public Storage::IStorage {
 public:
  OneFileStorage(const uint8_t* data, size_t size) : m_pData(data), m_Size(size) {}
  Storage::IStorageFile* OpenFile(const char*) override { return new Storage::CResourceFile(m_pData, uint32_t(m_Size)); }
  void CloseFile(Storage::IStorageFile* file) override { delete file; }
  bool ListFiles(const char*, std::vector<std::string>*) override { return false; }

 private:
  const uint8_t* m_pData;
  size_t m_Size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OneFileStorage storage(data, size);
  std::vector<std::string> words;
  ReadStringsFile(storage, "underwater.txt", words);
  for (const std::string& word : words) {
    if (word.empty()) abort();
    for (char c : word)
      if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') abort();
  }

  const std::string name(reinterpret_cast<const char*>(data), size);
  int group = 0, seconds = 0;
  if (ParseCameraName(name, group, seconds)) {
    Camera camera(name);
    CameraSelector selector;
    selector.AddCamera({&camera, float(seconds), group});
    if (selector.GetGroups().size() > 256) abort();
  }
  return 0;
}
