#include "core/context.hpp"

#include <deque>
#include <map>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"

namespace qorvan::core {

using TimerEntries = std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>>;

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::string reason;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  const void* owner = nullptr;  // inherited by children
  uint64_t parent_cb = 0;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The deadline's entry in the timer; both guarded by the timer's lock.
  bool timer_armed = false;
  TimerEntries::iterator timer_it;

  ~State();
};

namespace {

using Callbacks = std::map<uint64_t, std::function<void()>>;

// Runs a context's callbacks, each on its own guard: one that throws is
// logged and the others still run.
void run_callbacks(Callbacks& cbs) {
  for (auto& [id, fn] : cbs) {
    try {
      fn();
    } catch (const std::exception& e) {
      log_line(LogLevel::Error, std::string("context: a callback of an ended context failed: ") + e.what());
    } catch (...) {
      log_line(LogLevel::Error, "context: a callback of an ended context failed");
    }
  }
}

// Marks the context ended and wakes its waiters; the callbacks are handed
// back for the caller to run.
bool mark_ended(const std::shared_ptr<Context::State>& s, const char* reason, Callbacks& out);

// Runs the callbacks of contexts that reached their deadline, away from the
// timer thread, so that one slow callback (a cancel of a statement on a dead
// connection) holds back neither the timer nor the other contexts' callbacks:
// a job that finds no free runner gets a new one, up to kMaxRunners; runners
// beyond the first leave after a while without work.
class CallbackRunner {
 public:
  static CallbackRunner& get() {
    static CallbackRunner* r = new CallbackRunner();  // lives for the process
    return *r;
  }

  void post(Callbacks cbs) {
    std::unique_lock lk(mu_);
    jobs_.push_back(std::move(cbs));
    if (idle_ > 0) {
      cv_.notify_one();
      return;
    }
    if (runners_ >= kMaxRunners) return;  // all busy: the next free runner takes it
    ++runners_;
    lk.unlock();
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      lk.lock();
      --runners_;
      if (runners_ == 0) {
        // No thread at all: run here rather than never.
        auto jobs = std::move(jobs_);
        jobs_.clear();
        lk.unlock();
        for (auto& j : jobs) run_callbacks(j);
      }
    }
  }

 private:
  static constexpr int kMaxRunners = 32;
  static constexpr auto kLinger = std::chrono::seconds(10);

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        bool timed_out = !cv_.wait_for(lk, kLinger, [&] { return !jobs_.empty(); });
        --idle_;
        if (timed_out && runners_ > 1) {
          --runners_;
          return;
        }
        continue;
      }
      Callbacks job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      run_callbacks(job);
      job.clear();  // the callbacks' captures go before the lock is taken again
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Callbacks> jobs_;
  int runners_ = 0;
  int idle_ = 0;
};

// One timer thread ends contexts at their deadlines. A context that ends
// earlier (the usual case: a handler's context released at its end) or goes
// away takes its entry out, so nothing piles up. The thread only marks the
// contexts ended; their callbacks run on the callback runner.
class Timer {
 public:
  static Timer& get() {
    static Timer* t = new Timer();  // lives for the process
    return *t;
  }

  void arm(const std::shared_ptr<Context::State>& s, Context::Clock::time_point at) {
    bool earliest;
    {
      std::lock_guard lk(mu_);
      s->timer_it = q_.emplace(at, s);
      s->timer_armed = true;
      earliest = s->timer_it == q_.begin();
    }
    // The thread only needs waking when it would sleep past the new deadline.
    if (earliest) cv_.notify_one();
  }

  void disarm(Context::State& s) {
    std::lock_guard lk(mu_);
    if (!s.timer_armed) return;
    s.timer_armed = false;
    q_.erase(s.timer_it);
  }

 private:
  Timer() {
    std::thread([this] { run(); }).detach();
  }
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  TimerEntries q_;
};

bool mark_ended(const std::shared_ptr<Context::State>& s, const char* reason, Callbacks& out) {
  {
    std::lock_guard lk(s->mu);
    if (s->ended) return false;
    s->ended = true;
    s->reason = reason;
    out.swap(s->callbacks);
  }
  Timer::get().disarm(*s);
  s->cv.notify_all();
  return true;
}

