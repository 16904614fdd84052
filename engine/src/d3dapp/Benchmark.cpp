#include "d3dapp/Benchmark.h"

#include <cstdio>

CBenchroveController* BenchroveHost::Instance() {
  static CBenchroveController controller;
  return &controller;
}

// No benchmark plug-in is loaded by this program: every report says so, as
// an uninitialised client does.
namespace {
void ReportNotInitialised() { fprintf(stderr, "ERROR: %s\n", "BR not initialized."); }
}  // namespace

void brBeginRun() { ReportNotInitialised(); }
void brFrameTime(double) { ReportNotInitialised(); }
void brEndRun() { ReportNotInitialised(); }
