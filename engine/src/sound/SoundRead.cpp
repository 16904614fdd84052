/*
 * Delivers sound data piece by piece from a built-in resource or, when there is none by that id,
 * from a named file. CWaveSoundRead finds its way through the RIFF chunks and hands out the data
 * chunk's bytes as stored. COggSoundRead has vorbisfile decode to 16-bit PCM, with callbacks that
 * fetch the input from memory or from a file reader. In both, Read needs a successful Open, Reset
 * goes back to the start of the sound and Close lets go of the source. While a music file opens,
 * m_pOpenLimits points at the limits that the read, seek and tell callbacks check first.
 */
#include "sound/SoundRead.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <unistd.h>

#include "Implementation/RiffFile.h"
// VFW_E_TIMEOUT, the answer of an open of music that may succeed at another
// try, as the DirectShow layer's.
#include "dshow.h"
#include "platform_files.h"
#include "platform_utf8.h"
#include "utils/Log.h"

using sound_detail::CRiffFile;
using sound_detail::FourCC;
using sound_detail::RiffChunk;

// ---- RIFF/WAVE -------------------------------------------------------------

namespace {

// On success format owns a new uint8_t array, to be released with FreeFormat. On failure it is
// null, provided it came in null, which Open sees to by freeing the old one first.
HRESULT ReadMMIO(CRiffFile& file, RiffChunk& riff, WAVEFORMATEX*& format) {
  if (!file.Descend(riff, nullptr)) {
    g_Log.Printf("  ReadMMIO error: mmioDescend returned %x\n", 0x101u);
    return E_FAIL;
  }
  if (riff.id != FourCC('R', 'I', 'F', 'F') || riff.formType != FourCC('W', 'A', 'V', 'E')) {
    g_Log.Printf("  ReadMMIO error: not RIFF/WAVE format\n");
    return E_FAIL;
  }
  RiffChunk fmt;
  if (!file.Descend(fmt, &riff, FourCC('f', 'm', 't', ' '))) {
    g_Log.Printf("  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", 0x101u);
    return E_FAIL;
  }
  // A longer chunk passes, since formats other than PCM carry more after these fields.
  if (fmt.size < sizeof(PCMWAVEFORMAT)) {
    g_Log.Printf("  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  PCMWAVEFORMAT pcm{};
  if (file.Read(&pcm, sizeof(pcm)) != sizeof(pcm)) {
    g_Log.Printf("  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
    return E_FAIL;
  }
  if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
    format = reinterpret_cast<WAVEFORMATEX*>(new (std::nothrow) uint8_t[sizeof(WAVEFORMATEX)]);
    if (!format) {
      g_Log.Printf("  ReadMMIO error: new WAVEFORMATEX returned NULL\n");
      return E_FAIL;
    }
    // PCMWAVEFORMAT has the leading fields of WAVEFORMATEX and lacks just cbSize, which is
    // therefore set by hand.
    memcpy(format, &pcm, sizeof(pcm));
    format->cbSize = 0;
  } else {
    // Other formats go on with a WORD that counts their extra bytes. These are kept directly
    // behind the structure in one allocation: with extra = 32 the array holds sizeof(WAVEFORMATEX)
    // + 32 bytes.
    WORD extra = 0;
    if (file.Read(&extra, sizeof(extra)) != sizeof(extra)) {
      g_Log.Printf("  ReadMMIO error: mmioRead returned != size of WORD\n");
      return E_FAIL;
    }
    format = reinterpret_cast<WAVEFORMATEX*>(new (std::nothrow) uint8_t[sizeof(WAVEFORMATEX) + extra]);
    if (!format) {
      g_Log.Printf("  ReadMMIO error: new CHAR returned NULL\n");
      return E_FAIL;
    }
    memcpy(format, &pcm, sizeof(pcm));
    format->cbSize = extra;
    if (file.Read(reinterpret_cast<uint8_t*>(format) + sizeof(WAVEFORMATEX), extra) != extra) {
      g_Log.Printf("  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
      delete[] reinterpret_cast<uint8_t*>(format);
      format = nullptr;
      return E_FAIL;
    }
  }
  if (!file.Ascend(fmt)) {
    g_Log.Printf("  ReadMMIO error: mmioAscend returned %x\n", 0x101u);
    delete[] reinterpret_cast<uint8_t*>(format);
    format = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

// The array was allocated as uint8_t[], so it has to be deleted as that type. Nulling the pointer
// makes a second call do nothing.
void FreeFormat(WAVEFORMATEX*& format) {
  delete[] reinterpret_cast<uint8_t*>(format);
  format = nullptr;
}

}  // namespace

// Both chunk records live as long as the reader, so GetSize can look at m_ck before Open and after
// Close.
CWaveSoundRead::CWaveSoundRead() : m_ck(new RiffChunk()), m_ckRiff(new RiffChunk()) {}

CWaveSoundRead::~CWaveSoundRead() {
  Close();
  FreeFormat(m_pwfx);
}

// The file name counts only if resourceId is 0 or the resource is not found. After a header that
// cannot be read, m_hmmio is dropped, so that Reset and Read answer E_FAIL.
HRESULT CWaveSoundRead::Open(WORD resourceId, const char* fileName) {
  FreeFormat(m_pwfx);
  m_hmmio.reset(new CRiffFile());
  const BYTE* data = nullptr;
  DWORD size = 0;
  if (resourceId != 0 && win32::GetResourceBytes(MAKEINTRESOURCE(resourceId), RT_RCDATA, &data, &size)) {
    m_hmmio->OpenMemory(data, size);
  } else if (!fileName || !*fileName || !m_hmmio->OpenFile(fileName)) {
    g_Log.Printf("  WaveOpenFile error: mmioOpen returned NULL\n");
    m_hmmio.reset();
    return E_FAIL;
  }
  const HRESULT hr = ReadMMIO(*m_hmmio, *m_ckRiff, m_pwfx);
  if (FAILED(hr)) {
    m_hmmio.reset();
    return hr;
  }
  return Reset();
}

HRESULT CWaveSoundRead::Reset() {
  if (!m_hmmio) return E_FAIL;
  // The RIFF contents begin with the four bytes of the form type, "WAVE"; the subchunks follow, so
  // the search starts behind them. Searching anew also restores m_ck->size, which Read counts
  // down.
  if (!m_hmmio->Seek(m_ckRiff->dataOffset + 4)) {
    g_Log.Printf("  WaveStartDataRead error: mmioSeek returned -1\n");
    return E_FAIL;
  }
  if (!m_hmmio->Descend(*m_ck, m_ckRiff.get(), FourCC('d', 'a', 't', 'a'))) {
    g_Log.Printf("  WaveStartDataRead error: mmioDescend returned %x\n", 0x101u);
    return E_FAIL;
  }
  // A cut-off file: what is there plays, whole frames only.
  const uint32_t present = m_hmmio->Size() - m_ck->dataOffset;
  if (m_ck->size > present) {
    // Without a usable block size the rounding works with 1 and cuts nothing.
    const uint32_t align = (m_pwfx && m_pwfx->nBlockAlign) ? m_pwfx->nBlockAlign : 1;
    g_Log.Printf("  WaveStartDataRead warning: the data chunk announces %u bytes and holds %u\n", m_ck->size, present);
    // With 1003 bytes present and frames of 4 bytes, 1003 % 4 = 3 are dropped and 1000 remain.
    m_ck->size = present - present % align;
  }
  return S_OK;
}

// m_ck->size is the count of bytes still to deliver. A request beyond it is shortened: with 1000
// left, a wanted of 4096 becomes 1000, and the next call asks the file for 0.
HRESULT CWaveSoundRead::Read(uint32_t wanted, uint8_t* destination, uint32_t* delivered) {
  if (!m_hmmio) {
    g_Log.Printf("  WaveReadFile error: mmioGetInfo returned %x\n", 0x101u);
    return E_FAIL;
  }
  const uint32_t n = std::min(wanted, m_ck->size);
  // Counted down before the read, so a read that fails uses up its bytes too.
  m_ck->size -= n;
  if (m_hmmio->Read(destination, n) != n) {
    g_Log.Printf("  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
    return E_FAIL;
  }
  *delivered = n;
  return S_OK;
}

HRESULT CWaveSoundRead::Close() {
  m_hmmio.reset();
  return S_OK;
}

// Bytes still unread, not the total: the two are equal only right after Open or Reset.
uint32_t CWaveSoundRead::GetSize() { return m_ck->size; }

// Just the fixed part is copied, which is all that a plain WAVEFORMATEX of the caller has room
// for; the extra bytes of other formats stay in m_pwfx.
void CWaveSoundRead::GetFormat(WAVEFORMATEX* format) {
  if (m_pwfx)
    memcpy(format, m_pwfx, sizeof(WAVEFORMATEX));
  else
    memset(format, 0, sizeof(WAVEFORMATEX));
}

// ---- Ogg Vorbis ------------------------------------------------------------

namespace {
using Memory = COggSoundRead::MemorySource;

// Answers bytes rather than items; the two agree because vorbisfile reads with an item size of 1.
// At the end of the block it answers 0, which vorbisfile takes as the end of the file.
size_t MemoryRead(void* destination, size_t size, size_t count, void* source) {
  Memory* m = static_cast<Memory*>(source);
  size_t n = size * count;
  const size_t left = m->size - m->position;
  n = std::min(n, left);
  if (n == 0) return 0;
  memcpy(destination, m->data + m->position, n);
  m->position += uint32_t(n);
  return n;
}

// The position stays within 0 and size, or the subtraction in MemoryRead would wrap. In a block of
// 300 bytes, offset 500 lands on 300 and offset -5 on 0. Another whence moves nothing, so SEEK_CUR
// by 0 answers the present position.
int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  Memory* m = static_cast<Memory*>(source);
  // Only the two kinds of seek that vorbisfile makes to find the length:
  // to an offset, and to the end.
  if (whence == SEEK_SET) m->position = uint32_t(std::min<ogg_int64_t>(std::max<ogg_int64_t>(offset, 0), m->size));
  if (whence == SEEK_END) m->position = m->size;
  return int(m->position);
}

// The bytes belong to the resource, which COggSoundRead::Close frees.
int MemoryClose(void*) { return 0; }

long MemoryTell(void* source) { return long(static_cast<Memory*>(source)->position); }

}  // namespace

// A file as vorbisfile reads it, through the reader's own thread. While it
// opens, each call waits until the open's wall-clock limit at most, and none
// is made past either of its limits. A read that fails is 0 with errno set.
size_t COggSoundRead::FileRead(void* destination, size_t size, size_t count, void* source) {
  COggSoundRead* self = static_cast<COggSoundRead*>(source);
  // size is the divisor below.
  if (size == 0) return 0;
  if (self->OpenLimitReached()) {
    errno = ETIMEDOUT;
    return 0;
  }
  const int64_t got = self->m_FileSource.Read(destination, size * count, self->CallDeadline());
  if (got >= 0) return size_t(got) / size;
  // vorbisfile takes 0 as the end of the file unless errno is set. kGivenUp is a marker and no
  // negated errno, so it gets a code of its own.
  errno = got == platform::FileReader::kGivenUp ? ECANCELED : int(-got);
  return 0;
}
int COggSoundRead::FileSeek(void* source, ogg_int64_t offset, int whence) {
  COggSoundRead* self = static_cast<COggSoundRead*>(source);
  if (self->OpenLimitReached()) return -1;
  // The reader answers the new position, while vorbisfile expects 0 or -1 as from fseek.
  return self->m_FileSource.Seek(int64_t(offset), whence, self->CallDeadline()) >= 0 ? 0 : -1;
}
int COggSoundRead::FileClose(void* source) {
  static_cast<COggSoundRead*>(source)->m_FileSource.Close();
  return 0;
}
long COggSoundRead::FileTell(void* source) {
  COggSoundRead* self = static_cast<COggSoundRead*>(source);
  if (self->OpenLimitReached()) return -1;
  const int64_t at = self->m_FileSource.Seek(0, SEEK_CUR, self->CallDeadline());
  return at >= 0 ? long(at) : -1;
}

// m_pOpenLimits is null except during OpenFile, so reads during playback are under no limit and
// CallDeadline gives them kNoDeadline.
bool COggSoundRead::OpenLimitReached() const {
  return m_pOpenLimits && m_pOpenLimits->Reached() != platform::OpenLimits::kNone;
}

platform::FileReader::Deadline COggSoundRead::CallDeadline() const {
  return m_pOpenLimits ? m_pOpenLimits->Deadline() : platform::FileReader::kNoDeadline;
}

COggSoundRead::COggSoundRead() {
  memset(&m_File, 0, sizeof(m_File));
  // This set serves resources only; OpenFileWithin passes the file callbacks itself.
  m_Callbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};
}

COggSoundRead::~COggSoundRead() {
  // The handle can be held without an open stream, after LockResource returned null, so either one
  // calls for Close.
  if (m_hResource || m_bOpen) Close();
}

HRESULT COggSoundRead::Open(WORD resourceId, const char* fileName) {
  if (m_bOpen) Close();
  const BYTE* data = nullptr;
  DWORD size = 0;
  HRSRC found = resourceId ? FindResourceA(nullptr, MAKEINTRESOURCE(resourceId), RT_RCDATA) : nullptr;
  if (found) {
    m_hResource = LoadResource(nullptr, found);
    size = SizeofResource(nullptr, found);
    data = static_cast<const BYTE*>(LockResource(m_hResource));
    if (!data) {
      g_Log.Printf("  CCOggSoundRead::LockResource error: returned NULL\n");
      return E_FAIL;
    }
    m_Memory = {data, size, 0};
    const int result = ov_open_callbacks(&m_Memory, &m_File, nullptr, 0, m_Callbacks);
    if (result < 0) {
      g_Log.Printf("  CCOggSoundRead::Open error: ov_open_callbacks returned %i for resource %u\n", result,
                   unsigned(resourceId));
      FreeResource(m_hResource);
      m_hResource = nullptr;
      return E_FAIL;
    }
  } else {
    if (!fileName || !*fileName) {
      g_Log.Printf("  CCOggSoundRead::Open error: fopen call failed for (no name): no resource %u either\n",
                   unsigned(resourceId));
      return E_FAIL;
    }
    const HRESULT hr = OpenFile(fileName);
    if (FAILED(hr)) return hr;
  }
  // Set before the stream is examined, because Close runs ov_clear only when it is true.
  m_bOpen = true;
  vorbis_info* info = ov_info(&m_File, -1);
  const ogg_int64_t total = ov_pcm_total(&m_File, -1);
  // The total is negative when vorbisfile cannot seek in the stream.
  if (!info || info->channels < 1 || info->channels > 2 || total < 0) {
    // Nothing of this kind can go to a sound buffer.
    g_Log.Printf("  CCOggSoundRead::Open error: unsupported stream (%i channels) in %s\n", info ? info->channels : 0,
                 (found ? "resource " + std::to_string(resourceId) : platform::EscapedText(fileName)).c_str());
    Close();
    return E_FAIL;
  }
  m_Format.wFormatTag = WAVE_FORMAT_PCM;
  m_Format.nChannels = WORD(info->channels);
  m_Format.nSamplesPerSec = DWORD(info->rate);
  m_Format.wBitsPerSample = 16;
  // Two bytes for the sample of each channel: stereo has frames of 4 bytes, which at 44100 Hz
  // makes 176400 bytes per second.
  m_Format.nBlockAlign = WORD(m_Format.nChannels * 2);
  m_Format.nAvgBytesPerSec = m_Format.nBlockAlign * m_Format.nSamplesPerSec;
  m_Format.cbSize = 0;
  m_nTotalFrames = total;
  // Very long music is capped to fit 32 bits. The cap is a multiple of 16, hence of whole frames;
  // in 44100 Hz stereo it is reached after about 6.8 hours.
  m_nDecodedSize = uint32_t(std::min<int64_t>(total * m_Format.nBlockAlign, 0xFFFFFFF0ll));
  return S_OK;
}

HRESULT COggSoundRead::OpenFile(const char* fileName) {
  // The limits of the open count from here: opening the file may block too.
  const platform::OpenLimits limits;
  m_pOpenLimits = &limits;
  const HRESULT hr = OpenFileWithin(fileName, limits);
  // limits is a local, so the pointer must not outlive this call; the callbacks go on being used
  // while the music plays.
  m_pOpenLimits = nullptr;
  return hr;
}

HRESULT COggSoundRead::OpenFileWithin(const char* fileName, const platform::OpenLimits& limits) {
  // The name as the log shows it.
  const std::string shown = platform::EscapedText(fileName);
  const char* name = shown.c_str();
  // Only a regular file is music.
  const int64_t opened = m_FileSource.Open(fileName, limits.Deadline());
  if (opened == platform::FileReader::kNotRegular) {
    g_Log.Printf("  CCOggSoundRead::Open error: %s is not a regular file; only files are played as music\n", name);
    return E_FAIL;
  }
  if (opened == platform::FileReader::kGivenUp) {
    // kGivenUp stands for a cancelled reader as well as a passed deadline. Cancelling is no error
    // of the file, so it is not logged and has its own result.
    if (m_FileSource.Cancelled()) return E_ABORT;
    g_Log.Printf("  CCOggSoundRead::Open error: cannot open %s%s\n", name, limits.Why().c_str());
    return VFW_E_TIMEOUT;
  }
  // Another time it may open, as after a timeout.
  if (opened == platform::FileReader::kHeld || opened == platform::FileReader::kTooManyHeld) {
    g_Log.Printf("  CCOggSoundRead::Open error: %s is not opened while %s from earlier opens %s still held (a "
                 "folder that stalls)\n",
                 name, opened == platform::FileReader::kHeld ? "a read of it" : "too many reads",
                 opened == platform::FileReader::kHeld ? "is" : "are");
    return VFW_E_TIMEOUT;
  }
  // What is left below zero is a negated errno, so the named results have to be tested before
  // this.
  if (opened < 0) {
    g_Log.Printf("  CCOggSoundRead::Open error: fopen call failed for %s: %s\n", name, strerror(int(-opened)));
    return E_FAIL;
  }
  // ov_clear closes the file through FileClose.
  const int result = ov_open_callbacks(this, &m_File, nullptr, 0, {FileRead, FileSeek, FileClose, FileTell});
  if (result >= 0) return S_OK;
  // After a failed open vorbisfile leaves its source to the caller and does not call FileClose.
  m_FileSource.Close();
  if (m_FileSource.Cancelled()) return E_ABORT;
  switch (limits.Reached()) {
    case platform::OpenLimits::kWall:
      // Cut short by reads that stall, which another try may find answered.
      g_Log.Printf("  CCOggSoundRead::Open error: cannot open %s%s\n", name, limits.Why().c_str());
      return VFW_E_TIMEOUT;
    case platform::OpenLimits::kProcessor:
      // The work is the file's own, the same at every try.
      g_Log.Printf("  CCOggSoundRead::Open error: %s is not recognised as Ogg Vorbis%s\n", name,
                   limits.Why().c_str());
      return E_FAIL;
    case platform::OpenLimits::kNone: break;
  }
  g_Log.Printf("  CCOggSoundRead::Open error: ov_open returned %i for %s (not Ogg Vorbis)\n", result, name);
  return E_FAIL;
}

// The raw seek to byte 0 goes through the seek callback and so serves both kinds of source;
// m_Memory matters for a resource only.
HRESULT COggSoundRead::Reset() {
  if (!m_bOpen) return E_FAIL;
  m_Memory.position = 0;
  return ov_raw_seek(&m_File, 0) == 0 ? S_OK : E_FAIL;
}

// Repeats ov_read, which may give less than asked for: 40960 bytes take ten calls at the least.
// wanted has to be a multiple of nBlockAlign, since ov_read gives whole frames. The arguments 0,
// 2, 1 ask for little-endian, 16-bit, signed samples, to match m_Format.
HRESULT COggSoundRead::Read(uint32_t wanted, uint8_t* destination, uint32_t* delivered) {
  *delivered = 0;
  if (!m_bOpen) {
    g_Log.Printf("  COggSoundRead::Read error: error in the stream\n");
    return E_FAIL;
  }
  while (wanted > 0) {
    int section = 0;
    const long got = ov_read(&m_File, reinterpret_cast<char*>(destination), int(std::min<uint32_t>(wanted, 4096)), 0,
                             2, 1, &section);
    // The end of the music is a success with delivered below wanted, possibly 0.
    if (got == 0) return S_OK;
    // delivered keeps the count of what was decoded before the error.
    if (got < 0) {
      // Given up (the stream's end): nothing to report.
      if (m_FileSource.Cancelled()) return E_ABORT;
      g_Log.Printf("  COggSoundRead::Read error: error in the stream\n");
      return E_FAIL;
    }
    *delivered += uint32_t(got);
    destination += got;
    wanted -= uint32_t(got);
  }
  return S_OK;
}

HRESULT COggSoundRead::Close() {
  // Goes first, as it still calls the close callback on its source.
  if (m_bOpen) ov_clear(&m_File);
  m_bOpen = false;
  if (m_hResource) FreeResource(m_hResource);
  m_hResource = nullptr;
  m_FileSource.Close();
  return S_OK;
}

// Counts frames, not bytes as CWaveSoundRead::GetSize does: of 441000 frames with 44100 played,
// 396900 remain.
uint32_t COggSoundRead::GetRemaining() {
  if (!m_bOpen) return 0;
  const ogg_int64_t at = ov_pcm_tell(&m_File);
  return at < 0 || at >= m_nTotalFrames ? 0 : uint32_t(m_nTotalFrames - at);
}

float COggSoundRead::GetTimeTotal() { return m_bOpen ? float(ov_time_total(&m_File, -1)) : 0.0f; }

float COggSoundRead::GetTimePosition() { return m_bOpen ? float(ov_time_tell(&m_File)) : 0.0f; }
