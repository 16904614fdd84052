// DirectSound over OpenAL Soft. A buffer is handed to OpenAL whole when it
// plays, and OpenAL loops it or ends it on its own; only a buffer written
// while it plays (a stream's ring), or made to be heard once, is fed in short
// slices by the feeder thread. Locks: the device lock guards the device and
// listener state, each buffer has its own, and the feeder takes only the
// buffer list's lock and the lock of the buffer it tops up, never the device
// lock. Order: device, then list, then buffer.
//
// Sections: conversions; the device core with its feeder; secondary buffers;
// the primary buffer and listener; the device object; entry points.
#include "dsound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dsound_testing.h"
#include "platform_log.h"

namespace {

std::recursive_mutex g_Lock;
using Guard = std::lock_guard<std::recursive_mutex>;

// ---- conversions -----------------------------------------------------------

// DirectSound's volume is an attenuation in hundredths of a decibel.
float GainFromMillibels(LONG volume) {
  if (volume <= DSBVOLUME_MIN) return 0.0f;
  return std::pow(10.0f, float(volume) / 2000.0f);
}

// DirectSound is left-handed (z into the screen), OpenAL right-handed.
void ToAL(const D3DVECTOR& v, ALfloat out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = -v.z;
}

// 8-bit PCM is silent at 128.
BYTE SilenceByte(const WAVEFORMATEX& f) { return f.wBitsPerSample == 8 ? 128 : 0; }

bool IsPcmFormat(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= 100 &&
         f.nSamplesPerSec <= 200000 && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

ALenum ALFormat(const WAVEFORMATEX& f) {
  if (f.nChannels == 1) return f.wBitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
  return f.wBitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

DS3DLISTENER DefaultListener() {
  DS3DLISTENER l{};
  l.dwSize = sizeof(DS3DLISTENER);
  l.vOrientFront = {0.0f, 0.0f, 1.0f};
  l.vOrientTop = {0.0f, 1.0f, 0.0f};
  l.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  l.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
  l.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
  return l;
}

DS3DBUFFER Default3DBuffer() {
  DS3DBUFFER b{};
  b.dwSize = sizeof(DS3DBUFFER);
  b.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
  b.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
  b.vConeOrientation = {0.0f, 0.0f, 1.0f};
  b.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
  b.flMinDistance = DS3D_DEFAULTMINDISTANCE;
  b.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
  b.dwMode = DS3DMODE_NORMAL;
  return b;
}

// Speed of sound in metres per second: OpenAL's Doppler uses it in scene
// units, so the distance factor (metres per unit) divides it.
constexpr float kSpeedOfSound = 343.3f;

class SecondaryBuffer;

// ---- the device core -------------------------------------------------------

// The OpenAL device and context, the listener and the feeder thread. Shared by
// the device object and every buffer, so that whichever is released last
// closes OpenAL.
class Core {
 public:
  static std::shared_ptr<Core> Open();
  ~Core();

  void Add(SecondaryBuffer* buffer) {
    std::lock_guard<std::mutex> list(m_ListLock);
    m_Buffers.push_back(buffer);
  }
  size_t BufferCount() {
    std::lock_guard<std::mutex> lock(m_ListLock);
    return m_Buffers.size();
  }
  void Remove(SecondaryBuffer* buffer) {
    std::lock_guard<std::mutex> list(m_ListLock);
    m_Buffers.erase(std::remove(m_Buffers.begin(), m_Buffers.end(), buffer), m_Buffers.end());
  }

  // Listener state (under the device lock): what OpenAL has, and what waits
  // for a commit.
  DS3DLISTENER m_Listener = DefaultListener();
  DS3DLISTENER m_Deferred = DefaultListener();
  bool m_HasDeferred = false;
  void ApplyListener(const DS3DLISTENER& l);
  void CommitDeferred();
  // Read by buffers under their own lock only.
  float Rolloff() const { return m_Rolloff.load(); }

  WAVEFORMATEX m_PrimaryFormat{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
  LONG m_PrimaryVolume = 0;

  // Starts the sources that a test held back (dsound_testing::HoldPlays).
  void StartHeld();

  // The output's clock: nanoseconds of sound mixed, counted at the end of
  // one of the mixer's rounds (a read waits out a round under way); -1
  // where OpenAL has none (ALC_SOFT_device_clock).
  int64_t Clock() const;

 private:
  Core() = default;
  void Feed();

  ALCdevice* m_pDevice = nullptr;
  LPALCGETINTEGER64VSOFT m_GetInteger64 = nullptr;
  ALCcontext* m_pContext = nullptr;
  std::atomic<float> m_Rolloff{DS3D_DEFAULTROLLOFFFACTOR};
  std::mutex m_ListLock;  // m_Buffers, m_bStop
  std::vector<SecondaryBuffer*> m_Buffers;
  std::thread m_Feeder;
  std::condition_variable m_Wake;
  bool m_bStop = false;
};

// A test's stand-in for a machine too busy to run the feeder on time.
std::atomic<void (*)()> g_FeederPause{nullptr};
// The same, within a pass: just before and just after a slice is queued.
std::atomic<void (*)(dsound_testing::Queueing)> g_QueuePause{nullptr};
// A test's still clock: the sources are made ready to play but not started.
std::atomic<bool> g_HoldPlays{false};
// Where the output's clock stood as each slice was counted as played while in
// doubt (dsound_testing::SlicesPlayedInDoubt), the first kDoubtsKept of them:
// a night on a busy machine must not grow the list without end, and a test
// sees a few.
std::mutex g_DoubtLock;
std::vector<int64_t> g_SlicesInDoubt;
constexpr size_t kDoubtsKept = 4096;

std::weak_ptr<Core> g_Core;

// ---- secondary buffers -----------------------------------------------------

class SecondaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DBuffer, public IDirectSoundRing {
 public:
  SecondaryBuffer(std::shared_ptr<Core> core, const DSBUFFERDESC& desc)
      : m_pCore(std::move(core)), m_Flags(desc.dwFlags), m_Format(*desc.lpwfxFormat), m_Memory(desc.dwBufferBytes) {
    m_Format.cbSize = 0;
    // A ring heard once is silenced as it is queued, which only a stream is.
    m_bStream = (m_Flags & DSBCAPS_SILENCEPLAYED) != 0;
    // Bytes per queued slice: about 25 ms, whole frames.
    m_SliceBytes = std::max<DWORD>(1, m_Format.nSamplesPerSec / 40) * m_Format.nBlockAlign;
    alGenSources(1, &m_Source);
    m_3D = Default3DBuffer();
    m_Deferred3D = m_3D;
    Apply3D();
    m_pCore->Add(this);
  }

  bool Valid() const { return m_Source != 0; }

  // IUnknown (shared by both interfaces)
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer)
      *object = static_cast<IDirectSoundBuffer*>(this);
    else if (iid == IID_IDirectSound3DBuffer && (m_Flags & DSBCAPS_CTRL3D))
      *object = static_cast<IDirectSound3DBuffer*>(this);
    else if (iid == IID_IDirectSoundRing && (m_Flags & DSBCAPS_SILENCEPLAYED))
      *object = static_cast<IDirectSoundRing*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_RefCount; }
  ULONG Release() override {
    const ULONG left = --m_RefCount;
    if (left == 0) delete this;
    return left;
  }

  // IDirectSoundRing
  HRESULT GetCursorCounts(ULONGLONG* play, ULONGLONG* write) override {
    BufferGuard guard(m_Lock);
    const uint64_t played = m_bPlaying ? m_HeadCount + QueuePlayed() : m_HeadCount;
    if (play) *play = played;
    if (write) *write = m_bPlaying ? m_QueueEndCount : played;
    return DS_OK;
  }
  HRESULT WriteAtCount(ULONGLONG count, const void* data, DWORD bytes) override {
    if (!data || bytes == 0 || bytes > Size()) return DSERR_INVALIDPARAM;
    BufferGuard guard(m_Lock);
    if (m_bPlaying && count < m_QueueEndCount) return DSERR_INVALIDCALL;
    // Stopped, the next Play counts from the play cursor.
    const uint64_t start = m_bPlaying ? m_Head + (count - m_HeadCount) : m_Position + count;
    const DWORD at = DWORD(start % Size());
    const DWORD first = std::min(bytes, Size() - at);
    memcpy(m_Memory.data() + at, data, first);
    memcpy(m_Memory.data(), static_cast<const BYTE*>(data) + first, bytes - first);
    return DS_OK;
  }

  // IDirectSoundBuffer
  HRESULT GetCaps(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = (m_Flags & ~DSBCAPS_LOCDEFER) | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = DWORD(m_Memory.size());
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    BufferGuard guard(m_Lock);
    NoteEnd();
    DWORD p = m_Position, w = m_Position;
    if (m_bPlaying) {
      p = PlayCursor();
      // A stream's write cursor is the end of what is queued; a whole
      // buffer's, one slice past the play cursor, which the mixer may be
      // reading.
      w = m_bStream ? m_QueueEnd % Size() : DWORD((uint64_t(p) + m_SliceBytes) % Size());
    }
    if (play) *play = p;
    if (write) *write = w;
    return DS_OK;
  }
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override {
    if (!format) {
      if (!sizeWritten) return DSERR_INVALIDPARAM;
      *sizeWritten = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    const DWORD n = std::min<DWORD>(sizeAllocated, sizeof(WAVEFORMATEX));
    memcpy(format, &m_Format, n);
    if (sizeWritten) *sizeWritten = n;
    return DS_OK;
  }
  HRESULT GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(m_Flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = m_Volume;
    return DS_OK;
  }
  HRESULT GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    BufferGuard guard(m_Lock);
    NoteEnd();
    *status = 0;
    if (m_bPlaying) *status = DSBSTATUS_PLAYING | DSBSTATUS_LOCSOFTWARE | (m_bLooping ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
  }
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
               DWORD flags) override {
    if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
    BufferGuard guard(m_Lock);
    if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = Size();
    if (offset >= Size() || bytes == 0 || bytes > Size()) return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, Size() - offset);
    *part1 = m_Memory.data() + offset;
    *bytes1 = first;
    if (part2) *part2 = bytes > first ? m_Memory.data() : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    if (!part2 && bytes > first) return DSERR_INVALIDPARAM;
    return DS_OK;
  }
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
    if (reserved != 0) return DSERR_INVALIDPARAM;
    BufferGuard guard(m_Lock);
    NoteEnd();
    m_bLooping = (flags & DSBPLAY_LOOPING) != 0;
    if (m_bPlaying) {
      // A second Play only changes the looping.
      if (!m_bStream) alSourcei(m_Source, AL_LOOPING, m_bLooping ? AL_TRUE : AL_FALSE);
      return DS_OK;
    }
    m_bPlaying = true;
    if (m_bStream) {
      m_QueueEnd = m_Head = m_Position;
      m_HeadCount = m_QueueEndCount = 0;
      Fill();
      StartSource();
    } else {
      PlayWhole(m_Position);
    }
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD position) override {
    BufferGuard guard(m_Lock);
    if (position >= Size()) return DSERR_INVALIDPARAM;
    position -= position % m_Format.nBlockAlign;
    NoteEnd();
    if (!m_bPlaying) {
      m_Position = position;
      return DS_OK;
    }
    if (!m_bStream) {
      alSourcei(m_Source, AL_SAMPLE_OFFSET, ALint(position / m_Format.nBlockAlign));
      return DS_OK;
    }
    Flush();
    m_Position = m_QueueEnd = m_Head = position;
    m_HeadCount = m_QueueEndCount = 0;
    Fill();
    StartSource();
    return DS_OK;
  }
  HRESULT SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
  HRESULT SetVolume(LONG volume) override {
    if (!(m_Flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    BufferGuard guard(m_Lock);
    m_Volume = volume;
    alSourcef(m_Source, AL_GAIN, GainFromMillibels(volume));
    return DS_OK;
  }
  HRESULT Stop() override {
    BufferGuard guard(m_Lock);
    NoteEnd();
    if (!m_bPlaying) return DS_OK;
    const DWORD position = PlayCursor();
    if (m_bStream) {
      m_HeadCount = m_QueueEndCount = m_HeadCount + QueuePlayed();
      Flush();
    } else {
      alSourceStop(m_Source);
    }
    m_bPlaying = false;
    m_Position = position;
    return DS_OK;
  }
  HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) override {
    const BYTE* begin = m_Memory.data();
    const BYTE* end = begin + m_Memory.size();
    if (!part1 || static_cast<BYTE*>(part1) < begin || static_cast<BYTE*>(part1) + bytes1 > end)
      return DSERR_INVALIDPARAM;
    if (part2 && (static_cast<BYTE*>(part2) < begin || static_cast<BYTE*>(part2) + bytes2 > end))
      return DSERR_INVALIDPARAM;
    // A stream's slices read the memory when they are queued. A whole buffer
    // is handed over again at its next Play; written while it plays, it is
    // a stream from then on.
    BufferGuard guard(m_Lock);
    if (m_bStream) return DS_OK;
    m_bWholeChanged = true;
    NoteEnd();
    if (m_bPlaying) BecomeStream();
    return DS_OK;
  }
  HRESULT Restore() override { return DS_OK; }

  // IDirectSound3DBuffer
  HRESULT GetAllParameters(LPDS3DBUFFER params) override {
    if (!params || params->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    BufferGuard guard(m_Lock);
    *params = m_3D;
    return DS_OK;
  }
  HRESULT GetPosition(D3DVECTOR* position) override {
    if (!position) return DSERR_INVALIDPARAM;
    BufferGuard guard(m_Lock);
    *position = m_3D.vPosition;
    return DS_OK;
  }
  HRESULT SetAllParameters(LPCDS3DBUFFER params, DWORD apply) override {
    if (!params || params->dwSize != sizeof(DS3DBUFFER) || params->dwMode > DS3DMODE_DISABLE ||
        !(params->flMinDistance > 0.0f) || params->flMaxDistance < params->flMinDistance)
      return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DBUFFER& b) { b = *params; });
  }
  HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) override {
    if (!(distance > 0.0f)) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DBUFFER& b) { b.flMaxDistance = distance; });
  }
  HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) override {
    if (!(distance > 0.0f)) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DBUFFER& b) { b.flMinDistance = distance; });
  }
  HRESULT SetMode(DWORD mode, DWORD apply) override {
    if (mode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DBUFFER& b) { b.dwMode = mode; });
  }
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Change(apply, [&](DS3DBUFFER& b) { b.vPosition = {x, y, z}; });
  }
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Change(apply, [&](DS3DBUFFER& b) { b.vVelocity = {x, y, z}; });
  }

  // Called by the feeder: a playing stream returns its finished slices and
  // is topped up; a source that ran dry starts again from the first slice
  // it has not played, and a ring heard once ends once played to its end. A
  // whole buffer needs nothing.
  void Service() {
    BufferGuard guard(m_Lock);
    if (!m_bPlaying || !m_bStream) return;
    // Its start held back by a test: nothing has played.
    if (m_bHeld) {
      Fill();
      return;
    }
    Reclaim();
    size_t played = 0;
    if (TopUp(played)) return;
    // Started again on an eighth of a second and topped up as it plays,
    // through the same looks as every top-up (which a test holds, however
    // late the feeder comes).
    Restart(played);
    if (!m_bPlaying || m_bHeld || TopUp(played)) return;
    // Ran dry again as it was topped up (the feeder off the processor for
    // longer than that): it starts again on what it has, and the next pass
    // tops it up. Never round again here: a source that stops as it starts
    // (an output gone) would keep the feeder in this pass for ever.
    Restart(played);
  }

  // The device's listener rolloff applies to every 3D buffer.
  void Apply3D() {
    BufferGuard guard(m_Lock);
    const bool is3D = (m_Flags & DSBCAPS_CTRL3D) != 0;
    ALfloat position[3] = {0, 0, 0}, velocity[3] = {0, 0, 0};
    bool relative = true;
    if (is3D && m_3D.dwMode != DS3DMODE_DISABLE) {
      ToAL(m_3D.vPosition, position);
      ToAL(m_3D.vVelocity, velocity);
      relative = m_3D.dwMode == DS3DMODE_HEADRELATIVE;
    }
    alSourcei(m_Source, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
    alSourcefv(m_Source, AL_POSITION, position);
    alSourcefv(m_Source, AL_VELOCITY, velocity);
    if (is3D && m_3D.dwMode != DS3DMODE_DISABLE) {
      alSourcef(m_Source, AL_REFERENCE_DISTANCE, m_3D.flMinDistance);
      alSourcef(m_Source, AL_MAX_DISTANCE, m_3D.flMaxDistance);
      alSourcef(m_Source, AL_ROLLOFF_FACTOR, m_pCore->Rolloff());
    } else {
      alSourcef(m_Source, AL_ROLLOFF_FACTOR, 0.0f);
    }
  }

  void CommitDeferred() {
    BufferGuard guard(m_Lock);
    if (!m_HasDeferred) return;
    m_HasDeferred = false;
    m_3D = m_Deferred3D;
    Apply3D();
  }

 private:
  using BufferGuard = std::lock_guard<std::recursive_mutex>;

  ~SecondaryBuffer() {
    // Off the list first: once Remove returns the feeder is done with it.
    m_pCore->Remove(this);
    BufferGuard guard(m_Lock);
    Flush();
    alDeleteSources(1, &m_Source);
    if (!m_Pool.empty()) alDeleteBuffers(ALsizei(m_Pool.size()), m_Pool.data());
    if (m_Whole) alDeleteBuffers(1, &m_Whole);
  }

  template <class F>
  HRESULT Change(DWORD apply, F change) {
    BufferGuard guard(m_Lock);
    if (!m_HasDeferred) m_Deferred3D = m_3D;
    change(m_Deferred3D);
    if (apply & DS3D_DEFERRED) {
      m_HasDeferred = true;
      return DS_OK;
    }
    m_HasDeferred = false;
    m_3D = m_Deferred3D;
    Apply3D();
    return DS_OK;
  }

  DWORD Size() const { return DWORD(m_Memory.size()); }

  // The whole memory as one OpenAL buffer, handed over again only after a
  // write; OpenAL loops it or stops at its end by itself.
  void PlayWhole(DWORD position) {
    alSourceStop(m_Source);
    alSourcei(m_Source, AL_BUFFER, 0);
    if (!m_Whole) alGenBuffers(1, &m_Whole);
    if (m_bWholeChanged) {
      alBufferData(m_Whole, ALFormat(m_Format), m_Memory.data(), ALsizei(Size()), ALsizei(m_Format.nSamplesPerSec));
      m_bWholeChanged = false;
    }
    alSourcei(m_Source, AL_BUFFER, ALint(m_Whole));
    alSourcei(m_Source, AL_LOOPING, m_bLooping ? AL_TRUE : AL_FALSE);
    StartSource();
    if (position) alSourcei(m_Source, AL_SAMPLE_OFFSET, ALint(position / m_Format.nBlockAlign));
  }

  // Starts the source, unless a test holds every start back.
  void StartSource() {
    m_bHeld = g_HoldPlays;
    if (!m_bHeld) alSourcePlay(m_Source);
  }

 public:
  // Called by the core once a test lets the held starts go.
  void StartIfHeld() {
    BufferGuard guard(m_Lock);
    if (m_bHeld && m_bPlaying) StartSource();
    m_bHeld = false;
  }

 private:
  // A whole buffer played once stops by itself: DirectSound then reports it
  // stopped and rewound.
  void NoteEnd() {
    if (!m_bPlaying || m_bStream) return;
    ALint state = AL_STOPPED;
    alGetSourcei(m_Source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING || m_bHeld) return;
    m_bPlaying = false;
    m_Position = 0;
  }

  // Written while it plays: the rest of this pass and every later one are
  // queued in slices from the memory, from where the play cursor is.
  void BecomeStream() {
    const DWORD at = PlayCursor();
    alSourceStop(m_Source);
    alSourcei(m_Source, AL_BUFFER, 0);
    alSourcei(m_Source, AL_LOOPING, AL_FALSE);
    m_bStream = true;
    m_Head = m_QueueEnd = at;
    m_HeadCount = m_QueueEndCount = 0;
    Fill();
    StartSource();
  }

  // Play position: a whole buffer's from OpenAL's offset; a stream's from
  // the head of its queue and what of the queue has played.
  DWORD PlayCursor() {
    if (m_bStream) return DWORD((uint64_t(m_Head) + QueuePlayed()) % Size());
    ALint offset = 0;
    alGetSourcei(m_Source, AL_SAMPLE_OFFSET, &offset);
    return DWORD(offset) * m_Format.nBlockAlign % Size();
  }

  // A stream's bytes queued, finished slices not yet returned included.
  DWORD QueuedBytes() const {
    DWORD queued = 0;
    for (const Slice& s : m_Queued) queued += s.bytes;
    return queued;
  }

  // A stream's bytes played of those queued.
  DWORD QueuePlayed() {
    const DWORD queued = QueuedBytes();
    if (m_bHeld) return 0;
    ALint state = AL_STOPPED;
    alGetSourcei(m_Source, AL_SOURCE_STATE, &state);
    // Run dry (the feeder late), the source has played all of its queue, but
    // OpenAL then gives its offset as the queue's start: the cursor would
    // seem to go back until the feeder comes round.
    if (state == AL_STOPPED) return queued;
    ALint offset = 0;
    alGetSourcei(m_Source, AL_SAMPLE_OFFSET, &offset);
    return std::min(DWORD(offset) * m_Format.nBlockAlign, queued);
  }

  struct Slice {
    ALuint buffer;
    DWORD bytes;
  };

  void Reclaim() {
    ALint processed = 0;
    alGetSourcei(m_Source, AL_BUFFERS_PROCESSED, &processed);
    Unqueue(size_t(std::max(processed, 0)));
  }

  // The first slices of the queue, played.
  void Unqueue(size_t slices) {
    while (slices-- > 0 && !m_Queued.empty()) {
      Slice s = m_Queued.front();
      m_Queued.pop_front();
      alSourceUnqueueBuffers(m_Source, 1, &s.buffer);
      m_Pool.push_back(s.buffer);
      m_Head = DWORD((uint64_t(m_Head) + s.bytes) % Size());
      m_HeadCount += s.bytes;
    }
  }

  // Slices queued ahead of the play cursor: about a quarter of a second.
  static constexpr size_t kSlicesAhead = 10;
  // Slices a source that ran dry is started again on: the feeder tops it up
  // from there as it plays.
  static constexpr size_t kSlicesToStart = 5;

  bool Plays() {
    ALint state = AL_STOPPED;
    alGetSourcei(m_Source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
  }

  // A ring heard once has nothing more to queue past its end.
  bool MoreToQueue() const { return m_bLooping || m_QueueEnd < Size(); }

  // The next slice of the memory in an OpenAL buffer of its own, not queued
  // yet; a looping buffer's goes on from its start past its end.
  Slice NextSlice() {
    if (m_QueueEnd >= Size()) m_QueueEnd = 0;
    const DWORD n = std::min(m_SliceBytes, Size() - m_QueueEnd);
    ALuint buffer = 0;
    if (!m_Pool.empty()) {
      buffer = m_Pool.back();
      m_Pool.pop_back();
    } else {
      alGenBuffers(1, &buffer);
    }
    alBufferData(buffer, ALFormat(m_Format), m_Memory.data() + m_QueueEnd, ALsizei(n), ALsizei(m_Format.nSamplesPerSec));
    // OpenAL has its own copy: a ring heard once keeps silence here, so
    // that the next pass plays only what is written meanwhile.
    if (m_Flags & DSBCAPS_SILENCEPLAYED) memset(m_Memory.data() + m_QueueEnd, SilenceByte(m_Format), n);
    return {buffer, n};
  }

  void Queue(const Slice& slice) {
    alSourceQueueBuffers(m_Source, 1, &slice.buffer);
    m_Queued.push_back(slice);
    m_QueueEnd += slice.bytes;
    m_QueueEndCount += slice.bytes;
  }

  // Queues slices until `slices` are queued, without looking at the source:
  // one that does not play (not started yet, or run dry) takes them all.
  void Fill(size_t slices = kSlicesAhead) {
    while (m_Queued.size() < slices && MoreToQueue()) Queue(NextSlice());
  }

  // Whether a source that was found playing takes the slice queued next.
  enum class Taken { kYes, kNo, kInDoubt };

  // Tops a playing source up to kSlicesAhead, a slice at a time: whether it
  // plays on into all that is queued. When it does not, `played` is how many
  // slices at the front of the queue it played before it ran dry; the rest
  // are still to be played.
  bool TopUp(size_t& played) {
    // All that was queued while it played, or before it started.
    played = m_Queued.size();
    while (m_Queued.size() < kSlicesAhead && MoreToQueue()) {
      Pause(dsound_testing::Queueing::kBefore);
      if (!Plays()) return false;
      switch (QueueToAPlayingSource()) {
        case Taken::kYes:
          played = m_Queued.size();
          break;
        case Taken::kInDoubt:
          played = m_Queued.size();
          return false;
        case Taken::kNo:
          return false;
      }
    }
    return Plays();
  }

  // Queues the next slice to a source just found playing, and tells whether
  // the source takes it. Making the slice takes time (and a feeder may be
  // taken off the processor): the feeder reads the output's clock, how much
  // of its queue the source has still to play, and looks again, just before
  // the queue call. Found stopped then, the source never reaches the slice;
  // found playing after the call, it takes it. Found stopped after the call,
  // it ran dry before the call, or after it having played the slice whole.
  // The mixer takes a slice queued before it runs out of the queue, and a
  // reading of the clock waits out a round of it under way, so that the
  // clock tells which: read just after the call, having moved on less than
  // what was left to play, the source was still playing when the slice came
  // (however long the feeder then took to look); read after that look,
  // having moved on less than that and the slice, it never played the
  // slice. Otherwise the feeder was off the processor between the second
  // look and the queue call for as long as the source had left to play. A
  // slice in doubt counts as played: it is never heard twice, at the cost of
  // its 25 ms if the source never reached it.
  Taken QueueToAPlayingSource() {
    const Slice slice = NextSlice();
    Pause(dsound_testing::Queueing::kLooked);
    const int64_t before = m_pCore->Clock();
    // Read before the look: a source that runs dry between the two has its
    // offset back at its queue's start, and is then found stopped.
    const DWORD left = QueueLeft();
    const bool playing = Plays();
    if (playing) Pause(dsound_testing::Queueing::kLookedAgain);
    Queue(slice);
    if (!playing) return Taken::kNo;
    const int64_t queued = m_pCore->Clock();
    Pause(dsound_testing::Queueing::kAfter);
    if (Plays()) return Taken::kYes;
    const int64_t after = m_pCore->Clock();
    if (before >= 0 && queued >= 0 && after >= 0) {
      if (queued - before < LeastPlayingTime(left)) return Taken::kYes;
      if (after - before < LeastPlayingTime(left + slice.bytes)) return Taken::kNo;
    }
    std::lock_guard<std::mutex> doubt(g_DoubtLock);
    if (g_SlicesInDoubt.size() < kDoubtsKept) g_SlicesInDoubt.push_back(after);
    return Taken::kInDoubt;
  }

  // A stream's bytes queued that its source has still to play.
  DWORD QueueLeft() {
    const DWORD queued = QueuedBytes();
    ALint offset = 0;
    alGetSourcei(m_Source, AL_SAMPLE_OFFSET, &offset);
    return queued - std::min(DWORD(std::max(offset, 0)) * m_Format.nBlockAlign, queued);
  }

  // The least of the output's time, in nanoseconds, in which the source
  // plays the bytes: their length at the buffer's rate (which stays as it
  // was made: the layer offers no change of frequency), less a millisecond
  // for the rounding of the clock and of the mixer's step. None for a 3D
  // buffer, which a Doppler shift may play faster: found stopped after the
  // queue call, its slice is always in doubt.
  int64_t LeastPlayingTime(DWORD bytes) const {
    if ((m_Flags & DSBCAPS_CTRL3D) && m_3D.dwMode != DS3DMODE_DISABLE) return 0;
    const int64_t frames = bytes / m_Format.nBlockAlign;
    return frames * 1000000000 / int64_t(m_Format.nSamplesPerSec) - 1000000;
  }

  // A source that ran dry, after the `played` slices at the front of its
  // queue: it starts again from the first slice it has not played. OpenAL
  // counts every slice of a stopped source as processed and would start
  // again from the first one still queued, played or not.
  void Restart(size_t played) {
    Unqueue(played);
    Fill(kSlicesToStart);
    if (m_Queued.empty()) {
      // Played once to its end: DirectSound rewinds a buffer that stops so.
      Flush();
      m_bPlaying = false;
      m_Position = 0;
      return;
    }
    StartSource();
    if (m_bHeld) Fill();
  }

  static void Pause(dsound_testing::Queueing when) {
    if (void (*pause)(dsound_testing::Queueing) = g_QueuePause.load()) pause(when);
  }

  void Flush() {
    alSourceStop(m_Source);
    alSourcei(m_Source, AL_BUFFER, 0);
    for (const Slice& s : m_Queued) m_Pool.push_back(s.buffer);
    m_Queued.clear();
  }

  std::shared_ptr<Core> m_pCore;
  std::atomic<ULONG> m_RefCount{1};
  std::recursive_mutex m_Lock;  // everything below; Lock can ask for the cursor
  DWORD m_Flags;
  WAVEFORMATEX m_Format;
  std::vector<BYTE> m_Memory;
  DWORD m_SliceBytes = 0;
  ALuint m_Source = 0;
  bool m_bStream = false;       // written while playing: fed in slices
  ALuint m_Whole = 0;           // the memory as one OpenAL buffer
  bool m_bWholeChanged = true;  // written since it was last handed over
  std::deque<Slice> m_Queued;
  std::vector<ALuint> m_Pool;
  bool m_bPlaying = false;
  bool m_bHeld = false;  // its start held back by a test
  bool m_bLooping = false;
  DWORD m_Position = 0;  // play position while stopped
  DWORD m_Head = 0;      // buffer offset of the first slice still queued
  DWORD m_QueueEnd = 0;  // buffer offset where the next slice starts
  // The same as counts of bytes since the stream last started, which do not
  // wrap (IDirectSoundRing).
  uint64_t m_HeadCount = 0, m_QueueEndCount = 0;
  LONG m_Volume = 0;
  DS3DBUFFER m_3D;
  DS3DBUFFER m_Deferred3D;
  bool m_HasDeferred = false;
};

// ---- core implementation ---------------------------------------------------

std::shared_ptr<Core> Core::Open() {
  if (std::shared_ptr<Core> existing = g_Core.lock()) return existing;
  std::shared_ptr<Core> core(new Core());
  core->m_pDevice = alcOpenDevice(nullptr);
  if (!core->m_pDevice) {
    platform::Log("DirectSound: OpenAL opened no output device\n");
    return nullptr;
  }
  if (alcIsExtensionPresent(core->m_pDevice, "ALC_SOFT_device_clock"))
    core->m_GetInteger64 =
        reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(core->m_pDevice, "alcGetInteger64vSOFT"));
  if (!core->m_GetInteger64)
    platform::LogOnce("dsound.clock",
                      "DirectSound: OpenAL's output has no clock: a slice queued to a stream as it runs dry may be "
                      "lost\n");
  core->m_pContext = alcCreateContext(core->m_pDevice, nullptr);
  if (!core->m_pContext || !alcMakeContextCurrent(core->m_pContext)) {
    platform::Log("DirectSound: OpenAL made no context on its output device\n");
    return nullptr;
  }
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  core->ApplyListener(core->m_Listener);
  core->m_Feeder = std::thread([c = core.get()] { c->Feed(); });
  g_Core = core;
  return core;
}

