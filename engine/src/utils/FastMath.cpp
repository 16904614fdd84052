#include "utils/FastMath.h"

uint32_t g_FastSqrtTable[65536];

void InitFastSqrtTables() {
  for (uint32_t i = 0; i < 32768; ++i) {
    for (uint32_t half = 0; half < 2; ++half) {
      // Even exponents: values in [2, 4); odd exponents: values in [1, 2).
      const uint32_t bits = (half == 0 ? 0x40000000u : 0x3F800000u) + i * 256u;
      float value;
      memcpy(&value, &bits, sizeof(value));
      const float root = std::sqrt(value);
      uint32_t rootBits;
      memcpy(&rootBits, &root, sizeof(rootBits));
      g_FastSqrtTable[half * 32768 + i] = rootBits & 0x007FFFFFu;
    }
  }
}

namespace {
struct FastSqrtTableInitializer {
  FastSqrtTableInitializer() { InitFastSqrtTables(); }
} g_FastSqrtTableInitializer __attribute__((init_priority(210)));
}  // namespace

