#include "platform/x11/XConnection.hpp"

#include <gtest/gtest.h>

#include "InputLab.hpp"

namespace lumivane::x11 {
namespace {

using XConnectionTest = InputLab;

// xcb reads whatever the server has sent while it writes: an event that came just before a
// flush is then off the descriptor, which no longer wakes the loop, and must still be handled.
TEST_F(XConnectionTest, AnEventReadWhileWritingIsStillHandled) {
  XSelectInput(connection_->display(), connection_->root(), PropertyChangeMask);
  settle();
  const auto handled = connection_->eventsHandled();

  recorder_->touchRootProperty();  // the server has sent us the notification by now
  XNoOp(connection_->display());
  connection_->flush();

  EXPECT_TRUE(waitUntil([&] { return connection_->eventsHandled() > handled; }));
}

}  // namespace
}  // namespace lumivane::x11
