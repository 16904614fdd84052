#include "WaveCapture.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace wave_capture {
namespace {
std::string g_Folder;
std::string g_File;

uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
}  // namespace

void StartWaveCapture() {
  const char* tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quillomer-alsoft-XXXXXX";
  if (!mkdtemp(&folder[0])) {
    perror("wave capture folder");
    abort();
  }
  g_Folder = folder;
  // The configuration and the recording go with the folder when the suite
  // ends.
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_Folder, ignored);
  });
  g_File = folder + "/mix.wav";
  const std::string config = folder + "/alsoft.conf";
  std::ofstream out(config);
  // Fixed output so that the tests read plain 16-bit stereo, without HRTF.
  out << "[general]\ndrivers=wave\nchannels=stereo\nsample-type=int16\nfrequency=" << kRate
      << "\nhrtf=false\nperiod_size=512\n[wave]\nfile=" << g_File << "\n";
  out.close();
  setenv("ALSOFT_CONF", config.c_str(), 1);
  setenv("ALSOFT_DRIVERS", "wave", 1);
}

Capture ReadWaveCapture() {
  Capture capture;
  std::ifstream in(g_File, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0) return capture;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = U32(&bytes[at + 4]);
    if (memcmp(&bytes[at], "data", 4) == 0) {
      // The writer may leave the size open; the data runs to the file's end.
      for (size_t i = at + 8; i + 4 <= bytes.size(); i += 4) {
        capture.left.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
        capture.right.push_back(int16_t(bytes[i + 2] | bytes[i + 3] << 8));
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return capture;
}

double Rms(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  end = std::min(end, samples.size());
  if (begin >= end) return 0.0;
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(end - begin));
}

}  // namespace wave_capture
