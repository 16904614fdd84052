#include "detail/registry_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <utility>

#include "platform_log.h"
#include "platform_utf8.h"
#include "windows.h"

namespace win32 {
namespace registry {

// ---------------------------------------------------------------------------
// Tree

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

Key* Key::Find(const std::vector<std::string>& path) {
  Key* key = this;
  for (const std::string& part : path) {
    auto it = key->subkeys.find(Lower(part));
    if (it == key->subkeys.end()) return nullptr;
    key = &it->second;
  }
  return key;
}

const Key* Key::Find(const std::vector<std::string>& path) const { return const_cast<Key*>(this)->Find(path); }

Value* Key::FindValue(const std::string& name) {
  const std::string lower = Lower(name);
  for (Value& value : values)
    if (Lower(value.name) == lower) return &value;
  return nullptr;
}

const Value* Key::FindValue(const std::string& name) const { return const_cast<Key*>(this)->FindValue(name); }

// ---------------------------------------------------------------------------
// Text form

namespace {
const char kHeader[] = "quillomer-registry 1";

bool MustEscape(unsigned char c, bool keyName) {
  return c < 0x20 || c == 0x7F || c == '"' || c == '%' || c == '[' || c == ']' || (keyName && c == '\\');
}

std::string Escape(const std::string& bytes, bool keyName) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (MustEscape(c, keyName)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// path holds the key's own path on entry and again on return: one buffer
// for the whole walk keeps writing linear in the size of the file.
void SerializeKey(const Key& key, std::string& path, bool isHive, std::string& out) {
  if (isHive ? !key.values.empty() : (!key.values.empty() || key.subkeys.empty())) {
    out += "[" + path + "]\n";
    for (const Value& value : key.values) {
      out += "\"" + Escape(value.name, false) + "\" = ";
      if (value.type == REG_SZ) {
        out += "sz \"" + Escape(value.data, false) + "\"\n";
      } else if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number;
        memcpy(&number, value.data.data(), 4);
        char text[16];
        snprintf(text, sizeof(text), "0x%08X", number);
        out += std::string("dword ") + text + "\n";
      } else {
        out += "type" + std::to_string(value.type) + " \"" + Escape(value.data, false) + "\"\n";
      }
    }
  }
  const size_t length = path.size();
  for (const auto& entry : key.subkeys) {
    if (length > 0) path += '\\';
    path += Escape(entry.second.name, true);
    SerializeKey(entry.second, path, false, out);
    path.resize(length);
  }
}

// A cursor over one line.
struct LineReader {
  const std::string& line;
  size_t pos = 0;

