// Stands in for the engine in the launch tests: appends where it runs and how
// many arguments it got to $QUILLOMER_STUB_REPORT, waits a moment so that a
// caller that does not wait would be caught, then notes its end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char**) {
  const char* report = getenv("QUILLOMER_STUB_REPORT");
  if (!report) return 2;
  char folder[4096];
  if (!getcwd(folder, sizeof(folder))) return 2;
  if (FILE* file = fopen(report, "a")) {
    fprintf(file, "started\nfolder=%s\narguments=%d\n", folder, argc - 1);
    fclose(file);
  }
  usleep(300 * 1000);
  if (FILE* file = fopen(report, "a")) {
    fprintf(file, "ended\n");
    fclose(file);
  }
  return 5;  // an ending of the engine's own, which the module does not pass on
}
