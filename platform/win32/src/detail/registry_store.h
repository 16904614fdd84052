// The registry's store: one hive is a tree of keys kept in one text file.
//
// File form (line by line; '#' starts a comment line):
//   quillomer-registry 1
//   [Software\Korvimane\Quillomer ZR 3D Screensaver]
//   "AppPath" = sz "/opt/quillomer"
//   "ScreenSaveUsePassword" = dword 0x00000001
//   "Blob" = type3 "%01%02"
// Every key is listed (parents before children), "[]" being the hive's own
// values. Inside quotes the bytes '"', '%', '[', ']', control bytes and 0x7F
// are written as %XX; every other byte stands for itself, so any byte string
// round-trips.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "win32/base.h"

namespace win32 {
namespace registry {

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
bool Parse(const std::string& text, Key& hive, std::string& error);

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
  LONG WriteAtomically(const Key& hive);

  std::string m_Path;
  std::string m_LockPath;
  Key m_Hive;
  Identity m_Loaded;
  bool m_bHaveLoaded = false;
};

}  // namespace registry
}  // namespace win32