void end_state(const std::shared_ptr<Context::State>& s, const char* reason) {
  Callbacks cbs;
  if (mark_ended(s, reason, cbs)) run_callbacks(cbs);
}

void Timer::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (q_.empty()) {
      cv_.wait(lk);
      continue;
    }
    auto at = q_.begin()->first;
    if (Context::Clock::now() < at) {
      cv_.wait_until(lk, at);
      continue;
    }
    // Kept alive past the unlock: its destructor takes this lock.
    std::shared_ptr<Context::State> st = q_.begin()->second.lock();
    if (st) st->timer_armed = false;
    q_.erase(q_.begin());
    lk.unlock();
    if (st) {
      Callbacks cbs;
      if (mark_ended(st, "context deadline exceeded", cbs) && !cbs.empty()) CallbackRunner::get().post(std::move(cbs));
    }
    st.reset();
    lk.lock();
  }
}

}  // namespace

Context::State::~State() {
  Timer::get().disarm(*this);
  if (parent && parent_cb) {
    std::lock_guard lk(parent->mu);
    parent->callbacks.erase(parent_cb);
  }
}

Context Context::background() { return Context(nullptr); }

static std::shared_ptr<Context::State> child_of(const std::shared_ptr<Context::State>& parent) {
  auto s = std::make_shared<Context::State>();
  if (parent) {
    s->parent = parent;
    s->owner = parent->owner;
    std::weak_ptr<Context::State> weak = s;
    std::unique_lock lk(parent->mu);
    if (parent->ended) {
      std::string r = parent->reason;
      lk.unlock();
      s->ended = true;
      s->reason = r;
    } else {
      uint64_t id = parent->next_id++;
      parent->callbacks.emplace(id, [weak] {
        if (auto c = weak.lock()) {
          std::string r;
          {
            std::lock_guard l2(c->parent->mu);
            r = c->parent->reason;
          }
          end_state(c, r == "context deadline exceeded" ? "context deadline exceeded" : "context canceled");
        }
      });
      s->parent_cb = id;
    }
  }
  return s;
}

Context Context::with_timeout(const Context& parent, Clock::duration d) {
  auto s = child_of(parent.s_);
  auto at = Clock::now() + d;
  s->deadline = at;
  if (!s->ended) {
    if (d <= Clock::duration::zero()) end_state(s, "context deadline exceeded");
    else Timer::get().arm(s, at);
  }
  return Context(s);
}

Context Context::with_cancel(const Context& parent) { return Context(child_of(parent.s_)); }

Context Context::with_owner(const Context& parent, const void* owner) {
  auto s = child_of(parent.s_);
  s->owner = owner;
  return Context(s);
}

const void* Context::owner() const { return s_ ? s_->owner : nullptr; }

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::optional<Clock::time_point> best;
  for (auto* s = s_.get(); s; s = s->parent.get()) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

bool Context::done() const {
  if (!s_) return false;
  {
    std::lock_guard lk(s_->mu);
    if (s_->ended) return true;
  }
  auto dl = deadline();
  if (dl && Clock::now() >= *dl) {
    end_state(s_, "context deadline exceeded");
    return true;
  }
  return false;
}

std::string Context::err() const {
  if (!done()) return {};
  std::lock_guard lk(s_->mu);
  return s_->reason;
}

void Context::check() const {
  if (done()) throw Error(err());
}

void Context::cancel() const {
  if (s_) end_state(s_, "context canceled");
}

bool Context::wait_for(Clock::duration d) const {
  if (!s_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lk(s_->mu);
  s_->cv.wait_for(lk, d, [&] { return s_->ended; });
  bool ended = s_->ended;
  lk.unlock();
  return ended || done();
}

uint64_t Context::on_done(std::function<void()> fn) const {
  if (!s_) return 0;
  std::unique_lock lk(s_->mu);
  if (s_->ended) {
    lk.unlock();
    fn();
    return 0;
  }
  uint64_t id = s_->next_id++;
  s_->callbacks.emplace(id, std::move(fn));
  return id;
}

void Context::remove_callback(uint64_t id) const {
  if (!s_ || !id) return;
  std::lock_guard lk(s_->mu);
  s_->callbacks.erase(id);
}

}  // namespace qorvan::core
