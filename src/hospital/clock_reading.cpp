#include "hospital/clock_reading.hpp"

#include "core/dbtime.hpp"

namespace qorvan::hospital {

core::CivilTime localReading(const core::Clock& clock) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wallNow().time_since_epoch()).count();
  core::CivilTime t = core::LocalCivil(core::Time::from_unix_nano(ns));
  // The database keeps 100 µs steps; whole seconds compare the same both sides.
  t.nanos = 0;
  return t;
}

core::CivilTime startOfDay(const core::CivilTime& t) { return {t.year, t.month, t.day}; }

core::CivilTime shifted(const core::CivilTime& t, std::chrono::nanoseconds by) {
  return core::LocalCivil(core::TimeFromLocal(t).add_nanos(by.count()));
}

}  // namespace qorvan::hospital
