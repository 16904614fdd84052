// Prints D3DX math results as C table rows ({"name", {values...}},) for the
// table in D3DXMathTest.cpp. Built for the reference implementation
// (D3D8_REFERENCE: its D3DX 9 math, whose functions share D3DX 8's signatures)
// and against platform/d3dx; the two outputs should agree to rounding.
#include <stdio.h>
#include <string.h>

#include "math_probe.h"

static void PrintRow(const char* name, const float* v, int n) {
  printf("      {\"%s\", {", name);
  for (int i = 0; i < n; ++i) {
    char number[32];
    snprintf(number, sizeof(number), "%.9g", v[i]);
    // A whole number needs a decimal point to take the f suffix.
    printf("%s%s%sf", i ? ", " : "", number, strpbrk(number, ".en") ? "" : ".0");
  }
  printf("}},\n");
}

int main() {
  RunMathProbe(PrintRow);
  return 0;
}
