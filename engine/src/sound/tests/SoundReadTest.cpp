// The WAVE and Ogg Vorbis readers on fixtures made here, from files and from
// the program's resources, and on damaged input.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SoundFixtures.h"
#include "sound/SoundRead.h"
#include "test_support/LogText.h"
#include "win32_testing/TempFolder.h"

using namespace sound_fixtures;
using win32_testing::TempFolder;

namespace {

// Reads in a loop, since one Read may deliver less than asked. The target size is taken once, up
// front: the WAVE reader's GetSize shrinks as its data is read, so asking again in the loop would
// end it too early.
std::vector<uint8_t> ReadAll(CSoundRead& reader) {
  std::vector<uint8_t> out(reader.GetSize());
  uint32_t at = 0;
  while (at < out.size()) {
    uint32_t got = 0;
    // A successful Read that gives 0 bytes means the end of the sound. Without that test, a reader
    // holding less than it announced would keep the loop going for ever.
    if (FAILED(reader.Read(uint32_t(out.size()) - at, out.data() + at, &got)) || got == 0) break;
    at += got;
  }
  // Only bytes really delivered are returned, so a caller sees a short read by comparing sizes.
  out.resize(at);
  return out;
}

TEST(SoundReadTest, OggFormatFollowsTheStream) {
  TempFolder folder("sound");
  const struct {
    const char* name;
    int channels;
    int rate;
    WORD blockAlign;
    DWORD bytesPerSecond;
  } cases[] = {{"mono 22050", 1, 22050, 2, 44100}, {"stereo 44100", 2, 44100, 4, 176400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / (std::string(c.name) + ".ogg");
    ASSERT_TRUE(WriteBytes(path, OggBytes(Tone(1.5, 440, c.channels, c.rate), c.channels, c.rate)));
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
    WAVEFORMATEX format{};
    reader.GetFormat(&format);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, c.channels);
    EXPECT_EQ(format.nSamplesPerSec, DWORD(c.rate));
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, c.blockAlign);
    EXPECT_EQ(format.nAvgBytesPerSec, c.bytesPerSecond);
    // Vorbis keeps the exact length.
    EXPECT_EQ(reader.GetSize(), uint32_t(1.5 * c.rate) * c.blockAlign);
    // Mono at 22050 Hz holds 33075 frames, or 66150 bytes; at 44100 bytes per second that is 1.5 s
    // again.
    EXPECT_NEAR(reader.GetTimeTotal(), 1.5f, 0.001f);
  }
}

TEST(SoundReadTest, OggReadDeliversWholeRequestsThenTheRestThenNothing) {
  TempFolder folder("sound");
  const std::string path = folder / "tone.ogg";
  ASSERT_TRUE(WriteBytes(path, OggBytes(Tone(1.5, 440, 2, 44100), 2, 44100)));
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  const uint32_t size = reader.GetSize();  // 264600
  std::vector<uint8_t> buffer(size);
  uint32_t got = 0;
  ASSERT_EQ(reader.Read(100000, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 100000u);
  ASSERT_EQ(reader.Read(100000, buffer.data() + 100000, &got), S_OK);
  EXPECT_EQ(got, 100000u);
  // GetRemaining counts frames, not bytes: (264600 - 200000) / 4 = 16150.
  EXPECT_EQ(reader.GetRemaining(), (size - 200000) / 4);
  // Only 64600 bytes are left, which is also all the room behind this offset, so the reader must
  // cut the request for 100000 down to them.
  ASSERT_EQ(reader.Read(100000, buffer.data() + 200000, &got), S_OK);
  EXPECT_EQ(got, size - 200000);
  EXPECT_EQ(reader.GetRemaining(), 0u);
  // Reading at the end succeeds with a count of 0, the answer that ends the loop in ReadAll. The
  // buffer's start must stay as it was, because it is compared with the bytes read after Reset.
  ASSERT_EQ(reader.Read(100000, buffer.data(), &got), S_OK);
  EXPECT_EQ(got, 0u);

  // After Reset the first bytes come again.
  const std::vector<uint8_t> first(buffer.begin(), buffer.begin() + 4096);
  ASSERT_EQ(reader.Reset(), S_OK);
  std::vector<uint8_t> again(4096);
  ASSERT_EQ(reader.Read(4096, again.data(), &got), S_OK);
  EXPECT_EQ(again, first);
}

TEST(SoundReadTest, WaveReaderGivesTheDataChunkAndRewinds) {
  TempFolder folder("sound");
  const std::vector<int16_t> samples = Tone(0.5, 300, 2, 22050);
  const std::string path = folder / "tone.wav";
  ASSERT_TRUE(WriteBytes(path, WaveBytes(samples, 2, 22050)));
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  WAVEFORMATEX format{};
  reader.GetFormat(&format);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.nAvgBytesPerSec, 88200u);
  EXPECT_EQ(format.cbSize, 0);
  // The samples are 16-bit, so twice their number is the size in bytes.
  EXPECT_EQ(reader.GetSize(), samples.size() * 2);
  // For a WAVE sound GetRemaining is 0 even before the first read; what is left has to be taken
  // from GetSize.
  EXPECT_EQ(reader.GetRemaining(), 0u);
  const std::vector<uint8_t> bytes = ReadAll(reader);
  ASSERT_EQ(bytes.size(), samples.size() * 2);
  EXPECT_EQ(memcmp(bytes.data(), samples.data(), bytes.size()), 0);
  EXPECT_EQ(reader.GetSize(), 0u) << "what is left to read";
  ASSERT_EQ(reader.Reset(), S_OK);
  EXPECT_EQ(reader.GetSize(), samples.size() * 2);
}

