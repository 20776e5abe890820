/*
 * Runs queued jobs on worker threads that share one mutex: start appends a job, work takes it out
 * under the lock and runs it unlocked. Each running job has a cancel context in running_, through
 * which stop reaches it, and its end is signalled on idle_ for drain and stop.
 */
#include "handler/background_tasks.hpp"

#include "core/log.hpp"

namespace qorvan::handler {

BackgroundTasks::BackgroundTasks(std::size_t workers) : size_(workers == 0 ? 1 : workers) {}

void BackgroundTasks::start(std::chrono::seconds timeout, std::function<void(const core::Context&)> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  queue_.push_back(Job{timeout, std::move(fn)});
  // Threads are made as work arrives, up to the pool's size.
  if (waiting_ < queue_.size() && workers_.size() < size_) {
    // One waiting worker and two queued jobs (1 < 2) add a thread; one of each does not.
    workers_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void BackgroundTasks::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [&] { return stopped_ || (!queue_.empty() && held_ == 0); });
    --waiting_;
    if (stopped_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    const core::Context cancel = core::Context::with_cancel(core::Context::background());
    // A list iterator stays valid while other workers insert and erase, so it can be kept across
    // the unlocked run.
    const auto it = running_.insert(running_.end(), cancel);
    lock.unlock();
    try {
      job.fn(core::Context::with_timeout(cancel, job.timeout));
    } catch (const std::exception& e) {
      core::log_error("background task failed, nothing of its request is undone: {}", e.what());
    }
    lock.lock();
    running_.erase(it);
    idle_.notify_all();
  }
}

void BackgroundTasks::drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_.empty() && (queue_.empty() || stopped_); });
}

void BackgroundTasks::hold() {
  std::lock_guard lock(mu_);
  ++held_;
}

void BackgroundTasks::release() {
  std::lock_guard lock(mu_);
  if (held_ > 0 && --held_ == 0) wake_.notify_all();
}

void BackgroundTasks::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    if (!stopped_ && !queue_.empty()) core::log_warn("background tasks: {} queued dropped at stop", queue_.size());
    stopped_ = true;
    queue_.clear();
    for (const auto& c : running_) c.cancel();
    // The threads are joined outside the lock, since each needs it to finish. A second stop finds
    // none left to join and waits on idle_ instead.
    workers.swap(workers_);
    wake_.notify_all();
  }
  for (auto& t : workers) t.join();
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_.empty(); });
}

}  // namespace qorvan::handler
