// The filter graph: FFmpeg opens the file on the thread that renders it and
// decodes it on the graph's own thread, which writes 44100 Hz stereo PCM into
// a looping DirectSound buffer a little ahead of its play cursor and counts
// what has been played. The file is opened here, not by FFmpeg, and handed to
// it through a reader of our own, so that only a regular file is read, its
// name reaches the file system unchanged, and the open's limits (its work,
// its time in all, its bytes) hold inside every demuxer.
//
// Sections: COM calls; the decoder; the graph object; CoCreateInstance.
#include "dshow.h"
#include "dshow_testing.h"

#include <dlfcn.h>
#include <pthread.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dsound.h"
#include "platform_files.h"
#include "platform_files_testing.h"
#include "platform_log.h"
#include "platform_utf8.h"

// ---- COM calls -------------------------------------------------------------

namespace {
std::atomic<int> g_ComUsers{0};
}

HRESULT CoInitialize(LPVOID) { return ++g_ComUsers == 1 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (g_ComUsers > 0) --g_ComUsers;
}

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameBytes = 4;
// The output ring: a second, written up to half a second ahead of what is
// heard. The sound layer takes a quarter of a second of it ahead of the play
// cursor (its write cursor), and what is written behind that is lost: the
// other quarter leaves the graph's thread time to come round on a busy
// machine. The layer silences the ring as it takes it (a ring heard once):
// a graph's thread held up however long costs silence, never a part heard
// again.
constexpr DWORD kRingBytes = kRate * kFrameBytes;
constexpr DWORD kAheadBytes = kRingBytes / 2;
// Once the sound layer took the ring past what was written, what comes next
// is written this far past where it takes the ring next: a tenth of a second
// for the graph's thread to write more behind it before the layer gets there.
constexpr DWORD kResumeBytes = kRate / 10 * kFrameBytes;
// What the decoder makes at a time.
constexpr DWORD kChunkBytes = 8192;
// How much of a file FFmpeg may read to recognise it and find its streams:
// a megabyte holds the headers and first frames of any music file, and five
// seconds of it tell the streams' parameters.
constexpr int64_t kProbeBytes = 1 << 20;
constexpr int64_t kAnalyzeMicroseconds = 5 * AV_TIME_BASE;
// Opening one file is limited by the work it takes and, far above that, by
// the wall clock (platform::OpenLimits, the same for every reader of music);
// FFmpeg looking through what is not music is stopped by the byte limit
// below sooner.
// Sixteen megabytes of packets without one decoded frame: no music file has
// such a gap.
constexpr int64_t kBytesWithoutSound = int64_t(16) << 20;
// What one open may read: the probe, an ID3 tag with its cover pictures and
// the look at the streams take a few megabytes of a music file.
constexpr int64_t kOpenBytes = int64_t(64) << 20;
// A music file has an audio stream or a few (and maybe a picture); more
// only cost memory.
constexpr int kMaxStreams = 64;
constexpr int kReadBufferBytes = 64 * 1024;
// A test's stand-in for what slows an open down (dshow_testing.h).
std::atomic<void (*)()> g_OpenReadPause{nullptr};
// A test's stand-in for a graph's thread held up (dshow_testing.h).
std::atomic<void (*)()> g_PumpPause{nullptr};
std::atomic<void (*)()> g_WritePause{nullptr};
// The containers music comes in, by FFmpeg's demuxer names. The rest of what
// FFmpeg knows is not music: playlists and streaming manifests that open
// further files (a manifest naming itself grows without end), images,
// subtitles, devices.
constexpr const char* kMusicDemuxers =
    "mp3,ogg,flac,wav,w64,asf,aac,mov,matroska,aiff,au,caf,wv,ape,mpc,mpc8,tta,avi";

// True when a name of FFmpeg's comma-separated list of names is in the other.
bool AnyNameIn(const char* names, const char* list) {
  auto split = [](const char* text) {
    std::vector<std::string> out;
    std::string word;
    for (const char* c = text; c && *c; ++c) {
      if (*c == ',') {
        out.push_back(word);
        word.clear();
      } else {
        word += *c;
      }
    }
    out.push_back(word);
    return out;
  };
  const std::vector<std::string> allowed = split(list);
  for (const std::string& name : split(names))
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) return true;
  return false;
}

std::string Utf8(LPCWSTR text) {
  std::string out;
  for (; text && *text; ++text) {
    const char32_t c = char32_t(*text);
    if (c >= 0xDC80 && c <= 0xDCFF) {
      // A byte of a name that is not UTF-8, carried through as itself.
      out += char(c - 0xDC00);
    } else {
      platform::AppendUtf8(out, c);
    }
  }
  return out;
}

// ---- the decoder -----------------------------------------------------------

// FFmpeg's libraries and the hundred libraries they need take a noticeable
// part of a start-up when the program loads them; they are opened at the
// first file the graph renders instead, and their functions looked up once.
struct FFmpegFunctions {
  decltype(&::av_channel_layout_compare) av_channel_layout_compare = nullptr;
  decltype(&::av_channel_layout_copy) av_channel_layout_copy = nullptr;
  decltype(&::av_channel_layout_default) av_channel_layout_default = nullptr;
  decltype(&::av_channel_layout_uninit) av_channel_layout_uninit = nullptr;
  decltype(&::av_find_best_stream) av_find_best_stream = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_free) av_free = nullptr;
  decltype(&::av_log_set_level) av_log_set_level = nullptr;
  decltype(&::av_malloc) av_malloc = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::av_probe_input_buffer2) av_probe_input_buffer2 = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::av_seek_frame) av_seek_frame = nullptr;
  decltype(&::av_strdup) av_strdup = nullptr;
  decltype(&::av_strerror) av_strerror = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
  decltype(&::avio_context_free) avio_context_free = nullptr;
  decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2 = nullptr;
  decltype(&::swr_convert) swr_convert = nullptr;
  decltype(&::swr_free) swr_free = nullptr;
  decltype(&::swr_get_out_samples) swr_get_out_samples = nullptr;
  decltype(&::swr_init) swr_init = nullptr;
};
FFmpegFunctions g_FFmpeg;

