// One music file of any kind the platform's DirectShow can render, played
// once or looping; the worker waits for the end of the piece to rewind it
// and, when looping, lets it play on.
#pragma once

#include <atomic>
#include <string>

#include "dshow.h"
#include "sound/SoundThread.h"

class DirectShowObject : public CThreadImpl<DirectShowObject> {
 public:
  enum State : uint32_t { kNotCreated = 0, kStopped = 1, kPlaying = 2 };

  DirectShowObject();
  ~DirectShowObject() override;

  bool Create();
  // path: the name's bytes, which reach the file system unchanged. timedOut,
  // when given, tells whether a failed open ran out of time (it may open
  // another time).
  bool RenderFile(const std::string& path, bool* timedOut = nullptr);
  // May be called from another thread while RenderFile runs (after Create):
  // the opening gives up at once and RenderFile gives false.
  void Abort();
  bool Play(bool loop);
  bool Stop();
  bool IsPlaying() const { return m_nState == kPlaying; }
  bool SetPosition(float seconds);
  float GetPosition();
  float GetDuration();
  bool SetVolume(uint32_t volume);
  uint32_t GetVolume();
  void ToggleMute();
  void Release();

  unsigned Run();

 private:
  IGraphBuilder* m_pGraphBuilder = nullptr;
  IMediaControl* m_pMediaControl = nullptr;
  IMediaPosition* m_pMediaPosition = nullptr;
  IMediaEvent* m_pMediaEvent = nullptr;
  IBasicAudio* m_pBasicAudio = nullptr;
  uint32_t m_nVolume = 0;
  bool m_bMuted = false;
  std::atomic<bool> m_bLoop{false};
  std::atomic<uint32_t> m_nState{kNotCreated};
};
