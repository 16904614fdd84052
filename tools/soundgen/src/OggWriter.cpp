/*
 * Turns interleaved float samples into a complete Ogg Vorbis stream in memory, and puts byte
 * buffers on disk. The encoder sends three header packets first, then feeds the audio in chunks;
 * blocks become packets, packets become pages, and the pages are appended to one vector. Nothing
 * touches the disk until the caller passes that vector on to be written.
 */
#include "OggWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>

namespace oggwriter {
namespace {
// Copies the page at once, since its pointers refer to memory libogg reuses on later calls.
void Append(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}
}  // namespace

std::vector<uint8_t> EncodeOggVorbis(const std::vector<float>& samples, int channels, int rate, float quality) {
  std::vector<uint8_t> out;
  // The channel test comes first, so the remainder never divides by zero.
  if (channels < 1 || samples.size() % size_t(channels)) return out;
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
    vorbis_info_clear(&info);
    return out;
  }
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "ENCODER", "quillomer soundgen");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x51554c4d);  // fixed serial: the same bytes every build
  ogg_packet header, headerComment, headerCode;
  vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &headerComment);
  ogg_stream_packetin(&stream, &headerCode);
  // Flushing forces the headers out even when they don't fill a page, so audio starts on a fresh
  // one.
  ogg_page page;
  while (ogg_stream_flush(&stream, &page)) Append(out, page);

  const size_t frames = samples.size() / size_t(channels);
  const size_t chunk = 1024;
  bool eos = false;
  // 2500 frames go in as 1024, 1024 and 452, then a last pass with n = 0 marks the end and drains
  // the encoder.
  for (size_t at = 0; !eos;) {
    const size_t n = std::min(chunk, frames - at);
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&dsp, int(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(at + i) * size_t(channels) + size_t(c)];
      vorbis_analysis_wrote(&dsp, int(n));
      at += n;
    } else {
      vorbis_analysis_wrote(&dsp, 0);
    }
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) {
          Append(out, page);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
    if (n == 0) {
      while (ogg_stream_flush(&stream, &page)) Append(out, page);
      eos = true;
    }
  }
  // Torn down in reverse order of setup: the block uses dsp, and dsp uses info.
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Written whole: a temporary file, then renamed.
  const std::string temp = path + ".tmp";
  FILE* file = fopen(temp.c_str(), "wb");
  if (!file) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs first, so the file is closed even after a short write, and errors from buffered
  // data still count.
  if (fclose(file) != 0 || !ok) {
    remove(temp.c_str());
    return false;
  }
  return rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace oggwriter
