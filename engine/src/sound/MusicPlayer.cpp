/*
 * Plays a list of music tracks in turn, with fades, volume and mute, through whichever back-end
 * opens each file. Play queues a short script of commands, and repeated calls of Update carry it
 * out, waiting through fades and track ends. Tracks added with AddTrackLater are opened shortly
 * before their turn by a second thread and closed by it afterwards. The two threads exchange work
 * through m_ToOpen, m_Opened and m_ToRelease under m_OpenLock; the track list, m_Held and m_Asked
 * belong to the calling side.
 */
#include "sound/MusicPlayer.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform_utf8.h"
#include "sound/DirectShowObject.h"
#include "sound/OggStream.h"
#include "sound/SoundObject.h"
#include "utils/Log.h"

// ---- the outside audio library ---------------------------------------------

namespace {

typedef uint64_t QWORD;
// The library's entry points, looked up by name. One set per process.
struct Library {
  // An entry the library lacks stays null. The constructor checks those that tracks call before it
  // lets the library be used, so a track with a library handle calls them without a test.
  BOOL (*Init)(int device, DWORD frequency, DWORD flags, void* window, void* classId) = nullptr;
  BOOL (*Free)() = nullptr;
  BOOL (*SetConfig)(DWORD option, DWORD value) = nullptr;
  DWORD (*GetConfig)(DWORD option) = nullptr;
  DWORD (*GetVersion)() = nullptr;
  DWORD (*StreamCreateFile)(BOOL memory, const void* file, QWORD offset, QWORD length, DWORD flags) = nullptr;
  BOOL (*StreamFree)(DWORD handle) = nullptr;
  BOOL (*ChannelPlay)(DWORD handle, BOOL restart) = nullptr;
  BOOL (*ChannelStop)(DWORD handle) = nullptr;
  int (*ErrorGetCode)() = nullptr;
  DWORD (*ChannelIsActive)(DWORD handle) = nullptr;
  DWORD (*ChannelFlags)(DWORD handle, DWORD flags, DWORD mask) = nullptr;
  DWORD (*PluginLoad)(const char* file, DWORD flags) = nullptr;
  QWORD (*ChannelGetPosition)(DWORD handle, DWORD mode) = nullptr;
  double (*ChannelBytes2Seconds)(DWORD handle, QWORD position) = nullptr;
  QWORD (*ChannelGetLength)(DWORD handle, DWORD mode) = nullptr;
} g_Bass;

// The library's Linux file names: the programs ask for the Windows library
// "bass.dll" and its plug-ins by these.
constexpr const char* kLibraryFile = "libbass.so";
// This setting covers all the library's streams at once, not one track. Its scale is a hundred
// times the player's, so a volume of 80 is passed as 8000.
constexpr DWORD kConfigGlobalStreamVolume = 5;
constexpr DWORD kLoopFlag = 4;
constexpr DWORD kActivePlaying = 1;
// The rest of a list none of whose files opens in time, between tries: each
// try of a file may cost seconds of a thread's work.
constexpr double kRetryPause = 30.0;

// F is deduced from the slot, so each entry is cast to its own function type.
template <class F>
void Find(void* module, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(module, name));
}

int ErrorCode() { return g_Bass.ErrorGetCode ? g_Bass.ErrorGetCode() : -1; }

}  // namespace

// ---- MusicTrack ------------------------------------------------------------

MusicTrack::~MusicTrack() { Release(); }

// A track has at most one back-end, so the first one set answers. A playlist track that is not
// open has none: it counts as not playing, and Play and Stop pass it by.
bool MusicTrack::IsPlaying() {
  if (m_pSound) return m_pSound->IsPlaying();
  if (m_pDirectShow) return m_pDirectShow->IsPlaying();
  if (m_pOggStream) return m_pOggStream->IsActive();
  if (m_hLibraryStream) return g_Bass.ChannelIsActive(m_hLibraryStream) == kActivePlaying;
  return false;
}

void MusicTrack::Play(bool loop) {
  if (m_pSound) {
    m_pSound->PlayBuffer(loop);
  } else if (m_pDirectShow) {
    m_pDirectShow->Play(loop);
  } else if (m_pOggStream) {
    m_pOggStream->Play(loop);
  } else if (m_hLibraryStream) {
    // The mask limits the change to the loop flag. TRUE starts the stream from its beginning even
    // if it was stopped midway.
    g_Bass.ChannelFlags(m_hLibraryStream, loop ? kLoopFlag : 0, kLoopFlag);
    g_Bass.ChannelPlay(m_hLibraryStream, TRUE);
  }
}

