// DirectSound's contract on OpenAL Soft's null output: creation, caps,
// buffers, cursors, locking, status, volume and 3D parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dsound.h"
#include "dsound_testing.h"
#include "win32_testing/Waits.h"

namespace {

// A wait on a buffer gives up once its sound has stood still this long.
constexpr double kStill = 60.0;

// Where the buffer's play cursor is.
DWORD PlayCursor(IDirectSoundBuffer* buffer) {
  DWORD play = 0;
  buffer->GetCurrentPosition(&play, nullptr);
  return play;
}

WAVEFORMATEX Pcm(WORD channels, DWORD rate) {
  return {WAVE_FORMAT_PCM, channels, rate, rate * 2 * channels, WORD(2 * channels), 16, 0};
}

class DirectSoundALTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DirectSoundCreate8(nullptr, &m_DS, nullptr), DS_OK);
    ASSERT_EQ(m_DS->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  }
  void TearDown() override {
    if (m_DS) {
      EXPECT_EQ(m_DS->Release(), 0u);
    }
  }
  HRESULT Create(DWORD flags, DWORD bytes, WAVEFORMATEX* format, IDirectSoundBuffer** buffer) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = format;
    return m_DS->CreateSoundBuffer(&desc, buffer, nullptr);
  }
  IDirectSound8* m_DS = nullptr;
};

TEST_F(DirectSoundALTest, DeviceReportsSoftwareCapsAndStereoSpeakers) {
  DSCAPS caps{};
  EXPECT_EQ(m_DS->GetCaps(&caps), DSERR_INVALIDPARAM) << "dwSize must be set";
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(m_DS->GetCaps(&caps), DS_OK);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_PRIMARY16BIT);
  EXPECT_TRUE(caps.dwFlags & DSCAPS_SECONDARYSTEREO);
  EXPECT_EQ(caps.dwMaxHwMixingStaticBuffers, 0u);
  EXPECT_LE(caps.dwMinSecondarySampleRate, 8000u);
  EXPECT_GE(caps.dwMaxSecondarySampleRate, 96000u);
  DWORD speakers = 0;
  ASSERT_EQ(m_DS->GetSpeakerConfig(&speakers), DS_OK);
  EXPECT_EQ(DSSPEAKER_CONFIG(speakers), DSSPEAKER_STEREO);
  EXPECT_EQ(DSSPEAKER_GEOMETRY(speakers), DSSPEAKER_GEOMETRY_WIDE);
}

TEST_F(DirectSoundALTest, EnumerationListsTheDefaultDeviceFirst) {
  std::vector<std::string> names;
  ASSERT_EQ(DirectSoundEnumerateA(
                [](GUID* guid, LPCSTR description, LPCSTR, LPVOID context) -> BOOL {
                  static_cast<std::vector<std::string>*>(context)->push_back(description);
                  return TRUE;
                },
                &names),
            DS_OK);
  ASSERT_GE(names.size(), 1u);
  EXPECT_EQ(names[0], "Primary Sound Driver");
}

