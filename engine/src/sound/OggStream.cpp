#include "sound/OggStream.h"

#include <new>

// VFW_E_TIMEOUT, the answer of an open of music that may succeed at another
// try, as the DirectShow layer's.
#include "dshow.h"
#include "platform_utf8.h"
#include "sound/SoundObject.h"
#include "utils/Log.h"

using Guard = std::lock_guard<std::recursive_mutex>;
using Control = std::lock_guard<std::mutex>;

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

bool COggStream::Open(WORD resourceId, const std::string& fileName, bool* timedOut) {
  if (timedOut) *timedOut = false;
  Guard guard(m_Lock);
  COggSoundRead* reader = new COggSoundRead();
  {
    std::lock_guard<std::mutex> hold(m_ReaderLock);
    delete m_pReader;
    m_pReader = reader;
    if (m_bAborted) reader->CancelReads();
  }
  const HRESULT hr = reader->Open(resourceId, fileName.c_str());
  if (FAILED(hr)) {
    if (timedOut) *timedOut = hr == VFW_E_TIMEOUT;
    // Given up (Abort): nothing to report.
    if (hr != E_ABORT) {
      const std::string name =
          fileName.empty() ? "resource " + std::to_string(resourceId) : platform::EscapedText(fileName);
      g_Log.Printf("m_pOggStream->Open FAILED for %s: %x\n", name.c_str(), unsigned(hr));
    }
    std::lock_guard<std::mutex> hold(m_ReaderLock);
    delete m_pReader;
    m_pReader = nullptr;
    return false;
  }
  m_fDuration = reader->GetTimeTotal();
  WAVEFORMATEX format{};
  reader->GetFormat(&format);
  delete m_pStream;
  m_pStream = new DirectSoundStream();
  if (!m_pStream->CreateSoundBuffer(g_pDS, format)) {
    delete m_pStream;
    m_pStream = nullptr;
    return false;
  }
  return true;
}

bool COggStream::Step() { return StepFor(m_nStarts); }

bool COggStream::StepFor(uint64_t start) {
  Guard guard(m_Lock);
  if (!m_pStream || !m_pReader || !m_pDecodeBuffer) return false;
  if (m_pStream->GetAvailableSize() < kStepBytes) return false;
  if (m_pReader->GetRemaining() == 0) {
    if (m_nState == kLooping) {
      Rewind();
    } else {
      Control control(m_ControlLock);
      if (!CurrentLocked(start)) return true;
      AddSilence(m_pStream, 0.1f);
      m_nState = kTailQueued;
      return true;
    }
  }
  uint32_t delivered = 0;
  const HRESULT hr = m_pReader->Read(kStepBytes, m_pDecodeBuffer.get(), &delivered);
  if (FAILED(hr)) {
    // Given up (Abort): nothing to report.
    if (hr != E_ABORT) g_Log.Printf("m_pOggStream->Read FAILED: %x\n", unsigned(hr));
    return false;
  }
  if (delivered == 0) return false;
  const float position = m_pReader->GetTimePosition();
  Control control(m_ControlLock);
  if (!CurrentLocked(start)) return true;
  m_fPosition = position;
  return m_pStream->AddSoundData(m_pDecodeBuffer.get(), delivered);
}

bool COggStream::Play(bool loop) {
  // Nothing here reads the file: the worker rewinds it and fills the ring.
  Control control(m_ControlLock);
  if (!m_pReader || !m_pStream) return false;
  m_pStream->Clear();
  m_nState = loop ? kLooping : kPlayingOnce;
  m_fPosition = 0.0f;
  ++m_nStarts;
  Resume();
  return true;
}

void COggStream::Stop() {
  // The file is rewound at the next start, by the worker.
  Control control(m_ControlLock);
  if (m_pStream) m_pStream->Stop();
  m_fPosition = 0.0f;
  if (m_nState != kNew) m_nState = kStopped;
}

