/*
 * Encodes 16-bit samples into media files through FFmpeg, and supplies a sine tone and a measured
 * amount of processor work for tests. The public writers only choose a codec and whether to add
 * video; Write does the rest and Drain carries each encoder's packets to the muxer. Encoders are
 * opened before the header is written, and flushed before the trailer. Timestamps start in each
 * codec's own time base and are converted on the way out.
 */
#include "MediaFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <time.h>

#include <cmath>
#include <cstring>

namespace media_fixtures {
namespace {

// Owns the muxer and its open file, so Write's early returns release both. The file closes first
// because its handle lives in the context.
struct Output {
  AVFormatContext* format = nullptr;
  ~Output() {
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

// A null frame flushes the encoder, which then gives up the packets it held back. Otherwise the
// loop ends when the encoder wants more input.
bool Drain(AVFormatContext* format, AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
  if (avcodec_send_frame(codec, frame) < 0) return false;
  AVPacket* packet = av_packet_alloc();
  while (avcodec_receive_packet(codec, packet) == 0) {
    // Writing the header may replace the stream's time base, so it is read here for each packet.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    // This call takes over the packet's data and leaves it blank, so one packet serves the whole
    // loop.
    av_interleaved_write_frame(format, packet);
  }
  av_packet_free(&packet);
  return true;
}

bool Write(const std::string& path, AVCodecID audioId, const std::vector<int16_t>& samples, int channels, int rate,
           bool withVideo) {
  Output out;
  if (avformat_alloc_output_context2(&out.format, nullptr, nullptr, path.c_str()) < 0) return false;
  const AVCodec* audioCodec = avcodec_find_encoder(audioId);
  if (!audioCodec) return false;
  AVStream* audioStream = avformat_new_stream(out.format, nullptr);
  AVCodecContext* audio = avcodec_alloc_context3(audioCodec);
  // Interleaved 16-bit where the encoder takes it, else planar (the MP3
  // encoder takes only planar samples).
  audio->sample_fmt = AV_SAMPLE_FMT_S16P;
  for (const AVSampleFormat* f = audioCodec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) audio->sample_fmt = AV_SAMPLE_FMT_S16;
  audio->sample_rate = rate;
  av_channel_layout_default(&audio->ch_layout, channels);
  audio->time_base = {1, rate};
  // Set before the encoder opens, so that its headers land in the codec parameters copied to the
  // stream below.
  if (out.format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(audio, audioCodec, nullptr) < 0) return false;
  avcodec_parameters_from_context(audioStream->codecpar, audio);
  audioStream->time_base = audio->time_base;

  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  if (withVideo) {
    const AVCodec* videoCodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!videoCodec) return false;
    videoStream = avformat_new_stream(out.format, nullptr);
    video = avcodec_alloc_context3(videoCodec);
    video->width = 64;
    video->height = 48;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->time_base = {1, 10};
    video->framerate = {10, 1};
    if (out.format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(video, videoCodec, nullptr) < 0) return false;
    avcodec_parameters_from_context(videoStream->codecpar, video);
    videoStream->time_base = video->time_base;
  }
  if (avio_open(&out.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(out.format, nullptr) < 0) return false;

  AVFrame* frame = av_frame_alloc();
  // PCM encoders report a frame size of 0, meaning any size will do.
  const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
  const size_t total = samples.size() / size_t(channels);
  for (size_t at = 0; at < total; at += size_t(frameSize)) {
    // The last frame may be short: 44100 samples in frames of 1152 make 38 full ones and one of
    // 324.
    const int n = int(std::min<size_t>(size_t(frameSize), total - at));
    // Drops the last buffer and resets every field, hence the settings repeated below.
    av_frame_unref(frame);
    frame->nb_samples = n;
    frame->format = audio->sample_fmt;
    frame->sample_rate = rate;
    av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) return false;
    const int16_t* from = samples.data() + at * size_t(channels);
    if (audio->sample_fmt == AV_SAMPLE_FMT_S16) {
      memcpy(frame->data[0], from, size_t(n) * size_t(channels) * 2);
    } else {
      // Planar frames hold one array per channel: in stereo, right sample 3 comes from index 7.
      for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i) reinterpret_cast<int16_t*>(frame->data[c])[i] = from[i * channels + c];
    }
    frame->pts = int64_t(at);
    Drain(out.format, audio, audioStream, frame);
  }
  Drain(out.format, audio, audioStream, nullptr);
  if (video) {
    for (int i = 0; i < 5; ++i) {
      av_frame_unref(frame);
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = 64;
      frame->height = 48;
      if (av_frame_get_buffer(frame, 0) < 0) return false;
      // Each picture is plain grey, with luma rising from 60 to 140 over 48 rows; the chroma
      // planes have 24 rows, and 128 is colourless.
      for (int plane = 0; plane < 3; ++plane)
        memset(frame->data[plane], plane ? 128 : 60 + 20 * i, size_t(frame->linesize[plane]) * (plane ? 24 : 48));
      frame->pts = i;
      Drain(out.format, video, videoStream, frame);
    }
    Drain(out.format, video, videoStream, nullptr);
  }
  av_frame_free(&frame);
  av_write_trailer(out.format);
  avcodec_free_context(&audio);
  // Does nothing when video is null.
  avcodec_free_context(&video);
  return true;
}

}  // namespace

bool WriteFlac(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate) {
  return Write(path, AV_CODEC_ID_FLAC, samples, channels, rate, false);
}

bool WriteMp3(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate) {
  return Write(path, AV_CODEC_ID_MP3, samples, channels, rate, false);
}

// The container comes from the path's extension, so it must name one that takes both MPEG-4 and
// PCM.
bool WriteVideoWithSound(const std::string& path, const std::vector<int16_t>& samples, int channels, int rate) {
  return Write(path, AV_CODEC_ID_PCM_S16LE, samples, channels, rate, true);
}

// Amplitude is a fraction of full scale, at most 1 to fit 16 bits; 0.5 peaks at 16383.
std::vector<int16_t> Tone(double seconds, double hz, int channels, int rate, double amplitude) {
  std::vector<int16_t> out;
  const int frames = int(seconds * rate);
  for (int i = 0; i < frames; ++i) {
    const int16_t v = int16_t(32767 * amplitude * std::sin(2 * M_PI * hz * i / rate));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

void Work(double seconds) {
  // Thread processor time stands still while the thread is descheduled, unlike a wall clock.
  auto worked = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
  };
  const double start = worked();
  while (worked() - start < seconds) {
  }
}

}  // namespace media_fixtures
