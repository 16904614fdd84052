// libFuzzer entry: any bytes as the stored playlist text. Reading must end,
// keep only lines that name something that exists, and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sound/PlayList.h"
#include "windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CPlayList list;
  const bool any = ReadPlayList(list, text, std::string());
  if (any != (list.GetCount() > 0)) abort();
  for (size_t i = 0; i < list.GetCount(); ++i)
    if (GetFileAttributesA(list.GetEntry(i).c_str()) == INVALID_FILE_ATTRIBUTES) abort();
  return 0;
}
