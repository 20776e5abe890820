#pragma once
// Local readings of the injectable clock, as the batches and tickers use
// them: the time now, the day's midnight, a time moved by a duration.
#include <chrono>

#include "core/civil_time.hpp"
#include "core/clock.hpp"

namespace qorvan::hospital {

core::CivilTime localReading(const core::Clock& clock);
core::CivilTime startOfDay(const core::CivilTime& t);
// Moved on the time line (a day across a clock change stays 24 hours).
core::CivilTime shifted(const core::CivilTime& t, std::chrono::nanoseconds by);

}  // namespace qorvan::hospital
