// What the frame needs of the benchmark automation: the process-wide
// controller (whether a benchmark run is active, and its frame limit) and
// the three reports of a run. Without an initialised benchmark client each
// report writes "ERROR: BR not initialized." to the standard error stream.
#pragma once

#include <cstdint>
#include <string>

class CBenchroveController {
 public:
  // Set when a benchmark run was started from the command line.
  bool m_bRunActive = false;
  // Frames of a run; the product's options lower it to 1000.
  uint32_t m_FrameLimit = 3000;
  // The name the plug-in gave the run under way.
  std::string m_BenchmarkName;
};

namespace BenchroveHost {
// The controller, made on the first call.
CBenchroveController* Instance();
}  // namespace BenchroveHost

void brBeginRun();
void brFrameTime(double seconds);
void brEndRun();