void MusicTrack::Stop() {
  if (m_pSound)
    m_pSound->Stop();
  else if (m_pDirectShow)
    m_pDirectShow->Stop();
  else if (m_pOggStream)
    m_pOggStream->Stop();
  else if (m_hLibraryStream)
    g_Bass.ChannelStop(m_hLibraryStream);
}

float MusicTrack::GetPosition() {
  // A static sound reports no progress, so the wait for its fade-out normally ends when it stops
  // playing, not by position.
  if (m_pSound) return 0.0f;
  if (m_pDirectShow) return m_pDirectShow->GetPosition();
  if (m_pOggStream) return m_pOggStream->GetPosition();
  if (m_hLibraryStream) {
    const QWORD bytes = g_Bass.ChannelGetPosition(m_hLibraryStream, 0);
    // All bits set is the library's answer for an error; it counts as 0 seconds.
    const double seconds = bytes == ~QWORD(0) ? 0.0 : g_Bass.ChannelBytes2Seconds(m_hLibraryStream, bytes);
    return seconds > 0.0 ? float(seconds) : 0.0f;
  }
  return 0.0f;
}

float MusicTrack::GetDuration() {
  if (m_pSound) return m_pSound->GetDuration();
  if (m_pDirectShow) return m_pDirectShow->GetDuration();
  if (m_pOggStream) return m_pOggStream->GetDuration();
  if (m_hLibraryStream) {
    const QWORD bytes = g_Bass.ChannelGetLength(m_hLibraryStream, 0);
    const double seconds = bytes == ~QWORD(0) ? 0.0 : g_Bass.ChannelBytes2Seconds(m_hLibraryStream, bytes);
    return seconds > 0.0 ? float(seconds) : 0.0f;
  }
  return 0.0f;
}

// Maps 0 to 100 onto the track's own range: with a low of 20 and a high of 80, a volume of 25
// gives 20 + 60 * 0.25 = 35.
void MusicTrack::SetVolume(uint32_t volume) {
  const uint32_t v = uint32_t(float(m_nLow) + float(m_nHigh - m_nLow) * float(volume) / 100.0f);
  m_nCurrentVolume = v;
  if (m_pSound) {
    m_pSound->SetVolume(v);
  } else if (m_pDirectShow) {
    m_pDirectShow->SetVolume(v);
  } else if (m_pOggStream) {
    m_pOggStream->SetVolume(v);
  } else if (m_hLibraryStream) {
    // While muted the new volume waits in the library's scale until ToggleMute puts it back.
    if (m_bLibraryMuted)
      m_nLibraryVolume = v * 100;
    else
      g_Bass.SetConfig(kConfigGlobalStreamVolume, v * 100);
  }
}

void MusicTrack::ToggleMute() {
  if (m_pSound) m_pSound->ToggleMute();
  if (m_pDirectShow) m_pDirectShow->ToggleMute();
  if (m_pOggStream) m_pOggStream->ToggleMute();
  if (m_hLibraryStream) {
    if (!m_bLibraryMuted) {
      // The volume has to be read before it is set to 0, or unmuting would restore silence.
      m_nLibraryVolume = g_Bass.GetConfig(kConfigGlobalStreamVolume);
      g_Bass.SetConfig(kConfigGlobalStreamVolume, 0);
      m_bLibraryMuted = true;
    } else {
      m_bLibraryMuted = false;
      g_Bass.SetConfig(kConfigGlobalStreamVolume, m_nLibraryVolume);
    }
  }
}

// Swapping leaves each back-end with exactly one owner, so neither track's destructor frees what
// the other uses. TakeOpened moves a new back-end into the listed track this way, and LetGo moves
// it out again. File name, kind and volume range stay with their own track.
void MusicTrack::TakeBackEnds(MusicTrack& other) {
  std::swap(m_pSound, other.m_pSound);
  std::swap(m_pDirectShow, other.m_pDirectShow);
  std::swap(m_pOggStream, other.m_pOggStream);
  std::swap(m_hLibraryStream, other.m_hLibraryStream);
  std::swap(m_bLibraryMuted, other.m_bLibraryMuted);
  std::swap(m_nLibraryVolume, other.m_nLibraryVolume);
  m_nCurrentVolume = other.m_nCurrentVolume;
}

// Stops the sound before its back-end goes. The cleared members make a second call harmless, such
// as the destructor's after the player has released the track itself.
void MusicTrack::Release() {
  Stop();
  delete m_pSound;
  m_pSound = nullptr;
  delete m_pDirectShow;
  m_pDirectShow = nullptr;
  delete m_pOggStream;
  m_pOggStream = nullptr;
  if (m_hLibraryStream) g_Bass.StreamFree(m_hLibraryStream);
  m_hLibraryStream = 0;
}

// ---- CMusicPlayer ----------------------------------------------------------

