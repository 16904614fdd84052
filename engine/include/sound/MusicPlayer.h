// The engine's music: an ordered list of tracks played one after the other,
// once or looping, with optional fades, driven by a small command queue that
// the application advances once per frame. Each track is played by the first
// back-end that takes it: the outside audio library when it can be loaded
// (looked up at run time; absent, the player goes without it), else by the
// track's kind the DirectShow player, the Ogg stream or a static sound.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/Timer.h"
#include "windows.h"

class SoundObject;
class DirectShowObject;
class COggStream;

class MusicTrack {
 public:
  MusicTrack() = default;
  ~MusicTrack();
  bool IsPlaying();
  void Play(bool loop);
  void Stop();
  float GetPosition();
  float GetDuration();
  void SetVolume(uint32_t volume);
  void ToggleMute();
  void Release();

  uint32_t GetCurrentVolume() const { return m_nCurrentVolume; }

  SoundObject* m_pSound = nullptr;
  DirectShowObject* m_pDirectShow = nullptr;
  COggStream* m_pOggStream = nullptr;
  uint32_t m_hLibraryStream = 0;
  uint32_t m_nLibraryVolume = 0;
  bool m_bLibraryMuted = false;
  uint32_t m_nLow = 0;
  uint32_t m_nHigh = 100;
  uint32_t m_nCurrentVolume = 100;
};

class CMusicPlayer {
 public:
  enum Command : uint32_t {
    kStop = 0,
    kPlayOnce = 1,
    kPlayLooped = 2,
    kLowVolume = 4,
    kPlayerVolume = 5,
    kFadeOut = 6,
    kFadeIn = 7,
    kNextTrack = 8,
    kWaitWhilePlaying = 9,
    kWaitForFadeOut = 10,
    kIdle = 11,
  };
  // Kinds of AddTrack beyond the static sound's reader kinds (0 WAVE).
  enum { kOggTrack = 1, kDirectShowTrack = 2 };

  // The fades run on clock (the global timer unless given).
  explicit CMusicPlayer(CTimer* clock = nullptr);
  ~CMusicPlayer();

  bool AddTrack(const std::string& fileName, WORD resourceId, int kind, uint32_t low, uint32_t high);
  // A file track opened on the player's own thread, so that a slow, large or
  // damaged file holds up no frame: it joins the list, in the order asked, at
  // the next Play or Update after it is open, or is left out with its name in
  // the log. A Play while the list is still empty starts the first track
  // that opens. Static sounds (kind 0) are opened at once.
  void AddTrackLater(const std::string& fileName, int kind, uint32_t low, uint32_t high);
  // True while tracks given to AddTrackLater have still to open or to join
  // the list (at the next Play or Update).
  bool IsOpening() const;
  void Play(bool loop, bool fade);
  void Update();
  void Stop();
  void ApplyVolume();
  void ToggleMute();
  void AddCommand(uint32_t command, uint32_t immediate);

  uint32_t GetState() const { return m_nState; }
  int GetCurrentTrack() const { return m_nCurrentTrack; }
  int GetPlayingTrack() const { return m_nPlayingTrack; }
  size_t GetTrackCount() const { return m_Tracks.size(); }
  MusicTrack* GetTrack(size_t index) const { return m_Tracks[index]; }
  bool IsLibraryUsable() const { return m_bLibraryUsable; }

  float m_fFadeInTime = 1.0f;
  float m_fFadeOutTime = 2.0f;
  uint32_t m_nPlayerVolume = 100;
  uint32_t m_nLowVolume = 0;

 private:
  struct QueuedCommand {
    uint32_t command;
    uint32_t immediate;
  };
  struct Pending {
    std::string file;
    int kind;
    uint32_t low, high;
  };
  void CarryOut(uint32_t command);
  MusicTrack* Playing();
  // The track, or null (after a log line) when no back-end takes the file.
  MusicTrack* OpenTrack(const std::string& fileName, WORD resourceId, int kind, uint32_t low, uint32_t high);
  void OpenQueued();
  void TakeOpened();

  void* m_hLibrary = nullptr;
  bool m_bLibraryUsable = false;
  std::deque<QueuedCommand> m_Commands;
  bool m_bImmediatePending = false;
  uint32_t m_nState = 0;
  std::vector<MusicTrack*> m_Tracks;
  int m_nCurrentTrack = -1;
  int m_nPlayingTrack = -1;
  bool m_bLoop = false;
  bool m_bFade = false;
  CAdjustableLocalTimer m_FadeInTimer;
  CAdjustableLocalTimer m_FadeOutTimer;
  bool m_bPlayWaiting = false;

  // Tracks being opened: what waits, and what is open and not yet listed.
  mutable std::mutex m_OpenLock;
  std::deque<Pending> m_ToOpen;
  std::vector<MusicTrack*> m_Opened;
  size_t m_nOpening = 0;  // waiting or being opened
  bool m_bOpenerRunning = false;
  bool m_bQuitOpening = false;
  std::thread m_Opener;
};
