// DirectSound heard through OpenAL Soft's wave writer: what reaches the
// output file, channel by channel.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "WaveCapture.h"
#include "dsound.h"
#include "dsound_testing.h"
#include "win32_testing/Waits.h"

using namespace wave_capture;

namespace {

struct Device {
  IDirectSound8* ds = nullptr;
  IDirectSoundBuffer* primary = nullptr;
  IDirectSound3DListener* listener = nullptr;

  Device() {
    EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    if (!ds) return;
    EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
    EXPECT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), DS_OK);
  }
  // Releasing the last object closes the device, which finishes the file.
  ~Device() {
    if (listener) listener->Release();
    if (primary) primary->Release();
    if (ds) ds->Release();
  }

  IDirectSoundBuffer* Buffer(const std::vector<int16_t>& samples, int channels, DWORD flags) {
    WAVEFORMATEX format{WAVE_FORMAT_PCM, WORD(channels), kRate, DWORD(kRate * 2 * channels), WORD(2 * channels), 16, 0};
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = flags | DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = DWORD(samples.size() * 2);
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    if (!buffer) return nullptr;
    void* part = nullptr;
    DWORD bytes = 0;
    EXPECT_EQ(buffer->Lock(0, 0, &part, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    memcpy(part, samples.data(), bytes);
    buffer->Unlock(part, bytes, nullptr, 0);
    return buffer;
  }
};

std::vector<int16_t> Tone(double seconds, double hz, int channels = 1) {
  std::vector<int16_t> samples;
  const int frames = int(seconds * kRate);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) samples.push_back(int16_t(12000 * std::sin(2 * M_PI * hz * i / kRate)));
  return samples;
}

// DirectSound's x axis points to the listener's right.
TEST(DirectSoundWaveALTest, MonoTickPlacedToTheSideIsLouderOnThatSide) {
  const struct {
    const char* name;
    float x;
    bool rightLouder;
  } cases[] = {{"right", 4.0f, true}, {"left", -4.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Device device;
      ASSERT_TRUE(device.listener);
      IDirectSoundBuffer* tick = device.Buffer(Tone(0.3, 1000.0), 1, DSBCAPS_CTRL3D);
      ASSERT_TRUE(tick);
      IDirectSound3DBuffer* tick3D = nullptr;
      ASSERT_EQ(tick->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&tick3D)), DS_OK);
      EXPECT_EQ(tick3D->SetPosition(c.x, 0.0f, 1.0f, DS3D_IMMEDIATE), DS_OK);
      EXPECT_EQ(tick3D->SetMinDistance(1.0f, DS3D_IMMEDIATE), DS_OK);
      EXPECT_EQ(tick->Play(0, 0, 0), DS_OK);
      EXPECT_TRUE(Ends(tick)) << "a buffer played once stops at its end";
      tick3D->Release();
      tick->Release();
    }
    const Capture capture = ReadWaveCapture();
    ASSERT_GT(capture.left.size(), size_t(kRate / 4));
    const double left = Rms(capture.left), right = Rms(capture.right);
    EXPECT_GT(right + left, 100.0) << "the tick is heard";
    if (c.rightLouder)
      EXPECT_GT(right, 2.0 * left);
    else
      EXPECT_GT(left, 2.0 * right);
  }
}

// A 2D buffer is not placed: both channels carry a mono sound equally, and a
// stereo buffer's left samples stay on the left.
TEST(DirectSoundWaveALTest, PlainBuffersKeepTheirChannels) {
  {
    Device device;
    std::vector<int16_t> leftOnly = Tone(0.3, 500.0, 2);
    for (size_t i = 1; i < leftOnly.size(); i += 2) leftOnly[i] = 0;
    IDirectSoundBuffer* buffer = device.Buffer(leftOnly, 2, 0);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);
    EXPECT_TRUE(Ends(buffer)) << "a buffer played once stops at its end";
    buffer->Release();
  }
  // Where the tone was heard: the rest of the recording is as long as a
  // busy machine makes it.
  const Capture capture = ReadWaveCapture();
  const std::vector<Stretch> heard = Sounds(capture.left);
  ASSERT_FALSE(heard.empty()) << "nothing was heard";
  const size_t begin = heard.front().first, end = heard.back().last + 1;
  EXPECT_GT(Rms(capture.left, begin, end), 1000.0);
  EXPECT_LT(Rms(capture.right, begin, end), Rms(capture.left, begin, end) / 20.0);
}

