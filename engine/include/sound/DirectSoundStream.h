// A looping DirectSound buffer used as a ring: a producer appends PCM bytes
// behind the last written byte, the buffer plays them round and round, and
// the stream's worker stops the buffer once its play cursor has passed
// everything written. The sound layer silences the ring as it takes it (a
// ring heard once, DSBCAPS_SILENCEPLAYED), so that a ring its producer left
// without bytes (a read that stalls, the end of the music, both threads held
// up however long) sounds silence until it stops, never its last pass again;
// and it counts its cursors without wrapping, so that what was heard is
// known however late the ring is looked at. Bytes that come once the sound
// layer has taken the ring past where they would go (its write cursor, up
// to which it has handed the ring to the mixer) are written a little past
// that instead, after a silence, so that they are heard whole and in order
// rather than in part or a pass later.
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
  // Free bytes in the ring: all of it less what is written and not yet
  // heard.
  uint32_t GetAvailableSize();
  bool AddSoundData(const uint8_t* data, uint32_t size);
  bool SetVolume(uint32_t volume);
  uint32_t GetVolume();
  void ToggleMute();
  const WAVEFORMATEX& GetFormat() const { return m_Format; }
  uint32_t GetWriteOffset() const { return m_nWriteOffset; }
  // Since the last start (Play after a stop, or the ring created).
  uint64_t GetBytesWritten() const { return m_nBytesWritten; }
  IDirectSoundBuffer* GetBuffer() const { return m_pSoundBuffer; }

  // The worker.
  unsigned Run();
  // Called by each thread that writes the ring or follows its cursor before
  // each of its passes, outside every lock: a test may hold it up there
  // (sound/SoundTesting.h).
  static void WriterComesRound();

 private:
  bool StopLocked();
  uint32_t AvailableLocked();
  // Counts what the play cursor passed since the last look; stops the ring
  // once it has passed what was written.
  void FollowCursorLocked();
  // The whole ring silent, while it is stopped.
  void SilenceLocked();

  IDirectSoundBuffer* m_pSoundBuffer = nullptr;
  IDirectSoundRing* m_pRing = nullptr;  // the same buffer's cursor counts
  DSBCAPS m_Caps{};
  DSBUFFERDESC m_Desc{};
  WAVEFORMATEX m_Format{};
  uint32_t m_nWriteOffset = 0;
  uint32_t m_nVolume = 0;
  bool m_bMuted = false;
  std::atomic<bool> m_bEnded{false};
  // Written and heard since the last start, as of the last look.
  std::atomic<uint64_t> m_nBytesWritten{0};
  uint64_t m_nBytesPlayed = 0;
  std::atomic<uint32_t> m_nState{kNew};
  // Serialises the producer's and the worker's use of the buffer.
  std::recursive_mutex m_Lock;
};

// Appends the given seconds of silence.
bool AddSilence(DirectSoundStream* stream, float seconds);