Core::~Core() {
  {
    std::lock_guard<std::mutex> list(m_ListLock);
    m_bStop = true;
  }
  m_Wake.notify_all();
  if (m_Feeder.joinable()) m_Feeder.join();
  if (m_pContext) {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(m_pContext);
  }
  if (m_pDevice) alcCloseDevice(m_pDevice);
}

void Core::Feed() {
  std::unique_lock<std::mutex> list(m_ListLock);
  while (!m_bStop) {
    if (void (*pause)() = g_FeederPause.load()) {
      list.unlock();
      pause();
      list.lock();
      if (m_bStop) break;
    }
    for (SecondaryBuffer* buffer : m_Buffers) buffer->Service();
    // 5 ms keeps the quarter second queued ahead far from running dry.
    m_Wake.wait_for(list, std::chrono::milliseconds(5), [this] { return m_bStop; });
  }
}

int64_t Core::Clock() const {
  if (!m_GetInteger64) return -1;
  ALCint64SOFT clock = -1;
  m_GetInteger64(m_pDevice, ALC_DEVICE_CLOCK_SOFT, 1, &clock);
  return clock;
}

void Core::StartHeld() {
  std::lock_guard<std::mutex> list(m_ListLock);
  for (SecondaryBuffer* buffer : m_Buffers) buffer->StartIfHeld();
}

