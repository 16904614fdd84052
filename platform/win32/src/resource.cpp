/*
 * Serves the Windows resource calls from a table linked into the program, and finds files on disk
 * that can stand in for named data. Lookups and enumerations turn the caller's type and name into
 * a Key and walk one sorted list of pointers to the table's entries. A resource handle is simply
 * the address of its entry, before and after LoadResource, so loading copies nothing and the bytes
 * stay in the program's image. The override functions are separate from the table and match a
 * file's last path component without regard to case.
 */
#include <dirent.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "win32/resource_table.h"
#include "windows.h"

// Weak, so a program without resources still links; the symbol's address is then null, which
// Directory checks before reading the table.
extern "C" const QuillomerResourceTable quillomer_resource_table __attribute__((weak));

namespace {
// A type or resource name as the calls receive it: a number, or an upper-case
// name.
struct Key {
  bool numbered = false;
  WORD id = 0;
  std::string name;
};

// Windows reads a string "#123" as the number 123 and upper-cases any other
// name before it searches.
bool ParseKey(LPCSTR text, Key& key) {
  if (!text) return false;
  // Must come before any character is read, because such a value is a small number in a pointer's
  // place. Null would also pass as number 0, so it is refused first.
  if (IS_INTRESOURCE(text)) {
    key.numbered = true;
    key.id = LOWORD(text);
    return true;
  }
  // A lone "#" is an ordinary name. After "#", anything but digits makes the key invalid; "#12x"
  // is not tried as a name.
  if (text[0] == '#' && text[1] != '\0') {
    unsigned long value = 0;
    for (const char* p = text + 1; *p; ++p) {
      if (*p < '0' || *p > '9') return false;
      value = value * 10 + unsigned(*p - '0');
      // Checked after every digit, so the sum cannot overflow however long the string is: "#65535"
      // is accepted and "#65536" refused.
      if (value > 0xFFFF) return false;
    }
    key.numbered = true;
    key.id = WORD(value);
    return true;
  }
  key.numbered = false;
  key.name = text;
  // Only ASCII letters change. Matches compares exactly, so stored names have to be in upper case
  // to be found.
  for (char& c : key.name)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return true;
}

bool Matches(const char* storedName, uint16_t storedId, const Key& key) {
  // An entry with a stored name never matches a number, whatever its id field holds.
  if (key.numbered) return !storedName && storedId == key.id;
  return storedName && key.name == storedName;
}

// Directory order: named entries first, ascending by their stored (upper-case)
// names, then numbered entries ascending.
bool Before(const char* nameA, uint16_t idA, const char* nameB, uint16_t idB) {
  if (nameA && nameB) return strcmp(nameA, nameB) < 0;
  // Exactly one of the two is named here, and it goes first.
  if (nameA || nameB) return nameA != nullptr;
  return idA < idB;
}

// The program's table, sorted once into directory order.
const std::vector<const QuillomerResource*>& Directory() {
  // Built on first use, once even with several threads, and not changed afterwards. It points into
  // the table and copies no entry.
  static const std::vector<const QuillomerResource*> sorted = [] {
    std::vector<const QuillomerResource*> entries;
    if (&quillomer_resource_table) {
      for (uint32_t i = 0; i < quillomer_resource_table.count; ++i)
        entries.push_back(&quillomer_resource_table.entries[i]);
    }
    // Types decide first; names count only when neither type comes before the other. Equal entries
    // keep their table order, so a lookup returns the one listed first.
    std::stable_sort(entries.begin(), entries.end(), [](const QuillomerResource* a, const QuillomerResource* b) {
      if (Before(a->typeName, a->typeId, b->typeName, b->typeId)) return true;
      if (Before(b->typeName, b->typeId, a->typeName, a->typeId)) return false;
      return Before(a->name, a->id, b->name, b->id);
    });
    return entries;
  }();
  return sorted;
}

// The reverse of ParseKey: callbacks get either the stored name or the id packed into a pointer.
LPSTR AsResourceString(const char* name, uint16_t id) {
  return name ? const_cast<LPSTR>(name) : MAKEINTRESOURCEA(id);
}

const QuillomerResource* AsEntry(const void* handle) { return static_cast<const QuillomerResource*>(handle); }

bool SameType(const QuillomerResource* a, const QuillomerResource* b) {
  return (a->typeName && b->typeName) ? strcmp(a->typeName, b->typeName) == 0
                                      : (!a->typeName && !b->typeName && a->typeId == b->typeId);
}
}  // namespace

