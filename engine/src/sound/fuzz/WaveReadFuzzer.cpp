// libFuzzer entry: any bytes as a stored RIFF/WAVE sound. Opening refuses what
// is not a whole format chunk followed by a data chunk; what opens reads no
// more bytes than there are, ends, and reads the same again after a reset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzResource.h"
#include "sound/SoundRead.h"

namespace {
[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

// Reads the rest in pieces of an odd size; false when a read fails.
bool ReadAll(CWaveSoundRead& reader, std::vector<uint8_t>& out) {
  uint8_t buffer[1031];
  for (;;) {
    uint32_t delivered = 0;
    if (FAILED(reader.Read(sizeof buffer, buffer, &delivered))) return false;
    if (delivered > sizeof buffer) Fail("more bytes delivered than asked for");
    if (delivered == 0) return true;
    out.insert(out.end(), buffer, buffer + delivered);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> store;
  sound_fuzz::SetResourceBytes(store, data, size);
  CWaveSoundRead reader;
  if (FAILED(reader.Open(sound_fuzz::kResourceId, nullptr))) return 0;
  WAVEFORMATEX format;
  reader.GetFormat(&format);
  const WAVEFORMATEX* full = reader.GetFullFormat();
  if (!full) Fail("opened without a format");
  // The extra format bytes lie inside the input.
  if (full->wFormatTag != WAVE_FORMAT_PCM && full->cbSize > size) Fail("more format bytes than the input holds");
  const uint32_t announced = reader.GetSize();
  if (announced > size) Fail("more sound announced than the input holds");
  std::vector<uint8_t> first, second;
  const bool read = ReadAll(reader, first);
  if (read && first.size() != announced) Fail("another size read than announced");
  if (FAILED(reader.Reset())) return 0;
  if (reader.GetSize() != announced) Fail("another size after the reset");
  if (ReadAll(reader, second) != read || (read && second != first)) Fail("another sound after the reset");
  reader.Close();
  return 0;
}