void Core::ApplyListener(const DS3DLISTENER& l) {
  m_Listener = l;
  m_Rolloff = l.flRolloffFactor;
  ALfloat position[3], velocity[3], front[3], top[3];
  ToAL(l.vPosition, position);
  ToAL(l.vVelocity, velocity);
  ToAL(l.vOrientFront, front);
  ToAL(l.vOrientTop, top);
  const ALfloat orientation[6] = {front[0], front[1], front[2], top[0], top[1], top[2]};
  alListenerfv(AL_POSITION, position);
  alListenerfv(AL_VELOCITY, velocity);
  alListenerfv(AL_ORIENTATION, orientation);
  alDopplerFactor(l.flDopplerFactor);
  alSpeedOfSound(kSpeedOfSound / std::max(l.flDistanceFactor, 1e-6f));
  std::lock_guard<std::mutex> list(m_ListLock);
  for (SecondaryBuffer* buffer : m_Buffers) buffer->Apply3D();
}

void Core::CommitDeferred() {
  if (m_HasDeferred) {
    m_HasDeferred = false;
    ApplyListener(m_Deferred);
  }
  std::lock_guard<std::mutex> list(m_ListLock);
  for (SecondaryBuffer* buffer : m_Buffers) buffer->CommitDeferred();
}

