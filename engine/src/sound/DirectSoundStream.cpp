#include "sound/DirectSoundStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "sound/SoundObject.h"
#include "sound/SoundTesting.h"
#include "utils/Log.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {
// A test's stand-in for the ring's writers held up (sound/SoundTesting.h).
std::atomic<void (*)()> g_WritersPause{nullptr};
std::atomic<void (*)()> g_WritePause{nullptr};
// 8-bit PCM is silent at 128.
int SilenceByte(const WAVEFORMATEX& format) { return format.wBitsPerSample == 8 ? 128 : 0; }
// Bytes that come once the sound layer took the ring past where they would
// go are written this far past its write cursor: a tenth of a second for the
// producer to write more behind them before the layer gets there.
uint32_t LateWriteBytes(const WAVEFORMATEX& format) {
  return format.nAvgBytesPerSec / 10 / format.nBlockAlign * format.nBlockAlign;
}
}  // namespace

DirectSoundStream::DirectSoundStream() = default;

DirectSoundStream::~DirectSoundStream() {
  EndThread();
  if (m_pRing) m_pRing->Release();
  m_pRing = nullptr;
  if (m_pSoundBuffer) m_pSoundBuffer->Release();
  m_pSoundBuffer = nullptr;
}

bool DirectSoundStream::CreateSoundBuffer(IDirectSound8* device, WAVEFORMATEX format) {
  if (!device) return false;
  Guard guard(m_Lock);
  m_Format = format;
  m_Desc = {};
  m_Desc.dwSize = sizeof(DSBUFFERDESC);
  // Heard once: the sound layer silences the ring as it takes it.
  m_Desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC |
                   DSBCAPS_SILENCEPLAYED;
  // Three seconds of sound.
  m_Desc.dwBufferBytes = 3 * format.nAvgBytesPerSec;
  m_Desc.lpwfxFormat = &m_Format;
  m_Desc.guid3DAlgorithm = GUID_NULL;
  HRESULT hr = device->CreateSoundBuffer(&m_Desc, &m_pSoundBuffer, nullptr);
  if (FAILED(hr)) {
    g_Log.Printf("pDirectSound->CreateSoundBuffer FAILED: %x\n", unsigned(hr));
    m_Desc.lpwfxFormat = nullptr;
    return false;
  }
  m_Caps = {};
  m_Caps.dwSize = sizeof(DSBCAPS);
  hr = m_pSoundBuffer->GetCaps(&m_Caps);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->GetCaps FAILED: %x\n", unsigned(hr));
    return false;
  }
  hr = m_pSoundBuffer->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(&m_pRing));
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->QueryInterface(IDirectSoundRing) FAILED: %x\n", unsigned(hr));
    return false;
  }
  m_nState = kStopped;
  return true;
}

bool DirectSoundStream::Play() {
  Guard guard(m_Lock);
  if (!m_pSoundBuffer) {
    g_Log.Printf("DirectSoundStream == Can't play!\n");
    return false;
  }
  const HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->Play FAILED: %x\n", unsigned(hr));
    return false;
  }
  m_bEnded = false;
  m_nState = kPlaying;
  Resume();
  return true;
}

bool DirectSoundStream::Stop() {
  Guard guard(m_Lock);
  return StopLocked();
}

bool DirectSoundStream::StopLocked() {
  if (!m_pSoundBuffer || m_nState != kPlaying) return false;
  HRESULT hr = m_pSoundBuffer->Stop();
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->Stop FAILED: %x\n", unsigned(hr));
    return false;
  }
  hr = m_pSoundBuffer->SetCurrentPosition(0);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", unsigned(hr));
    return false;
  }
  m_nWriteOffset = 0;
  m_nBytesWritten = 0;
  m_nBytesPlayed = 0;
  m_nState = kStopped;
  // What was written and not heard is not heard at the next start either.
  SilenceLocked();
  return true;
}

void DirectSoundStream::Clear() {
  Guard guard(m_Lock);
  if (!m_pSoundBuffer) return;
  if (m_nState == kPlaying) StopLocked();
  m_pSoundBuffer->SetCurrentPosition(0);
  m_nWriteOffset = 0;
  m_nBytesWritten = 0;
  m_nBytesPlayed = 0;
  m_bEnded = false;
  SilenceLocked();
}

bool DirectSoundStream::IsPlaying() { return m_pSoundBuffer && m_nState == kPlaying; }

bool DirectSoundStream::HasEnded() { return m_bEnded && !IsPlaying(); }

uint32_t DirectSoundStream::GetAvailableSize() {
  Guard guard(m_Lock);
  return AvailableLocked();
}

uint32_t DirectSoundStream::AvailableLocked() {
  if (!m_pSoundBuffer) return 0;
  // A ring whose cursor ran past what was written stops here: all of it is
  // free then.
  FollowCursorLocked();
  const uint64_t unheard = m_nBytesWritten > m_nBytesPlayed ? m_nBytesWritten - m_nBytesPlayed : 0;
  return m_Caps.dwBufferBytes - uint32_t(std::min<uint64_t>(unheard, m_Caps.dwBufferBytes));
}

