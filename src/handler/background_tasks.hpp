#pragma once
// Work a request starts and does not wait for (a remote submission after a
// commit). A few worker threads of their own run the tasks, never the HTTP
// threads; each task gets its own deadline from the moment it starts,
// independent of the request. When the application stops, queued tasks are
// dropped (what they would have sent stays pending and is flushed later) and
// running ones are cancelled and joined before the pools close.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/context.hpp"

namespace qorvan::handler {

class BackgroundTasks {
 public:
  static constexpr std::size_t kDefaultWorkers = 4;
  explicit BackgroundTasks(std::size_t workers = kDefaultWorkers);
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks() { stop(); }

  // Queues fn to run under a context that ends timeout after it starts, or
  // at stop; after stop, nothing starts. A throw of fn is logged.
  void start(std::chrono::seconds timeout, std::function<void(const core::Context&)> fn);
  // Drops the queued tasks, cancels the running ones and waits for them.
  void stop();
  // Waits until nothing is queued or running (tests).
  void drain();
  // While held, queued tasks wait and none starts; running ones go on
  // (tests: a measure of one request's reads that its own queued work must
  // not join). Not to be drained while held with work queued.
  void hold();
  void release();

 private:
  struct Job {
    std::chrono::seconds timeout;
    std::function<void(const core::Context&)> fn;
  };
  void work();
  const std::size_t size_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  std::list<core::Context> running_;
  std::vector<std::thread> workers_;
  std::size_t waiting_ = 0;
  std::size_t held_ = 0;
  bool stopped_ = false;
};

}  // namespace qorvan::handler
