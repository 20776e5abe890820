#include "handler/background_tasks.hpp"

#include "core/log.hpp"

namespace qorvan::handler {

void BackgroundTasks::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void BackgroundTasks::start(std::chrono::seconds timeout, std::function<void(const core::Context&)> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  reapLocked();
  const core::Context cancel = core::Context::with_cancel(core::Context::background());
  auto& t = tasks_.emplace_back(Task{{}, cancel, core::Context::with_timeout(cancel, timeout)});
  t.thread = std::thread([this, &t, fn = std::move(fn)] {
    try {
      fn(t.ctx);
    } catch (const std::exception& e) {
      core::logf("background task failed, nothing of its request is undone: {}", e.what());
    }
    std::lock_guard done(mu_);
    t.done = true;
    idle_.notify_all();
  });
}

void BackgroundTasks::drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] {
    for (const auto& t : tasks_) {
      if (!t.done) return false;
    }
    return true;
  });
  reapLocked();
}

void BackgroundTasks::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (auto& t : tasks_) t.cancel.cancel();
  }
  drain();
}

}  // namespace qorvan::handler