TEST_F(DirectSoundALTest, PrimaryBufferGivesTheListenerAndKeepsItsFormat) {
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(Create(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0, nullptr, &primary), DS_OK);
  IDirectSound3DListener* listener = nullptr;
  ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), DS_OK);
  DS3DLISTENER params{};
  params.dwSize = sizeof(params);
  ASSERT_EQ(listener->GetAllParameters(&params), DS_OK);
  EXPECT_EQ(params.flDistanceFactor, 1.0f);
  EXPECT_EQ(params.vOrientFront.z, 1.0f);
  EXPECT_EQ(params.vOrientTop.y, 1.0f);

  EXPECT_EQ(listener->SetDistanceFactor(0.04f, DS3D_DEFERRED), DS_OK);
  D3DVALUE factor = 0.0f;
  listener->GetDistanceFactor(&factor);
  EXPECT_EQ(factor, 1.0f) << "deferred until committed";
  EXPECT_EQ(listener->CommitDeferredSettings(), DS_OK);
  listener->GetDistanceFactor(&factor);
  EXPECT_EQ(factor, 0.04f);

  WAVEFORMATEX format = Pcm(2, 44100);
  EXPECT_EQ(primary->SetFormat(&format), DS_OK);
  WAVEFORMATEX read{};
  DWORD written = 0;
  EXPECT_EQ(primary->GetFormat(&read, sizeof(read), &written), DS_OK);
  EXPECT_EQ(written, 18u);
  EXPECT_EQ(read.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(listener->Release(), 1u);
  EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(DirectSoundALTest, BufferCreationChecksItsDescription) {
  WAVEFORMATEX mono = Pcm(1, 22050), stereo = Pcm(2, 44100), adpcm = Pcm(1, 22050);
  adpcm.wFormatTag = 2;
  const struct {
    const char* name;
    DWORD flags;
    DWORD bytes;
    WAVEFORMATEX* format;
    HRESULT expected;
  } cases[] = {
      {"mono 3D", DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 44100, &mono, DS_OK},
      {"stereo plain", DSBCAPS_CTRLVOLUME, 176400, &stereo, DS_OK},
      {"stereo 3D", DSBCAPS_CTRL3D, 176400, &stereo, DSERR_INVALIDPARAM},
      {"not PCM", 0, 44100, &adpcm, DSERR_BADFORMAT},
      {"no format", 0, 44100, nullptr, DSERR_INVALIDPARAM},
      {"partial frame", 0, 44101, &mono, DSERR_INVALIDPARAM},
      {"hardware", DSBCAPS_LOCHARDWARE, 44100, &mono, DSERR_UNSUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(Create(c.flags, c.bytes, c.format, &buffer), c.expected);
    EXPECT_EQ(buffer != nullptr, c.expected == DS_OK);
    if (buffer) {
      DSBCAPS caps{};
      caps.dwSize = sizeof(caps);
      EXPECT_EQ(buffer->GetCaps(&caps), DS_OK);
      EXPECT_EQ(caps.dwBufferBytes, c.bytes);
      EXPECT_TRUE(caps.dwFlags & DSBCAPS_LOCSOFTWARE);
      EXPECT_EQ(buffer->Release(), 0u);
    }
  }
}

TEST_F(DirectSoundALTest, LockSplitsAtTheEndOfTheBuffer) {
  WAVEFORMATEX format = Pcm(2, 44100);
  IDirectSoundBuffer* ring = nullptr;
  ASSERT_EQ(Create(DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2, 3 * 176400, &format, &ring), DS_OK);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD b1 = 0, b2 = 0;
  ASSERT_EQ(ring->Lock(3 * 176400 - 1000, 40960, &p1, &b1, &p2, &b2, 0), DS_OK);
  EXPECT_EQ(b1, 1000u);
  EXPECT_EQ(b2, 39960u);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(static_cast<BYTE*>(p1) - static_cast<BYTE*>(p2), 3 * 176400 - 1000);
  EXPECT_EQ(ring->Unlock(p1, b1, p2, b2), DS_OK);
  EXPECT_EQ(ring->Lock(0, 3 * 176400 + 4, &p1, &b1, &p2, &b2, 0), DSERR_INVALIDPARAM);
  ring->Release();
}

TEST_F(DirectSoundALTest, BufferPlayedOnceStopsAndRewinds) {
  WAVEFORMATEX format = Pcm(1, 22050);
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(Create(DSBCAPS_CTRLVOLUME, 22050 * 2 / 10, &format, &buffer), DS_OK);  // 0.1 s
  DWORD status = 0;
  EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);
  buffer->GetStatus(&status);
  EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), DSBSTATUS_PLAYING);
  // Until it stops, as long as its cursor moves.
  win32_testing::WaitUntilWhileMoving(
      [&] {
        buffer->GetStatus(&status);
        return status == 0;
      },
      [&] { return PlayCursor(buffer); }, kStill);
  EXPECT_EQ(status, 0u);
  DWORD play = 1, write = 1;
  EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);
  buffer->Release();
}