// Only the header matters here: the samples are still a plain tone under another format tag, and
// nothing decodes them.
TEST(SoundReadTest, WaveReaderKeepsTheExtraBytesOfOtherFormats) {
  TempFolder folder("sound");
  WaveOptions options;
  options.formatTag = 2;
  options.extra = {1, 2, 3, 4, 5, 6};
  const std::string path = folder / "adpcm.wav";
  ASSERT_TRUE(WriteBytes(path, WaveBytes(Tone(0.1, 300, 1, 8000), 1, 8000, options)));
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  ASSERT_NE(reader.GetFullFormat(), nullptr);
  EXPECT_EQ(reader.GetFullFormat()->wFormatTag, 2);
  EXPECT_EQ(reader.GetFullFormat()->cbSize, 6);
  // The extra bytes lie directly behind the structure, so index 5 past its end is the last of the
  // six, with the value 6. The reader's block must therefore be larger than a bare WAVEFORMATEX.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(reader.GetFullFormat())[sizeof(WAVEFORMATEX) + 5], 6);
}

TEST(SoundReadTest, DamagedOrMissingSoundsAreRefusedWithTheirMessage) {
  TempFolder folder("sound");
  const std::vector<int16_t> samples = Tone(0.2, 300, 1, 8000);
  WaveOptions shortFmt;
  shortFmt.fmtSize = 14;
  WaveOptions notWave;
  notWave.riffWave = false;
  std::vector<uint8_t> cut = WaveBytes(samples, 1, 8000);
  // A plain WAVE header takes 12 + 24 + 8 = 44 bytes, so 30 end before the sound data can be
  // found.
  cut.resize(30);
  std::vector<uint8_t> garbage(5000, 0x5A);
  std::vector<uint8_t> brokenOgg = OggBytes(Tone(0.5, 440, 1, 22050), 1, 22050);
  // The first Ogg page, with Vorbis's identification header, takes 27 + 1 + 30 = 58 bytes. The cut
  // at 60 leaves a valid start but no comment or setup header.
  brokenOgg.resize(60);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ogg;
    const char* message;
  } cases[] = {
      {"fmt of 14 bytes", WaveBytes(samples, 1, 8000, shortFmt), false,
       "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
      {"not RIFF/WAVE", WaveBytes(samples, 1, 8000, notWave), false, "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"cut in the header", cut, false, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned"},
      {"garbage as WAVE", garbage, false, "  ReadMMIO error: not RIFF/WAVE format\n"},
      {"garbage as Ogg", garbage, true, "  CCOggSoundRead::Open error: ov_open returned -132 for "},
      {"Ogg cut in its headers", brokenOgg, true, "  CCOggSoundRead::Open error: ov_open returned"},
  };
  // Each case overwrites the same file, whose name has no extension; the flag alone picks the
  // reader. Messages without a newline are only the start of the logged line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / "damaged";
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    LogWatch log;
    std::unique_ptr<CSoundRead> reader(c.ogg ? static_cast<CSoundRead*>(new COggSoundRead())
                                             : static_cast<CSoundRead*>(new CWaveSoundRead()));
    EXPECT_EQ(reader->Open(0, path.c_str()), E_FAIL);
    EXPECT_TRUE(log.Has(c.message)) << log.Text();
    if (c.ogg) {
      EXPECT_TRUE(log.Has(path)) << "the file is named: " << log.Text();
    }
  }

  // No resource of that number and no file name.
  LogWatch log;
  COggSoundRead ogg;
  EXPECT_EQ(ogg.Open(999, ""), E_FAIL);
  EXPECT_TRUE(log.Has("  CCOggSoundRead::Open error: fopen call failed for (no name)"));
  CWaveSoundRead wave;
  EXPECT_EQ(wave.Open(999, ""), E_FAIL);
  EXPECT_TRUE(log.Has("  WaveOpenFile error: mmioOpen returned NULL\n"));
}