CMusicPlayer::CMusicPlayer(CTimer* clock)
    : m_pClock(clock ? clock : GetGlobalTimer()), m_FadeInTimer(m_pClock), m_FadeOutTimer(m_pClock) {
  // Without the library the player still works: OpenTrack then goes straight to the back-end for
  // the track's kind.
  m_hLibrary = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (!m_hLibrary) {
    g_Log.Printf("Loading bass library FAILED!\n");
    return;
  }
  Find(m_hLibrary, "BASS_Init", g_Bass.Init);
  Find(m_hLibrary, "BASS_Free", g_Bass.Free);
  Find(m_hLibrary, "BASS_SetConfig", g_Bass.SetConfig);
  Find(m_hLibrary, "BASS_GetConfig", g_Bass.GetConfig);
  Find(m_hLibrary, "BASS_GetVersion", g_Bass.GetVersion);
  Find(m_hLibrary, "BASS_StreamCreateFile", g_Bass.StreamCreateFile);
  Find(m_hLibrary, "BASS_StreamFree", g_Bass.StreamFree);
  Find(m_hLibrary, "BASS_ChannelPlay", g_Bass.ChannelPlay);
  Find(m_hLibrary, "BASS_ChannelStop", g_Bass.ChannelStop);
  Find(m_hLibrary, "BASS_ErrorGetCode", g_Bass.ErrorGetCode);
  Find(m_hLibrary, "BASS_ChannelIsActive", g_Bass.ChannelIsActive);
  Find(m_hLibrary, "BASS_ChannelFlags", g_Bass.ChannelFlags);
  Find(m_hLibrary, "BASS_PluginLoad", g_Bass.PluginLoad);
  Find(m_hLibrary, "BASS_ChannelGetPosition", g_Bass.ChannelGetPosition);
  Find(m_hLibrary, "BASS_ChannelBytes2Seconds", g_Bass.ChannelBytes2Seconds);
  Find(m_hLibrary, "BASS_ChannelGetLength", g_Bass.ChannelGetLength);
  // ErrorGetCode and PluginLoad are not required: ErrorCode answers -1 without the first, and the
  // plug-ins are passed over without the second.
  const bool all = g_Bass.Init && g_Bass.Free && g_Bass.SetConfig && g_Bass.GetConfig && g_Bass.GetVersion &&
                   g_Bass.StreamCreateFile && g_Bass.StreamFree && g_Bass.ChannelPlay && g_Bass.ChannelStop &&
                   g_Bass.ChannelIsActive && g_Bass.ChannelFlags && g_Bass.ChannelGetPosition &&
                   g_Bass.ChannelBytes2Seconds && g_Bass.ChannelGetLength;
  if (!all) {
    if (g_Bass.GetVersion) g_Log.Printf("Can't use bass library %x\n", unsigned(g_Bass.GetVersion()));
    return;
  }
  m_bLibraryUsable = true;
  g_Log.Printf("Using bass library %x\n", unsigned(g_Bass.GetVersion()));
  // Device -1 is the system's default output. A failure here takes back the permission to use the
  // library, so tracks use the other back-ends.
  if (!g_Bass.Init(-1, 44100, 0, nullptr, nullptr)) {
    g_Log.Printf("Bass init FAILED with error: %d!\n", ErrorCode());
    m_bLibraryUsable = false;
    return;
  }
  if (!g_Bass.PluginLoad) {
    g_Log.Printf("Bass: no BASS_PluginLoad function found!\n");
    return;
  }
  // A plug-in that does not load costs only the formats it adds; the library stays in use.
  if (!g_Bass.PluginLoad("libbasswma.so", 0)) g_Log.Printf("Bass: FAILED to load basswma.dll with error: %d!\n", ErrorCode());
  if (!g_Bass.PluginLoad("libbassmidi.so", 0))
    g_Log.Printf("Bass: FAILED to load bassmidi.dll with error: %d!\n", ErrorCode());
  if (!g_Bass.PluginLoad("libbassflac.so", 0))
    g_Log.Printf("Bass: FAILED to load bassflac.dll with error: %d!\n", ErrorCode());
}

// The opener is joined before its queues are emptied without the lock. Tracks that were opened but
// never taken over, or were waiting to be let go, belong to those queues and are deleted here. The
// library is freed last, because releasing a track may still call into it.
CMusicPlayer::~CMusicPlayer() {
  {
    // A file being opened gives up, a read under way too; the rest are not
    // begun.
    std::lock_guard<std::mutex> lock(m_OpenLock);
    m_bQuitOpening = true;
    m_ToOpen.clear();
    if (m_AbortOpening) m_AbortOpening();
  }
  m_OpenWake.notify_all();
  if (m_Opener.joinable()) m_Opener.join();
  for (const Opening& opened : m_Opened) delete opened.track;
  m_Opened.clear();
  for (MusicTrack* track : m_ToRelease) delete track;
  m_ToRelease.clear();
  Stop();
  for (MusicTrack* track : m_Tracks) {
    track->Release();
    delete track;
  }
  m_Tracks.clear();
  if (m_bLibraryUsable) {
    g_Bass.Free();
    dlclose(m_hLibrary);
  }
}

