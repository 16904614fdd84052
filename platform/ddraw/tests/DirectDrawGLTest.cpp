// Needs a display: the memory is the X display's renderer's.
#include <gtest/gtest.h>
#include <link.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "ddraw.h"
#include "ddraw_testing.h"
#include "win32_testing/XServer.h"

namespace {
// Whether a Mesa driver module (swrast_dri.so and its kin) is mapped now.
bool AGLDriverIsLoaded() {
  bool loaded = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("_dri.so") != std::string::npos || name.find("libgallium") != std::string::npos)
          *static_cast<bool*>(found) = true;
        return 0;
      },
      &loaded);
  return loaded;
}

// Asks a new DirectDraw object how much video memory the renderer has, as
// the engine asks it: the answer (or why no object was made), the total in
// `total`.
HRESULT AskVideoMemory(DWORD* total) {
  IDirectDraw7* dd = nullptr;
  const HRESULT created = DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr);
  if (created != DD_OK) return created;
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  const HRESULT asked = dd->GetAvailableVidMem(&caps, total, nullptr);
  dd->Release();
  return asked;
}
}  // namespace

TEST(DirectDrawGLTest, ReportsTheRenderersVideoMemory) {
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_NE(dd, nullptr);
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 0;
  ASSERT_EQ(dd->GetAvailableVidMem(&caps, &total, nullptr), DD_OK);
  // Mesa reports whole megabytes; any real renderer has more than 16 of them.
  EXPECT_GT(total, 16u << 20);
  EXPECT_EQ(total % (1u << 20) == 0 || total == 0xFFFFFFFFu, true);
  EXPECT_EQ(dd->GetAvailableVidMem(nullptr, &total, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(dd->Release(), 0u);
}

// The renderer is asked in a child process: the program loads no GL driver
// for the question, so none is unloaded under the leak checker (Mesa unloads
// a driver with the last display that loaded it, and what it keeps in its
// globals is then reported at exit as our leak), and none faults here when
// the X server ends meanwhile. This process opens no other display.
TEST(DirectDrawGLTest, TheQuestionLoadsNoDriverIntoTheProgram) {
  ASSERT_FALSE(AGLDriverIsLoaded()) << "a driver was loaded before the question; the test shows nothing";
  DWORD total = 0;
  ASSERT_EQ(AskVideoMemory(&total), DD_OK);
  EXPECT_GT(total, 16u << 20);
  EXPECT_FALSE(AGLDriverIsLoaded()) << "the question loaded a driver into the program";
}

namespace {
win32_testing::PrivateXServer* g_pServer = nullptr;

// Ends the server while the question's connection is open, and lets the
// question go on once the connection is hung up.
void EndTheServer(int connection) {
  g_pServer->Kill();
  pollfd hangUp{connection, POLLRDHUP, 0};
  while (poll(&hangUp, 1, 60 * 1000) < 0 && errno == EINTR) {
  }
}

// In a death test's process, on an X server of its own: the question meets
// a server that ended; 0 when the program is told no memory and goes on.
int AskWhileTheServerEnds() {
  alarm(60);  // a hang fails as a signal rather than holding the suite
  win32_testing::PrivateXServer server;
  if (server.Name().empty()) return 3;
  setenv("DISPLAY", server.Name().c_str(), 1);
  g_pServer = &server;
  ddraw_testing::SetQuestionHold(EndTheServer);
  DWORD total = 0;
  return AskVideoMemory(&total) == DDERR_NODIRECTDRAWHW ? 0 : 5;
}

// In a death test's process: the question is held for ever (as by a server
// that takes requests and answers none); 0 when the program is told no
// memory once the limit is past, and the process that asked is gone.
int AskWhereNoAnswerComes() {
  alarm(60);  // a hang fails as a signal rather than holding the suite
  ddraw_testing::SetAnswerLimit(std::chrono::milliseconds(500));
  ddraw_testing::SetQuestionHold([](int) {
    for (;;) pause();
  });
  DWORD total = 0;
  if (AskVideoMemory(&total) != DDERR_NODIRECTDRAWHW) return 5;
  // No process is left that asked.
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD ? 0 : 6;
}
}  // namespace

// A question that never answers is given up at its limit: the program goes
// on without the memory, and the process that asked is ended.
TEST(DirectDrawGLTest, AQuestionThatNeverAnswersIsGivenUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(AskWhereNoAnswerComes()), testing::ExitedWithCode(0),
              "DirectDraw: the video memory question had no answer within 0.5 s");
}

// The X server ends while the renderer is asked, on the question's own
// connection: Mesa's GLX then reads answers that never came, or Xlib ends
// the process through its own handler of a lost connection. The question is
// left without an answer, says why, and the program goes on.
TEST(DirectDrawGLTest, AServerThatEndsDuringTheQuestionCostsTheAnswerAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(AskWhileTheServerEnds()), testing::ExitedWithCode(0),
              "DirectDraw: the (X server went away|GL driver failed) while it was asked for the video memory");
}

TEST(DirectDrawTest, RefusesWhatItDoesNotOffer) {
  void* object = reinterpret_cast<void*>(1);
  GUID driver{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DirectDrawCreateEx(&driver, &object, IID_IDirectDraw7, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IUnknown, nullptr), DDERR_INVALIDPARAMS);
}
