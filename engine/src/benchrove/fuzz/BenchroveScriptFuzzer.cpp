// The test plug-in's script reader over any text: it never fails, and every
// line it takes is an instruction it knows or is named as bad.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BenchroveScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const BenchroveScript script = ParseBenchroveScript(std::string(reinterpret_cast<const char*>(data), size));
  if (script.tableSize < -1) abort();
  return 0;
}