TEST_F(DirectSoundALTest, LoopingBufferCursorsAdvanceAndStopKeepsThePosition) {
  WAVEFORMATEX format = Pcm(2, 44100);
  IDirectSoundBuffer* ring = nullptr;
  ASSERT_EQ(Create(DSBCAPS_GETCURRENTPOSITION2, 176400, &format, &ring), DS_OK);
  ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_TRUE(win32_testing::WaitUntil([&] { return PlayCursor(ring) > 0; }, kStill)) << "the cursor did not move";
  DWORD play = 0, write = 0;
  ASSERT_EQ(ring->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_GT(play, 0u);
  EXPECT_EQ(play % 4, 0u);
  // The write cursor runs ahead by what is queued, at most a few tenths.
  const DWORD ahead = (write + 176400 - play) % 176400;
  EXPECT_GT(ahead, 0u);
  EXPECT_LT(ahead, 176400u / 2);
  DWORD status = 0;
  ring->GetStatus(&status);
  EXPECT_EQ(status & DSBSTATUS_LOOPING, DSBSTATUS_LOOPING);

  ASSERT_EQ(ring->Stop(), DS_OK);
  DWORD stoppedPlay = 0, stoppedWrite = 0;
  ring->GetCurrentPosition(&stoppedPlay, &stoppedWrite);
  EXPECT_GE(stoppedPlay, play);
  EXPECT_EQ(stoppedPlay, stoppedWrite);
  EXPECT_EQ(ring->SetCurrentPosition(0), DS_OK);
  ring->GetCurrentPosition(&stoppedPlay, nullptr);
  EXPECT_EQ(stoppedPlay, 0u);
  EXPECT_EQ(ring->SetCurrentPosition(176400), DSERR_INVALIDPARAM);
  ring->Release();
}

// This layer's own ring heard once beside a plain looping buffer, both
// written while they play: once the layer has taken a whole pass of the ring
// since the write, the ring's memory is silence (the layer silenced each part
// as it took it), the plain buffer's still holds what was written, to be
// heard on every pass. The ring's cursors are counted past its size, and a
// stopped ring's counts are its cursor.
TEST_F(DirectSoundALTest, ARingHeardOnceIsSilencedAsItIsTakenAndCountsItsCursors) {
  WAVEFORMATEX format = Pcm(2, 44100);
  const DWORD size = 176400 / 2;  // half a second: twice what the layer queues
  IDirectSoundBuffer* ring = nullptr;
  IDirectSoundBuffer* plain = nullptr;
  ASSERT_EQ(Create(DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_SILENCEPLAYED, size, &format, &ring), DS_OK);
  ASSERT_EQ(Create(DSBCAPS_GETCURRENTPOSITION2, size, &format, &plain), DS_OK);
  IDirectSoundRing* counts = nullptr;
  ASSERT_EQ(ring->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(&counts)), DS_OK);
  void* none = nullptr;
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSoundRing, &none), E_NOINTERFACE) << "a plain buffer counts nothing";
  auto write = [&](IDirectSoundBuffer* buffer) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
    memset(p1, 0x55, b1);
    buffer->Unlock(p1, b1, p2, b2);
  };
  auto silent = [&](IDirectSoundBuffer* buffer) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    EXPECT_EQ(buffer->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
    const BYTE* bytes = static_cast<const BYTE*>(p1);
    const bool all = std::all_of(bytes, bytes + b1, [](BYTE b) { return b == 0; });
    buffer->Unlock(p1, b1, p2, b2);
    return all;
  };
  ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(plain->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  write(ring);
  write(plain);
  ULONGLONG played = 0, taken = 0;
  ASSERT_EQ(counts->GetCursorCounts(&played, &taken), DS_OK);
  // Past a whole pass from where the layer's queue ended after the write,
  // and past the ring's size, so that the counts show they do not wrap.
  const ULONGLONG pass = std::max<ULONGLONG>(taken, size) + size;
  win32_testing::WaitUntilWhileMoving(
      [&] {
        EXPECT_EQ(counts->GetCursorCounts(&played, &taken), DS_OK);
        EXPECT_LE(played, taken);
        EXPECT_LE(taken - played, size) << "the layer took more than the ring ahead of the cursor";
        return played >= pass || HasFailure();
      },
      [&] { return played; }, kStill);
  ASSERT_GE(played, pass) << "the ring did not play a pass since it was written";
  EXPECT_TRUE(silent(ring)) << "the ring still holds what was heard";
  EXPECT_FALSE(silent(plain)) << "a plain looping buffer lost what it plays on every pass";
  ASSERT_EQ(ring->Stop(), DS_OK);
  DWORD cursor = 0;
  ASSERT_EQ(ring->GetCurrentPosition(&cursor, nullptr), DS_OK);
  ASSERT_EQ(counts->GetCursorCounts(&played, &taken), DS_OK);
  EXPECT_EQ(played, taken) << "stopped, nothing is queued";
  EXPECT_EQ(played % size, cursor);
  EXPECT_EQ(counts->Release(), 1u);
  ring->Release();
  plain->Release();
}

