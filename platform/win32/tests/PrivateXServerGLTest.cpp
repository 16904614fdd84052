// The tests' own X servers: one a test killed keeps its display number
// until the test lets go of it, so that a program that connects to it later
// finds no server there, not one another test started meanwhile.
#include <gtest/gtest.h>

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
