// Test support: a filter graph with the interfaces the tests use, released
// at the end of its scope. The graph holds the sound device while it lives:
// its release closes the device, which finishes a wave capture's file.
#pragma once

#include <gtest/gtest.h>

#include "dshow.h"
#include "win32_testing/Waits.h"

namespace graph_fixture {

struct Graph {
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  IMediaPosition* position = nullptr;
  IBasicAudio* audio = nullptr;
  Graph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&builder)),
              S_OK);
    builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    builder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position));
    builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
  }
  ~Graph() {
    audio->Release();
    position->Release();
    events->Release();
    control->Release();
    EXPECT_EQ(builder->Release(), 0u);
  }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Seconds of the music heard.
  double Played() {
    REFTIME time = 0.0;
    position->get_CurrentPosition(&time);
    return time;
  }

  // Waits until the condition holds, giving up once the music has not
  // played on for `still` seconds: whether it held.
  template <typename Condition>
  bool WaitWhilePlaying(Condition condition, double still) {
    return win32_testing::WaitUntilWhileMoving(condition, [&] { return Played(); }, still);
  }

  // Whether the graph reports its end (with its code, when asked for),
  // waiting as WaitWhilePlaying does.
  bool Completes(double still, long* code = nullptr) {
    long reported = 0;
    const bool ended = WaitWhilePlaying([&] { return events->WaitForCompletion(0, &reported) == S_OK; }, still);
    if (code) *code = reported;
    return ended;
  }
};

}  // namespace graph_fixture
