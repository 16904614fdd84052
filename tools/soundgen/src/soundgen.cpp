// quillomer_soundgen: authors the built-in sounds at build time, from nothing
// but arithmetic, the same bytes on every build.
//   quillomer_soundgen <music.ogg> <ambient.ogg> <clockticks.ogg>
// Music: a calm 32-second stereo piece (A minor, F, C, G; pad, bass, a
// plucked arpeggio and an echo) that loops without a seam. Ambient: twelve
// seconds of water (filtered noise swelling and a few drops), looping.
// Clock ticks: two seconds, one tick a second (tick, tock), mono.
// Every layer is written round a circle of the piece's length, so that what
// sounds past the end comes in again at the start and the loop has no join.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "OggWriter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Deterministic noise (xorshift32), the same everywhere.
struct Noise {
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed) {}
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return double(state) / 2147483648.0 - 1.0;
  }
};

struct Circle {
  std::vector<double> samples;
  explicit Circle(size_t n) : samples(n, 0.0) {}
  void Add(long at, double value) {
    const long n = long(samples.size());
    samples[size_t(((at % n) + n) % n)] += value;
  }
};

double NoteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A plucked tone: a few harmonics under an exponential decay, with a short
// attack against clicks.
void Pluck(Circle& out, int rate, double start, int midi, double gain, double decay) {
  const double hz = NoteHz(midi);
  const int n = int(decay * 6.0 * rate);
  const long first = long(start * rate);
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const double env = (1.0 - std::exp(-t / 0.004)) * std::exp(-t / decay);
    const double v = std::sin(2 * kPi * hz * t) + 0.35 * std::sin(4 * kPi * hz * t) + 0.12 * std::sin(6 * kPi * hz * t);
    out.Add(first + i, gain * env * v);
  }
}

// A pad tone held for a length, faded in and out with raised cosines.
void Pad(Circle& out, int rate, double start, double length, int midi, double gain, double detune) {
  const double hz = NoteHz(midi) * detune;
  const double fade = 1.5;
  const int n = int((length + fade) * rate);
  const long first = long((start - fade / 2) * rate);
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    double env = 1.0;
    if (t < fade) env = 0.5 - 0.5 * std::cos(kPi * t / fade);
    if (t > length) env = 0.5 + 0.5 * std::cos(kPi * (t - length) / fade);
    const double v = std::sin(2 * kPi * hz * t) + 0.25 * std::sin(4 * kPi * hz * t + 0.3);
    out.Add(first + i, gain * env * v);
  }
}

// A feedback echo, run twice round the circle so that it settles into the
// loop: the second round's output is kept.
void Echo(Circle& channel, const Circle& feed, int rate, double delay, double feedback, double mix) {
  const size_t n = channel.samples.size();
  const size_t d = size_t(delay * rate);
  std::vector<double> line(n, 0.0);
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < n; ++i) line[i] = feed.samples[(i + n - d) % n] + feedback * line[(i + n - d) % n];
  for (size_t i = 0; i < n; ++i) channel.samples[i] += mix * line[i];
}

std::vector<float> Interleave(const std::vector<const Circle*>& channels, double peak) {
  double most = 1e-9;
  for (const Circle* c : channels)
    for (double v : c->samples) most = std::max(most, std::fabs(v));
  const size_t n = channels[0]->samples.size();
  std::vector<float> out;
  out.reserve(n * channels.size());
  for (size_t i = 0; i < n; ++i)
    for (const Circle* c : channels) out.push_back(float(c->samples[i] / most * peak));
  return out;
}

std::vector<float> Music(int rate) {
  const double beat = 1.0;  // 60 beats a minute
  const int beatsPerChord = 8;
  // A minor, F major, C major, G major: roots and chord tones (MIDI).
  const int chords[4][4] = {{45, 57, 60, 64}, {41, 57, 60, 65}, {48, 55, 60, 64}, {43, 55, 59, 62}};
  const double length = 4 * beatsPerChord * beat;
  const size_t n = size_t(length * rate);
  Circle left(n), right(n), echoFeed(n);
  Noise noise(7);
  for (int c = 0; c < 4; ++c) {
    const double start = c * beatsPerChord * beat;
    const int* chord = chords[c];
    // Pad: the three upper tones, slightly apart left and right.
    for (int k = 1; k < 4; ++k) {
      Pad(left, rate, start, beatsPerChord * beat, chord[k], 0.05, 0.9985);
      Pad(right, rate, start, beatsPerChord * beat, chord[k], 0.05, 1.0015);
    }
    // Bass on the first and fifth beat.
    for (int b : {0, 4}) {
      Circle bass(n);
      Pluck(bass, rate, start + b * beat, chord[0], 0.22, 1.1);
      for (size_t i = 0; i < n; ++i) {
        left.samples[i] += bass.samples[i];
        right.samples[i] += bass.samples[i];
      }
    }
    // Arpeggio in quarter notes over the chord, an octave up, with a
    // pentatonic passing note now and then.
    const int pattern[8] = {1, 2, 3, 2, 1, 3, 2, 3};
    for (int q = 0; q < beatsPerChord; ++q) {
      int midi = chord[pattern[q]] + 12;
      if (q == 7 && noise.Next() > 0.2) midi += 2;
      Circle note(n);
      const double gain = 0.09 + 0.02 * noise.Next();
      Pluck(note, rate, start + q * beat + (q % 2 ? 0.02 : 0.0), midi, gain, 0.55);
      const double pan = q % 2 ? 0.35 : 0.65;
      for (size_t i = 0; i < n; ++i) {
        left.samples[i] += note.samples[i] * (1.0 - pan) * 1.4;
        right.samples[i] += note.samples[i] * pan * 1.4;
        echoFeed.samples[i] += note.samples[i];
      }
    }
  }
  Echo(left, echoFeed, rate, 0.75, 0.35, 0.45);
  Echo(right, echoFeed, rate, 1.125, 0.3, 0.4);
  return Interleave({&left, &right}, 0.7);
}

