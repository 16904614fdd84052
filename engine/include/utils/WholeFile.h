// Files written whole: the text goes to a temporary file of a unique name
// beside the target (made with O_EXCL, so it never follows a link planted
// under a guessed name nor meets another writer's), is flushed to the disk
// and renamed over the target. A reader sees the old file or the new one,
// never a part; a failure at any step leaves the old file and no temporary.
// A writer keeps its temporary file locked (flock) while it lives; each new
// writer removes the ones of its target that nobody holds, which a writer
// that was killed left behind.
//
// Stands apart from the rest of the utilities (its own library,
// engine_wholefile) so that the benchmark client, which builds on nothing of
// the engine, can use it too.
//
// Does not: keep the target's permissions (the new file is readable by all,
// writable by its owner) or make missing folders.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

class CWholeFileWriter {
 public:
  // Makes the temporary file beside path; File() is null when that fails.
  explicit CWholeFileWriter(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~CWholeFileWriter();
  CWholeFileWriter(const CWholeFileWriter&) = delete;
  CWholeFileWriter& operator=(const CWholeFileWriter&) = delete;

  // The stream to write the content to; null when the file could not be made.
  FILE* File() const { return m_pFile; }
  // Flushes, syncs and closes the temporary file and renames it over the
  // target. False when any step (or any write before) failed; Error() then
  // says which and why.
  bool Commit();
  const std::string& Error() const { return m_Error; }
  const std::string& TemporaryPath() const { return m_Temporary; }

 private:
  void Fail(const char* step);

  std::string m_Path;
  std::string m_Temporary;
  FILE* m_pFile = nullptr;
  bool m_bCommitted = false;
  std::string m_Error;
};

// The bytes as the whole content of path; false on failure, with the reason
// in *error when given.
bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error = nullptr);
inline bool WriteFileWhole(const std::string& path, const std::string& text, std::string* error = nullptr) {
  return WriteFileWhole(path, text.data(), text.size(), error);
}
