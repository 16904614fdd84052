/*
 * Plays one media file through a DirectShow filter graph. Create builds the graph and asks it for
 * its control, event, position and audio interfaces; RenderFile then loads a path into it, and
 * Play and Stop move it between playing and stopped. A worker thread, woken by Play, sits in Run:
 * it waits for the end of the track, rewinds it and stops it unless it loops. Caller and worker
 * share m_nState, which tells the worker when to sleep.
 */
#include "sound/DirectShowObject.h"

#include "platform_utf8.h"
#include "sound/SoundObject.h"
#include "utils/Log.h"

namespace {
// The path as wide characters, decoded from UTF-8 whole (no length limit). A
// byte that is not part of UTF-8 (a name written in another encoding)
// becomes U+DC00 plus the byte, which the filter graph turns back into that
// very byte, so that the file system sees the name it gave us.
std::wstring Widen(const std::string& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    char32_t code = 0;
    // A length of zero means that no valid sequence starts at this byte.
    if (const size_t length = platform::DecodeUtf8(text.data() + i, text.size() - i, &code)) {
      out += wchar_t(code);
      i += length;
    } else {
      // A lone 0xE9 becomes 0xDC00 + 0xE9 = U+DCE9. Without the unsigned cast a signed char would
      // be negative and land below U+DC00.
      out += wchar_t(0xDC00 + static_cast<unsigned char>(text[i]));
      ++i;
    }
  }
  return out;
}
}  // namespace

DirectShowObject::DirectShowObject() = default;

// Stop needs the media control, so it has to run before Release drops it.
DirectShowObject::~DirectShowObject() {
  if (m_nState == kPlaying) Stop();
  Release();
}

bool DirectShowObject::Create() {
  if (m_nState != kNotCreated) return true;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pGraphBuilder));
  if (FAILED(hr)) {
    g_Log.Printf("CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", unsigned(hr));
    return false;
  }
  hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl));
  // Only the graph itself is required. An interface it refuses is logged and Create still
  // succeeds; the methods that use one test its pointer first.
  if (FAILED(hr)) g_Log.Printf("m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n", unsigned(hr));
  hr = m_pGraphBuilder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent));
  if (FAILED(hr)) g_Log.Printf("m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n", unsigned(hr));
  hr = m_pGraphBuilder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition));
  if (FAILED(hr)) g_Log.Printf("m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n", unsigned(hr));
  hr = m_pGraphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio));
  if (FAILED(hr)) g_Log.Printf("m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n", unsigned(hr));
  m_nState = kStopped;
  return true;
}

// timedOut tells a file that was too slow from one that cannot be played: CMusicPlayer tries the
// first again and drops the second. It is cleared first, so each early return leaves it defined.
bool DirectShowObject::RenderFile(const std::string& path, bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (!m_pGraphBuilder) return false;
  const std::wstring wide = Widen(path);
  const HRESULT hr = m_pGraphBuilder->RenderFile(wide.c_str(), nullptr);
  if (FAILED(hr)) {
    if (timedOut) *timedOut = hr == VFW_E_TIMEOUT;
    g_Log.Printf("m_pGraphBuilder->RenderFile FAILED for %s: %x\n", platform::EscapedText(path).c_str(), unsigned(hr));
    return false;
  }
  IVideoWindow* video = nullptr;
  // A file with a picture would otherwise open a window of its own when the graph runs. The
  // queried interface holds a reference, which is given back at once.
  if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video)))) {
    video->put_AutoShow(OAFALSE);
    video->Release();
  }
  return true;
}

// Meant to be called from another thread while RenderFile is under way, which then gives up early.
void DirectShowObject::Abort() {
  if (m_pGraphBuilder) m_pGraphBuilder->Abort();
}

bool DirectShowObject::Play(bool loop) {
  if (!m_pMediaControl) return false;
  if (m_nState == kPlaying) Stop();
  const HRESULT hr = m_pMediaControl->Run();
  if (FAILED(hr)) {
    g_Log.Printf("m_pMediaControl->Run FAILED: %x\n", unsigned(hr));
    return false;
  }
  // Both are set before Resume: a worker that woke to a state other than kPlaying would suspend
  // itself again.
  m_bLoop = loop;
  m_nState = kPlaying;
  Resume();
  return true;
}

// Called by the owner and, at the end of a track that does not loop, by the worker. A graph that
// refuses to stop keeps its state.
bool DirectShowObject::Stop() {
  if (!m_pMediaControl) return false;
  if (m_nState == kStopped) return true;
  const HRESULT hr = m_pMediaControl->Stop();
  if (FAILED(hr)) {
    g_Log.Printf("m_pMediaControl->Stop FAILED: %x\n", unsigned(hr));
    return false;
  }
  SetPosition(0.0f);
  // The worker sees the state and waits until the next Play.
  m_nState = kStopped;
  return true;
}