bool DirectSoundStream::AddSoundData(const uint8_t* data, uint32_t size) {
  Guard guard(m_Lock);
  if (!m_pSoundBuffer || !data || size == 0) return false;
  if (size > AvailableLocked()) {
    g_Log.Printf("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  for (;;) {
    ULONGLONG taken = 0;
    const bool late =
        m_nState == kPlaying && SUCCEEDED(m_pRing->GetCursorCounts(nullptr, &taken)) && m_nBytesWritten < taken;
    if (late) {
      // The sound layer has taken the ring past where these bytes would go
      // (the producer came late, or was held up): written there, they would
      // be heard a pass later, if at all. They go a little past the layer's
      // write cursor instead, after a silence that counts as written. (The
      // ring plays from its start at each start: a count's place is the
      // count itself, round the ring.)
      m_nBytesWritten = taken + LateWriteBytes(m_Format);
      m_nWriteOffset = uint32_t(m_nBytesWritten % m_Caps.dwBufferBytes);
      if (size > AvailableLocked()) return false;
    }
    if (void (*pause)() = g_WritePause.load()) pause();
    // Written in one step with the layer's queueing: it may have taken the
    // place since the look above, and then the bytes go past it.
    const HRESULT hr = m_pRing->WriteAtCount(m_nBytesWritten, data, size);
    if (SUCCEEDED(hr)) break;
    if (hr != DSERR_INVALIDCALL || m_nState != kPlaying) {
      g_Log.Printf("DirectSoundStream::AddSoundData: the ring refused the sound: %x\n", unsigned(hr));
      return false;
    }
  }
  m_nWriteOffset = (m_nWriteOffset + size) % m_Caps.dwBufferBytes;
  m_nBytesWritten += size;
  return true;
}

bool DirectSoundStream::SetVolume(uint32_t volume) {
  Guard guard(m_Lock);
  if (!m_pSoundBuffer) return false;
  if (m_bMuted) {
    m_nVolume = volume;
    return true;
  }
  const HRESULT hr = m_pSoundBuffer->SetVolume(VolumeToMillibels(int(volume)));
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
    return false;
  }
  return true;
}

uint32_t DirectSoundStream::GetVolume() {
  Guard guard(m_Lock);
  if (!m_pSoundBuffer) return 0;
  LONG volume = 0;
  const HRESULT hr = m_pSoundBuffer->GetVolume(&volume);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->GetVolume FAILED: %x\n", unsigned(hr));
    return 0;
  }
  return uint32_t(VolumeFromMillibels(volume));
}

void DirectSoundStream::ToggleMute() {
  Guard guard(m_Lock);
  if (!m_bMuted) {
    m_nVolume = GetVolume();
    SetVolume(0);
    m_bMuted = true;
  } else {
    m_bMuted = false;
    SetVolume(m_nVolume);
  }
}

void DirectSoundStream::FollowCursorLocked() {
  if (!m_pRing || m_nState != kPlaying) return;
  // Counted by the sound layer without wrapping: a look that comes late,
  // however late, counts all that was heard since the last one.
  ULONGLONG played = 0;
  if (FAILED(m_pRing->GetCursorCounts(&played, nullptr))) return;
  m_nBytesPlayed = played;
  if (m_nBytesPlayed >= m_nBytesWritten) {
    m_bEnded = true;
    StopLocked();
  }
}

void DirectSoundStream::SilenceLocked() {
  void *part1 = nullptr, *part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  if (FAILED(m_pSoundBuffer->Lock(0, 0, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER))) return;
  memset(part1, SilenceByte(m_Format), bytes1);
  m_pSoundBuffer->Unlock(part1, bytes1, part2, bytes2);
}

void sound_testing::SetRingWritersPause(void (*pause)()) { g_WritersPause = pause; }

void sound_testing::SetRingWritePause(void (*pause)()) { g_WritePause = pause; }

void DirectSoundStream::WriterComesRound() {
  if (void (*pause)() = g_WritersPause.load()) pause();
}

unsigned DirectSoundStream::Run() {
  if (!m_pSoundBuffer) return 1;
  while (m_pSoundBuffer && m_Desc.lpwfxFormat) {
    WriterComesRound();
    if (m_nState == kPlaying) {
      Guard guard(m_Lock);
      FollowCursorLocked();
    } else if (!SuspendSelf()) {
      return 0;
    }
    if (!SleepFor(50)) return 0;
  }
  return 0;
}

bool AddSilence(DirectSoundStream* stream, float seconds) {
  const uint32_t n = uint32_t(float(stream->GetFormat().nAvgBytesPerSec) * seconds);
  std::vector<uint8_t> zeros;
  try {
    zeros.assign(n, 0);
  } catch (const std::bad_alloc&) {
    g_Log.Printf("AddSilence::malloc FAILED\n");
    return false;
  }
  // 8-bit PCM is silent at 128.
  if (stream->GetFormat().wBitsPerSample == 8) std::fill(zeros.begin(), zeros.end(), uint8_t(128));
  stream->AddSoundData(zeros.data(), n);
  return true;
}