std::vector<float> Water(int rate) {
  const double length = 12.0;
  const size_t n = size_t(length * rate);
  std::vector<double> white(n);
  Noise noise(12345);
  for (double& v : white) v = noise.Next();
  Circle water(n);
  // Two one-pole low-passes and a DC block, round the circle until settled.
  double a = 0.0, b = 0.0, dcIn = 0.0, dcOut = 0.0;
  const double k = 1.0 - std::exp(-2 * kPi * 700.0 / rate);
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < n; ++i) {
      a += k * (white[i] - a);
      b += k * (a - b);
      const double y = b - dcIn + 0.995 * dcOut;
      dcIn = b;
      dcOut = y;
      if (round == 1) {
        const double t = double(i) / rate;
        // Swells with whole cycles per loop.
        const double swell = 0.65 + 0.2 * std::sin(2 * kPi * 2 * t / length) + 0.15 * std::sin(2 * kPi * 5 * t / length + 1.0);
        water.samples[i] = y * swell * 3.0;
      }
    }
  // Drops: short rising chirps.
  for (int d = 0; d < 18; ++d) {
    const double start = (noise.Next() * 0.5 + 0.5) * length;
    const double f0 = 500.0 + 300.0 * (noise.Next() * 0.5 + 0.5);
    const double gain = 0.12 + 0.06 * noise.Next();
    const int m = int(0.06 * rate);
    double phase = 0.0;
    for (int i = 0; i < m; ++i) {
      const double t = double(i) / rate;
      const double f = f0 * (1.0 + 2.5 * t / 0.06);
      phase += 2 * kPi * f / rate;
      water.Add(long(start * rate) + i, gain * std::sin(phase) * std::exp(-t / 0.015) * (1.0 - std::exp(-t / 0.002)));
    }
  }
  return Interleave({&water}, 0.5);
}

std::vector<float> ClockTicks(int rate) {
  const size_t n = size_t(2 * rate);  // two whole seconds
  Circle ticks(n);
  Noise noise(99);
  for (int s = 0; s < 2; ++s) {
    const double pitch = s == 0 ? 1.0 : 0.86;  // tick, tock
    const long first = long((0.05 + s) * rate);
    const int m = int(0.08 * rate);
    for (int i = 0; i < m; ++i) {
      const double t = double(i) / rate;
      const double click = noise.Next() * std::exp(-t / 0.0015);
      const double ring = 0.6 * std::sin(2 * kPi * 2400.0 * pitch * t) * std::exp(-t / 0.012) +
                          0.35 * std::sin(2 * kPi * 3700.0 * pitch * t) * std::exp(-t / 0.008) +
                          0.5 * std::sin(2 * kPi * 820.0 * pitch * t) * std::exp(-t / 0.02);
      ticks.Add(first + i, (click + ring) * (1.0 - std::exp(-t / 0.0003)));
    }
  }
  return Interleave({&ticks}, 0.8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: quillomer_soundgen <music.ogg> <ambient.ogg> <clockticks.ogg>\n");
    return 2;
  }
  struct Output {
    const char* path;
    std::vector<float> samples;
    int channels;
    int rate;
    float quality;
  } outputs[] = {
      {argv[1], Music(44100), 2, 44100, 0.3f},
      {argv[2], Water(22050), 1, 22050, 0.2f},
      {argv[3], ClockTicks(22050), 1, 22050, 0.4f},
  };
  for (const Output& o : outputs) {
    const std::vector<uint8_t> bytes = oggwriter::EncodeOggVorbis(o.samples, o.channels, o.rate, o.quality);
    if (bytes.empty() || !oggwriter::WriteFile(o.path, bytes)) {
      fprintf(stderr, "quillomer_soundgen: cannot write %s\n", o.path);
      return 1;
    }
  }
  return 0;
}
