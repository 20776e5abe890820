#pragma once
// Work a request starts and does not wait for (a remote submission after a
// commit). Each task gets its own deadline, independent of the request; when
// the application stops, running tasks are cancelled and joined before the
// pools close.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "core/context.hpp"

namespace qorvan::handler {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;
  ~BackgroundTasks() { stop(); }

  // Runs fn on a thread of its own under a context that ends after timeout
  // or at stop; after stop, nothing starts. A throw of fn is logged.
  void start(std::chrono::seconds timeout, std::function<void(const core::Context&)> fn);
  // Cancels the running tasks and waits for them.
  void stop();
  // Waits until no task runs (tests).
  void drain();

 private:
  struct Task {
    std::thread thread;
    core::Context cancel;
    core::Context ctx;
    bool done = false;
  };
  void reapLocked();
  std::mutex mu_;
  std::condition_variable idle_;
  std::list<Task> tasks_;
  bool stopped_ = false;
};

}  // namespace qorvan::handler
