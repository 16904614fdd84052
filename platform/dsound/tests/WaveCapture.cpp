#include "WaveCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "dsound_testing.h"
#include "win32_testing/Waits.h"

namespace wave_capture {
namespace {
std::string g_Folder;
std::string g_File;
// The slices the sound layer had counted as played in doubt when the last
// recording was read, and where in it those counted while it was made lie.
size_t g_InDoubtAtLastRead = 0;
std::vector<size_t> g_DoubtsInLastRecording;

uint32_t U32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr size_t kMillisecond = kRate / 1000;
constexpr size_t kTenth = kRate / 10;
// A slice the sound layer queues: 25 ms of a buffer's own rate.
constexpr size_t kSlice = kRate / 40;

// How closely the output from `from` on follows the music from `at` on, over
// `frames`: the correlation of the two (1 for the same waveform at any
// volume, about 0 for other music or silence).
double Likeness(const std::vector<int16_t>& output, size_t from, const std::vector<int16_t>& music, size_t at,
                size_t frames) {
  if (from + frames > output.size() || at + frames > music.size()) return 0.0;
  double both = 0.0, out = 0.0, in = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    both += double(output[from + i]) * music[at + i];
    out += double(output[from + i]) * output[from + i];
    in += double(music[at + i]) * music[at + i];
  }
  return out > 0.0 && in > 0.0 ? both / std::sqrt(out * in) : 0.0;
}

// Where in the music, from `lo` to `hi`, `frames` of the output from `from`
// on lie: the place they follow most closely, not the nearest to where
// they were expected of those that follow them well (tonal music follows
// itself closely a few samples off: the built-in music at 0.956 seven
// samples early). A tone matches itself every period, where only the
// mixer's dither tells the places apart: of the places within a thousandth
// of the best, the nearest to `expected`.
struct Place {
  size_t at = 0;
  double likeness = 0.0;
};
Place Find(const std::vector<int16_t>& output, size_t from, size_t frames, const std::vector<int16_t>& music,
           size_t lo, size_t hi, size_t expected) {
  // Two milliseconds tell the places worth a whole look: at the right one
  // they follow the music closely too, and elsewhere noise hardly at all
  // (about 0.1, a fifth of the bar).
  const size_t glance = std::min(frames, 2 * kMillisecond);
  auto distance = [&](size_t at) { return at > expected ? at - expected : expected - at; };
  std::vector<Place> places;
  Place best;
  for (size_t at = lo; at <= hi && at + frames <= music.size(); ++at) {
    if (Likeness(output, from, music, at, glance) < 0.5) continue;
    places.push_back({at, Likeness(output, from, music, at, frames)});
    if (places.back().likeness > best.likeness) best = places.back();
  }
  Place found = best;
  for (const Place& p : places)
    if (p.likeness >= best.likeness - 0.001 && distance(p.at) < distance(found.at)) found = p;
  return found;
}

size_t NextLoud(const std::vector<int16_t>& samples, size_t at) {
  while (at < samples.size() && !Loud(samples[at])) ++at;
  return at;
}

size_t LastLoud(const std::vector<int16_t>& samples) {
  for (size_t i = samples.size(); i > 0; --i)
    if (Loud(samples[i - 1])) return i - 1;
  return 0;
}

std::string Describe(const std::vector<Heard>& heard) {
  std::string text;
  for (size_t i = 0; i < heard.size(); ++i) {
    const Heard& h = heard[i];
    char part[192];
    if (i == 0) {
      snprintf(part, sizeof(part), "silence %.3f s, sound %.3f s of the music from %.3f s; ",
               double(h.output.first) / kRate, double(h.output.Length()) / kRate, double(h.music) / kRate);
    } else {
      const Heard& before = heard[i - 1];
      snprintf(part, sizeof(part), "silence %.3f s, sound %.3f s of the music from %.3f s (%+.3f s from where it "
               "stopped); ",
               double(h.output.first - before.output.last - 1) / kRate, double(h.output.Length()) / kRate,
               double(h.music) / kRate, (double(h.music) - double(before.MusicEnd())) / kRate);
    }
    text += part;
  }
  return text;
}

// Where the stretch after `before` may start in the music: where `before`
// left off, at the music's next loud sample.
size_t Expected(const Heard& before, const std::vector<int16_t>& music) { return NextLoud(music, before.MusicEnd()); }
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

DWORD PlayCursor(IDirectSoundBuffer* buffer) {
  DWORD play = 0;
  buffer->GetCurrentPosition(&play, nullptr);
  return play;
}

bool PlaysTo(IDirectSoundBuffer* buffer, DWORD byte, double still) {
  auto cursor = [&] { return PlayCursor(buffer); };
  return win32_testing::WaitUntilWhileMoving([&] { return cursor() >= byte; }, cursor, still, 1);
}

bool Ends(IDirectSoundBuffer* buffer, double still) {
  auto cursor = [&] { return PlayCursor(buffer); };
  return win32_testing::WaitUntilWhileMoving(
      [&] {
        DWORD status = 1;
        return buffer->GetStatus(&status) == DS_OK && (status & DSBSTATUS_PLAYING) == 0;
      },
      cursor, still);
}

uint64_t PlayedBytes(IDirectSoundBuffer* ring) {
  ULONGLONG played = 0;
  IDirectSoundRing* counts = nullptr;
  if (ring->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(&counts)) == S_OK) {
    counts->GetCursorCounts(&played, nullptr);
    counts->Release();
  }
  return played;
}

