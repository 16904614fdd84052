// What the stand-in outside audio library (StandInLibrary.cpp, built as
// libbass.so) records; reached through its StandIn_State entry point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StandInChannel {
  std::string source;
  bool memory = false;
  uint64_t length = 0;
  bool playing = false;
  uint32_t flags = 0;
};

struct StandInState {
  std::vector<StandInChannel> channels;  // handle = index + 1
  std::vector<std::string> plugins;
  uint32_t globalStreamVolume = 10000;
  int initCalls = 0;
  int freeCalls = 0;
  int lastError = 0;
};
