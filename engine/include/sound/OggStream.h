// One Ogg Vorbis piece of music (a data resource or a file) played through a
// DirectSoundStream ring, decoded step by step on the stream's own worker,
// once or looping without a gap.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "sound/DirectSoundStream.h"
#include "sound/SoundRead.h"
#include "sound/SoundThread.h"

class COggStream : public CThreadImpl<COggStream> {
 public:
  enum State : uint32_t { kNew = 0, kStopped = 1, kPlayingOnce = 2, kTailQueued = 3, kLooping = 4 };
  static constexpr uint32_t kStepBytes = 40960;
  static constexpr uint32_t kRefillThreshold = 2 * kStepBytes;
  static constexpr uint32_t kFailureLimit = 10;

  COggStream();
  ~COggStream() override;

  bool Init();
  bool Open(WORD resourceId, const std::string& fileName);
  bool Play(bool loop);
  void Stop();
  void Rewind();
  bool IsActive() const;
  float GetPosition();
  float GetDuration();
  void SetVolume(uint32_t volume);
  void ToggleMute();
  void Reset();

  uint32_t GetState() const { return m_nState; }
  DirectSoundStream* GetRing() const { return m_pStream; }

  // One refill step; public for the worker and the tests.
  bool Step();
  unsigned Run();

 private:
  COggSoundRead* m_pReader = nullptr;
  DirectSoundStream* m_pStream = nullptr;
  std::unique_ptr<uint8_t[]> m_pDecodeBuffer;
  std::recursive_mutex m_Lock;
  std::atomic<uint32_t> m_nState{kNew};
  uint32_t m_nFailures = 0;
};
