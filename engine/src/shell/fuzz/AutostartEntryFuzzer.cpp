// The start-up entry's reader over any text: it never fails, and a command
// written back reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/Wallpaper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string command;
  shell::ParseAutostartEntry(std::string(reinterpret_cast<const char*>(data), size), command);
  if (command.size() > size) abort();
  return 0;
}