void COggStream::Rewind() {
  Guard guard(m_Lock);
  if (!m_pReader) return;
  const HRESULT hr = m_pReader->Reset();
  if (FAILED(hr) && !m_bAborted) g_Log.Printf("m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
}

bool COggStream::IsActive() const {
  const uint32_t state = m_nState;
  return state == kPlayingOnce || state == kTailQueued || state == kLooping;
}

float COggStream::GetPosition() { return m_fPosition; }

float COggStream::GetDuration() { return m_fDuration; }

void COggStream::SetVolume(uint32_t volume) {
  if (m_pStream) m_pStream->SetVolume(volume);
}

void COggStream::ToggleMute() {
  if (m_pStream) m_pStream->ToggleMute();
}

void COggStream::Abort() {
  m_bAborted = true;
  std::lock_guard<std::mutex> hold(m_ReaderLock);
  if (m_pReader) m_pReader->CancelReads();
}

void COggStream::Start(uint64_t start) {
  {
    Guard guard(m_Lock);
    Rewind();
    // The state is set before the pre-fill so that a piece shorter than
    // one step already loops within it.
    StepFor(start);
    StepFor(start);
    // A looping piece shorter than a step goes on to half a second: the
    // sound layer takes a quarter of a second of the ring at once as it
    // starts, and what came behind that would come late, after a silence.
    const uint64_t prefill = m_pStream->GetFormat().nAvgBytesPerSec / 2;
    while (m_pStream->GetBytesWritten() < prefill && m_nState == kLooping && m_nStarts == start && StepFor(start)) {
    }
  }
  Control control(m_ControlLock);
  if (CurrentLocked(start)) m_pStream->Play();
}

unsigned COggStream::Run() {
  uint64_t started = 0;  // the last start carried out
  while (m_nFailures < kFailureLimit) {
    if (StopRequested() || m_bAborted) return 0;
    DirectSoundStream::WriterComesRound();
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
    const uint64_t start = m_nStarts;
    if (start != started) {
      started = start;
      Start(start);
      continue;
    }
    if (state == kTailQueued || ring->GetAvailableSize() <= kRefillThreshold) {
      if (!SleepFor(10)) return 0;
    } else {
      while (ring->GetAvailableSize() > kRefillThreshold && m_nFailures < kFailureLimit && !StopRequested() &&
             !m_bAborted && m_nStarts == started) {
        if (!StepFor(started)) ++m_nFailures;
        if (m_nState == kTailQueued || m_nState == kStopped || m_nState == kNew) break;
      }
      // Underrun: the ring's worker stopped it while data was still coming.
      Control control(m_ControlLock);
      if (CurrentLocked(started) && ring->HasEnded() &&
          ring->GetBufferSize() - ring->GetAvailableSize() > kRefillThreshold)
        ring->Play();
    }
    Control control(m_ControlLock);
    if (CurrentLocked(started) && !ring->IsPlaying()) {
      // The reader is the worker's own: no read is under way.
      if (!m_pReader || m_pReader->GetRemaining() == 0 || !ring->HasEnded()) m_nState = kStopped;
    }
  }
  g_Log.Printf("OggStream::Run NumFails >= 10\n");
  Guard guard(m_Lock);
  Control control(m_ControlLock);
  if (m_pStream) m_pStream->Stop();
  m_nState = kStopped;
  return 0;
}

void COggStream::Reset() {
  {
    Control control(m_ControlLock);
    m_nState = kNew;
  }
  // A read under way gives up, so that the worker ends at once.
  Abort();
  Stop();
  // The worker ends here, holding neither lock nor the ring.
  EndThread();
  Guard guard(m_Lock);
  {
    std::lock_guard<std::mutex> hold(m_ReaderLock);
    if (m_pReader) m_pReader->Close();
    delete m_pReader;
    m_pReader = nullptr;
  }
  delete m_pStream;
  m_pStream = nullptr;
  m_pDecodeBuffer.reset();
}
