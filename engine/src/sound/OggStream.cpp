#include "sound/OggStream.h"

#include <new>

#include "sound/SoundObject.h"
#include "utils/Log.h"

using Guard = std::lock_guard<std::recursive_mutex>;

COggStream::COggStream() = default;

COggStream::~COggStream() { Reset(); }

bool COggStream::Init() {
  m_pDecodeBuffer.reset(new (std::nothrow) uint8_t[kStepBytes]);
  if (!m_pDecodeBuffer) {
    g_Log.Printf("m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
    return false;
  }
  m_nState = kStopped;
  return true;
}

bool COggStream::Open(WORD resourceId, const std::string& fileName) {
  Guard guard(m_Lock);
  delete m_pReader;
  m_pReader = new COggSoundRead();
  const HRESULT hr = m_pReader->Open(resourceId, fileName.c_str());
  if (FAILED(hr)) {
    const std::string name = fileName.empty() ? "resource " + std::to_string(resourceId) : fileName;
    g_Log.Printf("m_pOggStream->Open FAILED for %s: %x\n", name.c_str(), unsigned(hr));
    delete m_pReader;
    m_pReader = nullptr;
    return false;
  }
  WAVEFORMATEX format{};
  m_pReader->GetFormat(&format);
  delete m_pStream;
  m_pStream = new DirectSoundStream();
  if (!m_pStream->CreateSoundBuffer(g_pDS, format)) {
    delete m_pStream;
    m_pStream = nullptr;
    return false;
  }
  return true;
}

bool COggStream::Step() {
  Guard guard(m_Lock);
  if (!m_pStream || !m_pReader || !m_pDecodeBuffer) return false;
  if (m_pStream->GetAvailableSize() < kStepBytes) return false;
  if (m_pReader->GetRemaining() == 0) {
    if (m_nState == kLooping) {
      Rewind();
    } else {
      AddSilence(m_pStream, 0.1f);
      m_nState = kTailQueued;
      return true;
    }
  }
  uint32_t delivered = 0;
  const HRESULT hr = m_pReader->Read(kStepBytes, m_pDecodeBuffer.get(), &delivered);
  if (FAILED(hr)) {
    g_Log.Printf("m_pOggStream->Read FAILED: %x\n", unsigned(hr));
    return false;
  }
  if (delivered == 0) return false;
  return m_pStream->AddSoundData(m_pDecodeBuffer.get(), delivered);
}

bool COggStream::Play(bool loop) {
  Guard guard(m_Lock);
  if (!m_pReader || !m_pStream) return false;
  if (IsActive()) Stop();
  Rewind();
  // The state is set before the pre-fill so that a piece shorter than one
  // step already loops within it.
  m_nState = loop ? kLooping : kPlayingOnce;
  Step();
  Step();
  m_pStream->Play();
  Resume();
  return true;
}

void COggStream::Stop() {
  Guard guard(m_Lock);
  if (m_pStream) m_pStream->Stop();
  if (m_pReader) {
    const HRESULT hr = m_pReader->Reset();
    if (FAILED(hr)) g_Log.Printf("m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
  }
  if (m_nState != kNew) m_nState = kStopped;
}

void COggStream::Rewind() {
  Guard guard(m_Lock);
  if (!m_pReader) return;
  const HRESULT hr = m_pReader->Reset();
  if (FAILED(hr)) g_Log.Printf("m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
}

bool COggStream::IsActive() const {
  const uint32_t state = m_nState;
  return state == kPlayingOnce || state == kTailQueued || state == kLooping;
}

float COggStream::GetPosition() {
  Guard guard(m_Lock);
  return m_pReader ? m_pReader->GetTimePosition() : 0.0f;
}

float COggStream::GetDuration() {
  Guard guard(m_Lock);
  return m_pReader ? m_pReader->GetTimeTotal() : 0.0f;
}

void COggStream::SetVolume(uint32_t volume) {
  if (m_pStream) m_pStream->SetVolume(volume);
}

void COggStream::ToggleMute() {
  if (m_pStream) m_pStream->ToggleMute();
}

unsigned COggStream::Run() {
  while (m_nFailures < kFailureLimit) {
    if (StopRequested()) return 0;
    const uint32_t state = m_nState;
    if (state == kStopped || state == kNew) {
      if (!SuspendSelf()) return 0;
      continue;
    }
    DirectSoundStream* ring = m_pStream;
    if (!ring) {
      if (!SleepFor(10)) return 0;
      continue;
    }
    if (state == kTailQueued || ring->GetAvailableSize() <= kRefillThreshold) {
      if (!SleepFor(10)) return 0;
    } else {
      while (ring->GetAvailableSize() > kRefillThreshold && m_nFailures < kFailureLimit && !StopRequested()) {
        if (!Step()) ++m_nFailures;
        if (m_nState == kTailQueued || m_nState == kStopped) break;
      }
      // Underrun: the ring's worker stopped it while data was still coming.
      if (ring->HasEnded() && ring->GetBufferSize() - ring->GetAvailableSize() > kRefillThreshold) ring->Play();
    }
    const uint32_t now = m_nState;
    if ((now == kPlayingOnce || now == kTailQueued || now == kLooping) && !ring->IsPlaying()) {
      Guard guard(m_Lock);
      if (!m_pReader || m_pReader->GetRemaining() == 0 || !ring->HasEnded()) m_nState = kStopped;
    }
  }
  g_Log.Printf("OggStream::Run NumFails >= 10\n");
  Guard guard(m_Lock);
  if (m_pStream) m_pStream->Stop();
  if (m_pReader) {
    const HRESULT hr = m_pReader->Reset();
    if (FAILED(hr)) g_Log.Printf("m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
  }
  m_nState = kStopped;
  return 0;
}

void COggStream::Reset() {
  m_nState = kNew;
  Stop();
  // The worker ends here, holding neither the lock nor the ring.
  EndThread();
  Guard guard(m_Lock);
  if (m_pReader) m_pReader->Close();
  delete m_pReader;
  m_pReader = nullptr;
  delete m_pStream;
  m_pStream = nullptr;
  m_pDecodeBuffer.reset();
}
