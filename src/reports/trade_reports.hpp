#pragma once
// Sales and purchases of posted invoices: one row per invoice by period, or
// summed per customer, vendor or sold item. Amounts are the stored totals,
// in each invoice's own currency, of every branch.
#include <nlohmann/json.hpp>

#include <vector>

#include "reports/report_query.hpp"

namespace qorvan::reports {

// Rows in memory, already ordered, with their summary.
struct GroupedReport {
  std::vector<nlohmann::ordered_json> Rows;
  nlohmann::json Summary;
};

enum class TradeSide { Sales, Purchases };

// Every posted invoice of the range, by date then id; only the page's rows
// are read, the count and sums cover them all. Unsearched sales take the
// whole days of the range from the dashboard's kept day rows (tx must then
// be a snapshot transaction; due tells that a base or a fold is due) and
// read the invoices of the parts of days at its ends.
PagedReport listTradeByPeriod(const core::Context& ctx, db::Tx& tx, TradeSide side, const DateRange& range,
                              const http::ListQuery& q, bool* due = nullptr);
// Posted invoices summed per customer or vendor (none: left out), by the
// lower-cased name.
GroupedReport listTradeByParty(const core::Context& ctx, db::Tx& tx, TradeSide side, const DateRange& range,
                               const std::string& search);
// Item lines of posted sales invoices summed per item, by the lower-cased
// name.
GroupedReport listSalesByItem(const core::Context& ctx, db::Tx& tx, const DateRange& range, const std::string& search);

// Stable sort by the lower-cased text under key.
void sortByLowerText(std::vector<nlohmann::ordered_json>& rows, const char* key);

}  // namespace qorvan::reports
