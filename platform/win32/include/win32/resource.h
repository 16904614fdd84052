// Built-in resources: the data a program carries inside itself, found by type
// and name or number, as the Windows resource calls find them.
//
// Does: FindResourceA/ExA, LoadResource, LockResource, SizeofResource,
//   FreeResource, EnumResourceTypesA and EnumResourceNamesA over the table
//   that the build links into each program (quillomer_add_resources in
//   cmake/QuillomerResources.cmake). Names and named types are stored upper
//   case and matched without regard to case; "#123" means the number 123.
//   Enumeration follows Windows' directory order: named entries in ascending
//   order of their stored names, then numbered ones in ascending order.
//   Also the lookup of a user's file in the working directory that overrides
//   a built-in one (win32::FindOverrideFile).
// Does not: keep languages (every resource is language-neutral, so
//   FindResourceExA ignores the language), load resources of other modules
//   (every module handle means the running program), update resources, or
//   provide the typed loaders (LoadIcon, LoadString, dialog templates).
#pragma once

#include <cstdio>
#include <string>

#include "win32/base.h"

#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_FONTDIR MAKEINTRESOURCE(7)
#define RT_FONT MAKEINTRESOURCE(8)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_MESSAGETABLE MAKEINTRESOURCE(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_HTML MAKEINTRESOURCE(23)
#define RT_MANIFEST MAKEINTRESOURCE(24)

// Result of an enumeration that its callback stopped.
#define ERROR_RESOURCE_ENUM_USER_STOP 15106L

typedef BOOL(CALLBACK* ENUMRESTYPEPROCA)(HMODULE module, LPSTR type, LONG_PTR param);
typedef BOOL(CALLBACK* ENUMRESNAMEPROCA)(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);

// Null (ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND) when
// the program has no such resource.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
// The bytes live in the program's read-only data for its whole run: loading
// copies nothing. Freeing keeps them readable and returns FALSE, as Windows
// does, but lets the pages they fill go from the process's resident memory
// until they are read again.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL loaded);
// Named types and names reach the callback as upper-case strings that live
// until the program ends; numbered ones as MAKEINTRESOURCE values. FALSE with
// ERROR_RESOURCE_ENUM_USER_STOP when a callback returned FALSE.
BOOL EnumResourceTypesA(HMODULE module, ENUMRESTYPEPROCA callback, LONG_PTR param);
BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA callback, LONG_PTR param);

namespace win32 {
// Convenience over the calls above: the bytes and size of a resource, or
// false when the program has none of that type and name.
bool GetResourceBytes(LPCSTR name, LPCSTR type, const BYTE** data, DWORD* size);

// A file that a user puts in the working directory to override a built-in
// resource ("values.txt", "newfont.fnt", "logo.jpg"). The programs name the
// same file in different cases, so after the exact name fails, the first
// directory entry (in byte order) that equals the last path component without
// regard to ASCII case is taken. Returns the path to open, or an empty string
// when there is no such regular file.
std::string FindOverrideFile(const char* name);
// fopen of FindOverrideFile(name). When no file matches, the name is opened
// as given (so a write mode creates it under that name).
FILE* OpenOverrideFile(const char* name, const char* mode);
}  // namespace win32
