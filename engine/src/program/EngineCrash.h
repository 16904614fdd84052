// How the engine ends after a fault or a failure without a message of its own.
#pragma once

// The engine's crash callback: logs that the engine ends and ends the process
// with exit code 1. The crash filter calls it inside the fault's signal
// handler, so it writes through the log's signal-safe path and leaves with
// _exit: exit() would run destructors and exit handlers that need the locks a
// fault inside malloc or stdio leaves taken. The log file loses nothing, as
// every log line is flushed when it is written.
void EndEngineAfterFailure();
