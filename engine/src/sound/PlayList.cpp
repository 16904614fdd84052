/*
 * Reads the text of a playlist line by line and adds to the list the entries that exist on disk. A
 * relative line is tried behind the base path first and then as it stands, an absolute one just as
 * it stands. Lines that can't be used are logged and skipped, so one bad entry doesn't spoil the
 * rest.
 */
#include "sound/PlayList.h"

#include <sstream>

#include "platform_utf8.h"
#include "utils/Log.h"
#include "windows.h"

namespace {
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
}  // namespace

bool ReadPlayList(CPlayList& list, const std::string& text, const std::string& base) {
  std::istringstream stream(text);
  if (!stream) return list.GetCount() > 0;
  std::string line;
  while (std::getline(stream, line, '\n')) {
    // Text with CR LF line ends leaves the CR behind, which would otherwise become part of the
    // path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.find('\0') != std::string::npos) {
      g_Log.Printf("Playlist line with a zero byte is not a path; skipped\n");
      continue;
    }
    if (line.size() > kMaxPlayListLine) {
      g_Log.Printf("Playlist line of %zu characters is too long for a path; skipped\n", line.size());
      continue;
    }
    // An absolute line names its file by itself: glued to the base it could
    // name another one.
    const bool absolute = line[0] == '/';
    if (!absolute && Exists(base + line))
      list.Add(base + line);
    else if (Exists(line))
      list.Add(line);
    else
      g_Log.Printf("Playlist entry \"%s\" names no file; skipped\n", platform::EscapedText(line).c_str());
  }
  // True also when the list held entries before the call.
  return list.GetCount() > 0;
}