bool WaitForTheMixer(double seconds) {
  auto size = [] {
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(g_File, error);
    return error ? uintmax_t(0) : bytes;
  };
  // The writer's file grows a buffer at a time, which may hold mixed frames
  // back: counted from the first growth seen, it holds back less than the
  // frames written in one go.
  const uintmax_t first = size();
  uintmax_t from = first;
  const double bytesPerSecond = kRate * 4.0;
  return win32_testing::WaitUntilWhileMoving(
      [&] {
        const uintmax_t now = size();
        if (from == first) from = now;
        return from != first && now >= from && double(now - from) >= seconds * bytesPerSecond;
      },
      size, kStill, 1);
}

Capture ReadWaveCapture() {
  // The output's clock counts the frames it mixed since it was opened, and
  // the writer writes each of them, from the file's start.
  const std::vector<int64_t> inDoubt = dsound_testing::SlicesPlayedInDoubt();
  g_DoubtsInLastRecording.clear();
  for (size_t i = g_InDoubtAtLastRead; i < inDoubt.size(); ++i)
    g_DoubtsInLastRecording.push_back(inDoubt[i] < 0 ? SIZE_MAX : size_t(inDoubt[i] * kRate / 1000000000));
  g_InDoubtAtLastRead = inDoubt.size();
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

std::vector<int16_t> Noise(double seconds, int channels, double amplitude) {
  std::minstd_rand random(1);
  std::uniform_real_distribution<double> level(-amplitude, amplitude);
  std::vector<int16_t> out(size_t(seconds * kRate) * size_t(channels));
  for (int16_t& v : out) v = int16_t(32767 * level(random));
  return out;
}

// The dither is a few steps; the noise has a few samples in a hundred
// quieter than this, never a millisecond of them.
bool Loud(int16_t sample) { return std::abs(int(sample)) > 200; }

size_t FirstLoud(const std::vector<int16_t>& samples) { return NextLoud(samples, 0); }

std::vector<int16_t> Left(const std::vector<int16_t>& interleaved, int channels) {
  std::vector<int16_t> left;
  for (size_t i = 0; i + size_t(channels) <= interleaved.size(); i += size_t(channels)) left.push_back(interleaved[i]);
  return left;
}

std::vector<Stretch> Sounds(const std::vector<int16_t>& samples) {
  std::vector<Stretch> sounds;
  size_t silent = 0;     // samples of the mixer's dither in a row
  bool dropout = false;  // two of them since the last loud sample
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(int(samples[i])) <= 1) {
      dropout |= ++silent >= 2;
      continue;
    }
    silent = 0;
    if (!Loud(samples[i])) continue;
    if (!sounds.empty() && !dropout && i - sounds.back().last <= kMillisecond)
      sounds.back().last = i;
    else
      sounds.push_back({i, i});
    dropout = false;
  }
  return sounds;
}

double Listened::SilenceBefore(size_t i) const {
  return double(heard[i].output.first - heard[i - 1].output.last - 1) / kRate;
}

bool Listened::DoubtBefore(size_t i) const {
  // The clock's reading is whole nanoseconds, the writer's frames whole
  // frames: a millisecond either side.
  return std::any_of(doubts.begin(), doubts.end(), [&](size_t d) {
    return d != SIZE_MAX && d + kMillisecond > heard[i - 1].output.last && d <= heard[i].output.first + kMillisecond;
  });
}

double Listened::LongestSilence() const {
  double longest = 0.0;
  for (size_t i = 1; i < heard.size(); ++i) longest = std::max(longest, SilenceBefore(i));
  return longest;
}

