// The frame's error line: the source file (relative to the repository) and
// the line of the failed check.
#pragma once

#include "utils/Log.h"

#define D3DAPP_LOG_ERROR_HERE() g_Log.Printf("Error in %s, line %u\n", __FILE__, unsigned(__LINE__))
