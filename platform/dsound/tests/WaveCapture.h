// Test support: OpenAL Soft's wave writer as the sound output, and what was
// heard in it, followed through the music that was played.
//
// StartWaveCapture must run before the first OpenAL call of the process
// (OpenAL reads its configuration once): it writes a configuration naming a
// file in a private folder, removed when the process ends, and points
// ALSOFT_CONF and ALSOFT_DRIVERS at it. Everything played from then on
// is mixed to that file, 44100 Hz 16-bit stereo, in real time; the file is
// complete once the device is closed (the last DirectSound object released).
//
// A machine too busy to run a feeder of the sound on time makes dropouts:
// stretches of silence between stretches of the music. Follow finds each
// stretch of sound in the music, and ExpectTheMusicInOrder checks that,
// with the silences taken out, the music was heard in order, no part of it
// twice or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsound.h"

namespace wave_capture {

constexpr int kRate = 44100;

struct Capture {
  std::vector<int16_t> left;
  std::vector<int16_t> right;
};

void StartWaveCapture();
// The file of the last closed device; empty when there is none.
Capture ReadWaveCapture();
// The waits below give up only once the sound they wait on has not moved on
// for this long, far above the longest a machine so busy that the mixer and
// the feeders get the processor a few times a second leaves it still:
// however long a busy machine takes to play the sound in pieces, it is
// waited for.
constexpr double kStill = 60.0;
// The buffer's play cursor (0 where it tells none).
DWORD PlayCursor(IDirectSoundBuffer* buffer);
// Waits until the buffer's play cursor has reached the byte, polled every
// millisecond: whether it did. Gives up once the cursor has not moved for
// `still` seconds.
bool PlaysTo(IDirectSoundBuffer* buffer, DWORD byte, double still = kStill);
// Waits until a buffer played once has stopped at its end, which OpenAL's
// mixer has then mixed whole: whether it did. Gives up once its play cursor
// has not moved for `still` seconds.
bool Ends(IDirectSoundBuffer* buffer, double still = kStill);
// Bytes a ring heard once (DSBCAPS_SILENCEPLAYED) has played since it
// started, counted without wrapping: it moves while the ring plays. 0 for
// another buffer.
uint64_t PlayedBytes(IDirectSoundBuffer* ring);
// Waits until the open device's mixer has mixed the seconds more than it had
// when called, however long a busy machine takes: what was played by then
// has been heard. False once it has mixed nothing for kStill.
bool WaitForTheMixer(double seconds);
double Rms(const std::vector<int16_t>& samples, size_t begin = 0, size_t end = SIZE_MAX);

// Music to listen for: white noise, interleaved, the same for the same
// arguments. Any tenth of a second of it matches the noise at one place
// only (a tone matches itself every period), so that a part heard twice,
// out of order or not at all shows.
std::vector<int16_t> Noise(double seconds, int channels, double amplitude = 0.3);

// The left channel of interleaved samples.
std::vector<int16_t> Left(const std::vector<int16_t>& interleaved, int channels);

// A sample louder than the mixer's dither.
bool Loud(int16_t sample);
size_t FirstLoud(const std::vector<int16_t>& samples);

// A stretch of sound: from a loud sample to the last one before a
// millisecond without any, or before two samples in a row of the mixer's
// dither (noise is never that quiet). A dropout may be as short as that,
// where the source ran dry just before the end of one of the mixer's rounds
// and the feeder started it again before the next: the music after it is
// then a few samples late.
struct Stretch {
  size_t first, last;
  size_t Length() const { return last + 1 - first; }
};
std::vector<Stretch> Sounds(const std::vector<int16_t>& samples);

// A stretch of sound heard and where in the music it lies.
struct Heard {
  Stretch output;
  size_t music = 0;            // where its first sample lies in the music
  double likeness = 0.0;       // how closely it follows the music from there
  double leastLikeness = 0.0;  // the least of each tenth of a second of it
  size_t MusicEnd() const { return music + output.Length(); }
};

struct Following {
  // Where in the music the first sound heard starts: looked for from
  // firstFrom to firstTo; both 0 for the music's first loud sample.
  size_t firstFrom = 0, firstTo = 0;
};

// What a channel of the capture (`output`) holds of the same channel of
// the music: every stretch of sound in it and where it lies in the music,
// each later one looked for from where the one before left off.
struct Listened {
  std::vector<Heard> heard;
  // For messages: each stretch of sound and silence, with where in the
  // music each sound lies and how far that is from where the one before
  // stopped.
  std::string sounds;
  // Seconds of silence before the i-th stretch heard (i > 0).
  double SilenceBefore(size_t i) const;
  // Seconds of the longest silence between two stretches heard.
  double LongestSilence() const;
  // Where in the output the sound layer counted a slice as played in doubt
  // while the recording was made, in frames of the recording
  // (dsound_testing::SlicesPlayedInDoubt; SIZE_MAX where the output told no
  // time): Follow takes those of the last recording read; a test of output
  // made otherwise sets them.
  std::vector<size_t> doubts;
  // Whether one of them lies in the silence before the i-th stretch heard
  // (i > 0): the dropout where its slice may have been lost.
  bool DoubtBefore(size_t i) const;
};
Listened Follow(const std::vector<int16_t>& output, const std::vector<int16_t>& music,
                const Following& following = Following());

// Every stretch heard is the music all through; the first starts where it
// was looked for, and each later one where the one before left off (at the
// music's next loud sample), neither before nor after: a silence delays the
// music and costs none of it, so that with the silences taken out the music
// was heard in order, no part twice or not at all. Only a slice the sound
// layer counted as played in doubt may be lost (its source ran dry as the
// slice was queued, it could not tell whether before), at the dropout where
// it was counted: a stretch may start one slice (25 ms) past where the one
// before left off where the silence between them holds such a slice, once
// for each.
// With toTheEnd, the last stretch reaches the music's end. Whether it was.
bool ExpectTheMusicInOrder(const Listened& listened, const std::vector<int16_t>& music, const Following& following,
                           bool toTheEnd);

}  // namespace wave_capture