// Bytes written behind the play cursor of a looping buffer are heard on the
// next pass. A second of silence loops; a tenth of a second in, the whole
// ring is written, from the write cursor round to it, with noise at its own
// place: from where the play cursor was at the write the noise is heard to
// the ring's end, then from its start, the bytes that were behind the
// cursor, and on. A busy machine's dropouts only delay it.
TEST(DirectSoundWaveALTest, LoopingBufferWrittenWhilePlayingIsHeardOnTheNextPass) {
  const std::vector<int16_t> noise = Noise(1.0, 1);
  const DWORD size = DWORD(noise.size() * 2);
  DWORD before = 0, after = 0;  // the play cursor before the write and after it
  double playing = 0.0;         // the seconds from Play until the look after it
  {
    Device device;
    IDirectSoundBuffer* ring = device.Buffer(std::vector<int16_t>(noise.size(), 0), 1, DSBCAPS_GETCURRENTPOSITION2);
    ASSERT_TRUE(ring);
    const auto played = std::chrono::steady_clock::now();
    EXPECT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // A tenth of a second in, however long a busy machine takes to get there:
    // a stream that starts anywhere but at the cursor is told from one that
    // starts at the cursor.
    EXPECT_TRUE(PlaysTo(ring, size / 10)) << "the ring did not play";
    DWORD write = 0;
    EXPECT_EQ(ring->GetCurrentPosition(&before, &write), DS_OK);
    EXPECT_NE(before, write) << "the write cursor runs ahead of the play cursor";
    void *p1 = nullptr, *p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    ASSERT_EQ(ring->Lock(write, size, &p1, &b1, &p2, &b2, 0), DS_OK);
    memcpy(p1, reinterpret_cast<const BYTE*>(noise.data()) + write, b1);
    memcpy(p2, noise.data(), b2);
    ring->Unlock(p1, b1, p2, b2);
    EXPECT_EQ(ring->GetCurrentPosition(&after, nullptr), DS_OK);
    playing = std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count();
    // Played on a pass and a tenth from there, counted from the cursor's
    // moves. One back by less than half the ring is the start of what the
    // layer queued, shown while its feeder is late, and the count goes on
    // once the cursor is past where it was; a poll so late that the cursor
    // moved on by half the ring counts for nothing, so that the count never
    // runs ahead of the cursor.
    uint64_t moves = 0;
    DWORD last = after;
    auto cursor = [&] { return PlayCursor(ring); };
    EXPECT_TRUE(win32_testing::WaitUntilWhileMoving(
        [&] {
          const DWORD play = cursor();
          const DWORD moved = (play + size - last) % size;
          if (moved < size / 2) {
            moves += moved;
            last = play;
          }
          return moves >= size + size / 10;
        },
        cursor, kStill, 1))
        << "the ring did not play on";
    DWORD status = 0;
    ring->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING | DSBSTATUS_LOCSOFTWARE);
    ring->Release();
  }
  const Capture capture = ReadWaveCapture();
  // The ring's first pass, until the write, is silence.
  EXPECT_LT(Rms(capture.left, 0, kRate / 20), 50.0);
  // The ring's passes, as many as the recording may hold.
  std::vector<int16_t> passes;
  for (size_t n = 0; n < capture.left.size() / noise.size() + 2; ++n)
    passes.insert(passes.end(), noise.begin(), noise.end());
  // The noise starts where the cursor was when the write ended: from where
  // it was seen before to where it was seen after, on as many passes later
  // as the clock allows (the mixer never runs ahead of it; a busy machine
  // may keep a look long enough for the cursor to come round). A cursor
  // seen back with no time to come round went back.
  Following following;
  following.firstFrom = before / 2;
  following.firstTo = after / 2;
  while (following.firstTo + noise.size() <= size_t(playing * kRate) + 1) following.firstTo += noise.size();
  const Listened listened = Follow(capture.left, passes, following);
  if (!ExpectTheMusicInOrder(listened, passes, following, false)) return;
  EXPECT_GE(listened.heard.back().MusicEnd(), listened.heard.front().music + noise.size())
      << "not heard on through the next pass: " << listened.sounds;
}

