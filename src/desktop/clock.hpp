#pragma once
// The shell's waits (readiness polling, the settle time after a start, the
// deletion of printed files) go through one clock, so tests can run them at
// once; and the signal a watched process fires when it ends.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qorvan::desktop {

using Millis = std::chrono::milliseconds;

// Fires once; waiting on it is safe from any thread.
class ExitSignal {
 public:
  void fire();
  bool fired() const;
  // Blocks at most d of real time; true when the signal fired.
  bool waitFor(Millis d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};
using ExitSignalPtr = std::shared_ptr<ExitSignal>;

class Clock {
 public:
  virtual ~Clock() = default;
  // Time since some fixed start.
  virtual Millis now() = 0;
  // Sleeps d, ending early when signal (may be null) fires; true when it
  // fired.
  virtual bool sleepFor(Millis d, const ExitSignal* signal) = 0;
};

Clock& systemClock();

}  // namespace qorvan::desktop