bool DirectShowObject::SetPosition(float seconds) {
  if (!m_pMediaPosition) return false;
  const HRESULT hr = m_pMediaPosition->put_CurrentPosition(seconds);
  if (FAILED(hr)) g_Log.Printf("m_pMediaPosition->put_CurrentPosition FAILED: %x\n", unsigned(hr));
  return true;
}

float DirectShowObject::GetPosition() {
  if (!m_pMediaPosition) return 0.0f;
  REFTIME time = 0.0;
  const HRESULT hr = m_pMediaPosition->get_CurrentPosition(&time);
  if (FAILED(hr)) g_Log.Printf("m_pMediaPosition->get_CurrentPosition FAILED: %x\n", unsigned(hr));
  return float(time);
}

float DirectShowObject::GetDuration() {
  if (!m_pMediaPosition) return 0.0f;
  REFTIME time = 0.0;
  const HRESULT hr = m_pMediaPosition->get_Duration(&time);
  if (FAILED(hr)) g_Log.Printf("m_pMediaPosition->get_Duration FAILED: %x\n", unsigned(hr));
  return float(time);
}

// While muted the volume is only remembered, and ToggleMute applies it later.
bool DirectShowObject::SetVolume(uint32_t volume) {
  if (!m_pBasicAudio) return false;
  if (m_bMuted) {
    m_nVolume = volume;
    return true;
  }
  const HRESULT hr = m_pBasicAudio->put_Volume(VolumeToMillibels(int(volume)));
  if (FAILED(hr)) {
    g_Log.Printf("m_pBasicAudio->put_Volume FAILED: %x\n", unsigned(hr));
    return false;
  }
  return true;
}

uint32_t DirectShowObject::GetVolume() {
  if (!m_pBasicAudio) return 0;
  long volume = 0;
  const HRESULT hr = m_pBasicAudio->get_Volume(&volume);
  if (FAILED(hr)) g_Log.Printf("m_pBasicAudio->get_Volume FAILED: %x\n", unsigned(hr));
  return uint32_t(VolumeFromMillibels(int(volume)));
}

void DirectShowObject::ToggleMute() {
  if (!m_bMuted) {
    // The order matters both ways: SetVolume(0) with the flag already set would overwrite the
    // remembered volume with 0, and restoring with it still set would change nothing audible.
    m_nVolume = GetVolume();
    SetVolume(0);
    m_bMuted = true;
  } else {
    m_bMuted = false;
    SetVolume(m_nVolume);
  }
}

void DirectShowObject::Release() {
  // The worker ends first, at a point where it is not using the graph.
  EndThread();
  // Each pointer is cleared once released, so a second Release does nothing and Create can build a
  // new graph.
  if (m_pBasicAudio) m_pBasicAudio->Release();
  m_pBasicAudio = nullptr;
  if (m_pMediaPosition) m_pMediaPosition->Release();
  m_pMediaPosition = nullptr;
  if (m_pMediaEvent) m_pMediaEvent->Release();
  m_pMediaEvent = nullptr;
  if (m_pMediaControl) m_pMediaControl->Release();
  m_pMediaControl = nullptr;
  if (m_pGraphBuilder) m_pGraphBuilder->Release();
  m_pGraphBuilder = nullptr;
  m_nState = kNotCreated;
}

unsigned DirectShowObject::Run() {
  if (!m_pMediaEvent) return 1;
  while (true) {
    if (m_nState != kPlaying) {
      if (!SuspendSelf()) return 0;
      continue;
    }
    long code = 0;
    // In short waits, so that a stop request is seen: a track let go ends
    // its worker within one, before the player's opener opens the next.
    const HRESULT hr = m_pMediaEvent->WaitForCompletion(10, &code);
    if (StopRequested()) return 0;
    // E_ABORT here means that the 10 ms ran out with the track still playing.
    if (hr == E_ABORT) continue;
    if (FAILED(hr)) {
      g_Log.Printf("m_pMediaEvent->WaitForCompletion FAILED: %x\n", unsigned(hr));
      return 1;
    }
    // A code other than normal completion ends the worker.
    if (code != EC_COMPLETE) return 0;
    // The owner may have stopped the track during the wait; Stop has then rewound it already.
    if (m_nState != kPlaying) continue;
    // The graph is still running, so going back to 0 is all a loop needs to be heard again.
    const HRESULT put = m_pMediaPosition ? m_pMediaPosition->put_CurrentPosition(0.0) : E_FAIL;
    if (FAILED(put)) g_Log.Printf("m_pMediaPosition->put_CurrentPosition FAILED: %x\n", unsigned(put));
    if (!m_bLoop) Stop();
  }
}