HRSRC FindResourceExA(HMODULE, LPCSTR type, LPCSTR name, WORD) {
  Key typeKey, nameKey;
  if (!ParseKey(type, typeKey)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!ParseKey(name, nameKey)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Remembers whether the type exists at all, which decides between the two errors at the end.
  bool typeSeen = false;
  for (const QuillomerResource* entry : Directory()) {
    if (!Matches(entry->typeName, entry->typeId, typeKey)) continue;
    typeSeen = true;
    if (Matches(entry->name, entry->id, nameKey))
      return reinterpret_cast<HRSRC>(const_cast<QuillomerResource*>(entry));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// The order of name and type is swapped between these two calls.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) { return FindResourceExA(module, type, name, 0); }

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) SetLastError(ERROR_INVALID_HANDLE);
  return resource;
}

LPVOID LockResource(HGLOBAL loaded) {
  if (!loaded) return nullptr;
  // The cast only satisfies the return type. These are the program's read-only bytes, and callers
  // must not write to them or free them.
  return const_cast<unsigned char*>(AsEntry(loaded)->begin);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const QuillomerResource* entry = AsEntry(resource);
  return DWORD(entry->end - entry->begin);
}

// Nothing is freed, as on Windows, where the call is a leftover that returns
// FALSE. The pages wholly inside the resource's bytes leave the process's
// resident memory: they are the program file's read-only pages, so a later
// read brings the same bytes back from the file. A scene package or a font
// read once at load time then costs nothing while the program runs.
BOOL FreeResource(HGLOBAL loaded) {
  if (!loaded) return FALSE;
  const QuillomerResource* entry = AsEntry(loaded);
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down to whole pages, so neighbouring data is left alone. With
  // 4096-byte pages, bytes 0x1100 to 0x3F00 give 0x2000 to 0x3000, one page.
  const uintptr_t first = (uintptr_t(entry->begin) + page - 1) & ~(page - 1);
  const uintptr_t end = uintptr_t(entry->end) & ~(page - 1);
  // A resource that covers no whole page ends up with end at or below first; without the test the
  // unsigned length would wrap to a huge value.
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  return FALSE;
}

BOOL EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA callback, LONG_PTR param) {
  const auto& directory = Directory();
  if (directory.empty()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const QuillomerResource* previous = nullptr;
  for (const QuillomerResource* entry : directory) {
    // The sorted order puts equal types side by side, so comparing with the previous entry is
    // enough to report each type once.
    if (previous && SameType(previous, entry)) continue;
    previous = entry;
    if (!callback(module, AsResourceString(entry->typeName, entry->typeId), param)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA callback, LONG_PTR param) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Key typeKey;
  bool typeSeen = false;
  const bool valid = ParseKey(type, typeKey);
  for (const QuillomerResource* entry : Directory()) {
    // An invalid type matches nothing, so it ends as ERROR_RESOURCE_TYPE_NOT_FOUND like an unknown
    // one.
    if (!valid || !Matches(entry->typeName, entry->typeId, typeKey)) continue;
    typeSeen = true;
    // The callback gets the type just as the caller passed it, not the stored form.
    if (!callback(module, type, AsResourceString(entry->name, entry->id), param)) {
      SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
      return FALSE;
    }
  }
  if (!typeSeen) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

namespace win32 {
// Either output may be null. On failure both are left untouched, so the caller must check the
// result before using them.
bool GetResourceBytes(LPCSTR name, LPCSTR type, const BYTE** data, DWORD* size) {
  HRSRC found = FindResourceA(nullptr, name, type);
  if (!found) return false;
  if (data) *data = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  if (size) *size = SizeofResource(nullptr, found);
  return true;
}

std::string FindOverrideFile(const char* name) {
  if (!name || !*name) return std::string();
  struct stat info;
  // An exact match wins before the folder is searched.
  if (stat(name, &info) == 0 && S_ISREG(info.st_mode)) return name;

  std::string path(name);
  size_t slash = path.rfind('/');
  // "a/b.txt" gives folder "a" and prefix "a/", "/b.txt" gives "/" for both, and "b.txt" searches
  // "." with no prefix, so the result keeps the form the caller used.
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);

  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::string();
  std::vector<std::string> candidates;
  while (const dirent* item = readdir(dir)) {
    if (strcasecmp(item->d_name, leaf.c_str()) == 0) candidates.push_back(prefix + item->d_name);
  }
  closedir(dir);
  // readdir's order depends on the file system; byte order makes the choice
  // the same everywhere.
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& candidate : candidates) {
    // Skips directories and other non-files whose names match, and goes on to the next candidate.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
  }
  return std::string();
}

FILE* OpenOverrideFile(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  std::string found = FindOverrideFile(name);
  // Falls back to the name as given, so a writing mode can create the file and a reading mode
  // fails with fopen's own error.
  return fopen(found.empty() ? name : found.c_str(), mode);
}
}  // namespace win32
