// The sound device and static sounds on OpenAL Soft's null output.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "SoundFixtures.h"
#include "sound/SoundObject.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

using namespace sound_fixtures;
using win32_testing::TempFolder;

namespace {

// A wait on a sound gives up once it has stood still this long.
constexpr double kStill = 60.0;

// Where the buffer's play cursor is.
DWORD PlayCursor(IDirectSoundBuffer* buffer) {
  // Stays 0, the start of the sound, if the call does not set it.
  DWORD played = 0;
  buffer->GetCurrentPosition(&played, nullptr);
  return played;
}

// Opens the device before each test and releases it afterwards. The sounds are locals of the test
// bodies, so they are gone by TearDown, which checks that none is still in g_SoundObjects.
class SoundObjectALTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitDirectSound(nullptr), S_OK); }
  void TearDown() override {
    ReleaseDirectSound();
    EXPECT_TRUE(g_SoundObjects.empty());
  }
  std::string Wave(double seconds, int channels = 1) {
    // The counter gives each call its own file, so two sounds in one test do not overwrite each
    // other's data.
    const std::string path = m_Folder / ("tone" + std::to_string(m_Count++) + ".wav");
    WriteBytes(path, WaveBytes(Tone(seconds, 440, channels, 22050), channels, 22050));
    return path;
  }
  TempFolder m_Folder{"sounds"};
  int m_Count = 0;
};

TEST_F(SoundObjectALTest, StartLogsTheDeviceAndSetsUpTheListener) {
  ASSERT_NE(g_pDS, nullptr);
  ASSERT_NE(g_pDSListener, nullptr);
  EXPECT_EQ(g_ListenerParams.dwSize, sizeof(DS3DLISTENER));
  EXPECT_EQ(SetDistanceFactor(0.04f), S_OK);
  D3DVALUE factor = 0;
  g_pDSListener->GetDistanceFactor(&factor);
  EXPECT_EQ(factor, 0.04f);
  // The listener's vectors reach DirectSound with y and z exchanged, and the
  // distance factor stays.
  EXPECT_EQ(SetListenerParameters({1, 2, 3}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.0f), S_OK);
  DS3DLISTENER params{};
  // DirectSound reads dwSize to check the structure, so it must be set before the call.
  params.dwSize = sizeof(params);
  g_pDSListener->GetAllParameters(&params);
  // Position {1, 2, 3} arrives as {1, 3, 2}; likewise the front {0, 1, 0} arrives along z and the
  // top {0, 0, 1} along y.
  EXPECT_EQ(params.vPosition.y, 3.0f);
  EXPECT_EQ(params.vPosition.z, 2.0f);
  EXPECT_EQ(params.vOrientFront.z, 1.0f);
  EXPECT_EQ(params.vOrientTop.y, 1.0f);
  EXPECT_EQ(params.flDistanceFactor, 0.04f);
}

TEST_F(SoundObjectALTest, LoadNamesTheSoundAndKnowsItsLength) {
  SoundObject fromFile, fromResource;
  ASSERT_EQ(fromFile.Load(Wave(0.5).c_str(), 0, SoundObject::kWaveReader, false), S_OK);
  EXPECT_NEAR(fromFile.GetDuration(), 0.5f, 0.001f);
  EXPECT_FALSE(fromFile.Is3D());
  ASSERT_EQ(fromResource.Load("", 202, SoundObject::kOggReader, true), S_OK);
  EXPECT_EQ(fromResource.GetName(), "Sound id 202");
  EXPECT_TRUE(fromResource.Is3D());
  SoundObject unknownKind;
  // 7 is no known reader kind, so the load fails although the file is there.
  EXPECT_EQ(unknownKind.Load(Wave(0.1).c_str(), 0, 7, false), E_FAIL);
  SoundObject missing;
  LogWatch log;
  EXPECT_EQ(missing.Load("no-such.ogg", 0, SoundObject::kOggReader, false), E_FAIL);
  EXPECT_EQ(missing.PlayBuffer(true), E_FAIL) << "a sound whose load failed stays silent";
  // The two sounds whose load failed are counted as well: an object stays in the list until it is
  // destroyed, whatever Load returned.
  EXPECT_EQ(g_SoundObjects.size(), 4u);
}

