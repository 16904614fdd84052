// The music player's first back-end, over a stand-in for the outside audio
// library that this suite's executable finds by its run path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "SoundFixtures.h"
#include "StandInLibrary.h"
#include "sound/MusicPlayer.h"
#include "sound/SoundObject.h"
#include "win32_testing/TempFolder.h"

using namespace sound_fixtures;
using win32_testing::TempFolder;

namespace {

StandInState* Library() {
  // The player's own handle stays open while it lives; this one finds the same
  // loaded library.
  void* module = dlopen("libbass.so", RTLD_NOW | RTLD_NOLOAD);
  if (!module) return nullptr;
  auto state = reinterpret_cast<StandInState* (*)()>(dlsym(module, "StandIn_State"));
  dlclose(module);
  return state ? state() : nullptr;
}

TEST(OutsideLibraryALTest, LibraryTakesWhatItCanAndTheRestFallsBackByKind) {
  ASSERT_EQ(InitDirectSound(nullptr), S_OK);
  TempFolder folder("library");
  const std::string ogg = folder / "b.ogg";
  WriteBytes(ogg, OggBytes(Tone(0.3, 440, 2, 44100), 2, 44100));
  {
    LogWatch log;
    CMusicPlayer player;
    ASSERT_TRUE(player.IsLibraryUsable());
    StandInState* library = Library();
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(log.Has("Using bass library 2040000\n"));
    EXPECT_EQ(library->initCalls, 1);
    EXPECT_EQ(library->plugins, (std::vector<std::string>{"libbasswma.so", "libbassmidi.so", "libbassflac.so"}));
    EXPECT_TRUE(log.Has("Bass: FAILED to load basswma.dll with error: 2!\n"));
    EXPECT_TRUE(log.Has("Bass: FAILED to load bassflac.dll with error: 2!\n"));

    // A resource goes to the library from memory; a file it knows by name;
    // one it refuses falls back to the Ogg stream.
    EXPECT_TRUE(player.AddTrack("QLMR-2009-05-26.ogg", 200, CMusicPlayer::kOggTrack, 0, 100));
    EXPECT_TRUE(player.AddTrack(folder / "song.mod", 0, CMusicPlayer::kDirectShowTrack, 0, 100));
    EXPECT_TRUE(player.AddTrack(ogg, 0, CMusicPlayer::kOggTrack, 0, 100));
    EXPECT_TRUE(log.Has("BASS_StreamCreateFile FAILED with error: 41!\n"));
    ASSERT_EQ(player.GetTrackCount(), 3u);
    EXPECT_NE(player.GetTrack(0)->m_hLibraryStream, 0u);
    EXPECT_TRUE(library->channels[0].memory);
    EXPECT_NE(player.GetTrack(1)->m_hLibraryStream, 0u);
    EXPECT_NE(player.GetTrack(2)->m_pOggStream, nullptr);

    // Volume is the library's global stream volume, v x 100.
    player.m_nPlayerVolume = 80;
    player.Play(true, false);
    EXPECT_TRUE(library->channels[0].playing);
    EXPECT_EQ(library->channels[0].flags & 4u, 4u) << "looping";
    EXPECT_EQ(library->globalStreamVolume, 8000u);
    EXPECT_EQ(player.GetTrack(1)->GetDuration(), 3.0f);
    EXPECT_EQ(player.GetTrack(1)->GetPosition(), 1.0f);

    // Muting a library track mutes the global volume; a volume set while
    // muted is remembered and comes with the unmute.
    player.GetTrack(0)->ToggleMute();
    EXPECT_EQ(library->globalStreamVolume, 0u);
    player.GetTrack(0)->SetVolume(50);
    EXPECT_EQ(library->globalStreamVolume, 0u);
    player.GetTrack(0)->ToggleMute();
    EXPECT_EQ(library->globalStreamVolume, 5000u);
  }
  ReleaseDirectSound();
}

}  // namespace
