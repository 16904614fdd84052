#include "utils/Random.h"

#include <cstdint>

namespace {
uint32_t g_RandState = 1;
}

int Rand() {
  // Multiplier and increment of the classic 15-bit generator; the top bits of
  // the state are the better-mixed ones, so the result is taken from there.
  g_RandState = g_RandState * 214013u + 2531011u;
  return static_cast<int>((g_RandState >> 16) & 0x7FFFu);
}

void SRand(unsigned seed) { g_RandState = seed; }
