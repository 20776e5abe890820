#include "core/context.hpp"

#include <map>
#include <thread>

#include "core/error.hpp"

namespace qorvan::core {

using TimerEntries = std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>>;

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::string reason;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  uint64_t parent_cb = 0;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // The deadline's entry in the timer; both guarded by the timer's lock.
  bool timer_armed = false;
  TimerEntries::iterator timer_it;

  ~State();
};

namespace {

// One timer thread ends contexts at their deadlines. A context that ends
// earlier (the usual case: a handler's context released at its end) or goes
// away takes its entry out, so nothing piles up.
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

void end_state(const std::shared_ptr<Context::State>& s, const char* reason) {
  std::map<uint64_t, std::function<void()>> cbs;
  {
    std::lock_guard lk(s->mu);
    if (s->ended) return;
    s->ended = true;
    s->reason = reason;
    cbs.swap(s->callbacks);
  }
  Timer::get().disarm(*s);
  s->cv.notify_all();
  for (auto& [id, fn] : cbs) fn();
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
    if (st) end_state(st, "context deadline exceeded");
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
