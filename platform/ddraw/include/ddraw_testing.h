// Test support for the video-memory question (ddraw.h).
//
// Does: let a test hold the question once its connection to the X server is
//   open and before the renderer is asked on it, so that a display test can
//   end the server meanwhile: the hold is called with the connection's socket,
//   and the question goes on once it returns; hold the question once it has
//   its answer, before it tells it and its connection closes; shorten the
//   time the program waits for the answer.
// Does not: change anything a program sees; nothing outside tests sets it.
#pragma once

#include <chrono>

namespace ddraw_testing {
// Null for none.
void SetQuestionHold(void (*hold)(int connection));
// Called in the question's process, which has the answer and whose
// connection is still open. Null for none.
void SetAnsweredHold(void (*hold)());
// Zero for the layer's own.
void SetAnswerLimit(std::chrono::milliseconds limit);
}  // namespace ddraw_testing