// The libraries by the names of the versions this code was built against.
#define QUILLOMER_FFMPEG_NAME(library, major) "lib" library ".so." AV_STRINGIFY(major)
const char* const kAvUtil = QUILLOMER_FFMPEG_NAME("avutil", LIBAVUTIL_VERSION_MAJOR);
const char* const kSwResample = QUILLOMER_FFMPEG_NAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
const char* const kAvCodec = QUILLOMER_FFMPEG_NAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
const char* const kAvFormat = QUILLOMER_FFMPEG_NAME("avformat", LIBAVFORMAT_VERSION_MAJOR);
#undef QUILLOMER_FFMPEG_NAME

// True once every function is found; false, logged once, when a library or
// a function is missing (the graph then renders no file).
bool LoadFFmpeg() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    struct {
      void *avutil, *swresample, *avcodec, *avformat;
    } libraries{};
    std::string missing;
    auto open = [&](const char* name) {
      void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!library && missing.empty()) missing = dlerror();
      return library;
    };
    libraries.avutil = open(kAvUtil);
    libraries.swresample = open(kSwResample);
    libraries.avcodec = open(kAvCodec);
    libraries.avformat = open(kAvFormat);
    FFmpegFunctions api;
    auto Bind = [&](void* library, const char* name, auto& function) {
      void* address = library ? dlsym(library, name) : nullptr;
      if (!address && missing.empty()) missing = std::string("no function ") + name;
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
    };
    Bind(libraries.avutil, "av_channel_layout_compare", api.av_channel_layout_compare);
    Bind(libraries.avutil, "av_channel_layout_copy", api.av_channel_layout_copy);
    Bind(libraries.avutil, "av_channel_layout_default", api.av_channel_layout_default);
    Bind(libraries.avutil, "av_channel_layout_uninit", api.av_channel_layout_uninit);
    Bind(libraries.avformat, "av_find_best_stream", api.av_find_best_stream);
    Bind(libraries.avutil, "av_frame_alloc", api.av_frame_alloc);
    Bind(libraries.avutil, "av_frame_free", api.av_frame_free);
    Bind(libraries.avutil, "av_free", api.av_free);
    Bind(libraries.avutil, "av_log_set_level", api.av_log_set_level);
    Bind(libraries.avutil, "av_malloc", api.av_malloc);
    Bind(libraries.avcodec, "av_packet_alloc", api.av_packet_alloc);
    Bind(libraries.avcodec, "av_packet_free", api.av_packet_free);
    Bind(libraries.avcodec, "av_packet_unref", api.av_packet_unref);
    Bind(libraries.avformat, "av_probe_input_buffer2", api.av_probe_input_buffer2);
    Bind(libraries.avformat, "av_read_frame", api.av_read_frame);
    Bind(libraries.avformat, "av_seek_frame", api.av_seek_frame);
    Bind(libraries.avutil, "av_strdup", api.av_strdup);
    Bind(libraries.avutil, "av_strerror", api.av_strerror);
    Bind(libraries.avcodec, "avcodec_alloc_context3", api.avcodec_alloc_context3);
    Bind(libraries.avcodec, "avcodec_flush_buffers", api.avcodec_flush_buffers);
    Bind(libraries.avcodec, "avcodec_free_context", api.avcodec_free_context);
    Bind(libraries.avcodec, "avcodec_open2", api.avcodec_open2);
    Bind(libraries.avcodec, "avcodec_parameters_to_context", api.avcodec_parameters_to_context);
    Bind(libraries.avcodec, "avcodec_receive_frame", api.avcodec_receive_frame);
    Bind(libraries.avcodec, "avcodec_send_packet", api.avcodec_send_packet);
    Bind(libraries.avformat, "avformat_alloc_context", api.avformat_alloc_context);
    Bind(libraries.avformat, "avformat_close_input", api.avformat_close_input);
    Bind(libraries.avformat, "avformat_find_stream_info", api.avformat_find_stream_info);
    Bind(libraries.avformat, "avformat_open_input", api.avformat_open_input);
    Bind(libraries.avformat, "avio_alloc_context", api.avio_alloc_context);
    Bind(libraries.avformat, "avio_context_free", api.avio_context_free);
    Bind(libraries.swresample, "swr_alloc_set_opts2", api.swr_alloc_set_opts2);
    Bind(libraries.swresample, "swr_convert", api.swr_convert);
    Bind(libraries.swresample, "swr_free", api.swr_free);
    Bind(libraries.swresample, "swr_get_out_samples", api.swr_get_out_samples);
    Bind(libraries.swresample, "swr_init", api.swr_init);
    if (!missing.empty()) {
      platform::Log("DirectShow: FFmpeg's libraries cannot be used: %s\n", missing.c_str());
      return;
    }
    // FFmpeg's own chatter stays off the console: failures are logged here.
    api.av_log_set_level(AV_LOG_FATAL);
    g_FFmpeg = api;
    loaded = true;
  });
  return loaded;
}

// One file's audio stream as 44100 Hz interleaved 16-bit stereo.
class Decoder {
 public:
  // abort: the graph's flag; once set, reading gives up.
  explicit Decoder(const std::atomic<bool>* abort) : m_pAbort(abort) {}
  ~Decoder() { Close(); }