// A writer's bytes go where their count says, in one step with the layer's
// queueing: at a place the layer already took (which Lock would let it
// write, to be heard a pass late or never) they are refused and nothing is
// written; at or past the write cursor they are written whole, round the
// ring's end. Stopped, counts go on from the play cursor.
TEST_F(DirectSoundALTest, AWriteAtAPlaceTheLayerTookIsRefusedAndWritesNothing) {
  WAVEFORMATEX format = Pcm(2, 44100);
  const DWORD size = 176400;
  IDirectSoundBuffer* ring = nullptr;
  ASSERT_EQ(Create(DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_SILENCEPLAYED, size, &format, &ring), DS_OK);
  IDirectSoundRing* counts = nullptr;
  ASSERT_EQ(ring->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(&counts)), DS_OK);
  auto bytesAt = [&](DWORD at, DWORD n) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    std::vector<BYTE> bytes;
    EXPECT_EQ(ring->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
    for (DWORD i = 0; i < n; ++i) bytes.push_back(static_cast<const BYTE*>(p1)[(at + i) % size]);
    ring->Unlock(p1, b1, p2, b2);
    return bytes;
  };
  const std::vector<BYTE> sound(4000, 0x5A), silence(4000, 0);
  const DWORD start = 8000;
  ASSERT_EQ(ring->SetCurrentPosition(start), DS_OK);
  ASSERT_EQ(counts->WriteAtCount(400, sound.data(), DWORD(sound.size())), DS_OK);
  EXPECT_EQ(bytesAt(start + 400, 4000), sound) << "stopped, a count's place is past the play cursor";
  // Its cursor held still: the layer takes a quarter of a second and stops
  // there.
  dsound_testing::HoldPlays(true);
  ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ULONGLONG played = 0, taken = 0;
  ASSERT_EQ(counts->GetCursorCounts(&played, &taken), DS_OK);
  ASSERT_GE(taken, ULONGLONG(400 + sound.size())) << "the layer took less than the part written";
  EXPECT_EQ(bytesAt(start + 400, 4000), silence) << "taken, the part written was not silenced";
  EXPECT_EQ(counts->WriteAtCount(taken - 4, sound.data(), DWORD(sound.size())), DSERR_INVALIDCALL)
      << "a write that begins in the part taken";
  EXPECT_EQ(bytesAt(start + DWORD(taken) - 4, 4000), silence) << "a write refused wrote";
  EXPECT_EQ(counts->WriteAtCount(taken, sound.data(), DWORD(sound.size())), DS_OK);
  EXPECT_EQ(bytesAt(start + DWORD(taken), 4000), sound);
  // Round the end: 2000 bytes before it and 2000 from the ring's start.
  const ULONGLONG roundTheEnd = size - start - 2000;
  ASSERT_GE(roundTheEnd, taken + sound.size());
  EXPECT_EQ(counts->WriteAtCount(roundTheEnd, sound.data(), DWORD(sound.size())), DS_OK);
  EXPECT_EQ(bytesAt(size - 2000, 4000), sound);
  ULONGLONG playedAfter = 0, takenAfter = 0;
  ASSERT_EQ(counts->GetCursorCounts(&playedAfter, &takenAfter), DS_OK);
  EXPECT_EQ(takenAfter, taken) << "the held ring was taken on; what this test looked at moved";
  ASSERT_EQ(ring->Stop(), DS_OK);
  dsound_testing::HoldPlays(false);
  EXPECT_EQ(counts->Release(), 1u);
  ring->Release();
}

