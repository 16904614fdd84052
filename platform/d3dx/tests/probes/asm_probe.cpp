// Prints the token streams of the shader texts in asm_cases.h as C table rows
// ({"name", {0x........, ...}},) for the table in D3DXAssembleTest.cpp, or the
// assembler's error. Built for the reference implementation (D3D8_REFERENCE:
// its assembler through AssembleShaderText) and against platform/d3dx.
#include <stdio.h>
#include <string.h>

#include "../../../d3d8/tests/probes/probe_assemble.h"

#include "asm_cases.h"

int main() {
  for (const AsmCase& c : kAsmCases) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = AssembleShaderText(c.text, (UINT)strlen(c.text), &code, &errors);
    if (FAILED(hr) || !code) {
      printf("    // %s: failed %08lx: %s\n", c.name, (unsigned long)hr,
             errors ? (const char*)errors->GetBufferPointer() : "");
    } else {
      printf("    {\"%s\", {", c.name);
      const DWORD* t = (const DWORD*)code->GetBufferPointer();
      const DWORD n = code->GetBufferSize() / 4;
      for (DWORD i = 0; i < n; ++i) printf("%s0x%08lx", i ? ", " : "", (unsigned long)t[i]);
      printf("}},\n");
    }
    if (code) code->Release();
    if (errors) errors->Release();
  }
  return 0;
}