// ---- primary buffer and listener -------------------------------------------

class PrimaryBuffer final : public IDirectSoundBuffer, public IDirectSound3DListener {
 public:
  PrimaryBuffer(std::shared_ptr<Core> core, DWORD flags) : m_pCore(std::move(core)), m_Flags(flags) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDirectSoundBuffer)
      *object = static_cast<IDirectSoundBuffer*>(this);
    else if (iid == IID_IDirectSound3DListener && (m_Flags & DSBCAPS_CTRL3D))
      *object = static_cast<IDirectSound3DListener*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_RefCount; }
  ULONG Release() override {
    const ULONG left = --m_RefCount;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetCaps(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = m_Flags | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = m_pCore->m_PrimaryFormat.nAvgBytesPerSec / 10;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override {
    if (!format) {
      if (!sizeWritten) return DSERR_INVALIDPARAM;
      *sizeWritten = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    Guard guard(g_Lock);
    const DWORD n = std::min<DWORD>(sizeAllocated, sizeof(WAVEFORMATEX));
    memcpy(format, &m_pCore->m_PrimaryFormat, n);
    if (sizeWritten) *sizeWritten = n;
    return DS_OK;
  }
  HRESULT GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(m_Flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    Guard guard(g_Lock);
    *volume = m_pCore->m_PrimaryVolume;
    return DS_OK;
  }
  HRESULT GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    // The mixer always runs.
    *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING | DSBSTATUS_LOCSOFTWARE;
    return DS_OK;
  }
  HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override {
    platform::LogOnce("dsound.primary.lock", "DirectSound: the primary buffer cannot be written\n");
    return DSERR_PRIOLEVELNEEDED;
  }
  HRESULT Play(DWORD, DWORD, DWORD) override { return DS_OK; }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  // The format is remembered; OpenAL mixes at its output's own rate.
  HRESULT SetFormat(LPCWAVEFORMATEX format) override {
    if (!format || !IsPcmFormat(*format)) return DSERR_BADFORMAT;
    Guard guard(g_Lock);
    m_pCore->m_PrimaryFormat = *format;
    m_pCore->m_PrimaryFormat.cbSize = 0;
    return DS_OK;
  }
  HRESULT SetVolume(LONG volume) override {
    if (!(m_Flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    Guard guard(g_Lock);
    m_pCore->m_PrimaryVolume = volume;
    alListenerf(AL_GAIN, GainFromMillibels(volume));
    return DS_OK;
  }
  HRESULT Stop() override { return DS_OK; }
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Restore() override { return DS_OK; }

  // IDirectSound3DListener
  HRESULT GetAllParameters(LPDS3DLISTENER params) override {
    if (!params || params->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    Guard guard(g_Lock);
    *params = m_pCore->m_Listener;
    return DS_OK;
  }
  HRESULT GetDistanceFactor(D3DVALUE* factor) override {
    if (!factor) return DSERR_INVALIDPARAM;
    Guard guard(g_Lock);
    *factor = m_pCore->m_Listener.flDistanceFactor;
    return DS_OK;
  }
  HRESULT GetPosition(D3DVECTOR* position) override {
    if (!position) return DSERR_INVALIDPARAM;
    Guard guard(g_Lock);
    *position = m_pCore->m_Listener.vPosition;
    return DS_OK;
  }
  HRESULT SetAllParameters(LPCDS3DLISTENER params, DWORD apply) override {
    if (!params || params->dwSize != sizeof(DS3DLISTENER) || !(params->flDistanceFactor > 0.0f) ||
        params->flRolloffFactor < 0.0f || params->flDopplerFactor < 0.0f)
      return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l = *params; });
  }
  HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) override {
    if (!(factor > 0.0f)) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l.flDistanceFactor = factor; });
  }
  HRESULT SetDopplerFactor(D3DVALUE factor, DWORD apply) override {
    if (factor < 0.0f) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l.flDopplerFactor = factor; });
  }
  HRESULT SetOrientation(D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt, D3DVALUE zt,
                         DWORD apply) override {
    return Change(apply, [&](DS3DLISTENER& l) {
      l.vOrientFront = {xf, yf, zf};
      l.vOrientTop = {xt, yt, zt};
    });
  }
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Change(apply, [&](DS3DLISTENER& l) { l.vPosition = {x, y, z}; });
  }
  HRESULT SetRolloffFactor(D3DVALUE factor, DWORD apply) override {
    if (factor < 0.0f) return DSERR_INVALIDPARAM;
    return Change(apply, [&](DS3DLISTENER& l) { l.flRolloffFactor = factor; });
  }
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return Change(apply, [&](DS3DLISTENER& l) { l.vVelocity = {x, y, z}; });
  }
  HRESULT CommitDeferredSettings() override {
    Guard guard(g_Lock);
    m_pCore->CommitDeferred();
    return DS_OK;
  }

 private:
  ~PrimaryBuffer() = default;

  template <class F>
  HRESULT Change(DWORD apply, F change) {
    Guard guard(g_Lock);
    Core& core = *m_pCore;
    if (!core.m_HasDeferred) core.m_Deferred = core.m_Listener;
    change(core.m_Deferred);
    if (apply & DS3D_DEFERRED) {
      core.m_HasDeferred = true;
      return DS_OK;
    }
    core.m_HasDeferred = false;
    core.ApplyListener(core.m_Deferred);
    return DS_OK;
  }

  std::shared_ptr<Core> m_pCore;
  std::atomic<ULONG> m_RefCount{1};
  DWORD m_Flags;
};

