// The engine's music: an ordered list of tracks played one after the other,
// once or looping, with optional fades, driven by a small command queue that
// the application advances once per frame. Each track is played by the first
// back-end that takes it: the outside audio library when it can be loaded
// (looked up at run time; absent, the player goes without it), else by the
// track's kind the DirectShow player, the Ogg stream or a static sound.
// A playlist's files are opened one at a time when their turn comes (the
// next one while the one before it plays) and let go after, on the player's
// own thread, so that a list of any length holds one or two tracks' sound
// buffers and threads. A file that cannot be played leaves the list; one
// whose open ran out of time keeps its place and is tried again at its turn;
// so does one that is not tried while reads of music files from earlier
// tries are held (platform_files.h), which keeps what a folder that stalls
// costs bounded however long the list runs.
// Neither the player's calls nor its end wait for a read of a file that
// blocks (a network folder that stalls): the end gives such a read up and
// leaves it to the thread that reads the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_files.h"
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
  // True while a back-end is set.
  bool IsOpen() const { return m_pSound || m_pDirectShow || m_pOggStream || m_hLibraryStream; }
  // The back-ends and their volume move here from other, which is left
  // without any.
  void TakeBackEnds(MusicTrack& other);

  SoundObject* m_pSound = nullptr;
  DirectShowObject* m_pDirectShow = nullptr;
  COggStream* m_pOggStream = nullptr;
  uint32_t m_hLibraryStream = 0;
  uint32_t m_nLibraryVolume = 0;
  bool m_bLibraryMuted = false;
  uint32_t m_nLow = 0;
  uint32_t m_nHigh = 100;
  uint32_t m_nCurrentVolume = 100;
  // A playlist file, opened when its turn comes and let go after: its name
  // and kind. Empty for a track opened when it was added.
  std::string m_File;
  int m_nKind = 0;
  // Its last open ran out of time: it is opened again at its turn, not
  // ahead of it.
  bool m_bTimedOut = false;
  // It was skipped for held reads, which was logged: the skips that follow
  // are not, until it is tried.
  bool m_bSkipLogged = false;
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
  // A file track that joins the list at once and is opened on the player's
  // own thread when its turn comes near (the first one from the first Update
  // or Play on), so that a slow, large or damaged file holds up no frame;
  // it is let go again once it has played. One that cannot be opened is
  // left out of the list with its name in the log, and the next one plays
  // in its place; one whose open ran out of time stays, the next one plays
  // in its turn, and it is opened again when its turn comes round (a list
  // none of whose files opens in time rests a while between tries). Static
  // sounds (kind 0) are opened at once.
  void AddTrackLater(const std::string& fileName, int kind, uint32_t low, uint32_t high);
  // True while a track asked for is being opened or has still to join its
  // place (at the next Play or Update).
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
  // A playlist track to be opened, or opened (track null when it could not
  // be, timedOut when that was for lack of time, held.refusal set when it
  // was not tried for held reads), for the listed track target.
  struct Opening {
    MusicTrack* target;
    std::string file;
    int kind;
    uint32_t low, high;
    MusicTrack* track;
    bool timedOut = false;
    platform::HeldReads held;
  };
  void CarryOut(uint32_t command);
  MusicTrack* Playing();
  // The track, or null (after a log line) when no back-end takes the file;
  // timedOut, when given, tells whether that was because its open ran out
  // of time.
  MusicTrack* OpenTrack(const std::string& fileName, WORD resourceId, int kind, uint32_t low, uint32_t high,
                        bool* timedOut = nullptr);
  // The opener's loop: opens what is asked, releases what is let go.
  void OpenQueued();
  // Opened tracks take their places in the list; those that could not be
  // opened leave it.
  void TakeOpened();
  // Keeps open the playlist tracks whose turn is now or next (and the one
  // playing), asks for them when they are not, and lets the others go.
  void HoldWhatIsDue();
  void LeaveOut(MusicTrack* track);
  // A track whose open ran out of time, or that was not tried for held
  // reads: the next one takes its turn.
  void PutOff(MusicTrack* track, const platform::HeldReads& held);
  // True while a list none of whose tracks opened in time rests.
  bool Resting();
  void LetGo(MusicTrack* track);
  // What makes the open under way on the opener give up (null for none),
  // for the player's end.
  void SetOpening(std::function<void()> abort);

  CTimer* m_pClock;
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
  bool m_bMuted = false;
  // Playlist tracks open or asked for (a few at most).
  std::vector<MusicTrack*> m_Held;
  // Of those, the ones asked for and not yet back.
  std::vector<MusicTrack*> m_Asked;
  // Opens that ran out of time since a track last started; once there are
  // as many as tracks, none is opened again for kRetryPause from
  // m_fRestFrom (the clock's time).
  size_t m_nTimedOutInARow = 0;
  double m_fRestFrom = -1e300;
  // The rest was logged since a track last started: a list that stalls for
  // a night says so once.
  bool m_bRestLogged = false;

  // Shared with the opener: what to open, what was opened, what to release.
  std::mutex m_OpenLock;
  std::condition_variable m_OpenWake;
  std::deque<Opening> m_ToOpen;
  std::vector<Opening> m_Opened;
  std::vector<MusicTrack*> m_ToRelease;
  std::function<void()> m_AbortOpening;
  bool m_bQuitOpening = false;
  std::thread m_Opener;
};
