#pragma once
// The background's work held while one request's reads are measured: what
// is queued runs first, and what the request queues waits until the scope
// ends.
#include "handler/background_tasks.hpp"

namespace qorvan::testsupport {

class HeldBackground {
 public:
  explicit HeldBackground(handler::BackgroundTasks& tasks) : tasks_(tasks) {
    tasks_.drain();
    tasks_.hold();
  }
  ~HeldBackground() { tasks_.release(); }
  HeldBackground(const HeldBackground&) = delete;
  HeldBackground& operator=(const HeldBackground&) = delete;

 private:
  handler::BackgroundTasks& tasks_;
};

}  // namespace qorvan::testsupport
