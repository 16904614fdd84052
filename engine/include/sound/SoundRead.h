// Sound readers: a stored sound as 16-bit PCM bytes with its format and size.
// The source is a data resource of the program found by number, tried first,
// else a file found by name. CWaveSoundRead reads RIFF/WAVE data through a
// small RIFF chunk reader of our own; COggSoundRead decodes Ogg Vorbis with
// vorbisfile.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <memory>

#include "dsound.h"
#include "platform_files.h"
#include "windows.h"

namespace sound_detail {
class CRiffFile;
struct RiffChunk;
}  // namespace sound_detail

class CSoundRead {
 public:
  virtual ~CSoundRead() = default;
  virtual HRESULT Open(WORD resourceId, const char* fileName) = 0;
  // Back to the first sample.
  virtual HRESULT Reset() = 0;
  virtual HRESULT Read(uint32_t wanted, uint8_t* destination, uint32_t* delivered) = 0;
  virtual HRESULT Close() = 0;
  virtual uint32_t GetSize() = 0;
  // Copies the 18-byte format record.
  virtual void GetFormat(WAVEFORMATEX* format) = 0;
  virtual uint32_t GetRemaining() = 0;
};

class CWaveSoundRead : public CSoundRead {
 public:
  CWaveSoundRead();
  ~CWaveSoundRead() override;
  HRESULT Open(WORD resourceId, const char* fileName) override;
  HRESULT Reset() override;
  HRESULT Read(uint32_t wanted, uint8_t* destination, uint32_t* delivered) override;
  HRESULT Close() override;
  // The bytes of the data chunk not yet read.
  uint32_t GetSize() override;
  void GetFormat(WAVEFORMATEX* format) override;
  uint32_t GetRemaining() override { return 0; }
  // The whole format record: 18 bytes plus cbSize extra bytes.
  const WAVEFORMATEX* GetFullFormat() const { return m_pwfx; }

 private:
  WAVEFORMATEX* m_pwfx = nullptr;
  std::unique_ptr<sound_detail::CRiffFile> m_hmmio;
  std::unique_ptr<sound_detail::RiffChunk> m_ck;
  std::unique_ptr<sound_detail::RiffChunk> m_ckRiff;
};

class COggSoundRead : public CSoundRead {
 public:
  COggSoundRead();
  ~COggSoundRead() override;
  // A file is opened within the limits every music reader keeps
  // (platform::OpenLimits): past the wall clock's, or refused for held
  // reads, the answer is VFW_E_TIMEOUT, as another try may open it; past
  // the processor time's, E_FAIL.
  HRESULT Open(WORD resourceId, const char* fileName) override;
  HRESULT Reset() override;
  HRESULT Read(uint32_t wanted, uint8_t* destination, uint32_t* delivered) override;
  HRESULT Close() override;
  uint32_t GetSize() override { return m_nDecodedSize; }
  void GetFormat(WAVEFORMATEX* format) override { *format = m_Format; }
  // PCM frames not yet decoded (a frame count, not bytes).
  uint32_t GetRemaining() override;
  float GetTimeTotal();
  float GetTimePosition();
  // From any thread: a read of the file under way, and every later one,
  // gives up at once (E_ABORT, without a log line).
  void CancelReads() { m_FileSource.Cancel(); }

  // The memory source over a resource's bytes.
  struct MemorySource {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
  };

 private:
  HRESULT OpenFile(const char* fileName);
  HRESULT OpenFileWithin(const char* fileName, const platform::OpenLimits& limits);
  // vorbisfile's calls on a file, the reader itself their source.
  static size_t FileRead(void* destination, size_t size, size_t count, void* source);
  static int FileSeek(void* source, ogg_int64_t offset, int whence);
  static int FileClose(void* source);
  static long FileTell(void* source);
  // While a file opens: whether a limit of the open has passed, and how long
  // a call on the file may wait (no limit after the open).
  bool OpenLimitReached() const;
  platform::FileReader::Deadline CallDeadline() const;

  OggVorbis_File m_File;
  bool m_bOpen = false;
  ov_callbacks m_Callbacks;
  MemorySource m_Memory{nullptr, 0, 0};
  uint32_t m_nDecodedSize = 0;
  WAVEFORMATEX m_Format{};
  HGLOBAL m_hResource = nullptr;
  // A file is read on a thread of its own, which a read that blocks keeps.
  platform::FileReader m_FileSource;
  // The limits of the open under way; null after it.
  const platform::OpenLimits* m_pOpenLimits = nullptr;
  int64_t m_nTotalFrames = 0;
};
