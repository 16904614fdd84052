// The user's playlist: the "PlayList" setting that the screensaver module's
// playlist dialog writes, file paths each followed by a line feed, read into
// the ordered list of existing files that become music tracks.
#pragma once

#include <string>
#include <vector>

class CPlayList {
 public:
  size_t GetCount() const { return m_Entries.size(); }
  std::string GetEntry(size_t index) const { return m_Entries[index]; }
  void Add(const std::string& entry) { m_Entries.push_back(entry); }

 private:
  std::vector<std::string> m_Entries;
};

// Lines end at line feeds; a carriage return before one is dropped, as the
// playlist dialog drops it. Empty lines and lines starting with "#" are not
// paths. A line is kept as base + line when that names an existing file or
// folder, else as the line alone when that does; others are skipped with a
// log line. A line too long for a path is logged and skipped, and the lines
// after it are still read. Appends to the list; true when it then holds at
// least one entry.
bool ReadPlayList(CPlayList& list, const std::string& text, const std::string& base);

// Longest line taken as a path (the file system's limit).
constexpr size_t kMaxPlayListLine = 4095;