Listened Follow(const std::vector<int16_t>& output, const std::vector<int16_t>& music, const Following& following) {
  Listened listened;
  const std::vector<Stretch> sounds = Sounds(output);
  size_t from = following.firstFrom, to = following.firstTo;
  if (from == 0 && to == 0) from = to = FirstLoud(music);
  for (const Stretch& s : sounds) {
    // The place of its first tenth of a second (all of it, when shorter),
    // looked for a tenth of a second either side of where it may start.
    const size_t frames = std::min(s.Length(), kTenth);
    Place place = Find(output, s.first, frames, music, from > kTenth ? from - kTenth : 0, to + kTenth, from);
    // Not the music where it may be: where it is, if anywhere, tells what
    // went wrong.
    if (place.likeness <= 0.95) {
      const Place anywhere = Find(output, s.first, frames, music, 0, music.size(), from);
      if (anywhere.likeness > place.likeness) place = anywhere;
    }
    Heard h;
    h.output = s;
    h.music = place.at;
    h.likeness = h.leastLikeness = place.likeness;
    // Each tenth of a second, and the last one, which takes in its end.
    for (size_t f = 0; f + kTenth <= s.Length(); f += kTenth)
      h.leastLikeness = std::min(h.leastLikeness, Likeness(output, s.first + f, music, place.at + f, kTenth));
    if (s.Length() >= kTenth) {
      const size_t f = s.Length() - kTenth;
      h.leastLikeness = std::min(h.leastLikeness, Likeness(output, s.first + f, music, place.at + f, kTenth));
    }
    listened.heard.push_back(h);
    from = to = Expected(h, music);
  }
  listened.sounds = Describe(listened.heard);
  listened.doubts = g_DoubtsInLastRecording;
  return listened;
}

bool ExpectTheMusicInOrder(const Listened& listened, const std::vector<int16_t>& music, const Following& following,
                           bool toTheEnd) {
  const std::vector<Heard>& heard = listened.heard;
  if (heard.empty()) {
    ADD_FAILURE() << "nothing was heard";
    return false;
  }
  // A sample at an edge may be quieter than the threshold.
  const double tolerance = double(kMillisecond);
  testing::Message doubts;
  doubts << listened.doubts.size() << " slices counted in doubt";
  for (size_t i = 0; i < listened.doubts.size(); ++i)
    if (listened.doubts[i] == SIZE_MAX)
      doubts << (i == 0 ? ", at " : ", ") << "no time told";
    else
      doubts << (i == 0 ? ", at " : ", ") << double(listened.doubts[i]) / kRate << " s";
  for (size_t i = 0; i < heard.size(); ++i) {
    const Heard& h = heard[i];
    SCOPED_TRACE(testing::Message() << "the sound heard from " << double(h.output.first) / kRate
                                    << " s: " << listened.sounds << doubts);
    bool wrong = false;
    if (h.likeness <= 0.95) {
      ADD_FAILURE() << "not the music where it went on (likeness " << h.likeness << ")";
      wrong = true;
    }
    if (h.leastLikeness <= 0.95) {
      ADD_FAILURE() << "not the music all through (likeness " << h.leastLikeness << ")";
      wrong = true;
    }
    size_t from = following.firstFrom, to = following.firstTo;
    if (i > 0) {
      from = to = Expected(heard[i - 1], music);
    } else if (from == 0 && to == 0) {
      from = to = FirstLoud(music);
    }
    const double at = double(h.music);
    if (at < double(from) - tolerance) {
      ADD_FAILURE() << "heard again: this sound is the music from " << (double(from) - at) * 1000.0 / kRate
                    << " ms before where it should have started";
      wrong = true;
    } else if (i > 0 && std::abs(at - double(from + kSlice)) <= tolerance && listened.DoubtBefore(i)) {
      // The slice the layer counted played in doubt at this dropout, lost.
      // (A doubt lies in one silence only, so that it excuses one slice.)
    } else if (at > double(to) + tolerance) {
      ADD_FAILURE() << "skipped: this sound is the music from " << (at - double(from)) * 1000.0 / kRate
                    << " ms past where it should have started";
      wrong = true;
    }
    // The stretches after a wrong one say nothing more.
    if (wrong) return false;
  }
  if (toTheEnd && std::abs(double(heard.back().MusicEnd() - 1) - double(LastLoud(music))) > tolerance) {
    ADD_FAILURE() << "the music's end was not heard: it stops " << double(heard.back().MusicEnd()) / kRate
                  << " s into the music: " << listened.sounds;
    return false;
  }
  return true;
}

}  // namespace wave_capture
