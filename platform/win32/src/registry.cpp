// The registry calls over the hive files of detail/registry_store.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "detail/registry_store.h"
#include "platform_log.h"
#include "platform_utf8.h"
#include "windows.h"

using win32::registry::HiveFile;
using win32::registry::Key;
using win32::registry::Lower;
using win32::registry::Value;

namespace win32 {
// Picks the first usable folder: the variable for this program, an absolute XDG_CONFIG_HOME, the
// home folder, then the fallback. An empty variable counts as unset, and a relative
// XDG_CONFIG_HOME is passed over. Trailing slashes go, so "/data/reg//" and "/data/reg" give the
// same path and therefore the same entry in g_hives.
std::string RegistryDirectory() {
  std::string dir;
  if (const char* own = getenv("QUILLOMER_REGISTRY_DIR"); own && *own) {
    dir = own;
  } else if (const char* config = getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    dir = std::string(config) + "/quillomer";
  } else if (const std::string home = HomeDirectory(); !home.empty()) {
    dir = home + "/.config/quillomer";
  } else if (const std::string fallback = FallbackFolder(); !fallback.empty()) {
    dir = fallback + "/config";
  } else {
    return std::string();  // no folder this user alone controls: no registry
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}
}  // namespace win32

namespace {
// Windows limits one key name to 255 characters.
constexpr size_t kMaxKeyNameLength = 255;

// What an HKEY from NewHandle points to. It keeps the path from the hive's root, not a pointer to
// a Key, because the hive can be reloaded or changed between calls; each call looks the path up
// again. An empty path names the root.
struct OpenKey {
  HiveFile* hive;
  std::vector<std::string> path;
  REGSAM access;
};

// Guards g_hives and g_openKeys and is held through each use of a hive. It is not recursive, so
// the functions ending in Locked expect the caller to hold it and must not call a Reg function
// that locks.
std::mutex g_mutex;
// Nothing here erases an entry, so the raw HiveFile pointers in open keys and batches stay valid.
std::map<std::string, std::unique_ptr<HiveFile>> g_hives;  // by file path
// Owns the open keys between NewHandle and RegCloseKey, and tells a live handle from a stale one
// before it is dereferenced.
std::set<OpenKey*> g_openKeys;

// One change of a hive; it owns what it needs, so that a batch can replay
// it on the file at Commit.
typedef std::function<LONG(Key&, bool& changed)> Change;

// This thread's open batch: per hive, the hive with the changes applied (what
// this thread reads) and the changes themselves.
struct PendingHive {
  // A full copy of the hive, taken at the batch's first change to it.
  Key hive;
  std::vector<Change> changes;
};
struct Batch {
  std::map<HiveFile*, PendingHive> hives;
};
// Null while no batch is open. Being per thread, it leaves other threads reading and writing the
// files directly, and a batch must end on the thread that began it.
thread_local Batch* t_batch = nullptr;

// The hive as this thread sees it now.
const Key& HiveNow(HiveFile* hive, LONG& status) {
  if (t_batch) {
    // A hive enters the batch at its first change. Until then, reads inside a batch still follow
    // the file.
    auto it = t_batch->hives.find(hive);
    if (it != t_batch->hives.end()) {
      status = ERROR_SUCCESS;
      return it->second.hive;
    }
  }
  return hive->Current(status);
}

// Writes the change now, or gathers it into this thread's batch.
LONG ChangeHive(HiveFile* hive, Change change) {
  if (!t_batch) return hive->Modify(change);
  auto it = t_batch->hives.find(hive);
  if (it == t_batch->hives.end()) {
    LONG status;
    const Key& now = hive->Current(status);
    // As Modify: a file that cannot be read is never replaced.
    if (status != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
    // The copy is made once; from here to Commit this thread does not see what other processes
    // write to this hive.
    it = t_batch->hives.emplace(hive, PendingHive{now, {}}).first;
  }
  // The change runs on the copy at once, so the caller gets its real status and later reads see
  // the result. Only a change that succeeded and altered something is kept for replay: setting a
  // value to the data it already has leaves changed false and adds nothing.
  bool changed = false;
  const LONG status = change(it->second.hive, changed);
  if (status == ERROR_SUCCESS && changed) it->second.changes.push_back(std::move(change));
  return status;
}

// Gives the hive of a predefined root, creating its object on first use. Null means a root without
// a hive or no folder to keep one in. The folder is worked out on each call, so a changed
// environment leads to another entry in g_hives. Both hives of a folder share one lock file.
HiveFile* HiveFor(HKEY root) {
  const char* file = nullptr;
  if (root == HKEY_LOCAL_MACHINE) file = "local-machine.registry";
  if (root == HKEY_CURRENT_USER) file = "current-user.registry";
  if (!file) return nullptr;
  const std::string dir = win32::RegistryDirectory();
  if (dir.empty()) {
    platform::LogOnce("registry-folder", "Registry: there is no private folder to keep it in\n");
    return nullptr;
  }
  const std::string path = dir + "/" + file;
  // The lookup inserts an empty pointer for a new path, and the reference lets the next line fill
  // that same slot.
  std::unique_ptr<HiveFile>& hive = g_hives[path];
  if (!hive) hive = std::make_unique<HiveFile>(path, dir + "/registry.lock");
  return hive.get();
}

// The predefined roots are plain numbers, not pointers to an OpenKey, so this test has to come
// before any cast that is dereferenced or deleted.
bool IsPredefined(HKEY key) {
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(key);
  return value >= 0x80000000u && value <= 0x80000006u;
}

// The key a handle names; the predefined roots have every right.
LONG Resolve(HKEY key, OpenKey& out) {
  if (IsPredefined(key)) {
    HiveFile* hive = HiveFor(key);
    if (!hive) {
      platform::LogOnce("registry-root", "Registry: only HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER exist here\n");
      return ERROR_INVALID_HANDLE;
    }
    out = OpenKey{hive, {}, KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  OpenKey* open = reinterpret_cast<OpenKey*>(key);
  // Looks the pointer up by its value alone. A closed handle is refused here without touching the
  // memory it used to name.
  if (!g_openKeys.count(open)) return ERROR_INVALID_HANDLE;
  out = *open;
  return ERROR_SUCCESS;
}

// Splits "a\b\c"; one trailing backslash is allowed, empty parts are not.
LONG SplitPath(LPCSTR subKey, std::vector<std::string>& parts) {
  parts.clear();
  // No subkey means the base key itself, so opening "" gives a second handle to the same key.
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::string text = subKey;
  // Tested before the trailing backslash is removed, so that a lone "\" is refused and does not
  // turn into an empty path.
  if (text[0] == '\\') return ERROR_BAD_PATHNAME;
  if (text.back() == '\\') text.pop_back();
  size_t start = 0;
  // For "a\b" the first round finds the backslash at 1, stores "a" and moves start to 2; the
  // second finds none, stores "b" and stops. With "a\\b" the second part is empty, which is an
  // error.
  for (;;) {
    size_t slash = text.find('\\', start);
    std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return ERROR_SUCCESS;
}

// Allocates the handle that RegCloseKey later deletes. The two WOW64 bits are dropped, as there is
// a single view of the hive. The other access bits are kept as asked for and checked on later
// calls.
HKEY NewHandle(HiveFile* hive, std::vector<std::string> path, REGSAM access) {
  OpenKey* open = new OpenKey{hive, std::move(path), access & ~REGSAM(KEY_WOW64_32KEY | KEY_WOW64_64KEY)};
  g_openKeys.insert(open);
  return reinterpret_cast<HKEY>(open);
}

// The key behind an open handle as the hive is now; null with
// ERROR_KEY_DELETED when another process removed it.
const Key* CurrentKey(const OpenKey& open, LONG& status) {
  // The key found points into the hive's own tree, so it is good only under the lock and until the
  // hive next changes.
  const Key& hive = HiveNow(open.hive, status);
  const Key* key = hive.Find(open.path);
  // A hive that could not be read keeps its own error; only a good read without the key means that
  // the key was deleted.
  if (!key && status == ERROR_SUCCESS) status = ERROR_KEY_DELETED;
  return key;
}

// Resolves a handle, checks that it holds the right, and finds its key as
// the hive is now; null with the status otherwise.
const Key* KeyWithRight(HKEY key, REGSAM right, OpenKey& open, LONG& status) {
  status = Resolve(key, open);
  if (status != ERROR_SUCCESS) return nullptr;
  // Callers pass a single right, so one shared bit is enough. The rights are those given when the
  // handle was opened.
  if (!(open.access & right)) {
    status = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return CurrentKey(open, status);
}

// Copies bytes into a caller's buffer the way the value queries do.
LONG CopyData(const std::string& bytes, DWORD type, LPBYTE data, LPDWORD dataSize) {
  // With neither buffer nor size the caller wants only the type or the existence of the value. A
  // buffer of unknown size cannot be filled.
  if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  const DWORD size = DWORD(bytes.size());
  if (!data) {
    *dataSize = size;
    return ERROR_SUCCESS;
  }
  // Nothing is copied when the buffer is too small; the caller learns the size needed and can ask
  // again.
  if (*dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  memcpy(data, bytes.data(), size);
  // Text stored without its terminator still reads as a C string when the
  // buffer has room; the size reported stays the stored one.
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  // Stored "abc" without a terminator is 3 bytes: a 4-byte buffer gets a zero at index 3, a 3-byte
  // buffer gets none, and both calls report 3.
  if (text && *dataSize > size && (size == 0 || bytes.back() != '\0')) data[size] = 0;
  *dataSize = size;
  return ERROR_SUCCESS;
}

// The capacity includes the terminator, so "abc" needs 4. A name is never cut short: if it does
// not fit, nothing is written.
LONG CopyName(const std::string& name, LPSTR out, DWORD capacity) {
  if (!out || capacity <= name.size()) return ERROR_MORE_DATA;
  memcpy(out, name.c_str(), name.size() + 1);
  return ERROR_SUCCESS;
}

// Keys carry no time of their own, so the hive file's modification time stands in for the last
// write of every key in it. A file that cannot be examined gives zero. The Unix epoch itself
// becomes 116444736000000000 ticks.
FILETIME FileTimeOf(const std::string& path) {
  FILETIME result{0, 0};
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return result;
  // 100-ns intervals since 1601, as Windows counts.
  const uint64_t ticks = (uint64_t(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + st.st_mtim.tv_nsec / 100;
  result.dwLowDateTime = DWORD(ticks);
  result.dwHighDateTime = DWORD(ticks >> 32);
  return result;
}

// Stops at the first zero, and turns both null and "" into an empty string. Callers that must tell
// the two apart test the pointer themselves.
std::string Utf8(LPCWSTR text) {
  std::string out;
  for (; text && *text; ++text) platform::AppendUtf8(out, char32_t(*text));
  return out;
}

LONG OpenKeyLocked(HKEY key, LPCSTR subKey, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  OpenKey base;
  std::vector<std::string> parts;
  LONG status = Resolve(key, base);
  if (status == ERROR_SUCCESS) status = SplitPath(subKey, parts);
  if (status != ERROR_SUCCESS) return status;
  // A base key that has vanished reports ERROR_KEY_DELETED, while a missing subkey of a live base
  // reports ERROR_FILE_NOT_FOUND.
  const Key* parent = CurrentKey(base, status);
  if (!parent) return status;
  if (!parent->Find(parts)) return ERROR_FILE_NOT_FOUND;
  // The new handle holds the whole path: base {a} with subkey "b\c" gives {a, b, c}, so it does
  // not depend on the base handle staying open.
  std::vector<std::string> path = base.path;
  path.insert(path.end(), parts.begin(), parts.end());
  *result = NewHandle(base.hive, std::move(path), access);
  return ERROR_SUCCESS;
}

LONG CreateKeyLocked(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // Every key here goes into the hive file, so one that should vanish at shutdown is refused, not
  // silently made permanent.
  if (options & REG_OPTION_VOLATILE) {
    platform::LogOnce("registry-volatile", "Registry: volatile keys are not supported\n");
    return ERROR_NOT_SUPPORTED;
  }
  OpenKey base;
  std::vector<std::string> parts;
  LONG status = Resolve(key, base);
  if (status == ERROR_SUCCESS) status = SplitPath(subKey, parts);
  if (status != ERROR_SUCCESS) return status;
  // Names and depth are checked before the change starts, so a path that breaks a limit leaves no
  // partly created parents behind. The length is counted in bytes.
  for (const std::string& part : parts)
    if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
  if (base.path.size() + parts.size() > win32::registry::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;

  // Shared: a batch replays the change after this call has returned.
  auto created = std::make_shared<bool>(false);
  // Captures by value, because a batch runs this again at Commit, when the arguments are gone. It
  // finds the path afresh in whichever tree it is given.
  status = ChangeHive(base.hive, [path = base.path, parts, created](Key& hive, bool& changed) {
    Key* node = hive.Find(path);
    if (!node) return LONG(ERROR_KEY_DELETED);
    for (const std::string& part : parts) {
      // The map is keyed by the lower-case name and inserts a missing child. SplitPath lets no
      // empty part through, so an empty name can only mean a child just inserted. An existing key
      // keeps the spelling it was created with.
      Key& child = node->subkeys[Lower(part)];
      if (child.name.empty()) {
        child.name = part;
        changed = *created = true;
      }
      node = &child;
    }
    return LONG(ERROR_SUCCESS);
  });
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::string> path = base.path;
  path.insert(path.end(), parts.begin(), parts.end());
  *result = NewHandle(base.hive, std::move(path), access);
  // A new parent implies a new last key, so the flag is right for the key the caller named even
  // though any created part sets it.
  if (disposition) *disposition = *created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG SetValueLocked(HKEY key, const std::string& name, DWORD type, const std::string& bytes) {
  OpenKey open;
  LONG status = Resolve(key, open);
  if (status != ERROR_SUCCESS) return status;
  if (!(open.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Writing identical type and data leaves changed false, which saves a needless write. A new
  // value goes at the end, so the indexes RegEnumValueA uses for existing values do not move.
  return ChangeHive(open.hive, [path = open.path, name, type, bytes](Key& hive, bool& changed) {
    Key* node = hive.Find(path);
    if (!node) return LONG(ERROR_KEY_DELETED);
    Value* value = node->FindValue(name);
    if (!value) {
      node->values.push_back(Value{name, type, bytes});
      changed = true;
    } else if (value->type != type || value->data != bytes) {
      value->type = type;
      value->data = bytes;
      changed = true;
    }
    return LONG(ERROR_SUCCESS);
  });
}

// With an empty subKey this deletes the handle's own key. Handles to the deleted key stay open and
// must still be closed; their next use reports ERROR_KEY_DELETED unless the key has been created
// again.
LONG DeleteKeyLocked(HKEY key, LPCSTR subKey) {
  OpenKey base;
  std::vector<std::string> parts;
  LONG status = Resolve(key, base);
  if (status == ERROR_SUCCESS) status = SplitPath(subKey, parts);
  if (status != ERROR_SUCCESS) return status;
  std::vector<std::string> path = base.path;
  path.insert(path.end(), parts.begin(), parts.end());
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a hive cannot be deleted
  // Subkeys are indexed by lower-case name, so the last part is lowered for the direct lookup and
  // erase on its parent.
  const std::string last = Lower(path.back());
  path.pop_back();
  return ChangeHive(base.hive, [path, last](Key& hive, bool& changed) {
    Key* parent = hive.Find(path);
    if (!parent) return LONG(ERROR_FILE_NOT_FOUND);
    auto it = parent->subkeys.find(last);
    if (it == parent->subkeys.end()) return LONG(ERROR_FILE_NOT_FOUND);
    // Only a key without subkeys can go, so a tree must be deleted from its leaves upwards. The
    // key's values go with it.
    if (!it->second.subkeys.empty()) return LONG(ERROR_ACCESS_DENIED);
    parent->subkeys.erase(it);
    changed = true;
    return LONG(ERROR_SUCCESS);
  });
}
}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return OpenKeyLocked(key, subKey, access, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CreateKeyLocked(key, subKey, options, access, result, disposition);
}

LSTATUS RegCloseKey(HKEY key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Predefined roots were never allocated, so closing one succeeds and does nothing.
  if (IsPredefined(key)) return ERROR_SUCCESS;
  OpenKey* open = reinterpret_cast<OpenKey*>(key);
  // Leaving the set comes before the delete, so a second close of the same handle returns
  // ERROR_INVALID_HANDLE and frees nothing twice.
  if (!g_openKeys.erase(open)) return ERROR_INVALID_HANDLE;
  delete open;
  return ERROR_SUCCESS;
}

// Only checks the handle. Outside a batch each change has already gone to the file, and inside one
// it waits for Commit.
LSTATUS RegFlushKey(HKEY key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  OpenKey open;
  return Resolve(key, open);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  std::lock_guard<std::mutex> lock(g_mutex);
  OpenKey open;
  LONG status;
  const Key* node = KeyWithRight(key, KEY_QUERY_VALUE, open, status);
  if (!node) return status;
  // A null name means the key's unnamed default value, stored under "".
  const Value* value = node->FindValue(valueName ? valueName : "");
  if (!value) return ERROR_FILE_NOT_FOUND;
  // Set before the data is copied, so the caller learns the type even when the buffer is too
  // small.
  if (type) *type = value->type;
  return CopyData(value->data, value->type, data, dataSize);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mutex);
  return SetValueLocked(key, valueName ? valueName : "", type,
                        std::string(reinterpret_cast<const char*>(data), data ? dataSize : 0));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::lock_guard<std::mutex> lock(g_mutex);
  OpenKey open;
  LONG status = Resolve(key, open);
  if (status != ERROR_SUCCESS) return status;
  if (!(open.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Both sides are lowered, so the name matches in any case. It is stored in the change for the
  // replay.
  const std::string name = Lower(valueName ? valueName : "");
  return ChangeHive(open.hive, [path = open.path, name](Key& hive, bool& changed) {
    Key* node = hive.Find(path);
    if (!node) return LONG(ERROR_KEY_DELETED);
    for (auto it = node->values.begin(); it != node->values.end(); ++it) {
      if (Lower(it->name) == name) {
        // Erasing invalidates the iterator, so the change returns straight away.
        node->values.erase(it);
        changed = true;
        return LONG(ERROR_SUCCESS);
      }
    }
    return LONG(ERROR_FILE_NOT_FOUND);
  });
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return DeleteKeyLocked(key, subKey);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize) {
  if (!nameSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mutex);
  OpenKey open;
  LONG status;
  const Key* node = KeyWithRight(key, KEY_QUERY_VALUE, open, status);
  if (!node) return status;
  // Indexes follow the stored order and close up after a deletion. A caller that deletes while it
  // enumerates should ask for the same index again.
  if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = node->values[index];
  // The name is settled first: if it does not fit, the size, type and data are left as they were.
  // If only the data does not fit, name and type are already filled in.
  status = CopyName(value.name, name, *nameSize);
  if (status != ERROR_SUCCESS) return status;
  *nameSize = DWORD(value.name.size());
  if (type) *type = value.type;
  return CopyData(value.data, value.type, data, dataSize);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                      LPDWORD classSize, PFILETIME lastWriteTime) {
  if (!nameSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mutex);
  OpenKey open;
  LONG status;
  const Key* node = KeyWithRight(key, KEY_ENUMERATE_SUB_KEYS, open, status);
  if (!node) return status;
  // Has to come before std::advance, which must not step past the end.
  if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = node->subkeys.begin();
  std::advance(it, index);
  status = CopyName(it->second.name, name, *nameSize);
  if (status != ERROR_SUCCESS) return status;
  *nameSize = DWORD(it->second.name.size());
  // Class names are not stored, so an empty one is reported.
  if (keyClass && classSize && *classSize) keyClass[0] = 0;
  if (classSize) *classSize = 0;
  if (lastWriteTime) *lastWriteTime = FileTimeOf(open.hive->Path());
  return ERROR_SUCCESS;
}

// Takes no lock itself, since RegEnumKeyExA does and g_mutex cannot be taken twice. The length
// written back goes to the local parameter and is lost.
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorSize, PFILETIME lastWriteTime) {
  std::lock_guard<std::mutex> lock(g_mutex);
  OpenKey open;
  LONG status;
  const Key* node = KeyWithRight(key, KEY_QUERY_VALUE, open, status);
  if (!node) return status;
  // Name lengths leave out the terminator, so a caller's buffer needs one more than the maximum;
  // data lengths are the stored bytes.
  DWORD longestKey = 0, longestName = 0, longestData = 0;
  for (const auto& entry : node->subkeys) longestKey = std::max(longestKey, DWORD(entry.second.name.size()));
  for (const Value& value : node->values) {
    longestName = std::max(longestName, DWORD(value.name.size()));
    longestData = std::max(longestData, DWORD(value.data.size()));
  }
  if (keyClass && classSize && *classSize) keyClass[0] = 0;
  if (classSize) *classSize = 0;
  if (subKeys) *subKeys = DWORD(node->subkeys.size());
  if (maxSubKeyLength) *maxSubKeyLength = longestKey;
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = DWORD(node->values.size());
  if (maxValueNameLength) *maxValueNameLength = longestName;
  if (maxValueLength) *maxValueLength = longestData;
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  if (lastWriteTime) *lastWriteTime = FileTimeOf(open.hive->Path());
  return ERROR_SUCCESS;
}

namespace win32 {
// Only the outermost batch on a thread owns t_batch. An inner one adds its changes to the outer
// batch, so functions that use a batch can call each other.
RegistryBatch::RegistryBatch() : m_bOuter(t_batch == nullptr) {
  if (m_bOuter) t_batch = new Batch;
}

// Whatever was not committed is dropped with the copies; the files have not been touched.
RegistryBatch::~RegistryBatch() {
  if (!m_bOuter) return;
  delete t_batch;
  t_batch = nullptr;
}

LONG RegistryBatch::Commit() {
  // An inner Commit reports success although nothing is written yet; the outer Commit decides the
  // outcome.
  if (!m_bOuter || !t_batch) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(g_mutex);
  LONG result = ERROR_SUCCESS;
  for (auto& entry : t_batch->hives) {
    const std::vector<Change>& changes = entry.second.changes;
    if (changes.empty()) continue;
    // Replays the changes on the file's present content instead of writing the copy back, so what
    // other processes wrote in the meantime is kept.
    const LONG status = entry.first->Modify([&changes](Key& hive, bool& changed) {
      for (const Change& change : changes) {
        bool one = false;
        const LONG status = change(hive, one);
        // A change that worked on the copy can fail here, for example when another process has
        // deleted its key. The rest of this hive's changes are then not run.
        if (status != ERROR_SUCCESS) return status;
        changed = changed || one;
      }
      return LONG(ERROR_SUCCESS);
    });
    // The other hives are still tried after a failure; the last error is the one returned.
    if (status != ERROR_SUCCESS) result = status;
  }
  // Runs after failures too, so nothing is replayed twice and the next change in this batch starts
  // from a fresh copy.
  t_batch->hives.clear();
  return result;
}
}  // namespace win32

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  const std::string path = Utf8(subKey);
  // Null is passed on as null, not as the empty string that Utf8 makes of it.
  return RegOpenKeyExA(key, subKey ? path.c_str() : nullptr, options, access, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
  const std::string path = Utf8(subKey);
  return RegCreateKeyExA(key, subKey ? path.c_str() : nullptr, reserved, nullptr, options, access, security, result,
                         disposition);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
  if (data && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
    // Wide text becomes UTF-8, terminators included, so the A calls read it.
    const WCHAR* text = reinterpret_cast<const WCHAR*>(data);
    bytes.clear();
    // The division drops an incomplete character at the end of the data.
    for (size_t i = 0; i < dataSize / sizeof(WCHAR); ++i) {
      const WCHAR one[2] = {text[i], 0};
      // Utf8 stops at a zero, so each character is converted alone and zeros are added by hand.
      // This keeps the separators of a REG_MULTI_SZ: "a", 0, "b", 0, 0 stays five bytes.
      bytes += text[i] ? Utf8(one) : std::string(1, '\0');
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  return SetValueLocked(key, Utf8(valueName), type, bytes);
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  const std::string path = Utf8(subKey);
  return RegDeleteKeyA(key, subKey ? path.c_str() : nullptr);
}
