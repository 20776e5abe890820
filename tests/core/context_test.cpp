#include "core/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using qorvan::core::Context;
using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto c = Context::background();
  EXPECT_FALSE(c.done());
  EXPECT_EQ(c.err(), "");
  EXPECT_FALSE(c.deadline().has_value());
}

TEST(Context, DeadlineEndsAndFiresCallbacks) {
  auto c = Context::with_timeout(Context::background(), 30ms);
  std::atomic<bool> fired{false};
  c.on_done([&] { fired = true; });
  EXPECT_FALSE(c.done());
  EXPECT_TRUE(c.wait_for(2s));
  EXPECT_EQ(c.err(), "context deadline exceeded");
  for (int i = 0; i < 100 && !fired; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fired);
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto parent = Context::with_cancel(Context::background());
  auto child = Context::with_timeout(parent, 1h);
  auto other = Context::with_cancel(Context::background());
  parent.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_EQ(child.err(), "context canceled");
  EXPECT_FALSE(other.done());
  auto late = Context::with_cancel(parent);
  EXPECT_TRUE(late.done());
}

TEST(Context, ChildDeadlineIsEarliest) {
  auto parent = Context::with_timeout(Context::background(), 10ms);
  auto child = Context::with_timeout(parent, 1h);
  EXPECT_EQ(child.deadline(), parent.deadline());
  EXPECT_TRUE(child.wait_for(2s));
  EXPECT_EQ(child.err(), "context deadline exceeded");
}
