// The options file over any text: reading never fails, and what it keeps
// reads back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "benchrove/BenchroveController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CBenchroveController controller;
  controller.LoadOptionsText(std::string(reinterpret_cast<const char*>(data), size));
  const std::string kept = controller.OptionsText();
  CBenchroveController again;
  again.LoadOptionsText(kept);
  if (again.OptionsText() != kept) abort();
  return 0;
}
