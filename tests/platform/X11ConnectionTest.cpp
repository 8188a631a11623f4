// The process-wide X error handling: a request the server refuses fails at its call
// site, and a connection whose server is gone is marked lost; the process lives on.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include "platform/linux/X11Connection.h"

#include <X11/Xutil.h>
#include <sys/socket.h>

#include <thread>

#include "support/BoundedCall.h"
#include "support/platform/XvfbFixture.h"

namespace {

class X11ConnectionTest : public qvtest::XvfbFixture {};

TEST_F(X11ConnectionTest, ARefusedRequestIsRecordedAgainstItsConnection) {
  std::unique_ptr<X11Connection> connection = X11Connection::Open(name());
  std::unique_ptr<X11Connection> other = X11Connection::Open(name());
  ASSERT_NE(connection, nullptr);
  ASSERT_NE(other, nullptr);
  const unsigned long mark = connection->ErrorMark();
  const unsigned long other_mark = other->ErrorMark();
  EXPECT_FALSE(connection->FailedSince(mark));
  // Past the root: BadMatch.
  XImage* image = XGetImage(connection->display(), connection->root(), 3830, 0, 64, 64,
                            AllPlanes, ZPixmap);
  EXPECT_EQ(image, nullptr);
  EXPECT_TRUE(connection->ErrorSince(mark));
  EXPECT_TRUE(connection->FailedSince(mark));
  EXPECT_EQ(connection->LastErrorCode(), BadMatch);
  EXPECT_FALSE(other->FailedSince(other_mark));
  EXPECT_FALSE(connection->lost());
  int32_t width = 0;
  int32_t height = 0;
  ASSERT_TRUE(connection->RootSize(&width, &height));
  EXPECT_EQ(width, 3840);
}

TEST_F(X11ConnectionTest, ALostServerMarksTheConnectionAndTheProcessLives) {
  std::unique_ptr<X11Connection> connection = X11Connection::Open(name());
  ASSERT_NE(connection, nullptr);
  // As if the server had gone: its end of the socket closes.
  shutdown(ConnectionNumber(connection->display()), SHUT_RDWR);
  int32_t width = 0;
  int32_t height = 0;
  EXPECT_FALSE(connection->RootSize(&width, &height));
  EXPECT_TRUE(connection->lost());
  EXPECT_TRUE(connection->FailedSince(connection->ErrorMark()));
  EXPECT_FALSE(connection->RootSize(&width, &height));
}

// Xlib leaves a display it found lost locked to the thread that found it: another
// thread (a destructor) must still be able to close it.
TEST_F(X11ConnectionTest, AConnectionLostOnOneThreadClosesOnAnother) {
  std::unique_ptr<X11Connection> connection = X11Connection::Open(name());
  ASSERT_NE(connection, nullptr);
  std::thread user([&] {
    shutdown(ConnectionNumber(connection->display()), SHUT_RDWR);
    int32_t width = 0;
    int32_t height = 0;
    EXPECT_FALSE(connection->RootSize(&width, &height));
  });
  user.join();
  ASSERT_TRUE(connection->lost());
  qvtest::BoundedCall close([&] {
    connection.reset();
    return true;
  });
  EXPECT_TRUE(close.Get());
}

}  // namespace
