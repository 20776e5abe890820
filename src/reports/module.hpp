#pragma once
// The reports module (subsystem 21): trade, stock, money and ledger
// reports and the item movement ledger, read-only over the tables of the
// subsystems below.
#include <chrono>

#include "core/clock.hpp"
#include "handler/module.hpp"
#include "http/request.hpp"

namespace qorvan::reports {

handler::Module module();

// The clock whose local day the dashboard shows; the machine's when none is
// plugged.
struct DashboardClock {
  const core::Clock* clock = nullptr;
};
std::chrono::system_clock::time_point dashboardNow(const http::Ctx& c);

}  // namespace qorvan::reports
