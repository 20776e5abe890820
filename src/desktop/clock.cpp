/*
 * Implements a one-shot latch on a mutex and condition variable, and a monotonic clock whose sleep
 * that latch can cut short.
 */
#include "desktop/clock.hpp"

#include <thread>

namespace qorvan::desktop {

void ExitSignal::fire() {
  {
    std::lock_guard lk(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool ExitSignal::fired() const {
  std::lock_guard lk(mu_);
  return fired_;
}

bool ExitSignal::waitFor(Millis d) const {
  std::unique_lock lk(mu_);
  // The predicate makes a wait begun after fire() return at once, and absorbs spurious wakeups.
  return cv_.wait_for(lk, d, [&] { return fired_; });
}

namespace {

class SteadyClock final : public Clock {
 public:
  Millis now() override {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
  }
  bool sleepFor(Millis d, const ExitSignal* signal) override {
    if (signal) return signal->waitFor(d);
    std::this_thread::sleep_for(d);
    return false;
  }
};

}  // namespace

Clock& systemClock() {
  static SteadyClock c;
  return c;
}

}  // namespace qorvan::desktop
