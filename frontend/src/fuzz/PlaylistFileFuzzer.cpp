// libFuzzer entry: any bytes as an ".m3u" playlist the playlist dialog adds
// (a UTF-8 or UTF-16 byte-order mark at its start among them), lying in a
// folder with a few files so that relative lines can name real ones.
// Expanding ends, keeps only entries that exist and hold no zero byte,
// appends to what the list held, and says whether it holds any.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/PlaylistDialog.h"
#include "windows.h"

namespace {
// A folder of its own for the whole run, with "a.ogg", "b.mp3" and "sub/c.wav"
// (the seeds name them).
class FuzzFolder {
 public:
  FuzzFolder() {
    char pattern[] = "/tmp/quillomer-playlist-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    m_Path = pattern;
    if (mkdir((m_Path + "/sub").c_str(), 0700) != 0) abort();
    for (const char* name : {"/a.ogg", "/b.mp3", "/sub/c.wav"}) {
      FILE* file = fopen((m_Path + name).c_str(), "wb");
      if (!file) abort();
      fclose(file);
    }
  }
  ~FuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
  }
  const std::string& Path() const { return m_Path; }

 private:
  std::string m_Path;
};

const std::string& Folder() {
  static const FuzzFolder folder;
  return folder.Path();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // ExpandPlaylistFile reads the file whole and parses it with its folder as
  // the base; the text goes straight to the parser here, which spares a file
  // written per input.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string base = Folder() + "/";
  std::vector<std::string> entries = {"held before"};
  const bool any = frontend::ParsePlaylistText(text, base, entries);
  if (!any || entries.empty() || entries[0] != "held before") abort();
  for (size_t i = 1; i < entries.size(); ++i)
    if (GetFileAttributesA(entries[i].c_str()) == INVALID_FILE_ATTRIBUTES ||
        entries[i].find('\0') != std::string::npos)
      abort();
  std::vector<std::string> alone;
  if (frontend::ParsePlaylistText(text, base, alone) != !alone.empty()) abort();
  if (alone.size() + 1 != entries.size()) abort();
  return 0;
}