TEST_F(SoundObjectALTest, StereoSoundsCannotBePlacedIn3D) {
  SoundObject sound;
  LogWatch log;
  // DirectSound gives 3D control only to mono buffers, so the two channels together with the 3D
  // flag make the buffer's creation fail.
  EXPECT_TRUE(FAILED(sound.Load(Wave(0.2, 2).c_str(), 0, SoundObject::kWaveReader, true)));
  EXPECT_TRUE(log.Has("  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer returned"));
}

TEST_F(SoundObjectALTest, ObjectPropertiesReachDirectSoundWithYAndZExchanged) {
  SoundObject sound;
  ASSERT_EQ(sound.Load(Wave(0.2).c_str(), 0, SoundObject::kWaveReader, true), S_OK);
  EXPECT_EQ(sound.SetObjectProperties({1, 2, 3}, {0, 0, 0}, 500.0f, 100000.0f), S_OK);
  DS3DBUFFER params{};
  params.dwSize = sizeof(params);
  sound.Get3DBuffer()->GetAllParameters(&params);
  EXPECT_EQ(params.vPosition.x, 1.0f);
  EXPECT_EQ(params.vPosition.y, 3.0f);
  EXPECT_EQ(params.vPosition.z, 2.0f);
  EXPECT_EQ(params.flMinDistance, 500.0f);
  EXPECT_EQ(params.dwMode, DS3DMODE_NORMAL);
  SoundObject plain;
  ASSERT_EQ(plain.Load(Wave(0.2).c_str(), 0, SoundObject::kWaveReader, false), S_OK);
  // Loaded without the 3D flag, the sound has no 3D properties to set.
  EXPECT_EQ(plain.SetObjectProperties({1, 2, 3}, {0, 0, 0}, 1.0f, 2.0f), E_FAIL);
}

TEST_F(SoundObjectALTest, CountedPlaysRestartWhenUpdateFindsTheSoundStopped) {
  SoundObject sound;
  ASSERT_EQ(sound.Load(Wave(0.1).c_str(), 0, SoundObject::kWaveReader, false), S_OK);
  const auto begin = std::chrono::steady_clock::now();
  // The u suffix picks the overload that takes a number of plays; a bool would set looping
  // instead.
  ASSERT_EQ(sound.PlayBuffer(3u), S_OK);
  std::vector<uint32_t> left{sound.GetPlaysLeft()};
  win32_testing::WaitUntilWhileMoving(
      [&] {
        // The restarts happen in here. Without these calls the sound would stop after its first
        // tenth of a second and the count would never reach 0.
        SoundObject::UpdateAll();
        // Notes only changes, so the list shows each count once, however often the wait polls.
        if (sound.GetPlaysLeft() != left.back()) left.push_back(sound.GetPlaysLeft());
        return sound.GetPlaysLeft() == 0;
      },
      [&] { return std::make_pair(sound.GetPlaysLeft(), PlayCursor(sound.GetBuffer())); }, kStill);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(left, (std::vector<uint32_t>{3, 2, 1, 0}));
  // The clock started before the first play, so three full plays cannot measure less; a restart
  // that cut a play short would.
  EXPECT_GE(took, 0.3) << "three times a tenth of a second";
  EXPECT_FALSE(sound.IsPlaying());
}

TEST_F(SoundObjectALTest, PlayingAgainRestartsWithoutChangingTheLoop) {
  SoundObject sound;
  ASSERT_EQ(sound.Load(Wave(1.0).c_str(), 0, SoundObject::kWaveReader, false), S_OK);
  ASSERT_EQ(sound.PlayBuffer(true), S_OK);
  // Once it has played some of the sound; a sound that does not play fails
  // here.
  EXPECT_TRUE(win32_testing::WaitUntil([&] { return PlayCursor(sound.GetBuffer()) > 0; }, kStill))
      << "the sound did not play";
  DWORD before = 0, after = 0, status = 0;
  sound.GetBuffer()->GetCurrentPosition(&before, nullptr);
  // Asks for no loop while the sound is looping. The call succeeds and rewinds, but the looping
  // status checked below remains.
  ASSERT_EQ(sound.PlayBuffer(false), S_OK);
  sound.GetBuffer()->GetCurrentPosition(&after, nullptr);
  // Needs a cursor past 0 beforehand, which the wait above ensures; otherwise a rewind could not
  // show.
  EXPECT_LT(after, before);
  sound.GetBuffer()->GetStatus(&status);
  EXPECT_TRUE(status & DSBSTATUS_LOOPING);
  EXPECT_EQ(sound.Stop(), S_OK);
  EXPECT_FALSE(sound.IsPlaying());
}

