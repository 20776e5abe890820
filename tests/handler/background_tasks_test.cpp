#include "handler/background_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qorvan::handler {
namespace {

using namespace std::chrono_literals;

// A burst of tasks runs on the pool's few threads, every task once.
TEST(BackgroundTasks, BurstRunsEveryTaskOnAtMostThePoolsThreads) {
  BackgroundTasks tasks(2);
  std::atomic<int> now{0}, peak{0}, ran{0};
  for (int i = 0; i < 12; ++i) {
    tasks.start(5s, [&](const core::Context&) {
      const int n = ++now;
      int p = peak.load();
      while (n > p && !peak.compare_exchange_weak(p, n)) {
      }
      std::this_thread::sleep_for(5ms);
      --now;
      ++ran;
    });
  }
  tasks.drain();
  EXPECT_EQ(ran.load(), 12);
  EXPECT_LE(peak.load(), 2);
  EXPECT_GE(peak.load(), 1);
}

// A throwing task is logged and the worker goes on with the next one.
TEST(BackgroundTasks, AThrowLeavesTheWorkerRunning) {
  BackgroundTasks tasks(1);
  std::atomic<int> ran{0};
  tasks.start(5s, [](const core::Context&) { throw std::runtime_error("boom"); });
  tasks.start(5s, [&](const core::Context&) { ++ran; });
  tasks.drain();
  EXPECT_EQ(ran.load(), 1);
}

// The deadline counts from the start of the task, not from the queueing.
TEST(BackgroundTasks, DeadlineStartsWhenTheTaskRuns) {
  BackgroundTasks tasks(1);
  std::atomic<bool> secondLive{false};
  tasks.start(5s, [](const core::Context&) { std::this_thread::sleep_for(1200ms); });
  tasks.start(1s, [&](const core::Context& ctx) { secondLive = !ctx.done(); });
  tasks.drain();
  EXPECT_TRUE(secondLive.load());
}

// Stop cancels the running task, drops the queued one and starts nothing
// afterwards.
TEST(BackgroundTasks, StopCancelsRunningDropsQueuedAndRefusesNew) {
  BackgroundTasks tasks(1);
  std::atomic<bool> started{false}, cancelled{false};
  std::atomic<int> queuedRan{0};
  tasks.start(60s, [&](const core::Context& ctx) {
    started = true;
    cancelled = ctx.wait_for(30s) && ctx.err() == "context canceled";
  });
  tasks.start(60s, [&](const core::Context&) { ++queuedRan; });
  while (!started) std::this_thread::sleep_for(1ms);
  const auto t0 = std::chrono::steady_clock::now();
  tasks.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(cancelled.load());
  tasks.start(5s, [&](const core::Context&) { ++queuedRan; });
  tasks.drain();
  EXPECT_EQ(queuedRan.load(), 0);
}

}  // namespace
}  // namespace qorvan::handler
