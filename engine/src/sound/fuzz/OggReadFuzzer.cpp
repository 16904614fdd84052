// libFuzzer entry: any bytes as a stored Ogg Vorbis sound. Opening refuses
// what vorbisfile cannot read or what no sound buffer takes (other than one or
// two channels); what opens decodes to whole 16-bit frames and ends, and
// decodes again after a reset.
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

// A damaged stream can announce hours of sound; the first part is enough to
// walk the decoder over every packet the input holds.
constexpr size_t kMaxDecodedBytes = 1 << 20;

// Decodes up to the limit; false when a read fails.
bool Decode(COggSoundRead& reader, std::vector<uint8_t>& out) {
  uint8_t buffer[6000];
  while (out.size() < kMaxDecodedBytes) {
    uint32_t delivered = 0;
    const HRESULT hr = reader.Read(sizeof buffer, buffer, &delivered);
    if (delivered > sizeof buffer) Fail("more bytes delivered than asked for");
    out.insert(out.end(), buffer, buffer + delivered);
    if (FAILED(hr)) return false;
    if (delivered == 0) return true;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> store;
  sound_fuzz::SetResourceBytes(store, data, size);
  COggSoundRead reader;
  if (FAILED(reader.Open(sound_fuzz::kResourceId, nullptr))) return 0;
  WAVEFORMATEX format;
  reader.GetFormat(&format);
  if (format.nChannels < 1 || format.nChannels > 2 || format.nBlockAlign != format.nChannels * 2)
    Fail("a format no sound buffer takes");
  std::vector<uint8_t> first, second;
  const bool decoded = Decode(reader, first);
  if (decoded && first.size() < kMaxDecodedBytes && first.size() % format.nBlockAlign != 0)
    Fail("a part of a frame decoded");
  reader.GetRemaining();
  reader.GetTimePosition();
  reader.GetTimeTotal();
  if (FAILED(reader.Reset())) return 0;
  // Decoding again from the start ends too. The sound need not be the same:
  // on a damaged stream vorbisfile finds its way after the seek back afresh,
  // and can fail there or decode other samples.
  Decode(reader, second);
  reader.Close();
  return 0;
}
