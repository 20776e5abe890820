#pragma once
// The clock the hospital routes read: the machine's unless a test plugs
// its own into the application.
#include "core/clock.hpp"
#include "http/request.hpp"

namespace qorvan::hospital {

struct HospitalClock {
  core::Clock* clock = nullptr;
};

const core::Clock& hospitalClock(const http::Ctx& c);

}  // namespace qorvan::hospital
