#include "EngineCrash.h"

#include <unistd.h>

#include "utils/Log.h"

void EndEngineAfterFailure() {
  g_Log.WriteFromSignalHandler("The engine ends after the failure above\n");
  _exit(1);
}
