#pragma once
// The one clock that waits and time rules read, so tests can run them on a
// clock of their own instead of the wall.
#include <chrono>

namespace qorvan::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall time, for date rules.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
  // For measuring waits: never goes back.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual void sleepFor(std::chrono::milliseconds d) = 0;
};

// The machine's clocks.
Clock& systemClock();

}  // namespace qorvan::core