// The feeder held up as it tops up a ring heard once, until the output has
// mixed longer than the quarter second the layer queues ahead: just before it
// looks whether the source plays, between that look and the second one
// before the call that queues the slice, between the second look and the
// call, or just after that call. The source runs dry before the held slice,
// or after playing it whole. Either way, once the feeder is back the ring
// goes on from where the sound stopped: every part of the music is heard
// once, in order, with a silence where the feeder was held, neither a slice
// heard again nor one lost there; but held between the second look and the
// call, the feeder cannot tell whether the source ran dry before the call
// or after playing the slice (it counts it played, in doubt, there): the
// slice is lost. Held just after the call, the source was still playing at
// the call, and the slice it played is not counted in doubt. Each hold is
// made a second time with the feeder 300 ms late to every pass, longer than
// all it queues, as on a machine so busy that the source has run dry before
// each top-up: the hold still comes, and costs no more.
TEST(DirectSoundWaveALTest, AFeederHeldAsItQueuesASliceCostsASilenceNotTheMusic) {
  using dsound_testing::Queueing;
  // The ring's counts; where the next hold is to be (-1 for none), once the
  // feeder has queued the bytes; whether it was, at which byte, and whether
  // the mixer mixed on meanwhile; whether the feeder is late to every pass.
  static std::atomic<IDirectSoundRing*> s_Ring{nullptr};
  static std::atomic<int> s_HoldAt{-1};
  static std::atomic<uint64_t> s_From{0}, s_HeldAt{0};
  static std::atomic<bool> s_Held{false}, s_Mixed{false}, s_Late{false};
  const struct {
    const char* name;
    Queueing at;
    bool late;
  } cases[] = {
      {"held just before it looks whether the source plays", Queueing::kBefore, false},
      {"held between that look and the second one", Queueing::kLooked, false},
      {"held between the second look and the queue call", Queueing::kLookedAgain, false},
      {"held just after the queue call", Queueing::kAfter, false},
      {"late to every pass, held just before the look", Queueing::kBefore, true},
      {"late to every pass, held between the look and the second one", Queueing::kLooked, true},
      {"late to every pass, held between the second look and the queue call", Queueing::kLookedAgain, true},
      {"late to every pass, held just after the queue call", Queueing::kAfter, true},
  };
  const std::vector<int16_t> music = Noise(2.0, 1);
  const DWORD size = DWORD(music.size() * 2);
  dsound_testing::SetFeederPause([] {
    if (s_Late) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  dsound_testing::SetQueuePause([](Queueing at) {
    if (int(at) != s_HoldAt) return;
    // The bytes queued so far: where the held slice starts, or, after the
    // queue call, where it ends. (The feeder holds the ring's lock, which
    // lets it in again.)
    ULONGLONG queued = 0;
    s_Ring.load()->GetCursorCounts(nullptr, &queued);
    if (queued < s_From) return;
    s_HoldAt = -1;
    s_HeldAt = queued;
    s_Held = true;
    s_Mixed = WaitForTheMixer(0.4);
  });
  struct LetGo {
    ~LetGo() {
      s_HoldAt = -1;
      dsound_testing::SetQueuePause(nullptr);
      dsound_testing::SetFeederPause(nullptr);
    }
  } letGo;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s_Held = s_Mixed = false;
    s_Late = c.late;
    {
      Device device;
      IDirectSoundBuffer* ring = device.Buffer(music, 1, DSBCAPS_SILENCEPLAYED);
      ASSERT_TRUE(ring);
      IDirectSoundRing* counts = nullptr;
      ASSERT_EQ(ring->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(&counts)), DS_OK);
      s_Ring = counts;
      // Half a second in, so that the silence falls inside the music, however
      // late a busy machine lets the feeder get there.
      s_From = size / 4;
      s_HoldAt = int(c.at);
      EXPECT_EQ(ring->Play(0, 0, 0), DS_OK);
      EXPECT_TRUE(Ends(ring)) << "a ring played once stops at its end";
      s_HoldAt = -1;
      s_Ring = nullptr;
      counts->Release();
      ring->Release();
    }
    EXPECT_TRUE(s_Held) << "the feeder was not held";
    EXPECT_TRUE(s_Mixed) << "the mixer did not mix on while the feeder was held";
    const Listened listened = Follow(ReadWaveCapture().left, music);
    printf("%s: %s\n", c.name, listened.sounds.c_str());
    if (!ExpectTheMusicInOrder(listened, music, Following(), true)) continue;
    // The music stops where the feeder was held and goes on from there, or
    // held between the second look and the queue call, a slice later, the
    // slice counted in doubt in that silence; no other hold counts the held
    // slice in doubt.
    const bool lost = c.at == Queueing::kLookedAgain;
    const double at = double(s_HeldAt) / 2, goesOn = at + (lost ? kRate / 40 : 0);
    auto near = [](double a, double b) { return std::abs(a - b) <= kRate / 1000.0; };
    size_t there = 0;
    for (size_t i = 1; i < listened.heard.size() && there == 0; ++i)
      if (near(double(listened.heard[i - 1].MusicEnd()), at) && near(double(listened.heard[i].music), goesOn))
        there = i;
    if (there == 0) {
      ADD_FAILURE() << "no silence where the feeder was held, " << at / kRate << " s into the music, on from "
                    << goesOn / kRate << " s: " << listened.sounds;
      continue;
    }
    EXPECT_EQ(listened.DoubtBefore(there), lost)
        << "the held slice " << (lost ? "was not" : "was") << " counted in doubt: " << listened.sounds << "("
        << listened.doubts.size() << " slices counted in doubt)";
  }
}