// Opens the file on the calling thread and lists the track only if that works. Its m_File is not
// filled in, so HoldWhatIsDue neither opens nor closes it: it stays open for the player's life.
bool CMusicPlayer::AddTrack(const std::string& fileName, WORD resourceId, int kind, uint32_t low, uint32_t high) {
  MusicTrack* track = OpenTrack(fileName, resourceId, kind, low, high);
  if (!track) return false;
  m_Tracks.push_back(track);
  return true;
}

// Tries the outside library first and then the back-end for the kind. The result belongs to the
// caller, and null means that nothing could open the file. It runs on the calling thread for
// AddTrack and on the opener for playlist tracks, so it must not touch the track list.
MusicTrack* CMusicPlayer::OpenTrack(const std::string& fileName, WORD resourceId, int kind, uint32_t low,
                                    uint32_t high, bool* timedOut) {
  if (timedOut) *timedOut = false;
  // A pipe, a device or a folder is no music: opening a pipe would wait for
  // a writer for ever. The outside library opens by name; the other
  // back-ends look for themselves, on their files' own threads, where a
  // look that blocks (a network folder that stalls) holds up nothing.
  struct stat named {};
  if (m_bLibraryUsable && !resourceId && stat(fileName.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    g_Log.Printf("Music: %s is not a regular file; only files are played as music\n",
                 platform::EscapedText(fileName).c_str());
    return nullptr;
  }
  MusicTrack* track = new MusicTrack();
  // The range has to be set before the volume, which is worked out from it. Each track begins at
  // the low end of its range.
  auto accept = [&] {
    track->m_nLow = low;
    track->m_nHigh = high;
    track->SetVolume(0);
    return track;
  };
  if (m_bLibraryUsable) {
    const BYTE* data = nullptr;
    DWORD size = 0;
    DWORD handle = 0;
    // A resource is tried first; the file name is used if there is none or the library refuses it.
    if (resourceId && win32::GetResourceBytes(MAKEINTRESOURCE(resourceId), RT_RCDATA, &data, &size))
      handle = g_Bass.StreamCreateFile(TRUE, data, 0, size, 0);
    if (!handle) handle = g_Bass.StreamCreateFile(FALSE, fileName.c_str(), 0, 0, 0);
    if (handle) {
      track->m_hLibraryStream = handle;
      return accept();
    }
    g_Log.Printf("BASS_StreamCreateFile FAILED with error: %d!\n", ErrorCode());
  }
  if (kind == kDirectShowTrack) {
    DirectShowObject* player = new DirectShowObject();
    bool rendered = false;
    if (player->Create()) {
      // The abort call is registered only while the open runs. It must be cleared before the
      // object is deleted or handed on, since the destructor may call it at any moment until then.
      SetOpening([player] { player->Abort(); });
      rendered = player->RenderFile(fileName, timedOut);
      SetOpening(nullptr);
    }
    if (rendered) {
      track->m_pDirectShow = player;
      return accept();
    }
    delete player;
  } else if (kind == kOggTrack) {
    COggStream* stream = new COggStream();
    SetOpening([stream] { stream->Abort(); });
    const bool opened = stream->Init() && stream->Open(resourceId, fileName, timedOut);
    SetOpening(nullptr);
    if (opened) {
      track->m_pOggStream = stream;
      return accept();
    }
    delete stream;
  } else {
    SoundObject* sound = new SoundObject();
    if (SUCCEEDED(sound->Load(fileName.c_str(), resourceId, kind, false))) {
      track->m_pSound = sound;
      return accept();
    }
    delete sound;
  }
  delete track;
  return nullptr;
}

// The call is replaced and made under the same lock, so once SetOpening(nullptr) returns, no abort
// of the old object can still be running. The abort itself must therefore not take m_OpenLock.
void CMusicPlayer::SetOpening(std::function<void()> abort) {
  std::lock_guard<std::mutex> lock(m_OpenLock);
  m_AbortOpening = std::move(abort);
  // The player's end came before the opening began.
  if (m_AbortOpening && m_bQuitOpening) m_AbortOpening();
}

void CMusicPlayer::AddTrackLater(const std::string& fileName, int kind, uint32_t low, uint32_t high) {
  // A static sound joins the list of every sound, which the window thread
  // alone walks: it is opened here and now.
  if (kind != kDirectShowTrack && kind != kOggTrack) {
    if (!AddTrack(fileName, 0, kind, low, high))
      g_Log.Printf("Music: %s is left out of the playlist: it cannot be played\n",
                   platform::EscapedText(fileName).c_str());
    return;
  }
  // The track takes its place in the list still closed; HoldWhatIsDue asks for it when its turn is
  // near.
  MusicTrack* track = new MusicTrack();
  track->m_File = fileName;
  track->m_nKind = kind;
  track->m_nLow = low;
  track->m_nHigh = high;
  m_Tracks.push_back(track);
  // One opener serves all playlist tracks, started with the first of them.
  if (!m_Opener.joinable()) m_Opener = std::thread([this] { OpenQueued(); });
}

// True from the request until TakeOpened collects the result, so also for a moment after the
// opener has finished.
bool CMusicPlayer::IsOpening() const { return !m_Asked.empty(); }

// The opener's loop. It holds the lock only to look at the queues; opening and deleting are done
// without it, as both can take long and the calling thread needs the lock in Update.
void CMusicPlayer::OpenQueued() {
  std::unique_lock<std::mutex> lock(m_OpenLock);
  while (true) {
    m_OpenWake.wait(lock, [this] { return m_bQuitOpening || !m_ToOpen.empty() || !m_ToRelease.empty(); });
    // Letting go comes first: it frees the sound buffer and threads the next
    // track is about to take.
    if (!m_ToRelease.empty()) {
      std::vector<MusicTrack*> done;
      done.swap(m_ToRelease);
      lock.unlock();
      for (MusicTrack* track : done) delete track;
      lock.lock();
      continue;
    }
    // Tested after the releases, so tracks already let go are still deleted when the player ends.
    if (m_bQuitOpening) return;
    Opening next = m_ToOpen.front();
    m_ToOpen.pop_front();
    lock.unlock();
    // Looked at here, just before the open, which the bound itself refuses
    // too: a file not tried costs neither a graph nor log lines of its own.
    next.held = platform::HeldReadsFor(next.file.c_str());
    // A refused file leaves next.track null with the reason in next.held.
    if (next.held.refusal == platform::HeldReads::kNone)
      next.track = OpenTrack(next.file, 0, next.kind, next.low, next.high, &next.timedOut);
    lock.lock();
    // Failures are reported too: TakeOpened needs an answer for each request to strike it from
    // m_Asked.
    m_Opened.push_back(next);
  }
}

// Brings the opener's results into the list, on the calling thread. The results are swapped out
// under the lock and handled without it, so the opener can go on.
void CMusicPlayer::TakeOpened() {
  std::vector<Opening> opened;
  {
    std::lock_guard<std::mutex> lock(m_OpenLock);
    opened.swap(m_Opened);
  }
  for (const Opening& o : opened) {
    m_Asked.erase(std::remove(m_Asked.begin(), m_Asked.end(), o.target), m_Asked.end());
    if (!o.track) {
      // Running out of time or being refused for held reads may pass, so the track keeps its
      // place. Any other failure removes it for good.
      if (o.timedOut || o.held.refusal != platform::HeldReads::kNone)
        PutOff(o.target, o.held);
      else
        LeaveOut(o.target);
      continue;
    }
    o.target->m_bTimedOut = false;
    o.target->m_bSkipLogged = false;
    o.target->TakeBackEnds(*o.track);
    delete o.track;
    // A new back-end starts unmuted and is brought in line with the player here.
    if (m_bMuted) o.target->ToggleMute();
  }
}

// Removes and deletes the track, and keeps both indexes on the tracks they meant. If track 0 of
// three goes while track 2 is current, the current index becomes 1, the same track. If the current
// track was the last, play goes on from 0.
void CMusicPlayer::LeaveOut(MusicTrack* track) {
  g_Log.Printf("Music: %s is left out of the playlist: it cannot be played\n",
               platform::EscapedText(track->m_File).c_str());
  m_Held.erase(std::remove(m_Held.begin(), m_Held.end(), track), m_Held.end());
  const auto at = std::find(m_Tracks.begin(), m_Tracks.end(), track);
  const int index = int(at - m_Tracks.begin());
  m_Tracks.erase(at);
  delete track;
  // The tracks after it move up one place; the one that took its place is
  // the next to play.
  if (m_nPlayingTrack > index) --m_nPlayingTrack;
  if (m_nCurrentTrack > index) --m_nCurrentTrack;
  if (m_nCurrentTrack >= int(m_Tracks.size())) m_nCurrentTrack = m_Tracks.empty() ? -1 : 0;
  if (m_Tracks.empty()) {
    m_bPlayWaiting = false;
    g_Log.Printf("Music: no track of the playlist can be played; the music stays silent\n");
  }
}

// Keeps the track but passes its turn on. Taking it out of m_Held lets it be asked for again, and
// m_bTimedOut limits when. m_bSkipLogged keeps repeated skips to one log line.
void CMusicPlayer::PutOff(MusicTrack* track, const platform::HeldReads& held) {
  const std::string shown = platform::EscapedText(track->m_File);
  const char* file = shown.c_str();
  switch (held.refusal) {
    case platform::HeldReads::kNone:
      g_Log.Printf("Music: %s could not be opened in the time allowed; it is tried again at its next turn\n", file);
      // A real try was made, so a later skip is worth a line again.
      track->m_bSkipLogged = false;
      break;
    case platform::HeldReads::kThisFile:
      if (!track->m_bSkipLogged)
        g_Log.Printf("Music: %s is skipped: a read of it from an earlier try is still held (its folder stalls); it "
                     "is tried again at its next turn\n",
                     file);
      break;
    case platform::HeldReads::kItsFileSystem:
      if (!track->m_bSkipLogged)
        g_Log.Printf("Music: %s is skipped: %zu reads on its file system are still held, the most allowed on one (the "
                     "file system at %s stalls); it is tried again at its next turn\n",
                     file, held.onItsFileSystem, platform::EscapedText(held.fileSystem).c_str());
      break;
    case platform::HeldReads::kAll:
      if (!track->m_bSkipLogged)
        g_Log.Printf("Music: %s is skipped: %zu reads of music files are still held, the most allowed; it is tried "
                     "again at its next turn\n",
                     file, held.held);
      break;
  }
  if (held.refusal != platform::HeldReads::kNone) track->m_bSkipLogged = true;
  track->m_bTimedOut = true;
  m_Held.erase(std::remove(m_Held.begin(), m_Held.end(), track), m_Held.end());
  // Only the current track gives up its turn; one opened in advance leaves the order as it is. In
  // a list of one, the turn comes back to the same track.
  if (m_nCurrentTrack >= 0 && m_Tracks[size_t(m_nCurrentTrack)] == track)
    m_nCurrentTrack = (m_nCurrentTrack + 1) % int(m_Tracks.size());
  // Every track ran out of time in turn (one file on a stalled network
  // folder, say): the list rests before it is tried again.
  if (++m_nTimedOutInARow >= m_Tracks.size()) {
    m_nTimedOutInARow = 0;
    m_fRestFrom = m_pClock->GetPreciseTime();
    if (!m_bRestLogged)
      g_Log.Printf("Music: no track of the playlist opened in the time allowed; the list is tried again in %g s\n",
                   kRetryPause);
    m_bRestLogged = true;
  }
}

bool CMusicPlayer::Resting() {
  // A clock set back (the scene's time starts over) ends the rest. (Its
  // start is kept as it was read: the end less the pause may round above
  // it.)
  const double now = m_pClock->GetPreciseTime();
  // With a rest from 100, this is true at 129.9 and false at 130; at 90, after a clock set back,
  // it is false too.
  return now >= m_fRestFrom && now < m_fRestFrom + kRetryPause;
}

// Silences the track at once and hands its back-end to the opener for deletion. The track itself
// stays in the list, closed, and can be opened again at its next turn.
void CMusicPlayer::LetGo(MusicTrack* track) {
  track->Stop();
  // The back-ends end their threads on the opener, where the waits for them
  // hold up no frame.
  MusicTrack* backEnds = new MusicTrack();
  backEnds->TakeBackEnds(*track);
  {
    std::lock_guard<std::mutex> lock(m_OpenLock);
    m_ToRelease.push_back(backEnds);
  }
  m_OpenWake.notify_all();
}

// Keeps open only the playlist tracks that are needed: the current one, the next, so that it is
// ready in time, and the one still sounding. Others are let go, and due ones that are closed are
// asked for. Play and Update both begin here, which is also how finished opens are collected.
void CMusicPlayer::HoldWhatIsDue() {
  TakeOpened();
  if (m_Held.empty() && m_Tracks.empty()) return;
  MusicTrack* due[3] = {nullptr, nullptr, Playing()};
  if (!m_Tracks.empty()) {
    const size_t current = m_nCurrentTrack < 0 ? 0 : size_t(m_nCurrentTrack);
    due[0] = m_Tracks[current];
    // In a list of one this is the current track again; the look into m_Held below prevents a
    // second request.
    due[1] = m_Tracks[(current + 1) % m_Tracks.size()];
  }
  auto isDue = [&](MusicTrack* track) { return std::find(std::begin(due), std::end(due), track) != std::end(due); };
  for (size_t i = 0; i < m_Held.size();) {
    MusicTrack* track = m_Held[i];
    // One still being opened is let go once it is back.
    const bool asked = std::find(m_Asked.begin(), m_Asked.end(), track) != m_Asked.end();
    if (isDue(track) || asked) {
      ++i;
      continue;
    }
    // The index stays put after an erase, as the next track has moved into this place.
    LetGo(track);
    m_Held.erase(m_Held.begin() + long(i));
  }
  for (MusicTrack* track : due) {
    // An empty m_File marks a track from AddTrack, which is open already.
    if (!track || track->m_File.empty() || track->IsOpen()) continue;
    if (std::find(m_Held.begin(), m_Held.end(), track) != m_Held.end()) continue;
    // A track that ran out of time is tried again only at its own turn, not in advance, and not
    // while the list rests.
    if (track->m_bTimedOut && (track != due[0] || Resting())) continue;
    m_Held.push_back(track);
    m_Asked.push_back(track);
    {
      std::lock_guard<std::mutex> lock(m_OpenLock);
      // The opener works from this entry alone and hands the target back untouched, so the calling
      // thread can go on using the track.
      m_ToOpen.push_back({track, track->m_File, track->m_nKind, track->m_nLow, track->m_nHigh, nullptr, false, {}});
    }
    m_OpenWake.notify_all();
  }
}

// An immediate value of 1 throws out the ordinary commands still waiting and lets Update act in
// the middle of a wait or fade. With 0 the command simply joins the end.
void CMusicPlayer::AddCommand(uint32_t command, uint32_t immediate) {
  if (immediate == 1) {
    std::deque<QueuedCommand> kept;
    for (const QueuedCommand& c : m_Commands)
      if (c.immediate != 0) kept.push_back(c);
    m_Commands.swap(kept);
    m_bImmediatePending = true;
  }
  m_Commands.push_back({command, immediate});
}

// Writes the script for the current track and starts on it. While the track is still being opened,
// only the wish is noted with its loop and fade settings, and Update calls Play again once the
// track is open.
void CMusicPlayer::Play(bool loop, bool fade) {
  TakeOpened();
  if (m_Tracks.empty()) {
    Update();
    return;
  }
  if (m_nCurrentTrack == -1) m_nCurrentTrack = 0;
  m_bLoop = loop;
  m_bFade = fade;
  HoldWhatIsDue();
  // A playlist track still being opened starts once it is open (or the one
  // after it, when it cannot be).
  m_bPlayWaiting = m_nCurrentTrack >= 0 && !m_Tracks[size_t(m_nCurrentTrack)]->IsOpen();
  if (m_nCurrentTrack < 0 || m_bPlayWaiting) return;
  // Drops what is left of an earlier script and ends its wait or fade.
  AddCommand(kIdle, 1);
  if (!fade) {
    AddCommand(kLowVolume, 0);
    AddCommand(loop ? kPlayLooped : kPlayOnce, 0);
    AddCommand(kPlayerVolume, 0);
    // A looped track has no end to wait for, so its script stops here. Otherwise kNextTrack, as
    // the last command, starts the following track.
    if (!loop) {
      AddCommand(kWaitWhilePlaying, 0);
      AddCommand(kStop, 0);
      AddCommand(kNextTrack, 0);
    }
  } else if (loop) {
    for (uint32_t c : {kLowVolume, kPlayLooped, kFadeIn, kPlayerVolume, kWaitForFadeOut}) AddCommand(c, 0);
  } else {
    // The fades stop short of their end value, so kPlayerVolume and kLowVolume after them set it
    // exactly.
    for (uint32_t c : {kLowVolume, kPlayOnce, kFadeIn, kPlayerVolume, kWaitForFadeOut, kFadeOut, kLowVolume, kStop,
                       kNextTrack})
      AddCommand(c, 0);
  }
  Update();
}

MusicTrack* CMusicPlayer::Playing() {
  if (m_nPlayingTrack < 0 || size_t(m_nPlayingTrack) >= m_Tracks.size()) return nullptr;
  return m_Tracks[size_t(m_nPlayingTrack)];
}

// Commands done at once put the state back to kIdle, so Update takes the next one in the same
// pass. Fades and waits leave their own value in m_nState, which holds the queue back until Update
// sees them finished.
void CMusicPlayer::CarryOut(uint32_t command) {
  m_nState = command;
  switch (command) {
    case kStop:
      if (MusicTrack* track = Playing()) track->Stop();
      // With no playing track, HoldWhatIsDue is free to let this one go.
      m_nPlayingTrack = -1;
      m_nState = kIdle;
      break;
    case kPlayOnce:
    case kPlayLooped:
      m_nPlayingTrack = m_nCurrentTrack;
      // A track has opened and starts, so the count of tracks out of time begins anew and the next
      // rest is logged again.
      m_nTimedOutInARow = 0;
      m_bRestLogged = false;
      if (MusicTrack* track = Playing()) track->Play(command == kPlayLooped);
      m_nState = kIdle;
      break;
    case kLowVolume:
      if (MusicTrack* track = Playing()) track->SetVolume(m_nLowVolume);
      m_nState = kIdle;
      break;
    case kPlayerVolume:
      if (MusicTrack* track = Playing()) track->SetVolume(m_nPlayerVolume);
      m_nState = kIdle;
      break;
    case kFadeOut: m_FadeOutTimer.SetTime(0.0f); break;
    case kFadeIn: m_FadeInTimer.SetTime(0.0f); break;
    case kNextTrack:
      m_nCurrentTrack = m_nCurrentTrack + 1 >= int(m_Tracks.size()) ? 0 : m_nCurrentTrack + 1;
      m_nState = kIdle;
      // Goes on with the same loop and fade settings, unless commands are queued behind this one;
      // those then decide what happens.
      if (m_Commands.empty()) Play(m_bLoop, m_bFade);
      break;
    default: break;
  }
}

// One step of the player: it collects opened tracks, runs the commands that are ready, then moves
// the current wait or fade along. It does not block, so fades are only as smooth as the calls are
// frequent.
void CMusicPlayer::Update() {
  HoldWhatIsDue();
  if (m_bPlayWaiting) {
    if (m_nCurrentTrack >= 0 && m_Tracks[size_t(m_nCurrentTrack)]->IsOpen()) Play(m_bLoop, m_bFade);
    return;
  }
  if (m_nCurrentTrack == -1) return;
  // An immediate command is taken even when the state is not idle. Play and Stop put kIdle there,
  // which ends the old wait and lets the commands behind it run in this same loop.
  while (m_bImmediatePending || (m_nState == kIdle && !m_Commands.empty())) {
    if (m_Commands.empty()) {
      m_bImmediatePending = false;
      break;
    }
    const QueuedCommand next = m_Commands.front();
    m_Commands.pop_front();
    // Looked at again after each command, so ordinary ones that follow wait for an idle state.
    m_bImmediatePending = !m_Commands.empty() && m_Commands.front().immediate != 0;
    CarryOut(next.command);
  }
  MusicTrack* track = Playing();
  switch (m_nState) {
    case kWaitWhilePlaying:
      if (!track || !track->IsPlaying()) m_nState = kIdle;
      break;
    case kWaitForFadeOut:
      // With a duration of 180 s and a fade-out of 5 s, the fade begins past 175 s. A track that
      // has already ended also releases the queue.
      if (!track || !track->IsPlaying() || track->GetPosition() > track->GetDuration() - m_fFadeOutTime)
        m_nState = kIdle;
      break;
    case kFadeIn:
      if (track) {
        const float t = m_FadeInTimer.GetTime();
        if (t >= m_fFadeInTime) {
          m_nState = kIdle;
        } else {
          // From a low volume of 0 to a player volume of 80 over 2 s, 0.5 s gives f = 0.25 and a
          // volume of 20.
          const float f = t / m_fFadeInTime;
          track->SetVolume(uint32_t(float(m_nLowVolume) * (1.0f - f) + float(m_nPlayerVolume) * f));
        }
      }
      break;
    case kFadeOut:
      if (track) {
        const float t = m_FadeOutTimer.GetTime();
        if (t >= m_fFadeOutTime) {
          m_nState = kIdle;
        } else {
          // Here f falls from 1 to 0: a quarter of the way through the same range it is 0.75, a
          // volume of 60.
          const float f = 1.0f - t / m_fFadeOutTime;
          track->SetVolume(uint32_t(float(m_nLowVolume) * (1.0f - f) + float(m_nPlayerVolume) * f));
        }
      }
      break;
    default: break;
  }
}

// Acts while the player waits for a track's end or its fade-out. kIdle discards the rest of the
// script, kNextTrack with it, so kStop ends the music instead of moving on.
void CMusicPlayer::Stop() {
  if (m_nState != kWaitWhilePlaying && m_nState != kWaitForFadeOut) return;
  AddCommand(kIdle, 1);
  AddCommand(kStop, 0);
  Update();
}

// Applies the player's volume to the playing track at once; later tracks get it from kPlayerVolume
// in their script.
void CMusicPlayer::ApplyVolume() {
  if (MusicTrack* track = Playing()) track->SetVolume(m_nPlayerVolume);
}

void CMusicPlayer::ToggleMute() {
  // Playlist tracks opened later are muted as they open.
  m_bMuted = !m_bMuted;
  for (MusicTrack* track : m_Tracks)
    if (track->IsOpen()) track->ToggleMute();
}
