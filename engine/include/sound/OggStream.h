// One Ogg Vorbis piece of music (a data resource or a file) played through a
// DirectSoundStream ring, decoded step by step on the stream's own worker,
// once or looping without a gap. Only the worker reads the file, rewinding
// it and filling the ring at each start, so that the owner's calls never
// wait for a read (a file on a network folder that stalls), and the end gives
// a read under way up. A file's open is limited as every music file's
// (platform::OpenLimits): one whose open or reads stall is given up after a
// minute.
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
  // timedOut, when given, tells whether a file that did not open ran out
  // of time or was refused for held reads (platform_files.h): another try
  // may open it.
  bool Open(WORD resourceId, const std::string& fileName, bool* timedOut = nullptr);
  // Active from now on; the sound starts once the worker has filled the
  // ring from the beginning.
  bool Play(bool loop);
  void Stop();
  void Rewind();
  bool IsActive() const;
  // The time decoded so far, and the piece's length.
  float GetPosition();
  float GetDuration();
  void SetVolume(uint32_t volume);
  void ToggleMute();
  void Reset();
  // From any thread: a read of the file under way, and every later one,
  // gives up at once (an Open under way fails); the stream plays nothing
  // more.
  void Abort();

  uint32_t GetState() const { return m_nState; }
  DirectSoundStream* GetRing() const { return m_pStream; }

  // One refill step; public for the worker and the tests.
  bool Step();
  unsigned Run();

 private:
  // A refill step for a start: what it decodes is dropped when the piece
  // was stopped or started again meanwhile.
  bool StepFor(uint64_t start);
  // The worker's part of a start: rewinds, fills the ring and sets it
  // sounding, unless the piece was stopped or started again meanwhile.
  void Start(uint64_t start);
  // True while the start is the last one asked for and the piece plays;
  // with m_ControlLock held.
  bool CurrentLocked(uint64_t start) const { return start == m_nStarts && IsActive(); }

  COggSoundRead* m_pReader = nullptr;
  DirectSoundStream* m_pStream = nullptr;
  std::unique_ptr<uint8_t[]> m_pDecodeBuffer;
  // Over the reader, held by the worker while it reads.
  std::recursive_mutex m_Lock;
  // Over the state and the ring's start and stop; never held while the file
  // is read.
  std::mutex m_ControlLock;
  // Over m_pReader's changes, which Abort reaches from other threads.
  std::mutex m_ReaderLock;
  std::atomic<uint32_t> m_nState{kNew};
  // Starts asked for by Play (the worker carries each one out).
  std::atomic<uint64_t> m_nStarts{0};
  std::atomic<float> m_fPosition{0.0f};
  std::atomic<float> m_fDuration{0.0f};
  std::atomic<bool> m_bAborted{false};
  uint32_t m_nFailures = 0;
};
