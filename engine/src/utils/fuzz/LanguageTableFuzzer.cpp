// libFuzzer entry: any bytes as a language table file. Loading, selecting
// every language and block it lists and translating must stay inside the
// input (TinyXML is handed the bytes as a file would give them).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "utils/LanguageTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/quillomer-language-fuzz-" + std::to_string(getpid()) + ".xml";
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  // No built-in table in this program: a file that is not used leaves the
  // table empty.
  CLanguageTable table(path);
  for (const char* language : {"en", "de", "fr", "ru", ""}) {
    table.SelectLanguage(language);
    table.GetCodepage();
    for (const char* block : {"Screensaver", "Screensaver Settings Dialog", ""}) {
      table.SelectTextBlock(block);
      table.Translate("Sound options");
      table.Translate("");
    }
  }
  return 0;
}
