// The tests' own X servers: one a test killed keeps its display number
// until the test lets go of it, so that a program that connects to it later
// finds no server there, not one another test started meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "test_support/Environment.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/XServer.h"

TEST(PrivateXServerGLTest, AKilledServersNumberIsNotTakenByTheNextServer) {
  win32_testing::PrivateXServer killed;
  ASSERT_FALSE(killed.Name().empty()) << "no X server of the test's own";
  // The number is never free: the socket that holds it is the server's own.
  const unsigned long socket = killed.SocketInode();
  ASSERT_NE(socket, 0u) << "the server has no socket on its display's name";
  killed.Kill();
  EXPECT_EQ(killed.SocketInode(), socket) << "the name was let go when the server died";
  EXPECT_EQ(XOpenDisplay(killed.Name().c_str()), nullptr) << "a server answers on the killed one's number";
  win32_testing::PrivateXServer next;
  ASSERT_FALSE(next.Name().empty()) << "no second X server";
  EXPECT_NE(next.Name(), killed.Name());
}

// A server that a busy machine starts slowly is waited for as long as it
// works, past the half minute a start once had. The stand-in for Xvfb, first
// on PATH, works for 35 s before it becomes the real one. (One that stands
// still is given up after a minute of it, for each of the starts' tries.)
namespace {
struct SlowServer {
  SlowServer() {
    std::ofstream script(folder / "Xvfb");
    script << "#!/bin/sh\n"
              "end=$(( $(date +%s) + 35 ))\n"
              "while [ $(date +%s) -lt $end ]; do :; done\n"
              "exec /usr/bin/Xvfb \"$@\"\n";
    script.close();
    chmod((folder / "Xvfb").c_str(), 0755);
  }
  const win32_testing::TempFolder folder{"slowx"};
  const test_support::ScopedVariable path{"PATH", folder.Path() + ":" + getenv("PATH")};
};
}  // namespace

TEST(PrivateXServerGLTest, AServerThatStartsSlowlyIsWaitedForWhileItWorks) {
  const SlowServer slow;
  const win32_testing::PrivateXServer server;
  EXPECT_FALSE(server.Name().empty()) << "the start gave the server up";
}

// The same for the script that gives a command its display.
TEST(PrivateXServerGLTest, TheDisplayScriptWaitsForASlowServerWhileItWorks) {
  const SlowServer slow;
  const int status = system("'" QUILLOMER_SOURCE_DIR "/scripts/with-xvfb' xdpyinfo >/dev/null");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the script gave the server up";
}