  HRESULT Open(const std::string& path, bool* hasVideo) {
    m_Shown = platform::EscapedText(path);
    if (!LoadFFmpeg()) return VFW_E_UNSUPPORTED_STREAM;
    // The open's limits count from here: opening the file may block too.
    m_Limits = platform::OpenLimits();
    m_bOpening = true;
    const HRESULT opened = OpenFileAndStreams(path);
    m_bOpening = false;
    if (FAILED(opened)) return opened;
    const AVCodec* codec = nullptr;
    m_nStream = g_FFmpeg.av_find_best_stream(m_pFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (m_nStream < 0 || !codec) {
      platform::Log("DirectShow: %s has no audio stream FFmpeg can decode\n", m_Shown.c_str());
      return VFW_E_CANNOT_RENDER;
    }
    *hasVideo = g_FFmpeg.av_find_best_stream(m_pFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
    AVStream* stream = m_pFormat->streams[m_nStream];
    m_pCodec = g_FFmpeg.avcodec_alloc_context3(codec);
    if (!m_pCodec || g_FFmpeg.avcodec_parameters_to_context(m_pCodec, stream->codecpar) < 0 ||
        g_FFmpeg.avcodec_open2(m_pCodec, codec, nullptr) < 0) {
      platform::Log("DirectShow: FFmpeg cannot decode the audio of %s\n", m_Shown.c_str());
      return VFW_E_CANNOT_RENDER;
    }
    // The stream's own description has to be convertible; each frame is
    // checked again as it comes.
    if (!FitResampler(m_pCodec->ch_layout, m_pCodec->sample_rate, m_pCodec->sample_fmt)) {
      platform::Log("DirectShow: no conversion from the audio of %s (%d channels at %d Hz)\n", m_Shown.c_str(),
                    m_pCodec->ch_layout.nb_channels, m_pCodec->sample_rate);
      return VFW_E_CANNOT_RENDER;
    }
    m_pPacket = g_FFmpeg.av_packet_alloc();
    m_pFrame = g_FFmpeg.av_frame_alloc();
    if (!m_pPacket || !m_pFrame) return E_OUTOFMEMORY;
    if (m_pFormat->duration != AV_NOPTS_VALUE && m_pFormat->duration > 0)
      m_Duration = double(m_pFormat->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE)
      m_Duration = double(stream->duration) * av_q2d(stream->time_base);
    return S_OK;
  }

  void Close() {
    // Without FFmpeg's libraries nothing of theirs was made.
    if (g_FFmpeg.avformat_close_input) {
      g_FFmpeg.av_frame_free(&m_pFrame);
      g_FFmpeg.av_packet_free(&m_pPacket);
      g_FFmpeg.swr_free(&m_pResampler);
      g_FFmpeg.av_channel_layout_uninit(&m_InLayout);
      g_FFmpeg.avcodec_free_context(&m_pCodec);
      g_FFmpeg.avformat_close_input(&m_pFormat);
      // The reader is ours: the context leaves it alone.
      if (m_pInput) {
        g_FFmpeg.av_free(m_pInput->buffer);
        g_FFmpeg.avio_context_free(&m_pInput);
      }
    }
    m_File.Close();
  }

  // From any thread: a read under way, and every later one, gives up at
  // once (the file stays with the thread that reads it until its read
  // returns).
  void CancelReads() { m_File.Cancel(); }
  // What the reading thread keeps doing while a call on the file waits.
  void WhileReading(std::function<void()> meanwhile) { m_File.SetWhileWaiting(std::move(meanwhile)); }

  double Duration() const { return m_Duration; }

  // Samples before the time are decoded and dropped, so that a seek lands
  // on the exact sample.
  void Seek(double seconds) {
    m_Pending.clear();
    m_bEnd = false;
    AVStream* stream = m_pFormat->streams[m_nStream];
    const int64_t target = int64_t(seconds / av_q2d(stream->time_base));
    if (g_FFmpeg.av_seek_frame(m_pFormat, m_nStream, target, AVSEEK_FLAG_BACKWARD) < 0)
      g_FFmpeg.av_seek_frame(m_pFormat, -1, 0, AVSEEK_FLAG_BYTE);
    g_FFmpeg.avcodec_flush_buffers(m_pCodec);
    // The next frame makes a fresh resampler, without what the old one held
    // back from before the seek.
    g_FFmpeg.swr_free(&m_pResampler);
    m_SkipUntil = seconds;
    m_bSkipping = seconds > 0.0;
  }

  // Up to bytes of PCM into out; fewer only at the end of the stream.
  DWORD Read(BYTE* out, DWORD bytes) {
    DWORD done = 0;
    while (done < bytes) {
      if (!m_Pending.empty()) {
        const DWORD n = std::min<DWORD>(bytes - done, DWORD(m_Pending.size()));
        memcpy(out + done, m_Pending.data(), n);
        m_Pending.erase(m_Pending.begin(), m_Pending.begin() + n);
        done += n;
        continue;
      }
      if (m_bEnd || !DecodeMore()) break;
    }
    return done;
  }

 private:
  // Opens the file, through the reader's thread, and hands it to FFmpeg.
  HRESULT OpenFileAndStreams(const std::string& path) {
    // A pipe, a device or a folder is no music file, and opening a pipe
    // would wait for a writer for ever.
    const int64_t opened = m_File.Open(path.c_str(), Deadline());
    if (opened == platform::FileReader::kNotRegular) {
      platform::Log("DirectShow: %s is not a regular file; only files are played as music\n", m_Shown.c_str());
      return VFW_E_NOT_FOUND;
    }
    if (opened == platform::FileReader::kGivenUp) {
      platform::Log("DirectShow: cannot open %s%s\n", m_Shown.c_str(), Why(AVERROR_EXIT).c_str());
      return Failure(VFW_E_NOT_FOUND);
    }
    // Another time it may open, as after a timeout.
    if (opened == platform::FileReader::kHeld || opened == platform::FileReader::kTooManyHeld) {
      platform::Log("DirectShow: %s is not opened while %s from earlier opens %s still held (a folder that stalls)\n",
                    m_Shown.c_str(), opened == platform::FileReader::kHeld ? "a read of it" : "too many reads",
                    opened == platform::FileReader::kHeld ? "is" : "are");
      return VFW_E_TIMEOUT;
    }
    if (opened < 0) {
      platform::Log("DirectShow: cannot open %s: %s\n", m_Shown.c_str(), strerror(int(-opened)));
      return VFW_E_NOT_FOUND;
    }
    m_pFormat = g_FFmpeg.avformat_alloc_context();
    auto* buffer = static_cast<unsigned char*>(g_FFmpeg.av_malloc(kReadBufferBytes));
    if (buffer)
      m_pInput = g_FFmpeg.avio_alloc_context(buffer, kReadBufferBytes, 0, this, &Decoder::ReadFile, nullptr,
                                             &Decoder::SeekFile);
    if (!m_pInput) g_FFmpeg.av_free(buffer);
    if (!m_pFormat || !m_pInput) return E_OUTOFMEMORY;
    // A large file that is not music (or music after megabytes of anything
    // else) is given up after a bounded look instead of being read whole.
    m_pFormat->probesize = kProbeBytes;
    m_pFormat->format_probesize = kProbeBytes;
    m_pFormat->max_analyze_duration = kAnalyzeMicroseconds;
    m_pFormat->max_streams = kMaxStreams;
    m_pFormat->interrupt_callback = {&Decoder::Interrupted, this};
    m_pFormat->pb = m_pInput;
    // The reader stays ours: the context neither closes nor frees it.
    m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Whatever a demuxer might open beside the file: local files, of the
    // music containers only (both lists are freed with the context).
    m_pFormat->format_whitelist = g_FFmpeg.av_strdup(kMusicDemuxers);
    m_pFormat->protocol_whitelist = g_FFmpeg.av_strdup("file");
    if (!m_pFormat->format_whitelist || !m_pFormat->protocol_whitelist) return E_OUTOFMEMORY;
    return OpenStreams(path);
  }

  // Recognises the container (among the music ones) and looks at its
  // streams, within the open's time and byte limits.
  HRESULT OpenStreams(const std::string& path) {
    const AVInputFormat* format = nullptr;
    const int probed = g_FFmpeg.av_probe_input_buffer2(m_pInput, &format, path.c_str(), nullptr, 0, kProbeBytes);
    if (probed < 0 || !format) {
      platform::Log("DirectShow: FFmpeg cannot open %s%s\n", m_Shown.c_str(), Why(probed).c_str());
      return Failure(VFW_E_NOT_FOUND);
    }
    if (!AnyNameIn(format->name, kMusicDemuxers)) {
      platform::Log("DirectShow: %s is read as \"%s\", which is not a music file; it is not played\n",
                    m_Shown.c_str(), format->name);
      return VFW_E_UNSUPPORTED_STREAM;
    }
    const int opened = g_FFmpeg.avformat_open_input(&m_pFormat, path.c_str(), format, nullptr);
    if (opened < 0) {
      platform::Log("DirectShow: FFmpeg cannot open %s%s\n", m_Shown.c_str(), Why(opened).c_str());
      return Failure(VFW_E_NOT_FOUND);
    }
    const int found = g_FFmpeg.avformat_find_stream_info(m_pFormat, nullptr);
    if (found < 0) {
      platform::Log("DirectShow: FFmpeg finds no streams in %s%s\n", m_Shown.c_str(), Why(found).c_str());
      return Failure(VFW_E_UNSUPPORTED_STREAM);
    }
    // Cut short by a limit, FFmpeg may still answer with a guess made from
    // the file's name alone: such a file is not taken for sound.
    if (LimitReached()) {
      platform::Log("DirectShow: %s is not recognised as sound%s\n", m_Shown.c_str(), Why(AVERROR_EXIT).c_str());
      return Failure(VFW_E_UNSUPPORTED_STREAM);
    }
    return S_OK;
  }

  bool Aborted() const { return m_pAbort && m_pAbort->load(); }

  using Limit = platform::OpenLimits::Passed;
  // The time limit the open under way has passed; none after the open.
  Limit TimeLimitReached() const { return m_bOpening ? m_Limits.Reached() : platform::OpenLimits::kNone; }
  // Reads cut short by one of these look like the end of the file to a
  // demuxer, which then answers as if all was well.
  bool LimitReached() const {
    return Aborted() || TimeLimitReached() != platform::OpenLimits::kNone || (m_bOpening && m_OpenBytes > kOpenBytes);
  }
  // What a failed open answers: given up, out of time on the clock (which
  // another try may not be), or the failure itself (past the work limit
  // too).
  HRESULT Failure(HRESULT failure) const {
    if (Aborted()) return E_ABORT;
    if (TimeLimitReached() == platform::OpenLimits::kWall) return VFW_E_TIMEOUT;
    return failure;
  }

  // The end of a log line: which limit cut the open short, or FFmpeg's word.
  std::string Why(int error) const {
    if (Aborted()) return ": the opening was given up";
    if (TimeLimitReached() != platform::OpenLimits::kNone) return m_Limits.Why();
    if (m_OpenBytes > kOpenBytes) return " within " + std::to_string(kOpenBytes >> 20) + " MB";
    char text[128] = "";
    if (error == AVERROR_EXIT || g_FFmpeg.av_strerror(error, text, sizeof(text)) < 0) return "";
    return std::string(": ") + text;
  }

  // FFmpeg asks this while it opens and reads a file: past a time limit of
  // the open, or once the graph is told to give up, it stops.
  static int Interrupted(void* self) {
    const Decoder* decoder = static_cast<Decoder*>(self);
    return decoder->Aborted() || decoder->TimeLimitReached() != platform::OpenLimits::kNone;
  }

  // The file as FFmpeg reads it. The limits are kept here too: a demuxer
  // that loops over its input without asking Interrupted still stops.
  static int ReadFile(void* self, uint8_t* to, int size) {
    Decoder* decoder = static_cast<Decoder*>(self);
    if (void (*pause)() = g_OpenReadPause.load(); pause && decoder->m_bOpening) pause();
    if (decoder->LimitReached()) return AVERROR_EXIT;
    const int64_t got = decoder->m_File.Read(to, size_t(size), decoder->Deadline());
    if (got == platform::FileReader::kGivenUp) return AVERROR_EXIT;
    if (got < 0) return AVERROR(int(-got));
    if (got == 0) return AVERROR_EOF;
    if (decoder->m_bOpening) decoder->m_OpenBytes += got;
    return int(got);
  }
  static int64_t SeekFile(void* self, int64_t offset, int whence) {
    Decoder* decoder = static_cast<Decoder*>(self);
    const int64_t at = whence & AVSEEK_SIZE ? decoder->m_File.Size(decoder->Deadline())
                                            : decoder->m_File.Seek(offset, whence & ~AVSEEK_FORCE, decoder->Deadline());
    if (at == platform::FileReader::kGivenUp) return AVERROR_EXIT;
    return at < 0 ? AVERROR(int(-at)) : at;
  }
  // How long a call on the file may wait: while opening, to the end of the
  // open's time; after, for as long as the read takes, unless given up.
  platform::FileReader::Deadline Deadline() const {
    return m_bOpening ? m_Limits.Deadline() : platform::FileReader::kNoDeadline;
  }

  // The conversion to 44100 Hz 16-bit stereo from the given form; the one
  // there is kept while the form stays the same. A layout without a channel
  // order gets the usual one for its channel count. What the old conversion
  // still held is played before the new one's.
  bool FitResampler(const AVChannelLayout& layout, int rate, int format) {
    AVChannelLayout in{};
    const int copied = layout.order == AV_CHANNEL_ORDER_UNSPEC
                           ? (g_FFmpeg.av_channel_layout_default(&in, layout.nb_channels), 0)
                           : g_FFmpeg.av_channel_layout_copy(&in, &layout);
    if (copied >= 0 && m_pResampler && rate == m_InRate && format == m_InFormat &&
        g_FFmpeg.av_channel_layout_compare(&in, &m_InLayout) == 0) {
      g_FFmpeg.av_channel_layout_uninit(&in);
      return true;
    }
    if (m_pResampler) Flush();
    g_FFmpeg.swr_free(&m_pResampler);
    g_FFmpeg.av_channel_layout_uninit(&m_InLayout);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    const int made = copied < 0 ? copied
                                : g_FFmpeg.swr_alloc_set_opts2(&m_pResampler, &out, AV_SAMPLE_FMT_S16, kRate, &in,
                                                               AVSampleFormat(format), rate, 0, nullptr);
    if (made < 0 || !m_pResampler || g_FFmpeg.swr_init(m_pResampler) < 0) {
      g_FFmpeg.av_channel_layout_uninit(&in);
      g_FFmpeg.swr_free(&m_pResampler);
      return false;
    }
    m_InLayout = in;  // now owned here
    m_InRate = rate;
    m_InFormat = format;
    return true;
  }

  // The samples the resampler holds back, into m_Pending.
  void Flush() {
    const int room = g_FFmpeg.swr_get_out_samples(m_pResampler, 0);
    if (room <= 0) return;
    std::vector<BYTE> pcm(size_t(room) * kFrameBytes);
    uint8_t* outPlanes[1] = {pcm.data()};
    const int made = g_FFmpeg.swr_convert(m_pResampler, outPlanes, room, nullptr, 0);
    if (made > 0 && !m_bSkipping)
      m_Pending.insert(m_Pending.end(), pcm.begin(), pcm.begin() + size_t(made) * kFrameBytes);
  }

  // Decodes the next frame into m_Pending; false at the end of the stream.
  bool DecodeMore() {
    int64_t bytesWithoutSound = 0;
    while (true) {
      // Given up (the graph's end): the reads fail from here on.
      if (Aborted()) {
        m_bEnd = true;
        return false;
      }
      const int got = g_FFmpeg.avcodec_receive_frame(m_pCodec, m_pFrame);
      if (got == 0) {
        if (Convert()) return true;
        m_bEnd = true;
        return false;
      }
      if (got == AVERROR_EOF) {
        m_bEnd = true;
        return false;
      }
      // EAGAIN wants more input; any other error was a damaged frame, which
      // is skipped, and the rest plays.
      const int read = g_FFmpeg.av_read_frame(m_pFormat, m_pPacket);
      if (read < 0) {
        g_FFmpeg.avcodec_send_packet(m_pCodec, nullptr);
        continue;
      }
      bytesWithoutSound += m_pPacket->size;
      if (m_pPacket->stream_index == m_nStream) g_FFmpeg.avcodec_send_packet(m_pCodec, m_pPacket);
      g_FFmpeg.av_packet_unref(m_pPacket);
      // Megabytes in which nothing decodes are not music (a file that is
      // mostly something else): the track ends there rather than the
      // reading holding the graph for as long as the file lasts.
      if (bytesWithoutSound > kBytesWithoutSound) {
        platform::Log("DirectShow: no sound in %lld MB of %s; the track ends there\n",
                      static_cast<long long>(kBytesWithoutSound >> 20), m_Shown.c_str());
        m_bEnd = true;
        return false;
      }
    }
  }

  // The frame into m_Pending; false, after a log line, when it cannot be
  // converted (the track ends there).
  bool Convert() {
    if (m_pFrame->nb_samples <= 0) return true;
    // A stream may change its channels, rate or sample format from one
    // frame to the next (two files joined into one): the conversion follows.
    if (!FitResampler(m_pFrame->ch_layout, m_pFrame->sample_rate, m_pFrame->format)) {
      platform::Log("DirectShow: the audio of %s turns into %d channels at %d Hz, which cannot be converted; the "
                    "track ends there\n",
                    m_Shown.c_str(), m_pFrame->ch_layout.nb_channels, m_pFrame->sample_rate);
      return false;
    }
    const int room = g_FFmpeg.swr_get_out_samples(m_pResampler, m_pFrame->nb_samples);
    if (room <= 0) return true;
    std::vector<BYTE> pcm(size_t(room) * kFrameBytes);
    uint8_t* outPlanes[1] = {pcm.data()};
    const int made = g_FFmpeg.swr_convert(m_pResampler, outPlanes, room,
                                          const_cast<const uint8_t**>(m_pFrame->extended_data), m_pFrame->nb_samples);
    if (made < 0) {
      platform::Log("DirectShow: a frame of %s cannot be converted; the track ends there\n", m_Shown.c_str());
      return false;
    }
    if (made == 0) return true;
    size_t skip = 0;
    if (m_bSkipping) {
      AVStream* stream = m_pFormat->streams[m_nStream];
      const int64_t pts = m_pFrame->best_effort_timestamp;
      const double start = pts == AV_NOPTS_VALUE ? m_SkipUntil : double(pts) * av_q2d(stream->time_base);
      const double end = start + double(made) / kRate;
      if (end <= m_SkipUntil) return true;
      if (start < m_SkipUntil) skip = size_t((m_SkipUntil - start) * kRate);
      m_bSkipping = false;
    }
    skip = std::min<size_t>(skip, size_t(made));
    m_Pending.insert(m_Pending.end(), pcm.begin() + skip * kFrameBytes, pcm.begin() + size_t(made) * kFrameBytes);
    return true;
  }

  const std::atomic<bool>* m_pAbort;
  std::string m_Shown;  // the file's name as the log shows it
  // The open's limits, counted from its start.
  platform::OpenLimits m_Limits;
  bool m_bOpening = false;
  int64_t m_OpenBytes = 0;  // read while opening
  // The file, read on a thread of its own.
  platform::FileReader m_File;
  AVIOContext* m_pInput = nullptr;
  AVFormatContext* m_pFormat = nullptr;
  AVCodecContext* m_pCodec = nullptr;
  SwrContext* m_pResampler = nullptr;
  // The form the resampler was made for.
  AVChannelLayout m_InLayout{};
  int m_InRate = 0;
  int m_InFormat = -1;
  AVPacket* m_pPacket = nullptr;
  AVFrame* m_pFrame = nullptr;
  int m_nStream = -1;
  double m_Duration = 0.0;
  std::vector<BYTE> m_Pending;
  bool m_bEnd = false;
  bool m_bSkipping = false;
  double m_SkipUntil = 0.0;
};

// ---- the graph -------------------------------------------------------------

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaPosition,
                          public IBasicAudio,
                          public IVideoWindow {
 public:
  FilterGraph() : m_Decoder(&m_bAbort) {
    // The sound heard is counted while the pump waits for a read too: the
    // position goes on while the music read ahead of a stalled read plays.
    m_Decoder.WhileReading([this] {
      std::unique_lock<std::mutex> lock(m_Mutex);
      AdvanceLocked();
    });
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IGraphBuilder)
      *object = static_cast<IGraphBuilder*>(this);
    else if (iid == IID_IMediaControl)
      *object = static_cast<IMediaControl*>(this);
    else if (iid == IID_IMediaEvent)
      *object = static_cast<IMediaEvent*>(this);
    else if (iid == IID_IMediaPosition)
      *object = static_cast<IMediaPosition*>(this);
    else if (iid == IID_IBasicAudio)
      *object = static_cast<IBasicAudio*>(this);
    else if (iid == IID_IVideoWindow && m_bHasVideo)
      *object = static_cast<IVideoWindow*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_RefCount; }
  ULONG Release() override {
    const ULONG left = --m_RefCount;
    if (left == 0) delete this;
    return left;
  }

  // IGraphBuilder
  HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override {
    if (!file || playList) return E_INVALIDARG;
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      if (m_bRendered || m_bRendering) return VFW_E_WRONG_STATE;
      if (m_bAbort) return E_ABORT;
      m_bRendering = true;
    }
    // The open reads the file, which may block: outside the lock, which the
    // calls of other threads take.
    bool hasVideo = false;
    HRESULT hr = m_Decoder.Open(Utf8(file), &hasVideo);
    IDirectSound8* device = nullptr;
    IDirectSoundBuffer* ring = nullptr;
    IDirectSoundRing* counts = nullptr;
    if (SUCCEEDED(hr)) hr = MakeRing(&device, &ring, &counts);
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_bRendering = false;
    if (FAILED(hr)) {
      if (counts) counts->Release();
      if (ring) ring->Release();
      if (device) device->Release();
      return hr;
    }
    m_pDS = device;
    m_pBuffer = ring;
    m_pRing = counts;
    m_pBuffer->SetVolume(m_Volume);
    m_bHasVideo = hasVideo;
    m_bRendered = true;
    m_Thread = std::thread([this] { Pump(); });
    return S_OK;
  }