// A feeder too late for the quarter second it queues ahead (here it sleeps
// 400 ms once): the stream runs dry, and its cursor stays where the sound
// stopped until the feeder comes back; it never goes back, as OpenAL's offset
// of a source that ran dry would have it.
TEST_F(DirectSoundALTest, AStreamsCursorNeverGoesBackWhileItsFeederIsLate) {
  WAVEFORMATEX format = Pcm(2, 44100);
  IDirectSoundBuffer* ring = nullptr;
  ASSERT_EQ(Create(DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_SILENCEPLAYED, 3 * 176400, &format, &ring), DS_OK);
  IDirectSoundRing* counts = nullptr;
  ASSERT_EQ(ring->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(&counts)), DS_OK);
  static std::atomic<bool> late{false}, slept{false};
  late = false;
  slept = false;
  dsound_testing::SetFeederPause([] {
    if (!late.exchange(false)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    slept = true;
  });
  ASSERT_EQ(ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  late = true;
  ULONGLONG last = 0, played = 0;
  DWORD lastCursor = 0, cursor = 0;
  // On until the feeder is back and the cursor has moved on from there, as
  // long as the sound plays on (or the feeder sleeps).
  ULONGLONG back = 0;
  win32_testing::WaitUntilWhileMoving(
      [&] {
        const bool after = slept;
        EXPECT_EQ(counts->GetCursorCounts(&played, nullptr), DS_OK);
        EXPECT_EQ(ring->GetCurrentPosition(&cursor, nullptr), DS_OK);
        EXPECT_GE(played, last) << "the count went back";
        EXPECT_GE(cursor, lastCursor) << "the cursor went back";
        if (HasFailure()) return true;
        last = played;
        lastCursor = cursor;
        if (after && back == 0) back = played + 176400 / 10;
        return back && played >= back;
      },
      [&] { return std::make_pair(played, bool(slept)); }, kStill, 1);
  dsound_testing::SetFeederPause(nullptr);
  if (!HasFailure()) {
    EXPECT_TRUE(slept) << "the feeder was not late";
    EXPECT_GE(played, back) << "the stream did not play on";
  }
  counts->Release();
  ring->Release();
}

TEST_F(DirectSoundALTest, VolumeNeedsItsControlAndStaysInRange) {
  WAVEFORMATEX format = Pcm(1, 22050);
  IDirectSoundBuffer* withVolume = nullptr;
  IDirectSoundBuffer* without = nullptr;
  ASSERT_EQ(Create(DSBCAPS_CTRLVOLUME, 4410, &format, &withVolume), DS_OK);
  ASSERT_EQ(Create(0, 4410, &format, &without), DS_OK);
  LONG volume = 1;
  EXPECT_EQ(withVolume->GetVolume(&volume), DS_OK);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(withVolume->SetVolume(-1505), DS_OK);
  withVolume->GetVolume(&volume);
  EXPECT_EQ(volume, -1505);
  EXPECT_EQ(withVolume->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(withVolume->SetVolume(1), DSERR_INVALIDPARAM);
  EXPECT_EQ(without->SetVolume(0), DSERR_CONTROLUNAVAIL);
  withVolume->Release();
  without->Release();
}

TEST_F(DirectSoundALTest, ThreeDParametersApplyImmediatelyOrOnCommit) {
  WAVEFORMATEX format = Pcm(1, 22050);
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(Create(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, nullptr, &primary), DS_OK);
  IDirectSound3DListener* listener = nullptr;
  primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener));
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(Create(DSBCAPS_CTRL3D, 4410, &format, &buffer), DS_OK);
  IDirectSound3DBuffer* b3d = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3d)), DS_OK);

  DS3DBUFFER params{};
  params.dwSize = sizeof(params);
  ASSERT_EQ(b3d->GetAllParameters(&params), DS_OK);
  EXPECT_EQ(params.dwMode, DS3DMODE_NORMAL);
  EXPECT_EQ(params.flMinDistance, 1.0f);
  params.vPosition = {1.0f, 3.0f, 2.0f};
  params.flMinDistance = 500.0f;
  params.flMaxDistance = 100000.0f;
  EXPECT_EQ(b3d->SetAllParameters(&params, DS3D_DEFERRED), DS_OK);
  D3DVECTOR position{};
  b3d->GetPosition(&position);
  EXPECT_EQ(position.y, 0.0f);
  EXPECT_EQ(listener->CommitDeferredSettings(), DS_OK);
  b3d->GetPosition(&position);
  EXPECT_EQ(position.y, 3.0f);
  EXPECT_EQ(position.z, 2.0f);
  params.flMaxDistance = 10.0f;  // below the minimum
  EXPECT_EQ(b3d->SetAllParameters(&params, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);

  IDirectSoundBuffer* plain = nullptr;
  ASSERT_EQ(Create(0, 4410, &format, &plain), DS_OK);
  void* none = nullptr;
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DBuffer, &none), E_NOINTERFACE);
  plain->Release();
  b3d->Release();
  buffer->Release();
  listener->Release();
  primary->Release();
}

TEST(DirectSoundNoLevelALTest, BuffersNeedACooperativeLevel) {
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  EXPECT_EQ(ds->CreateSoundBuffer(&desc, &primary, nullptr), DSERR_PRIOLEVELNEEDED);
  ds->Release();
}

// Without any output OpenAL opens no device and DirectSound has no driver.
TEST(DirectSoundNoDeviceALTest, CreationFailsWithoutAnOutput) {
  // A fresh process: OpenAL reads its drivers once, at its first call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("ALSOFT_DRIVERS", "no-such-output", 1);
        IDirectSound8* ds = reinterpret_cast<IDirectSound8*>(1);
        const HRESULT hr = DirectSoundCreate8(nullptr, &ds, nullptr);
        exit(hr == DSERR_NODRIVER && ds == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
