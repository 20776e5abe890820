/*
 * Implements Clock on the standard library's clocks and thread sleep, and hands out one shared
 * instance.
 */
#include "core/clock.hpp"

#include <thread>

namespace qorvan::core {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& systemClock() {
  // Built on first call, so code running before main can use it too.
  static SystemClock clock;
  return clock;
}

}  // namespace qorvan::core
