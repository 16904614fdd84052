#include "utils/WholeFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kSuffix[] = ".tmp-";
constexpr size_t kRandomLength = 6;  // mkstemp's XXXXXX

// Whether name is prefix ("<target>.tmp-") and six characters of mkstemp's.
bool IsTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kRandomLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the temporary files of path's writers that were killed before
// they renamed or removed theirs. A writer holds a lock on its temporary
// file until it is gone, and the system lets go of a killed process's
// locks: one that can be locked here has no writer any more. Links and
// anything but plain files are left alone.
void RemoveLeftovers(const std::string& path, const std::string& own) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + kSuffix;
  const std::string ownName = own.substr(own.rfind('/') + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const struct dirent* entry = readdir(dir)) {
    if (!IsTemporaryName(entry->d_name, prefix) || ownName == entry->d_name) continue;
    const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, named;
    // Unlinked only while it is still the file that was locked.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
      unlinkat(dirfd(dir), entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

}  // namespace

CWholeFileWriter::CWholeFileWriter(const std::string& path) : m_Path(path) {
  int fd = -1;
  std::vector<char> name;
  // A sweep of another writer may take the new file between its making and
  // its lock (it has no lock yet): then it is gone, and another is made.
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    name.assign(path.begin(), path.end());
    name.insert(name.end(), kSuffix, kSuffix + sizeof(kSuffix) - 1);
    name.insert(name.end(), kRandomLength, 'X');
    name.push_back('\0');
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      m_Error = "cannot make a temporary file beside \"" + path + "\": " + strerror(errno);
      return;
    }
    struct stat st;
    if (flock(fd, LOCK_EX) != 0) {
      unlink(name.data());
    } else if (fstat(fd, &st) == 0 && st.st_nlink > 0) {
      break;
    }
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    m_Error = "cannot keep a temporary file beside \"" + path + "\"";
    return;
  }
  m_Temporary = name.data();
  RemoveLeftovers(path, m_Temporary);
  // mkstemp makes the file for its owner alone; these files are no secret.
  fchmod(fd, 0644);
  m_pFile = fdopen(fd, "wb");
  if (!m_pFile) {
    Fail("open");
    unlink(m_Temporary.c_str());
    close(fd);
  }
}

CWholeFileWriter::~CWholeFileWriter() {
  // Removed before the file (and its lock) is let go, so that no sweep
  // meets it unlocked.
  if (!m_bCommitted && !m_Temporary.empty()) unlink(m_Temporary.c_str());
  if (m_pFile) fclose(m_pFile);
}

void CWholeFileWriter::Fail(const char* step) {
  if (m_Error.empty())
    m_Error = std::string("cannot ") + step + " \"" + (m_Temporary.empty() ? m_Path : m_Temporary) +
              "\": " + strerror(errno ? errno : EIO);
}

bool CWholeFileWriter::Commit() {
  if (!m_pFile) return false;
  errno = 0;
  bool ok = true;
  if (fflush(m_pFile) != 0 || ferror(m_pFile)) ok = false, Fail("write");
  if (ok && fsync(fileno(m_pFile)) != 0) ok = false, Fail("sync");
  // The lock is kept through a second descriptor until the rename is done:
  // a sweep may take the file the moment it is unlocked.
  const int lock = dup(fileno(m_pFile));
  const int closed = fclose(m_pFile);
  m_pFile = nullptr;
  if (ok && closed != 0) ok = false, Fail("close");
  if (ok && rename(m_Temporary.c_str(), m_Path.c_str()) != 0) ok = false, Fail("rename");
  if (!ok) unlink(m_Temporary.c_str());
  if (lock >= 0) close(lock);
  m_bCommitted = ok;
  return ok;
}

bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error) {
  CWholeFileWriter writer(path);
  bool ok = writer.File() != nullptr;
  if (ok && size > 0) ok = fwrite(data, 1, size, writer.File()) == size;
  ok = writer.Commit() && ok;
  if (!ok && error) *error = writer.Error().empty() ? "cannot write \"" + path + "\"" : writer.Error();
  return ok;
}
