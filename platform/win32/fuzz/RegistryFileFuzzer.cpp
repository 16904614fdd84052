// libFuzzer entry: any bytes as a registry file. Reading keeps what reads and
// skips the rest; what it kept is written in a form that reads back whole and
// writes again the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "detail/registry_store.h"

namespace {
size_t Depth(const win32::registry::Key& key) {
  size_t deepest = 0;
  for (const auto& entry : key.subkeys) {
    const size_t depth = 1 + Depth(entry.second);
    if (depth > deepest) deepest = depth;
  }
  return deepest;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace win32::registry;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Key hive;
  std::string error;
  std::vector<std::string> skipped;
  if (!Parse(text, hive, error, &skipped)) return 0;
  if (Depth(hive) > kMaxKeyDepth) abort();
  const std::string written = Serialize(hive);
  Key back;
  if (!Parse(written, back, error)) abort();  // strict: no line may be skipped
  if (Serialize(back) != written) abort();
  return 0;
}
