// Ogg Vorbis encoding for the sound generator and the tests' fixtures, with
// libvorbisenc. Deterministic: the same samples give the same bytes (a fixed
// stream serial number, variable-bitrate quality mode).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oggwriter {

// samples: interleaved, -1..1, frames x channels. Empty on failure.
std::vector<uint8_t> EncodeOggVorbis(const std::vector<float>& samples, int channels, int rate, float quality);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace oggwriter