// A machine too busy to run the feeder on time (here it sleeps 400 ms before
// each pass, longer than any queue it keeps): a looping static sound is
// OpenAL's whole and plays on without a gap, for as long as the output has
// mixed a second and a half, however long a busy machine takes to mix it.
TEST(DirectSoundWaveALTest, StaticSoundsKeepPlayingWhileTheFeederStarves) {
  dsound_testing::SetFeederPause([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
  {
    Device device;
    IDirectSoundBuffer* hum = device.Buffer(Tone(0.2, 1000.0), 1, 0);
    ASSERT_TRUE(hum);
    EXPECT_EQ(hum->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(WaitForTheMixer(1.5)) << "the output was not mixed on";
    DWORD status = 0;
    hum->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING | DSBSTATUS_LOCSOFTWARE);
    hum->Release();
  }
  dsound_testing::SetFeederPause(nullptr);
  const Capture capture = ReadWaveCapture();
  size_t start = 0;
  while (start < capture.left.size() && std::abs(capture.left[start]) < 1000) ++start;
  ASSERT_LT(start + kRate, capture.left.size()) << "a second of the hum was recorded";
  // Every 10 ms of the first second holds the tone (its RMS is about 6000
  // on each channel of the stereo mix); a dropout would be digital silence.
  size_t quiet = 0;
  for (size_t at = start; at + kRate / 100 <= start + kRate; at += kRate / 100)
    if (Rms(capture.left, at, at + kRate / 100) < 1000.0) ++quiet;
  EXPECT_EQ(quiet, 0u) << "10 ms windows of silence";
}

// The listening helper on output made here: a dropout shorter than a
// millisecond (the source ran dry just before the end of one of the
// mixer's rounds and was started again before the next) is a silence that
// delays the music and costs none of it, where the noise around it would
// otherwise seem to go on a few samples late; the music heard again after
// such a dropout is still told.
TEST(WaveCaptureTest, ADropoutShorterThanAMillisecondIsASilence) {
  const std::vector<int16_t> music = Noise(1.0, 1);
  const size_t at = music.size() / 2;  // where the dropout falls
  const struct {
    const char* name;
    size_t gap;           // samples of the mixer's silence (its dither)
    size_t resume;        // where the music goes on after it
    const char* failure;  // what the helper says, if anything
  } cases[] = {
      {"a dropout of 6 samples", 6, at, nullptr},
      {"a dropout of 2 samples", 2, at, nullptr},
      {"a dropout of 6 samples, then 25 ms heard again", 6, at - kRate / 40, "heard again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> output(kRate / 10, 0);
    output.insert(output.end(), music.begin(), music.begin() + long(at));
    for (size_t i = 0; i < c.gap; ++i) output.push_back(int16_t(int(i % 3) - 1));
    output.insert(output.end(), music.begin() + long(c.resume), music.end());
    output.resize(output.size() + kRate / 10, 0);
    const Listened listened = Follow(output, music);
    if (!c.failure) {
      EXPECT_TRUE(ExpectTheMusicInOrder(listened, music, Following(), true));
      EXPECT_EQ(listened.heard.size(), 2u) << listened.sounds;
    } else {
      EXPECT_NONFATAL_FAILURE(ExpectTheMusicInOrder(listened, music, Following(), true), c.failure);
    }
  }
}

// Tonal music: a sine that glides from one pitch to another, so that it
// follows itself closely a sample or two off, but never a period away.
std::vector<int16_t> Glide(double seconds, double fromHz, double toHz) {
  std::vector<int16_t> samples;
  const int frames = int(seconds * kRate);
  const double rise = (toHz - fromHz) / seconds;
  for (int i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    samples.push_back(int16_t(12000 * std::sin(2 * M_PI * (fromHz * t + rise * t * t / 2))));
  }
  return samples;
}

// The listening helper on output made here: where the sound layer counted
// a slice as played in doubt, the music may go on one slice (25 ms) past
// where it stopped, right after the silence where it was counted, once for
// each such slice; any other skip, one after another silence, and anything
// heard again, still fails. Tonal music is found where it goes on, not at
// a place a sample nearer to where it was expected that follows it almost
// as closely at first (the glide is at 1.5 kHz there, where a sample off
// follows it at 0.98, and at 2.7 kHz by the end of the stretch, at 0.93).
TEST(WaveCaptureTest, OnlyASliceCountedInDoubtMayBeLostAfterASilence) {
  const std::vector<int16_t> noise = Noise(1.0, 1);
  const std::vector<int16_t> glide = Glide(1.0, 200.0, 4000.0);
  const long slice = kRate / 40;
  // Where a slice was counted in doubt: in the silence after the first
  // third of the music or after the second, or while the music played.
  enum Where { kFirstSilence, kSecondSilence, kInTheMusic };
  const struct {
    const char* name;
    const std::vector<int16_t>& music;
    long skip1, skip2;          // where the music goes on after each of two silences
    std::vector<Where> doubts;  // where slices were counted in doubt
    const char* failure;        // what the helper says, if anything
  } cases[] = {
      {"a slice lost after a silence, one counted in doubt there", noise, slice, 0, {kFirstSilence}, nullptr},
      {"a slice lost after each silence, one counted in doubt in each", noise, slice, slice,
       {kFirstSilence, kSecondSilence}, nullptr},
      {"nothing lost, one counted in doubt", noise, 0, 0, {kFirstSilence}, nullptr},
      {"tonal music, a slice lost after a silence, one counted in doubt there", glide, slice, 0, {kFirstSilence},
       nullptr},
      {"a slice lost after a silence, none counted in doubt", noise, slice, 0, {}, "skipped"},
      {"a slice lost after each silence, one counted in doubt in the first", noise, slice, slice, {kFirstSilence},
       "skipped"},
      {"a slice lost after the second silence, one counted in doubt in the first", noise, 0, slice,
       {kFirstSilence}, "skipped"},
      {"a slice lost after a silence, one counted in doubt while the music played", noise, slice, 0, {kInTheMusic},
       "skipped"},
      {"two slices lost after a silence, two counted in doubt there", noise, 2 * slice, 0,
       {kFirstSilence, kFirstSilence}, "skipped"},
      {"half a slice lost after a silence, one counted in doubt there", noise, slice / 2, 0, {kFirstSilence},
       "skipped"},
      {"a slice heard again after a silence, one counted in doubt there", noise, -slice, 0, {kFirstSilence},
       "heard again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The music to a third, a silence, on from a third (and the skip) to two
    // thirds, a silence, and on to its end.
    const std::vector<int16_t>& music = c.music;
    const long third = long(music.size()) / 3;
    std::vector<int16_t> output(kRate / 10, 0);
    output.insert(output.end(), music.begin(), music.begin() + third);
    const size_t firstSilence = output.size();
    output.resize(output.size() + kRate / 20, 0);
    const size_t inTheMusic = output.size() + kRate / 10;
    output.insert(output.end(), music.begin() + third + c.skip1, music.begin() + 2 * third);
    const size_t secondSilence = output.size();
    output.resize(output.size() + kRate / 20, 0);
    output.insert(output.end(), music.begin() + 2 * third + c.skip2, music.end());
    output.resize(output.size() + kRate / 10, 0);
    Listened listened = Follow(output, music);
    listened.doubts.clear();
    for (Where where : c.doubts)
      listened.doubts.push_back(where == kFirstSilence    ? firstSilence + kRate / 40
                                : where == kSecondSilence ? secondSilence + kRate / 40
                                                          : inTheMusic);
    if (!c.failure)
      EXPECT_TRUE(ExpectTheMusicInOrder(listened, music, Following(), true)) << listened.sounds;
    else
      EXPECT_NONFATAL_FAILURE(ExpectTheMusicInOrder(listened, music, Following(), true), c.failure);
  }
}

// A buffer that stands in for one a busy machine plays slowly: its play
// cursor moves on a step every 50 ms of the clock, up to its last step, and
// it reports itself playing until then, or, if it never ends, for ever.
class SlowBuffer final : public IDirectSoundBuffer {
 public:
  SlowBuffer(DWORD steps, bool ends) : m_Steps(steps), m_Ends(ends) {}
  static constexpr DWORD kStepBytes = 4;

  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetCaps(LPDSBCAPS) override { return DSERR_UNSUPPORTED; }
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (play) *play = Step() * kStepBytes;
    if (write) *write = Step() * kStepBytes;
    return DS_OK;
  }
  HRESULT GetFormat(LPWAVEFORMATEX, DWORD, LPDWORD) override { return DSERR_UNSUPPORTED; }
  HRESULT GetVolume(LPLONG) override { return DSERR_UNSUPPORTED; }
  HRESULT GetStatus(LPDWORD status) override {
    *status = m_Ends && Step() == m_Steps ? 0 : DSBSTATUS_PLAYING;
    return DS_OK;
  }
  HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override { return DSERR_UNSUPPORTED; }
  HRESULT Play(DWORD, DWORD, DWORD) override { return DSERR_UNSUPPORTED; }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_UNSUPPORTED; }
  HRESULT SetFormat(LPCWAVEFORMATEX) override { return DSERR_UNSUPPORTED; }
  HRESULT SetVolume(LONG) override { return DSERR_UNSUPPORTED; }
  HRESULT Stop() override { return DSERR_UNSUPPORTED; }
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_UNSUPPORTED; }
  HRESULT Restore() override { return DSERR_UNSUPPORTED; }

 private:
  DWORD Step() const {
    const auto steps = (std::chrono::steady_clock::now() - m_Start) / std::chrono::milliseconds(50);
    return DWORD(std::min<decltype(steps)>(steps, m_Steps));
  }
  const std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
  const DWORD m_Steps;
  const bool m_Ends;
};

// The waits for a buffer's play cursor go on for as long as it moves, longer
// than they give a still one: a buffer a busy machine plays slowly is waited
// for to its end, and one that stops moving is given up.
TEST(WaveCaptureTest, TheWaitsForABufferGiveUpOnlyOnceItStopsMoving) {
  // Shorter than the second a moving cursor takes, longer than a step.
  constexpr double kStillHere = 0.3;
  const struct {
    const char* name;
    bool ends;       // Ends, else PlaysTo the 20th step
    DWORD steps;     // where the cursor stops
    bool endsThere;  // whether the buffer then stops playing
    bool expected;
  } cases[] = {
      {"PlaysTo a cursor that gets there in a second", false, 30, false, true},
      {"PlaysTo a cursor that stops short", false, 10, false, false},
      {"Ends a buffer that plays for a second", true, 20, true, true},
      {"Ends a buffer that stops moving but never ends", true, 20, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlowBuffer buffer(c.steps, c.endsThere);
    const bool done = c.ends ? Ends(&buffer, kStillHere) : PlaysTo(&buffer, 20 * SlowBuffer::kStepBytes, kStillHere);
    EXPECT_EQ(done, c.expected) << (c.expected ? "gave up on a cursor that moved on" : "waited on a cursor that stopped");
  }
}

}  // namespace

int main(int argc, char** argv) {
  StartWaveCapture();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
