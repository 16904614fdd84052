// A looping DirectSound buffer used as a ring: a producer appends PCM bytes
// behind the last written byte, the buffer plays them round and round, and
// the stream's worker stops the buffer once the time of everything written
// has passed.
#pragma once

#include <atomic>
#include <mutex>

#include "dsound.h"
#include "sound/SoundThread.h"

class DirectSoundStream : public CThreadImpl<DirectSoundStream> {
 public:
  enum State : uint32_t { kNew = 0, kStopped = 1, kPlaying = 2 };

  DirectSoundStream();
  ~DirectSoundStream() override;

  bool CreateSoundBuffer(IDirectSound8* device, WAVEFORMATEX format);
  bool Play();
  bool Stop();
  // Stops it and forgets what was written, playing or not: the next write
  // goes to the start of the ring, where the next Play starts.
  void Clear();
  bool IsPlaying();
  bool HasEnded();
  uint32_t GetBufferSize() const { return m_Caps.dwBufferBytes; }
  // Free bytes in the ring: from the write offset up to the play cursor; an
  // equal cursor counts as an empty ring.
  uint32_t GetAvailableSize();
  bool AddSoundData(const uint8_t* data, uint32_t size);
  bool SetVolume(uint32_t volume);
  uint32_t GetVolume();
  void ToggleMute();
  const WAVEFORMATEX& GetFormat() const { return m_Format; }
  uint32_t GetWriteOffset() const { return m_nWriteOffset; }
  uint32_t GetBytesWritten() const { return m_nBytesWritten; }
  IDirectSoundBuffer* GetBuffer() const { return m_pSoundBuffer; }

  // The worker.
  unsigned Run();

 private:
  bool StopLocked();
  uint32_t AvailableLocked();

  IDirectSoundBuffer* m_pSoundBuffer = nullptr;
  DSBCAPS m_Caps{};
  DSBUFFERDESC m_Desc{};
  WAVEFORMATEX m_Format{};
  uint32_t m_nWriteOffset = 0;
  uint32_t m_nVolume = 0;
  bool m_bMuted = false;
  std::atomic<bool> m_bEnded{false};
  std::atomic<uint32_t> m_nBytesWritten{0};
  std::atomic<uint32_t> m_nStartTime{0};
  std::atomic<uint32_t> m_nState{kNew};
  // Serialises the producer's and the worker's use of the buffer.
  std::recursive_mutex m_Lock;
};

// Appends the given seconds of silence.
bool AddSilence(DirectSoundStream* stream, float seconds);