  // Takes no lock of the graph: a RenderFile under way may wait in a read.
  HRESULT Abort() override {
    m_bAbort = true;
    m_Decoder.CancelReads();
    return S_OK;
  }

  // IMediaControl
  HRESULT Run() override {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_bRendered) return VFW_E_WRONG_STATE;
    if (m_State == State_Running) return S_OK;
    StartLocked(m_Position);
    return S_OK;
  }
  HRESULT Pause() override {
    platform::LogOnce("dshow.pause", "DirectShow: pausing is not offered\n");
    return E_NOTIMPL;
  }
  HRESULT Stop() override {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_State == State_Running) {
      m_Position = PositionLocked();
      m_pBuffer->Stop();
    }
    m_State = State_Stopped;
    m_bSounding = false;
    return S_OK;
  }
  HRESULT GetState(long, OAFilterState* state) override {
    if (!state) return E_POINTER;
    std::unique_lock<std::mutex> lock(m_Mutex);
    *state = m_State;
    return S_OK;
  }

  // IMediaEvent
  HRESULT WaitForCompletion(long timeout, long* eventCode) override {
    if (!eventCode) return E_POINTER;
    *eventCode = 0;
    std::unique_lock<std::mutex> lock(m_Mutex);
    auto done = [this] { return m_bCompleted; };
    if (DWORD(timeout) == INFINITE)
      m_Wake.wait(lock, done);
    else if (!m_Wake.wait_for(lock, std::chrono::milliseconds(timeout), done))
      return E_ABORT;
    m_bCompleted = false;
    *eventCode = EC_COMPLETE;
    return S_OK;
  }

  // IMediaPosition
  HRESULT get_Duration(REFTIME* length) override {
    if (!length) return E_POINTER;
    std::unique_lock<std::mutex> lock(m_Mutex);
    *length = m_Decoder.Duration();
    return S_OK;
  }
  HRESULT put_CurrentPosition(REFTIME time) override {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_bRendered) return VFW_E_WRONG_STATE;
    time = std::max(0.0, time);
    if (m_State == State_Running) {
      m_pBuffer->Stop();
      StartLocked(time);
    } else {
      m_Position = time;
    }
    return S_OK;
  }
  HRESULT get_CurrentPosition(REFTIME* time) override {
    if (!time) return E_POINTER;
    std::unique_lock<std::mutex> lock(m_Mutex);
    *time = m_State == State_Running ? PositionLocked() : m_Position;
    return S_OK;
  }

  // IBasicAudio
  HRESULT put_Volume(long volume) override {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return E_INVALIDARG;
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Volume = volume;
    if (m_pBuffer) m_pBuffer->SetVolume(volume);
    return S_OK;
  }
  HRESULT get_Volume(long* volume) override {
    if (!volume) return E_POINTER;
    std::unique_lock<std::mutex> lock(m_Mutex);
    *volume = m_Volume;
    return S_OK;
  }

  // IVideoWindow: video is never shown, whatever is asked.
  HRESULT put_AutoShow(long autoShow) override {
    m_AutoShow = autoShow;
    return S_OK;
  }
  HRESULT get_AutoShow(long* autoShow) override {
    if (!autoShow) return E_POINTER;
    *autoShow = m_AutoShow;
    return S_OK;
  }

 private:
  ~FilterGraph() {
    // A read under way is given up (the file stays with the thread that
    // reads it until its read returns): the pump ends at once.
    m_bAbort = true;
    m_Decoder.CancelReads();
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_bQuit = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
    if (m_pRing) m_pRing->Release();
    if (m_pBuffer) m_pBuffer->Release();
    if (m_pDS) m_pDS->Release();
  }

  // The sound device and the output ring with its cursor counts, or
  // VFW_E_CANNOT_RENDER.
  static HRESULT MakeRing(IDirectSound8** device, IDirectSoundBuffer** ring, IDirectSoundRing** counts) {
    if (FAILED(DirectSoundCreate8(nullptr, device, nullptr)) ||
        FAILED((*device)->SetCooperativeLevel(nullptr, DSSCL_PRIORITY))) {
      platform::Log("DirectShow: no sound output\n");
      return VFW_E_CANNOT_RENDER;
    }
    WAVEFORMATEX format{WAVE_FORMAT_PCM, kChannels, kRate, kRate * kFrameBytes, kFrameBytes, 16, 0};
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_SILENCEPLAYED;
    desc.dwBufferBytes = kRingBytes;
    desc.lpwfxFormat = &format;
    if (FAILED((*device)->CreateSoundBuffer(&desc, ring, nullptr)) ||
        FAILED((*ring)->QueryInterface(IID_IDirectSoundRing, reinterpret_cast<void**>(counts)))) {
      platform::Log("DirectShow: the sound output has no ring for the music\n");
      return VFW_E_CANNOT_RENDER;
    }
    return S_OK;
  }

  // Starts output at a time: the ring is cleared, and the pump moves the
  // decoder there, fills the ring and sets it sounding. Nothing here reads
  // the file.
  void StartLocked(double time) {
    m_Start = time;
    m_Written = 0;
    m_Played = 0;
    m_bDecoderEnded = false;
    m_bCompletionDue = true;
    m_bCompleted = false;
    m_pBuffer->Stop();
    m_pBuffer->SetCurrentPosition(0);
    ClearLocked(0, kRingBytes);
    m_WriteAt = 0;
    m_Gaps.clear();
    m_Skipped = 0;
    m_bSounding = false;
    ++m_nStart;
    m_State = State_Running;
    m_Wake.notify_all();
  }

  double PositionLocked() const { return m_Start + double(m_Played) / (kRate * kFrameBytes); }

  // Silence over bytes of the ring from an offset.
  void ClearLocked(DWORD offset, DWORD bytes) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    if (FAILED(m_pBuffer->Lock(offset, bytes, &p1, &b1, &p2, &b2, 0))) return;
    memset(p1, 0, b1);
    if (p2) memset(p2, 0, b2);
    m_pBuffer->Unlock(p1, b1, p2, b2);
  }

  // Counts the sound heard from the sound layer's play cursor, counted
  // without wrapping, so that a look that comes late, however late, counts
  // what was heard since the last one. The layer silences the ring as it
  // takes it: once the sound runs out (the decoder at its end, a read that
  // blocks, the graph's thread held up) the ring sounds silence, not its
  // last pass over and over. Called by the pump, and every 10 ms of a read
  // it waits for (Decoder::WhileReading).
  void AdvanceLocked() {
    if (!m_bSounding) return;
    ULONGLONG play = 0, write = 0;
    m_pRing->GetCursorCounts(&play, &write);
    // What the cursor passed: sound, and silence left for a late writer,
    // which is not counted as heard.
    while (!m_Gaps.empty() && m_Gaps.front().at + m_Gaps.front().bytes <= play) {
      m_Skipped += m_Gaps.front().bytes;
      m_Gaps.pop_front();
    }
    uint64_t skipped = m_Skipped;
    if (!m_Gaps.empty() && m_Gaps.front().at < play) skipped += play - m_Gaps.front().at;
    m_Played = std::min<uint64_t>(play - skipped, m_Written);
    // The sound layer has taken the ring past where the next bytes go (the
    // graph's thread was late or held up, or waits for a read that blocks,
    // or the cursor ran past all that was written): written there, they
    // would never be heard. They are written a little past the layer's write
    // cursor instead, so that the music goes on from where it stopped, after
    // a silence.
    if (m_WriteAt < write) {
      const uint64_t to = write + kResumeBytes;
      m_Gaps.push_back({m_WriteAt, to - m_WriteAt});
      m_WriteAt = to;
    }
  }

  void WriteLocked(const BYTE* data, DWORD bytes) {
    if (bytes == 0) return;
    // Written in one step with the sound layer's queueing: when it took the
    // place since the last look, the bytes go past it, as a late writer's do.
    // (The ring plays from its start at each run: a count's place is the
    // count itself, round the ring.)
    for (;;) {
      const HRESULT hr = m_pRing->WriteAtCount(m_WriteAt, data, bytes);
      if (SUCCEEDED(hr)) break;
      const uint64_t was = m_WriteAt;
      if (hr == DSERR_INVALIDCALL && m_bSounding) AdvanceLocked();
      if (m_WriteAt == was) return;
    }
    m_WriteAt += bytes;
    m_Written += bytes;
  }

  // The graph's thread: keeps the ring written up to half a second ahead of
  // what is heard. The decoder reads the file, which may block: it runs
  // outside the lock (keeping the ring meanwhile), and what it made is
  // dropped when the graph was stopped or moved meanwhile.
  void Pump() {
    std::vector<BYTE> chunk(kChunkBytes);
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_bQuit) {
      if (void (*pause)() = g_PumpPause.load()) {
        lock.unlock();
        pause();
        lock.lock();
        if (m_bQuit) break;
      }
      if (m_State == State_Running) {
        AdvanceLocked();
        if (m_nSought != m_nStart) {
          const uint64_t start = m_nStart;
          const double time = m_Start;
          lock.unlock();
          m_Decoder.Seek(time);
          lock.lock();
          m_nSought = start;
          continue;
        }
        if (!m_bDecoderEnded && m_Written < m_Played + kAheadBytes) {
          const DWORD want = DWORD(std::min<uint64_t>(m_Played + kAheadBytes - m_Written, kChunkBytes));
          const uint64_t start = m_nStart;
          lock.unlock();
          const DWORD got = m_Decoder.Read(chunk.data(), want);
          lock.lock();
          if (m_State != State_Running || start != m_nStart) continue;
          AdvanceLocked();
          if (void (*pause)() = g_WritePause.load()) pause();
          WriteLocked(chunk.data(), got);
          if (got < want) m_bDecoderEnded = true;
          // Sounding once the ring is filled ahead, or holds all there is.
          if (!m_bSounding && (m_Written >= kAheadBytes || m_bDecoderEnded)) {
            m_pBuffer->Play(0, 0, DSBPLAY_LOOPING);
            m_bSounding = true;
          }
          continue;
        }
        if (m_bDecoderEnded && m_bCompletionDue && m_bSounding && m_Played >= m_Written) {
          // The graph keeps running on silence until it is stopped or moved.
          m_bCompletionDue = false;
          m_bCompleted = true;
          m_Wake.notify_all();
        }
      }
      // Woken early by a start and by the end.
      m_Wake.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  std::atomic<ULONG> m_RefCount{1};
  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::thread m_Thread;
  std::atomic<bool> m_bAbort{false};
  Decoder m_Decoder;
  IDirectSound8* m_pDS = nullptr;
  IDirectSoundBuffer* m_pBuffer = nullptr;
  IDirectSoundRing* m_pRing = nullptr;  // the same ring's cursor counts
  bool m_bRendered = false;
  bool m_bRendering = false;
  bool m_bHasVideo = false;
  bool m_bQuit = false;
  long m_AutoShow = OATRUE;
  long m_Volume = 0;
  OAFilterState m_State = State_Stopped;
  double m_Position = 0.0;  // while stopped
  double m_Start = 0.0;     // media time where the current run started
  uint64_t m_Written = 0;   // bytes of sound written to the ring since the start
  uint64_t m_Played = 0;    // of which heard
  // Where the next byte goes, as a count of the ring's bytes since it
  // started playing (IDirectSoundRing).
  uint64_t m_WriteAt = 0;
  // Silences left where the writing went on past the sound layer's write
  // cursor, by those counts: the ones the cursor has not passed yet, and the
  // bytes of those it has.
  struct Gap {
    uint64_t at, bytes;
  };
  std::deque<Gap> m_Gaps;
  uint64_t m_Skipped = 0;
  bool m_bSounding = false;  // the ring plays
  // Starts asked for, and the last one the decoder was moved for.
  uint64_t m_nStart = 0, m_nSought = 0;
  bool m_bDecoderEnded = false;
  bool m_bCompletionDue = false;
  bool m_bCompleted = false;
};

}  // namespace

// ---- CoCreateInstance ------------------------------------------------------

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_FilterGraph || outer || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  FilterGraph* graph = new FilterGraph();
  const HRESULT hr = static_cast<IGraphBuilder*>(graph)->QueryInterface(iid, object);
  static_cast<IGraphBuilder*>(graph)->Release();
  return hr;
}

namespace dshow_testing {
void SetOpenReadPause(void (*pause)()) { g_OpenReadPause = pause; }
void SetPumpPause(void (*pause)()) { g_PumpPause = pause; }
void SetWritePause(void (*pause)()) { g_WritePause = pause; }
}  // namespace dshow_testing
