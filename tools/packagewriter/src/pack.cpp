// quillomer_pack OUTPUT [--version N] NAME TYPE FILE [NAME TYPE FILE]...
// Writes a scene package of the given files: a build step for packages whose
// entries already exist as files (test fixtures).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "packagewriter/PackageWriter.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s OUTPUT [--version N] NAME TYPE FILE...\n", argv[0]);
    return 2;
  }
  FileStorage::CPackageWriter writer;
  int i = 2;
  if (i + 1 < argc && strcmp(argv[i], "--version") == 0) {
    writer.SetHeader(uint32_t(strtoul(argv[i + 1], nullptr, 10)));
    i += 2;
  }
  if ((argc - i) % 3 != 0) {
    fprintf(stderr, "%s: entries come as NAME TYPE FILE\n", argv[0]);
    return 2;
  }
  for (; i < argc; i += 3) {
    std::ifstream in(argv[i + 2], std::ios::binary);
    if (!in) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i + 2]);
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!writer.AddEntry(argv[i], argv[i + 1], std::move(bytes))) {
      fprintf(stderr, "%s: cannot add %s (%s)\n", argv[0], argv[i], argv[i + 1]);
      return 1;
    }
  }
  if (!writer.WriteFile(argv[1])) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
