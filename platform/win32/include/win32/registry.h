// Registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER kept in text files per
// user, in $QUILLOMER_REGISTRY_DIR, else $XDG_CONFIG_HOME/quillomer, else
// ~/.config/quillomer, else the private fallback folder's "config"
// (win32/system.h) ("local-machine.registry", "current-user.registry").
//
// Does: keys (case-insensitive, case kept), values of any type as bytes, the
//   A calls the programs make plus the four W calls of the benchmark
//   registration; every change is written at once and atomically (temporary
//   file, fsync, rename) under a file lock, re-reading the file first, so two
//   processes writing at once lose nothing; a batch (win32::RegistryBatch)
//   writes many changes as one. A line of the file that does not read is
//   logged and skipped, and the file as it was is kept as
//   "<file>.damaged-<time>" before the next change drops the line; a file
//   that is not a registry file at all is kept aside under that name and the
//   hive starts empty (callers then use their defaults). Temporary files of a
//   save that was killed are removed on the next start. Keys nest at most 512
//   deep, as on Windows. Access rights are checked for values as Windows does.
// Does not: share HKEY_LOCAL_MACHINE between users (it is per user like the
//   rest), keep separate 32- and 64-bit views (KEY_WOW64_* are accepted and
//   change nothing), volatile keys, security descriptors, change
//   notification, or the other predefined roots.
#pragma once

#include <string>

#include "win32/base.h"
#include "win32/handles.h"  // SECURITY_ATTRIBUTES

typedef LONG LSTATUS;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_OPTION_OPEN_LINK 0x8u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_BADDB
#define ERROR_BADDB 1009L
#endif
#ifndef ERROR_CANTREAD
#define ERROR_CANTREAD 1012L
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// Every change is already on disk when its call returns.
LSTATUS RegFlushKey(HKEY key);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
// Deletes a key that has no subkeys.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Values in the order they were created; nameSize is in characters with the
// terminator on the way in, without it on the way out.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
// Subkeys in case-insensitive name order.
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classSize, PFILETIME lastWriteTime);
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                         PFILETIME lastWriteTime);

// Wide calls: names and string data are stored as UTF-8, so the A calls read
// what these write.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

namespace win32 {
// The folder that holds the registry files (not created by this call); empty
// when the user has no folder of their own (the registry then fails).
std::string RegistryDirectory();

// Gathers the registry changes this thread makes while it lives and writes
// each hive file they touch once, in one atomic replacement, at Commit: a
// save of many values is never left half done and costs one write. This
// thread's reads see the gathered changes; other threads and processes see
// none of them before Commit. Dropped without Commit, nothing is written. A
// batch made while another is open on the thread joins it: only the outer
// one writes.
class RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  // Replays the gathered changes on each file as it is then; a change that
  // no longer applies (its key was deleted meanwhile) leaves that file
  // unwritten and gives its status.
  LONG Commit();

 private:
  bool m_bOuter;
};
}  // namespace win32