// ---- the device object -----------------------------------------------------

class DirectSound final : public IDirectSound8 {
 public:
  explicit DirectSound(std::shared_ptr<Core> core) : m_pCore(std::move(core)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDirectSound8) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_RefCount; }
  ULONG Release() override {
    const ULONG left = --m_RefCount;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer, IUnknown* outer) override {
    if (!desc || !buffer || outer || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (!m_bLevelSet) return DSERR_PRIOLEVELNEEDED;
    if ((desc->dwFlags & DSBCAPS_LOCHARDWARE) && (desc->dwFlags & DSBCAPS_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    if (desc->dwFlags & DSBCAPS_LOCHARDWARE) {
      platform::LogOnce("dsound.lochardware", "DirectSound: no hardware buffers, everything is mixed in software\n");
      return DSERR_UNSUPPORTED;
    }
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      if (desc->lpwfxFormat || desc->dwBufferBytes) return DSERR_INVALIDPARAM;
      *buffer = static_cast<IDirectSoundBuffer*>(new PrimaryBuffer(m_pCore, desc->dwFlags));
      return DS_OK;
    }
    if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& format = *desc->lpwfxFormat;
    if (!IsPcmFormat(format)) return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
        desc->dwBufferBytes % format.nBlockAlign)
      return DSERR_INVALIDPARAM;
    if ((desc->dwFlags & DSBCAPS_CTRL3D) && format.nChannels != 1) {
      platform::Log("DirectSound: a 3D buffer must be mono\n");
      return DSERR_INVALIDPARAM;
    }
    if (desc->dwFlags & (DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLFX))
      platform::LogOnce("dsound.controls", "DirectSound: pan, frequency and effects are not offered\n");
    Guard guard(g_Lock);
    auto* created = new SecondaryBuffer(m_pCore, *desc);
    if (!created->Valid()) {
      created->Release();
      return DSERR_OUTOFMEMORY;
    }
    *buffer = static_cast<IDirectSoundBuffer*>(created);
    return DS_OK;
  }
  HRESULT GetCaps(LPDSCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    memset(caps, 0, sizeof(DSCAPS));
    caps->dwSize = sizeof(DSCAPS);
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                    DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = 100;
    caps->dwMaxSecondarySampleRate = 200000;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
  }
  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    m_bLevelSet = true;
    return DS_OK;
  }
  // OpenAL Soft mixes for stereo speakers unless configured otherwise.
  HRESULT GetSpeakerConfig(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    *config = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
    return DS_OK;
  }

 private:
  ~DirectSound() = default;
  std::shared_ptr<Core> m_pCore;
  std::atomic<ULONG> m_RefCount{1};
  bool m_bLevelSet = false;
};

}  // namespace

