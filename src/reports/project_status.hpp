#pragma once
// The administrators' status board: thirteen fixed figures of the
// installation, nine of them the session's dashboard figures, four counted
// over the whole database, each marked "ok", "info" or "warn".
#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "db/database.hpp"
#include "reports/dashboard.hpp"

namespace qorvan::reports {

struct ProjectStatusReport {
  std::vector<nlohmann::ordered_json> Rows;
  nlohmann::ordered_json Summary;
};

// The rows and summary; a failing count of its own throws.
ProjectStatusReport buildProjectStatusReport(const core::Context& ctx, db::Tx& tx, const DashboardRequest& req);

// "warn" at or above the threshold; below it a currency above 1e-9 is
// "info", a count of 1 or more "info", anything else "ok".
const char* projectStatusOf(bool currency, double value, double threshold);

namespace testing {
// Called with each own count's table just before it runs; a throw fails it.
// Unset by nullptr.
void setProjectCountFault(std::function<void(std::string_view table)> fault);
}  // namespace testing

}  // namespace qorvan::reports
