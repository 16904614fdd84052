// What the frame needs of the benchmark automation: the process-wide
// controller (whether a benchmark run is active, and its frame limit) and
// the three reports of a run (brBeginRun, brFrameTime, brEndRun). Both come
// from the benchmark library below the frame (engine/src/benchrove), which
// builds on nothing of the engine. Without a loaded plug-in the reports do
// nothing; the first writes "ERROR: BR not initialized." to the standard
// error stream.
// The frame times are real seconds since the first frame was shown, whatever
// step the scene's clock takes in a benchmark run.
#pragma once

#include "benchrove/Benchrove.h"
#include "benchrove/BenchroveController.h"

namespace BenchroveHost {
// The controller, made on the first call.
inline CBenchroveController* Instance() { return CBenchroveController::Instance(); }
}  // namespace BenchroveHost
