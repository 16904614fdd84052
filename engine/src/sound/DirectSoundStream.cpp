#include "sound/DirectSoundStream.h"

#include <cstring>
#include <vector>

#include "sound/SoundObject.h"
#include "utils/Log.h"

using Guard = std::lock_guard<std::recursive_mutex>;

DirectSoundStream::DirectSoundStream() = default;

DirectSoundStream::~DirectSoundStream() {
  EndThread();
  if (m_pSoundBuffer) m_pSoundBuffer->Release();
  m_pSoundBuffer = nullptr;
}

bool DirectSoundStream::CreateSoundBuffer(IDirectSound8* device, WAVEFORMATEX format) {
  if (!device) return false;
  Guard guard(m_Lock);
  m_Format = format;
  m_Desc = {};
  m_Desc.dwSize = sizeof(DSBUFFERDESC);
  m_Desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC;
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
  m_nStartTime = timeGetTime();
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
  m_nState = kStopped;
  return true;
}

void DirectSoundStream::Clear() {
  Guard guard(m_Lock);
  if (!m_pSoundBuffer) return;
  if (m_nState == kPlaying) StopLocked();
  m_pSoundBuffer->SetCurrentPosition(0);
  m_nWriteOffset = 0;
  m_nBytesWritten = 0;
  m_bEnded = false;
}

bool DirectSoundStream::IsPlaying() { return m_pSoundBuffer && m_nState == kPlaying; }

bool DirectSoundStream::HasEnded() { return m_bEnded && !IsPlaying(); }

uint32_t DirectSoundStream::GetAvailableSize() {
  Guard guard(m_Lock);
  return AvailableLocked();
}

uint32_t DirectSoundStream::AvailableLocked() {
  if (!m_pSoundBuffer) return 0;
  DWORD play = 0, write = 0;
  const HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, &write);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", unsigned(hr));
    return 0;
  }
  const uint32_t size = m_Caps.dwBufferBytes, w = m_nWriteOffset;
  if (w > play) return size - w + play;
  if (w < play) return play - w;
  return size;
}

bool DirectSoundStream::AddSoundData(const uint8_t* data, uint32_t size) {
  Guard guard(m_Lock);
  if (!m_pSoundBuffer || !data || size == 0) return false;
  if (size > AvailableLocked()) {
    g_Log.Printf("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    return false;
  }
  void *part1 = nullptr, *part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  HRESULT hr = m_pSoundBuffer->Lock(m_nWriteOffset, size, &part1, &bytes1, &part2, &bytes2, 0);
  if (hr == DSERR_BUFFERLOST) {
    m_pSoundBuffer->Restore();
    hr = m_pSoundBuffer->Lock(0, size, &part1, &bytes1, &part2, &bytes2, DSBLOCK_FROMWRITECURSOR);
  }
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->Lock FAILED: %x\n", unsigned(hr));
    return false;
  }
  memcpy(part1, data, bytes1);
  if (part2 && bytes2) memcpy(part2, data + bytes1, bytes2);
  hr = m_pSoundBuffer->Unlock(part1, bytes1, part2, bytes2);
  if (FAILED(hr)) {
    g_Log.Printf("m_pSoundBuffer->Unlock FAILED: %x\n", unsigned(hr));
    return false;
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

unsigned DirectSoundStream::Run() {
  if (!m_pSoundBuffer) return 1;
  while (m_pSoundBuffer && m_Desc.lpwfxFormat) {
    if (m_nState == kPlaying) {
      Guard guard(m_Lock);
      // Judged by the clock, not the play cursor.
      const uint32_t elapsed = timeGetTime() - m_nStartTime;
      const uint32_t played = uint32_t(float(m_Format.nAvgBytesPerSec) * float(elapsed) / 1000.0f);
      if (!m_bEnded && played >= m_nBytesWritten) {
        m_bEnded = true;
        StopLocked();
      }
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