// A pipe or a folder named as Ogg music is refused at once, with its name: a
// pipe would hold the open until something writes to it.
TEST(SoundReadTest, OggReaderOpensOnlyRegularFiles) {
  TempFolder folder("sound");
  // Both names end in ".ogg", so the refusal has to come from the kind of file, not its name.
  ASSERT_EQ(mkfifo((folder / "pipe.ogg").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder / "folder.ogg").c_str(), 0700), 0);
  for (const std::string& path : {folder / "pipe.ogg", folder / "folder.ogg"}) {
    SCOPED_TRACE(path);
    LogWatch log;
    COggSoundRead reader;
    // Open runs on another thread so that the test can stop waiting for it.
    auto opened = std::async(std::launch::async, [&] { return reader.Open(0, path.c_str()); });
    // Stands for a hang: an open of the pipe waits for ever.
    const bool prompt = opened.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(prompt);
    if (!prompt) {
      // Lets a reader stuck in opening the pipe go, so that the case ends.
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      // A non-blocking open for writing succeeds only if a reader has the pipe open or is waiting
      // to; otherwise it returns -1 and there is nothing to close.
      if (writer >= 0) close(writer);
    }
    // get() waits without a limit, so it must come after a stuck reader has been released.
    EXPECT_EQ(opened.get(), E_FAIL);
    EXPECT_TRUE(log.Has(path + " is not a regular file")) << log.Text();
  }
}

// The Ogg reader names the file it cannot open escaped: a name holding a
// terminal's control sequence, a bidi override or bytes of another encoding
// went into the log as it was.
TEST(SoundReadTest, OggOpenErrorsNameTheFileEscaped) {
  TempFolder folder("sound");
  const struct {
    const char* name;
    std::string file;
    std::string shown;
    const char* kind;  // "missing", "garbage" or "folder"
    const char* logged;  // the line, "%s" standing for the shown path
  } cases[] = {
      {"terminal sequences", "\x1B[2J\x1B[31mgone.ogg", "\\x1B[2J\\x1B[31mgone.ogg", "missing",
       "  CCOggSoundRead::Open error: fopen call failed for %s: No such file or directory\n"},
      {"CP1252", "Caf\xE9.ogg", "Caf\\xE9.ogg", "garbage",
       "  CCOggSoundRead::Open error: ov_open returned -132 for %s (not Ogg Vorbis)\n"},
      {"C1 CSI", "x\xC2\x9B" "31m.ogg", "x\\u009B31m.ogg", "garbage",
       "  CCOggSoundRead::Open error: ov_open returned -132 for %s (not Ogg Vorbis)\n"},
      {"right-to-left override", "song\xE2\x80\xAEvaw.ogg", "song\\u202Evaw.ogg", "folder",
       "  CCOggSoundRead::Open error: %s is not a regular file; only files are played as music\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / c.file;
    // Each kind reaches a different error: garbage gets as far as ov_open, a folder stops at the
    // regular file check, and for "missing" nothing is created, so fopen fails.
    if (std::string(c.kind) == "garbage") {
      ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(5000, 0x5A)));
    }
    if (std::string(c.kind) == "folder") {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }
    LogWatch log;
    COggSoundRead reader;
    EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL);
    std::string line = c.logged;
    // Each logged line must contain "%s", or replace would throw. The folder's own path is
    // expected unescaped.
    line.replace(line.find("%s"), 2, folder / c.shown);
    EXPECT_TRUE(log.Has(line)) << log.Text();
    // Checks the whole log, so a raw name in any other line fails too.
    EXPECT_EQ(test_support::UnsafeLogText(log.Text()), "");
  }
}

// A file cut short plays what it holds, whole frames only.
TEST(SoundReadTest, TruncatedWaveGivesWhatIsThere) {
  TempFolder folder("sound");
  std::vector<uint8_t> bytes = WaveBytes(Tone(0.5, 300, 2, 8000), 2, 8000);
  // The tone's data is 0.5 * 8000 * 4 = 16000 bytes; the rest is what the fixture puts around it.
  const size_t header = bytes.size() - 0.5 * 8000 * 4;
  // 1001 bytes are 250 whole frames of 4 bytes and one stray byte, hence the 1000 expected below.
  bytes.resize(header + 1001);
  const std::string path = folder / "cut.wav";
  ASSERT_TRUE(WriteBytes(path, bytes));
  CWaveSoundRead reader;
  ASSERT_EQ(reader.Open(0, path.c_str()), S_OK);
  EXPECT_EQ(reader.GetSize(), 1000u);
  EXPECT_EQ(ReadAll(reader).size(), 1000u);
}

// The named file does not exist, so an Open that succeeds must have used resource 202.
TEST(SoundReadTest, ResourcesAreTriedBeforeFiles) {
  COggSoundRead reader;
  // The built-in clock ticks, whatever file name is given.
  ASSERT_EQ(reader.Open(202, "no-such-file.ogg"), S_OK);
  WAVEFORMATEX format{};
  reader.GetFormat(&format);
  EXPECT_EQ(format.nChannels, 1);
  EXPECT_EQ(format.nBlockAlign, 2);
  EXPECT_EQ(format.nAvgBytesPerSec, 44100u);
  EXPECT_GT(reader.GetSize(), 0u);
  EXPECT_EQ(reader.Close(), S_OK);
}

}  // namespace
