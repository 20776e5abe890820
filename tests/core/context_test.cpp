/*
 * Checks that contexts end by deadline or by cancel, that an end passes from parent to child, and
 * that callbacks run on time. Deadlines expire while the test thread waits, so the tests wait with
 * limits and poll atomic flags. The last test registers a faulty callback first and then measures
 * how late 40 other contexts fire.
 */
#include "core/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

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
  // A finished wait does not promise that the callback has run yet, so the flag gets up to another
  // 500 ms (100 steps of 5 ms).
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
  // A child made from an ended parent has to start out ended, as no later cancel will reach it.
  auto late = Context::with_cancel(parent);
  EXPECT_TRUE(late.done());
}

TEST(Context, ChildDeadlineIsEarliest) {
  auto parent = Context::with_timeout(Context::background(), 10ms);
  auto child = Context::with_timeout(parent, 1h);
  // The child asks for an hour but takes over its parent's 10 ms deadline.
  EXPECT_EQ(child.deadline(), parent.deadline());
  EXPECT_TRUE(child.wait_for(2s));
  EXPECT_EQ(child.err(), "context deadline exceeded");
}

// A deadline callback that blocks (a cancel sent over a dead connection) or
// throws holds back neither the timer nor the callbacks of other contexts.
TEST(Context, SlowOrThrowingCallbackDelaysNoOtherDeadline) {
  struct Case {
    const char* name;
    std::function<void()> bad;
  };
  const Case cases[] = {
      {"blocks 2 s", [] { std::this_thread::sleep_for(2s); }},
      {"throws", [] { throw std::runtime_error("cancel failed"); }},
  };
  using Clock = Context::Clock;
  for (const auto& k : cases) {
    auto bad = Context::with_timeout(Context::background(), 5ms);
    bad.on_done(k.bad);
    constexpr int n = 40;
    std::vector<Context> others;
    std::vector<Clock::time_point> due(n);
    // Sized once, up front: the callbacks write by index, and atomics cannot be moved by a growing
    // vector.
    std::vector<std::atomic<int64_t>> late_us(n);
    std::vector<std::atomic<bool>> fired(n);
    for (int i = 0; i < n; ++i) {
      // Deadlines run from 20 ms to 20 + 5 * 39 = 215 ms, well inside the 2 s block.
      auto d = 20ms + std::chrono::milliseconds(5 * i);
      due[i] = Clock::now() + d;
      others.push_back(Context::with_timeout(Context::background(), d));
      others.back().on_done([&, i] {
        // Stored before fired, so a reader that sees the flag also sees this number.
        late_us[i] = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - due[i]).count();
        fired[i] = true;
      });
    }
    for (int i = 0; i < n; ++i) {
      auto give_up = Clock::now() + 3s;
      while (!fired[i] && Clock::now() < give_up) std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(fired[i]) << k.name << ": context " << i << " never fired";
      // The fault made others wait out the whole 2 s block; 250 ms leaves
      // room for a machine busy with parallel builds.
      EXPECT_LE(late_us[i].load(), 250'000) << k.name << ": context " << i;
    }
  }
}
