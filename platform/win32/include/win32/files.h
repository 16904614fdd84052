// File attributes of a path.
// Does not: report hidden, system or archive attributes.
#pragma once

#include "win32/base.h"

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

DWORD GetFileAttributesA(LPCSTR path);