TEST_F(SoundObjectALTest, MutingTwiceRestoresTheLastRequestedVolume) {
  SoundObject a, b;
  ASSERT_EQ(a.Load(Wave(0.2).c_str(), 0, SoundObject::kWaveReader, false), S_OK);
  ASSERT_EQ(b.Load(Wave(0.2).c_str(), 0, SoundObject::kWaveReader, false), S_OK);
  a.SetVolume(50);
  b.SetVolume(75);
  SoundObject::ToggleMuteAll();
  LONG volume = 0;
  a.GetBuffer()->GetVolume(&volume);
  EXPECT_EQ(volume, DSBVOLUME_MIN);
  // The request fails because nothing reaches the buffer, yet 25 replaces the remembered 75 and is
  // what the unmute applies.
  EXPECT_EQ(b.SetVolume(25), E_FAIL) << "remembered, not applied, while muted";
  b.GetBuffer()->GetVolume(&volume);
  EXPECT_EQ(volume, DSBVOLUME_MIN);
  SoundObject::ToggleMuteAll();
  a.GetBuffer()->GetVolume(&volume);
  // Hundredths of a decibel, matching 5000 x log10(v / 100): 50 gives -1505, and 25 below gives
  // -3010.
  EXPECT_EQ(volume, -1505);
  b.GetBuffer()->GetVolume(&volume);
  EXPECT_EQ(volume, -3010);
}

TEST_F(SoundObjectALTest, VolumeRangeMapsTheRequest) {
  SoundObject sound;
  ASSERT_EQ(sound.Load(Wave(0.2).c_str(), 0, SoundObject::kWaveReader, false), S_OK);
  sound.SetVolumeRange(50, 100);
  sound.SetVolume(50);  // 50 + 0.5 x 50 = 75
  LONG volume = 0;
  sound.GetBuffer()->GetVolume(&volume);
  // The mapped 75 on the same curve: 5000 x log10(0.75) is -624.7, rounded to -625.
  EXPECT_EQ(volume, -625);
}

// A plain TEST without the fixture, so InitDirectSound is not called first. The calls must return
// errors instead of using a missing device.
TEST(SoundObjectWithoutDeviceTest, SoundsWithoutADeviceAreHarmless) {
  LogWatch log;
  {
    SoundObject sound;
    EXPECT_EQ(sound.Load("whatever.ogg", 0, SoundObject::kOggReader, true), E_FAIL);
    EXPECT_TRUE(log.Has("  SoundObject error: No DirectSound interface\n"));
    SoundObject::UpdateAll();
    SoundObject::ToggleMuteAll();
    // The second toggle undoes the first, so the test does not end muted.
    SoundObject::ToggleMuteAll();
    EXPECT_EQ(sound.PlayBuffer(true), E_FAIL);
    EXPECT_EQ(sound.Stop(), E_FAIL);
    // The inner block ends the sound's life, so that the check after it sees the list empty again.
    EXPECT_EQ(g_SoundObjects.size(), 1u);
  }
  EXPECT_TRUE(g_SoundObjects.empty());
  EXPECT_EQ(SetDistanceFactor(1.0f), E_FAIL);
}

// Without any output, the start fails with the device's error and logs it.
TEST(SoundDeviceNoOutputALTest, StartFailsAndSaysSo) {
  // The threadsafe style starts the test program afresh for the child, so that the driver setting
  // is in place before the child opens a device.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child process, which keeps the changed environment away from the other tests. Only
  // the exit code comes back, so 0 stands for three things at once: the expected error, its log
  // line and no device left.
  EXPECT_EXIT(
      {
        setenv("ALSOFT_DRIVERS", "no-such-output", 1);
        LogWatch log;
        const HRESULT hr = InitDirectSound(nullptr);
        const bool logged = log.Has("  InitDirectSound error: DirectSoundCreate8 returned 88780078\n");
        ReleaseDirectSound();
        exit(hr == DSERR_NODRIVER && logged && !g_pDS ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
