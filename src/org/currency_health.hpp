#pragma once
// The currency health diagnostic: probes the currency table of the
// installation's own database, repairs what ensureCurrencySchema repairs on
// the way, and reports each check in run order with one overall verdict.
// Probe failures are part of the report, never thrown.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "db/fwd.hpp"

namespace qorvan::org {

struct CurrencyHealth {
  std::string Summary;         // "PASS", "CURRENCY_TABLE_MISSING", ...
  std::string Recommendation;  // "none", "retryDeployDb", ...
  std::string RecommendationAr;
  nlohmann::ordered_json Checks = nlohmann::ordered_json::array();
};

// A field of a non-system table, names trimmed and compared without letter
// case; uncached.
bool relationColumnExists(const core::Context& ctx, const std::shared_ptr<db::Database>& db, std::string_view table,
                          std::string_view column);

// The checks on an open connection: table, eight columns, the schema step,
// the live count, operationalProbe (throws its failure), the list query.
CurrencyHealth diagnoseCurrencyHealth(const core::Context& ctx, const std::shared_ptr<db::Database>& db,
                                      const std::function<void()>& operationalProbe);

// The report when the database cannot be reached: the one check
// "databaseConnect".
CurrencyHealth currencyHealthConnectFailure(std::string_view error);

}  // namespace qorvan::org
