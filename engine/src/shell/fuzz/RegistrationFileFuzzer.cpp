// A registration file over any text: reading never fails, and what it read
// written out again reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/BenchroveRegistration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BenchroveRegistrationValues values;
  if (!brParseRegistrationText(std::string(reinterpret_cast<const char*>(data), size), values)) return 0;
  BenchroveRegistrationValues again;
  if (!brParseRegistrationText(RegistrationFileText(values), again)) abort();
  if (again.installRootPath != values.installRootPath || again.entryExe != values.entryExe ||
      again.installDateTime != values.installDateTime || again.region != values.region)
    abort();
  return 0;
}
