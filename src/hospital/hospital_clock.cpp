/*
 * Resolves a request's clock, falling back to the system clock when the hook or its pointer is
 * null.
 */
#include "hospital/hospital_clock.hpp"

#include "handler/app.hpp"

namespace qorvan::hospital {

const core::Clock& hospitalClock(const http::Ctx& c) {
  auto plugged = handler::app(c).hooks.get<HospitalClock>();
  return plugged && plugged->clock ? *plugged->clock : core::systemClock();
}

}  // namespace qorvan::hospital