// ---- entry points ----------------------------------------------------------

HRESULT WINAPI DirectSoundCreate8(const GUID* device, LPDIRECTSOUND8* directSound, IUnknown* outer) {
  if (!directSound || outer) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  if (device && *device != GUID_NULL) return DSERR_NODRIVER;
  std::shared_ptr<Core> core;
  {
    Guard guard(g_Lock);
    core = Core::Open();
  }
  if (!core) return DSERR_NODRIVER;
  *directSound = new DirectSound(std::move(core));
  return DS_OK;
}

namespace dsound_testing {
void SetFeederPause(void (*pause)()) { g_FeederPause = pause; }
void SetQueuePause(void (*pause)(Queueing)) { g_QueuePause = pause; }
std::vector<int64_t> SlicesPlayedInDoubt() {
  std::lock_guard<std::mutex> doubt(g_DoubtLock);
  return g_SlicesInDoubt;
}
void HoldPlays(bool held) {
  g_HoldPlays = held;
  if (held) return;
  std::shared_ptr<Core> core;
  {
    Guard guard(g_Lock);
    core = g_Core.lock();
  }
  if (core) core->StartHeld();
}
size_t SecondaryBufferCount() {
  std::shared_ptr<Core> core;
  {
    Guard guard(g_Lock);
    core = g_Core.lock();
  }
  return core ? core->BufferCount() : 0;
}
}  // namespace dsound_testing

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
  const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT");
  const ALCchar* names = alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
  // Each device's GUID is its index, for the length of the callback.
  GUID guid{};
  for (DWORD index = 1; names && *names; names += strlen(names) + 1, ++index) {
    guid.Data1 = index;
    if (!callback(&guid, names, "OpenAL Soft", context)) break;
  }
  return DS_OK;
}
