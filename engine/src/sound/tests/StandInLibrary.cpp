// A stand-in for the outside audio library, built as libbass.so beside the
// tests that load it: the entry points the music player looks up, recording
// what they are asked. Streams "play" until stopped. Its state is read by
// the tests through StandIn_State.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "StandInLibrary.h"

namespace {
using Channel = StandInChannel;
StandInState g_State;

Channel* Find(uint32_t handle) {
  return handle >= 1 && handle <= g_State.channels.size() ? &g_State.channels[handle - 1] : nullptr;
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) StandInState* StandIn_State() { return &g_State; }

__attribute__((visibility("default"))) int BASS_Init(int, uint32_t, uint32_t, void*, void*) {
  ++g_State.initCalls;
  return 1;
}
__attribute__((visibility("default"))) int BASS_Free() {
  ++g_State.freeCalls;
  return 1;
}
__attribute__((visibility("default"))) int BASS_SetConfig(uint32_t option, uint32_t value) {
  if (option == 5) g_State.globalStreamVolume = value;
  return 1;
}
__attribute__((visibility("default"))) uint32_t BASS_GetConfig(uint32_t option) {
  return option == 5 ? g_State.globalStreamVolume : 0;
}
__attribute__((visibility("default"))) uint32_t BASS_GetVersion() { return 0x02040000; }
// Takes anything whose name ends in ".mod", or memory; refuses the rest.
__attribute__((visibility("default"))) uint32_t BASS_StreamCreateFile(int memory, const void* file, uint64_t,
                                                                      uint64_t length, uint32_t) {
  Channel channel;
  channel.memory = memory != 0;
  if (memory) {
    channel.length = length;
  } else {
    channel.source = static_cast<const char*>(file);
    if (channel.source.size() < 4 || channel.source.compare(channel.source.size() - 4, 4, ".mod") != 0) {
      g_State.lastError = 41;  // unknown format
      return 0;
    }
    channel.length = 44100 * 4 * 3;
  }
  g_State.channels.push_back(channel);
  return uint32_t(g_State.channels.size());
}
__attribute__((visibility("default"))) int BASS_StreamFree(uint32_t handle) { return Find(handle) ? 1 : 0; }
__attribute__((visibility("default"))) int BASS_ChannelPlay(uint32_t handle, int) {
  if (Channel* c = Find(handle)) c->playing = true;
  return 1;
}
__attribute__((visibility("default"))) int BASS_ChannelStop(uint32_t handle) {
  if (Channel* c = Find(handle)) c->playing = false;
  return 1;
}
__attribute__((visibility("default"))) int BASS_ErrorGetCode() { return g_State.lastError; }
__attribute__((visibility("default"))) uint32_t BASS_ChannelIsActive(uint32_t handle) {
  Channel* c = Find(handle);
  return c && c->playing ? 1 : 0;
}
__attribute__((visibility("default"))) uint32_t BASS_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask) {
  Channel* c = Find(handle);
  if (!c) return uint32_t(-1);
  c->flags = (c->flags & ~mask) | (flags & mask);
  return c->flags;
}
// No plug-in is there.
__attribute__((visibility("default"))) uint32_t BASS_PluginLoad(const char* file, uint32_t) {
  g_State.plugins.push_back(file);
  g_State.lastError = 2;  // cannot open the file
  return 0;
}
__attribute__((visibility("default"))) uint64_t BASS_ChannelGetPosition(uint32_t handle, uint32_t) {
  return Find(handle) ? 44100 * 4 : ~uint64_t(0);
}
__attribute__((visibility("default"))) double BASS_ChannelBytes2Seconds(uint32_t, uint64_t bytes) {
  return double(bytes) / (44100 * 4);
}
__attribute__((visibility("default"))) uint64_t BASS_ChannelGetLength(uint32_t handle, uint32_t) {
  Channel* c = Find(handle);
  return c ? c->length : ~uint64_t(0);
}
}
