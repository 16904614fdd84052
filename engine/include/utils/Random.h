// The engine's one random-number generator. The engine's random choices (blur
// offsets, noise seeds, jitter) were tuned for numbers from 0 to 32767, so
// this generator keeps that range on every platform instead of the C
// library's (glibc's rand() reaches 2^31 - 1). Its sequence is a fixed linear
// congruence: the same seed gives the same numbers everywhere, which tests
// rely on.
//
// Not thread-safe: one process-wide state, used from the window thread.
#pragma once

// Largest value that Rand() returns.
constexpr int kRandMax = 32767;

// Next number in 0..kRandMax.
int Rand();

// Restarts the sequence; the state at start-up is as after SRand(1).
void SRand(unsigned seed);
