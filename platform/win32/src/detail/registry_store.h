// The registry's store: one hive is a tree of keys kept in one text file.
//
// File form (line by line; '#' starts a comment line):
//   quillomer-registry 1
//   [Software\Korvimane\Quillomer ZR 3D Screensaver]
//   "AppPath" = sz "/opt/quillomer"
//   "ScreenSaveUsePassword" = dword 0x00000001
//   "Blob" = type3 "%01%02"
// A key is listed when it holds values or has no subkeys (parents before
// children, a parent implied by its children's paths), "[]" being the hive's
// own values; a file is never larger than one line per value and per leaf
// key. Paths are at most kMaxKeyDepth keys deep, as on Windows. Inside quotes the bytes '"', '%', '[', ']', control bytes and 0x7F
// are written as %XX; every other byte stands for itself, so any byte string
// round-trips.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win32/base.h"

namespace win32 {
namespace registry {

// How many keys deep a path may run, as on Windows. The tree is walked by
// recursion (writing, copying, freeing), so the bound also bounds the stack.
constexpr size_t kMaxKeyDepth = 512;

struct Value {
  std::string name;
  DWORD type = 0;
  std::string data;
};

struct Key {
  std::string name;           // as created
  std::vector<Value> values;  // in creation order
  std::map<std::string, Key> subkeys;  // by lower-case name

  Key* Find(const std::vector<std::string>& path);
  const Key* Find(const std::vector<std::string>& path) const;
  Value* FindValue(const std::string& name);
  const Value* FindValue(const std::string& name) const;
};

// ASCII lower case: key and value names compare without regard to case.
std::string Lower(const std::string& text);

std::string EscapeBytes(const std::string& bytes);
std::string Serialize(const Key& hive);
// False with a reason (naming the line) when the text is not a whole store.
// With skipped given, a line that does not read (or a path deeper than
// kMaxKeyDepth) is left out and described there ("line 7: bad dword"), and
// only a text without the header fails.
bool Parse(const std::string& text, Key& hive, std::string& error, std::vector<std::string>* skipped = nullptr);

// One hive file. Reads are served from the last parse while the file on disk
// is unchanged; changes run under an exclusive lock on the folder's lock file
// against a fresh read, and replace the file atomically.
class HiveFile {
 public:
  HiveFile(std::string path, std::string lockPath);

  // The hive as it is on disk now; status ERROR_SUCCESS, or ERROR_CANTREAD
  // when the file exists but cannot be read (the hive then reads as empty).
  const Key& Current(LONG& status);
  // Applies the change to the hive as it is on disk and writes it back
  // unless the change fails or reports that it changed nothing.
  // change returns its status and sets changed.
  LONG Modify(const std::function<LONG(Key&, bool& changed)>& change);
  // The name of the temporary files of a save ("<file>.tmp-XXXXXX"); one
  // that is found under the lock was left by a save that was killed, and is
  // removed on the first use of the hive.
  static constexpr const char* kTemporarySuffix = ".tmp-";

  const std::string& Path() const { return m_Path; }

 private:
  struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const Identity& o) const;
    static Identity From(const struct stat& st);
  };
  Identity Stat() const;
  // Loads the file into m_Hive when it differs from the last load. With
  // locked set the caller holds the exclusive lock; otherwise a damaged
  // file is set aside under a lock taken here.
  LONG Refresh(bool locked);
  void SetAside(const std::string& reason);
  // Keeps the file as it is under "<file>.damaged-<time>" (a second name of
  // the same file) before a write drops the lines it had that did not read.
  void KeepDamagedCopy();
  void RemoveStaleTemporaries();
  LONG WriteAtomically(const Key& hive);

  std::string m_Path;
  std::string m_LockPath;
  std::string m_Shown;  // m_Path as the log shows it
  Key m_Hive;
  Identity m_Loaded;
  bool m_bHaveLoaded = false;
  bool m_bLoadedSkippedLines = false;  // the loaded file had lines that did not read
  bool m_bSwept = false;               // stale temporary files were looked for
};

}  // namespace registry
}  // namespace win32