  void SkipBlanks() {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos == line.size();
  }
  bool Expect(char c) {
    SkipBlanks();
    if (pos < line.size() && line[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Quoted(std::string& out) {
    if (!Expect('"')) return false;
    size_t end = line.find('"', pos);
    if (end == std::string::npos) return false;
    const std::string raw = line.substr(pos, end - pos);
    pos = end + 1;
    return Unescape(raw, out);
  }
  std::string Word() {
    SkipBlanks();
    size_t start = pos;
    while (pos < line.size() && (isalnum(static_cast<unsigned char>(line[pos])) || line[pos] == '_')) ++pos;
    return line.substr(start, pos - start);
  }
};

bool ParseValueLine(const std::string& line, Value& value, std::string& why) {
  LineReader reader{line};
  if (!reader.Quoted(value.name)) return why = "bad value name", false;
  if (!reader.Expect('=')) return why = "'=' expected", false;
  const std::string type = reader.Word();
  if (type == "sz") {
    value.type = REG_SZ;
    if (!reader.Quoted(value.data)) return why = "bad text", false;
  } else if (type == "dword") {
    const std::string number = reader.Word();
    if (number.size() < 3 || number.size() > 10 || number[0] != '0' || (number[1] != 'x' && number[1] != 'X'))
      return why = "bad dword", false;
    DWORD n = 0;
    for (size_t i = 2; i < number.size(); ++i) {
      int d = HexDigit(number[i]);
      if (d < 0) return why = "bad dword", false;
      n = n * 16 + DWORD(d);
    }
    value.type = REG_DWORD;
    value.data.assign(reinterpret_cast<const char*>(&n), 4);
  } else if (type.size() > 4 && type.compare(0, 4, "type") == 0 && type.size() <= 14) {
    unsigned long long n = 0;
    for (size_t i = 4; i < type.size(); ++i) {
      if (type[i] < '0' || type[i] > '9') return why = "bad type", false;
      n = n * 10 + unsigned(type[i] - '0');
    }
    if (n > 0xFFFFFFFFull) return why = "bad type", false;
    value.type = DWORD(n);
    if (!reader.Quoted(value.data)) return why = "bad data", false;
  } else {
    return why = "unknown type '" + type + "'", false;
  }
  if (!reader.AtEnd()) return why = "text after the value", false;
  return true;
}
}  // namespace

std::string EscapeBytes(const std::string& bytes) { return Escape(bytes, false); }

std::string Serialize(const Key& hive) {
  std::string out = "# Registry of the Quillomer programs, rewritten whole on every change.\n";
  out += kHeader;
  out += "\n";
  std::string path;
  SerializeKey(hive, path, true, out);
  return out;
}

bool Parse(const std::string& text, Key& hive, std::string& error, std::vector<std::string>* skipped) {
  hive = Key();
  Key* current = nullptr;
  bool sawHeader = false;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // edited on another system
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();

    std::string why;
    if (!sawHeader) {
      if (line != kHeader) {
        error = "line " + std::to_string(lineNumber) + ": not a registry file";
        return false;
      }
      sawHeader = true;
      continue;
    }
    if (line[0] == '[') {
      // Values after a key line that does not read are not put elsewhere.
      current = nullptr;
      if (line.back() != ']') {
        why = "']' expected";
      } else if (size_t(std::count(line.begin(), line.end(), '\\')) >= kMaxKeyDepth) {
        why = "key path deeper than " + std::to_string(kMaxKeyDepth) + " keys";
      } else {
        current = &hive;
        const std::string path = line.substr(1, line.size() - 2);
        size_t partStart = 0;
        while (!path.empty() && why.empty()) {
          size_t slash = path.find('\\', partStart);
          std::string name;
          const std::string raw =
              path.substr(partStart, slash == std::string::npos ? std::string::npos : slash - partStart);
          if (raw.empty() || !Unescape(raw, name)) {
            why = "bad key name";
            current = nullptr;
            break;
          }
          Key& child = current->subkeys[Lower(name)];
          if (child.name.empty()) child.name = name;
          current = &child;
          if (slash == std::string::npos) break;
          partStart = slash + 1;
        }
      }
    } else if (line[0] == '"') {
      Value value;
      if (!current) {
        why = "value outside a key";
      } else if (ParseValueLine(line, value, why)) {
        if (current->FindValue(value.name)) {
          why = "value listed twice";
        } else {
          current->values.push_back(std::move(value));
        }
      }
    } else {
      why = "unknown line";
    }
    if (!why.empty()) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      if (!skipped) return false;
      skipped->push_back(error);
      error.clear();
    }
  }
  if (!sawHeader) {
    error = "no header";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Hive file

namespace {
// An exclusive lock on the folder's lock file for as long as it lives.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    m_Fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_Fd < 0) {
      platform::Log("Registry: cannot open the lock file %s: %s\n", platform::EscapedText(path).c_str(),
                    strerror(errno));
      return;
    }
    while (flock(m_Fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        platform::Log("Registry: cannot lock %s: %s\n", platform::EscapedText(path).c_str(), strerror(errno));
        close(m_Fd);
        m_Fd = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (m_Fd >= 0) close(m_Fd);  // closing drops the lock
  }
  bool Held() const { return m_Fd >= 0; }

 private:
  int m_Fd = -1;
};

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

bool MakeFolders(const std::string& folder) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = folder.find('/', pos + 1);
    const std::string part = folder.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      platform::Log("Registry: cannot create the folder %s: %s\n", platform::EscapedText(part).c_str(),
                    strerror(errno));
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}
}  // namespace

bool HiveFile::Identity::operator==(const Identity& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec &&
         mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

HiveFile::HiveFile(std::string path, std::string lockPath)
    : m_Path(std::move(path)), m_LockPath(std::move(lockPath)), m_Shown(platform::EscapedText(m_Path)) {}

HiveFile::Identity HiveFile::Identity::From(const struct stat& st) {
  Identity id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeSec = st.st_mtim.tv_sec;
  id.mtimeNsec = st.st_mtim.tv_nsec;
  id.ctimeSec = st.st_ctim.tv_sec;
  id.ctimeNsec = st.st_ctim.tv_nsec;
  return id;
}

HiveFile::Identity HiveFile::Stat() const {
  struct stat st;
  return stat(m_Path.c_str(), &st) == 0 ? Identity::From(st) : Identity();
}

LONG HiveFile::Refresh(bool locked) {
  if (!m_bSwept) {
    if (locked) {
      RemoveStaleTemporaries();
    } else if (DIR* folder = opendir(FolderOf(m_Path).c_str())) {
      closedir(folder);  // no folder, no files to sweep and no lock file to make
      FileLock lock(m_LockPath);
      if (lock.Held()) RemoveStaleTemporaries();
    } else {
      m_bSwept = true;
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Identity now = Stat();
    if (m_bHaveLoaded && now == m_Loaded) return ERROR_SUCCESS;
    if (!now.exists) {
      m_Hive = Key();
      m_Loaded = now;
      m_bHaveLoaded = true;
      return ERROR_SUCCESS;
    }

    // Read through one descriptor so that the content matches the identity
    // kept with it; writers replace the file, never change it in place. A
    // symbolic link in its place is not followed.
    int fd = open(m_Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    Identity opened;
    std::string text;
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (ok) {
      opened = Identity::From(st);
      char buffer[65536];
      for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
      }
    }
    const int readError = errno;
    if (fd >= 0) close(fd);
    if (!ok) {
      if (fd < 0 && readError == ENOENT) continue;  // replaced between stat and open
      platform::Log("Registry: cannot read %s: %s\n", m_Shown.c_str(), strerror(readError));
      m_Hive = Key();
      m_bHaveLoaded = false;
      return ERROR_CANTREAD;
    }

    Key parsed;
    std::string error;
    std::vector<std::string> skipped;
    if (Parse(text, parsed, error, &skipped)) {
      // One bad line costs that line only; the file keeps it until the next
      // change, which first keeps a copy of the file as it was.
      constexpr size_t kLoggedLines = 10;
      for (size_t i = 0; i < skipped.size() && i < kLoggedLines; ++i)
        platform::Log("Registry file %s: %s; the line is skipped\n", m_Shown.c_str(), skipped[i].c_str());
      if (skipped.size() > kLoggedLines)
        platform::Log("Registry file %s: %zu more lines are skipped\n", m_Shown.c_str(), skipped.size() - kLoggedLines);
      m_Hive = std::move(parsed);
      m_Loaded = opened;
      m_bHaveLoaded = true;
      m_bLoadedSkippedLines = !skipped.empty();
      return ERROR_SUCCESS;
    }
    if (locked) {
      SetAside(error);
    } else {
      FileLock lock(m_LockPath);
      // Another process may have set it aside, or replaced it, meanwhile.
      if (Stat() == opened) SetAside(error);
    }
  }
  m_Hive = Key();
  m_bHaveLoaded = false;
  return ERROR_SUCCESS;
}

void HiveFile::SetAside(const std::string& reason) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  std::string aside = m_Path + ".damaged-" + stamp;
  struct stat st;
  for (int n = 2; stat(aside.c_str(), &st) == 0; ++n) aside = m_Path + ".damaged-" + stamp + "-" + std::to_string(n);
  if (rename(m_Path.c_str(), aside.c_str()) == 0) {
    platform::Log("Registry file %s is damaged (%s); kept as %s, defaults are used\n", m_Shown.c_str(),
                  reason.c_str(), platform::EscapedText(aside).c_str());
  } else {
    platform::Log("Registry file %s is damaged (%s) and cannot be set aside: %s\n", m_Shown.c_str(), reason.c_str(),
                  strerror(errno));
  }
}

void HiveFile::KeepDamagedCopy() {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  std::string copy = m_Path + ".damaged-" + stamp;
  struct stat st;
  for (int n = 2; lstat(copy.c_str(), &st) == 0; ++n) copy = m_Path + ".damaged-" + stamp + "-" + std::to_string(n);
  if (link(m_Path.c_str(), copy.c_str()) == 0) {
    platform::Log("Registry file %s had lines that did not read; the file as it was is kept as %s\n", m_Shown.c_str(),
                  platform::EscapedText(copy).c_str());
  } else {
    platform::Log("Registry file %s had lines that did not read; they are dropped (no copy: %s)\n", m_Shown.c_str(),
                  strerror(errno));
  }
}

void HiveFile::RemoveStaleTemporaries() {
  m_bSwept = true;
  const std::string folder = FolderOf(m_Path);
  const size_t slash = m_Path.rfind('/');
  const std::string prefix = (slash == std::string::npos ? m_Path : m_Path.substr(slash + 1)) + kTemporarySuffix;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  // Only a save in progress has such a file, and saves hold the lock that
  // the caller holds now: every one found was left by a killed save.
  while (const struct dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::string path = folder + "/" + entry->d_name;
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0)
      platform::Log("Registry: removed %s, left by a save that did not finish\n", platform::EscapedText(path).c_str());
  }
  closedir(dir);
}

LONG HiveFile::WriteAtomically(const Key& hive) {
  const std::string text = Serialize(hive);
  const std::string folder = FolderOf(m_Path);
  std::string temp = m_Path + kTemporarySuffix + "XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    platform::Log("Registry: cannot create a file in %s: %s\n", platform::EscapedText(folder).c_str(), strerror(errno));
    return ERROR_CANTWRITE;
  }
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  const int error = errno;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), m_Path.c_str()) != 0) {
    platform::Log("Registry: cannot write %s: %s\n", m_Shown.c_str(), strerror(ok ? errno : error));
    unlink(temp.c_str());
    return ERROR_CANTWRITE;
  }
  // The rename itself must reach the disk too.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return ERROR_SUCCESS;
}

const Key& HiveFile::Current(LONG& status) {
  status = Refresh(false);
  return m_Hive;
}

LONG HiveFile::Modify(const std::function<LONG(Key&, bool& changed)>& change) {
  if (!MakeFolders(FolderOf(m_Path))) return ERROR_CANTWRITE;
  FileLock lock(m_LockPath);
  if (!lock.Held()) return ERROR_CANTWRITE;
  // A file that exists but cannot be read must not be replaced by a new one
  // holding only this change.
  if (Refresh(true) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
  Key updated = m_Hive;
  bool changed = false;
  LONG status = change(updated, changed);
  if (status != ERROR_SUCCESS || !changed) return status;
  if (m_bLoadedSkippedLines) KeepDamagedCopy();
  status = WriteAtomically(updated);
  if (status == ERROR_SUCCESS) {
    m_Hive = std::move(updated);
    m_Loaded = Stat();
    m_bHaveLoaded = true;
    m_bLoadedSkippedLines = false;
  }
  return status;
}

}  // namespace registry
}  // namespace win32
